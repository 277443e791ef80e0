// The daemon's server listing of one account: what the run needs from the machine (the account's
// record-database details and folders, its password, the service's hosts), the waits on the real clock
// (stoppable), the listing request sent so that the run's end stops it, the service-domain check, rsync
// through the command runner and the TLS tunnel of the restore role, and for storage-service accounts a
// search run of the storage utility over the account's folder (its secrets as 0600 files). Called on the
// record-database update's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/http/HttpRequest.h"
#include "daemon/console/ServerListing.h"
#include "daemon/console/StorageUtilityDeletion.h"

namespace velmor::daemon {

class DaemonListing {
 public:
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;

  // The longest search output read: some two million files' lines; a longer one is no listing of this run.
  static constexpr std::size_t kMaxListingBytes = std::size_t{256} << 20;

  // The tunnel a download of the account's user name goes through.
  using TunnelMaker = std::function<std::shared_ptr<ListingTunnel>(const std::string& userName)>;

  // Without a tunnel maker the download gets a restore-role tunnel of its own.
  explicit DaemonListing(Send send, TunnelMaker tunnelMaker = nullptr);

  void perform(const std::string& account) const;

  // The run's account facts; nullopt when the details or the folders are missing.
  static std::optional<ServerListing::Account> accountFor(const std::string& account, const std::string& consoleUser);
  // Runs the search of every file below the server path and hands the bracketed lines its output file
  // holds to take, a piece at a time; false when the run failed, wrote error text or its output could not
  // be read to the end. The account's facts are those of a deletion run.
  static bool searchLines(const StorageUtilityDeletion::Account& storage, const std::string& privateKey,
                          const std::string& serverPath, const std::string& proxyArgument,
                          const std::map<std::string, std::string>& proxyEnvironment,
                          const ServerListing::Services::SearchPiece& take);

 private:
  Send send_;
  TunnelMaker tunnelMaker_;
};

}  // namespace velmor::daemon
