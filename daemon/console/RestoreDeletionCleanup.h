// Files the person deleted on the server from the application's restore view leave the account's cleanup
// table, so no later cleanup tries to delete them again. The application writes the deleted paths to a list
// in the profile's home (one path a line; for storage-service accounts a dictionary computer folder → paths)
// before it sends its message. The list is read through the checked folder chain (no link followed,
// bounded size) and removed only after it was read. Stateless; safe to call from any thread (the table
// changes are queued on the database's cleanup write queue).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ProfileFiles.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class RestoreDeletionCleanup {
 public:
  struct Host {
    std::function<std::shared_ptr<velmor::DataBaseController>(const std::string& account,
                                                              const std::string& profile)>
        database;
    std::function<int(const std::string& account)> typeOfUser;
    std::function<std::optional<platform::ProfileFiles::Profile>(const std::string& profile)> profileFor;
  };

  explicit RestoreDeletionCleanup(Host host) : host_(std::move(host)) {}

  // Runs on the caller's thread; the daemon hands it to a global queue. Returns whether a list was read.
  bool removeEntriesFromDkfile_cleanupAfterRestoreDelete(const std::string& account, const std::string& profile);

 private:
  Host host_;
};

}  // namespace velmor::daemon
