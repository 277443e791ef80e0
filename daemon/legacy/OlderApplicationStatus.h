// The application status file of the older job path: a root-owned dictionary in the daemon's run-time
// folder (the resource key "ApplicationStatusPath") whose "IntBackup" entry names the account whose
// interactive backup the application runs. A scheduled or continuous backup of that account waits while
// the application runs. Stateless; safe from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace velmor::daemon {

class OlderApplicationStatus {
 public:
  static constexpr const char* kInteractiveBackupKey = "IntBackup";

  // Makes the status file (root's, empty) when it is missing. YES when its interactive-backup entry is
  // missing or names another account; NO when it names this account and the application runs.
  static bool shouldExecuteBackupForUser(std::string_view account, const std::function<bool()>& applicationRunning);
};

}  // namespace velmor::daemon
