// Questions about the shared schedule archive that the daemon core answers for others: does a name have a
// scheduled job. Remote management asks it with the storage-service form "account: profile", in which
// such items carry their user. Stateless; safe to call from any thread (the archive is replaced whole).
#pragma once

#include <string>
#include <string_view>

namespace velmor::daemon {

class ScheduleQueries {
 public:
  // The schedule archive of the daemon's resource ("SchedulerSettingsFile"); empty when unset.
  static std::string defaultArchivePath();

  // Whether an item's `username` equals the name exactly; no for a missing or unreadable archive.
  static bool isScheduleExistForUser(std::string_view name, const std::string& archivePath = defaultArchivePath());
  // The same test on each item's `velmorUserName` when this build is the Velmor application, else on
  // `username`.
  static bool isScheduleExistForBackupFailedUser(std::string_view account,
                                                 const std::string& archivePath = defaultArchivePath());
};

}  // namespace velmor::daemon
