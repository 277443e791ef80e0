// The daemon's server listing of one account: what the run needs from the machine (the account's
// record-database details and folders, its password, the service's hosts), the real waits (stoppable,
// in steps of a second), rsync through the command runner and the TLS tunnel of the restore role. The
// storage-service route needs a search run of the storage utility, which this process does not make yet:
// such accounts keep their record database. Called on the record-database update's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/http/HttpRequest.h"
#include "daemon/console/ServerListing.h"

namespace velmor::daemon {

class DaemonListing {
 public:
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;

  explicit DaemonListing(Send send);

  void perform(const std::string& account) const;

  // The run's account facts; nullopt when the details or the folders are missing.
  static std::optional<ServerListing::Account> accountFor(const std::string& account, const std::string& consoleUser);

 private:
  Send send_;
};

}  // namespace velmor::daemon
