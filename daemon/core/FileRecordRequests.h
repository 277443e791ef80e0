// The daemon's side of the client messages that change its records of backed-up files: "DeleteFilesFromDB"
// (files deleted from a local destination leave its index; files deleted on the server leave the cleanup
// table of the profile's file database) and "LocalReIndexing" (the application has rebuilt a destination's
// index and put it in place of the old one: the daemon's shared handle on it is opened again). Each acts
// only for a client that may act for the profile, on an account that profile's own login details name, and
// on an index inside that account's local backup destination that the profile's user may change. Lives on
// the main loop's thread. Requires: the controller outlives it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "daemon/core/ClientMessageFields.h"

namespace velmor::daemon {

class ClientLinkConnection;
class VelmorDaemonController;

class FileRecordRequests {
 public:
  using Socket = std::shared_ptr<ClientLinkConnection>;

  explicit FileRecordRequests(VelmorDaemonController& controller) : controller_(controller) {}

  void deleteFilesFromDB(const nlohmann::json& data, const Socket& socket);
  void localReIndexing(const nlohmann::json& data, const Socket& socket);

  // True when the path, with every link resolved, lies inside the folder (also resolved). False when
  // either does not exist.
  static bool isPathInsideFolder(std::string_view path, std::string_view folder);
  // The local backup destination recorded for the account on the profile, when there is one.
  static std::optional<std::string> knownDestination(std::string_view account, std::string_view profile);

 private:
  using Fields = ClientMessageFields;

  VelmorDaemonController& controller_;
};

}  // namespace velmor::daemon
