// What the page-command handlers of one browser's channel know and may do: the channel's account,
// profile and browser, the profile's local user, the computer's folder name, and the channel's sends and
// core-operation hand-over. Every handler acts on this account and profile only. A plain value, filled by
// the channel before a command runs; copy it freely.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/engine/OperationProfile.h"
#include "platform/FileIdentity.h"

namespace velmor::daemon {

struct PageCommandContext {
  std::string account;
  std::string profileName;
  std::string browserId;
  // The profile's local user; nullopt when the profile is no local user (nothing is read or written then).
  std::optional<OperationProfile> profile;
  // The session's folder name of this computer among the account's computers.
  std::string mpcName;
  // One client-link message to the account's application on the profile (tag 100 for changes).
  std::function<void(const nlohmann::json& message, int tag)> sendToApplication;
  // One client-link message to the profile's monitor.
  std::function<void(const nlohmann::json& message)> sendToMonitor;
  // A core operation of the channel's account and profile (0 start, 3 stop).
  std::function<void(int action, const nlohmann::json& details)> performAction;
  // The account's kind (1 and 2 are dedup accounts).
  std::function<int(const std::string& account)> typeOfUser;
  // Whether a path lies on a volume mounted now; empty means the system's mount table.
  std::function<bool(const std::string& path)> isOnMountedVolume;

  // "\t\t\tbrowser: %@ User: %@ Profile: %@", the end of every handler's trace line.
  std::string traceTail() const;
  // The per-account file of a path key ("%@" home, "%@" account); nullopt without a profile or the key.
  std::optional<std::string> accountFile(std::string_view key) const;
  // The profile user's file-system identity (uid, gid and groups).
  platform::FileIdentity::User user() const;
  bool onMountedVolume(const std::string& path) const;
  // A client-link message {"type": "RemoteManage", "data": data}.
  static nlohmann::json remoteManage(nlohmann::json data) { return {{"type", "RemoteManage"}, {"data", std::move(data)}}; }
};

}  // namespace velmor::daemon
