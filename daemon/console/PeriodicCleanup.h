// The daily cleanup of server files over every local user: for each user whose last-login details name an
// account with the periodic cleanup on (and that is not marked as other than a storage-service account),
// one run of PeriodicCleanupRun with what the machine holds for that account and user: the backup set of
// its size file (folders ending with "/", entries on volumes the partition list does not name left out),
// its days and percentage, the machine folder, its file database, the count file in the account's folder
// of root's own, the older record database's folder and the user's session logs. One pass at a time: a
// start while one runs returns at once; each account's run holds the process-wide cleanup lock, so the
// automatic sync and the other cleanups never run beside it. Owned by the daemon controller; the pass runs
// on the thread that starts it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/console/PeriodicCleanupRun.h"
#include "platform/PlistValue.h"
#include "platform/ProfileFiles.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class PeriodicCleanup {
 public:
  struct Host {
    // Home folder → user name of every local user.
    std::function<std::map<std::string, std::string>()> homeDirProfile;
    std::function<std::optional<platform::ProfileFiles::Profile>(const std::string& user)> profileFor;
    std::function<int(const std::string& account)> typeOfUser;
    std::function<std::shared_ptr<velmor::DataBaseController>(const std::string& account, const std::string& user)>
        database;
    // The storage utility, the upload and the clock of one account's run for that user.
    std::function<PeriodicCleanupRun::Services(const std::string& account, const std::string& user,
                                               const platform::ProfileFiles::Profile& profile)>
        runServices;
    std::function<void(const std::string&)> trace;
  };

  explicit PeriodicCleanup(Host host);

  // One pass over the users; nullopt at once while another pass runs, else the runs made.
  std::optional<std::vector<PeriodicCleanupRun::Result>> performPeriodicCleanupOperation();

  // "AutomaticSync" of the account's entry in the user's settings; false without the file, entry or key.
  static bool isPeriodicCleanupEnabled(const std::optional<platform::PlistDict>& settings, const std::string& account);
  // "MultipleMacFolderName" of the account in the multiple-computer state, else the machine's name.
  static std::string machineFolderFor(const std::string& account);

  // What one account's run of the user works on; nullopt when the user is not to be cleaned.
  std::optional<PeriodicCleanupRun::Account> accountFor(const std::string& user) const;

 private:
  void trace(const std::string& line) const;

  Host host_;
  std::atomic<bool> running_{false};
};

}  // namespace velmor::daemon
