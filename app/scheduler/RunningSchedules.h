// Running scheduled jobs (items the daemon marked in progress): the questions the screens ask about them,
// each answered from the first matching item in archive order, and the stop of one when its schedule is
// changed or removed: the screen that shows that kind of job stops its display and asks the daemon to stop,
// the monitor is started unless it runs, and the monitor hears "stop". No Qt; main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/scheduler/SchedulerHost.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class RunningSchedules {
 public:
  using Entries = ScheduleArchive::Entries;
  // Posts a distributed notification, delivered at once.
  using Post = std::function<void(const std::string& name, const platform::PlistDict& userInfo)>;

  static bool isScheduleBackupInProgress(const Entries& entries);
  // A running item of "<account>: <local user>".
  static bool isScheduleBackupInProgressForUser(const Entries& entries, const std::string& account,
                                                const std::string& consoleUser);
  // A running backup (not a restore) of the account for any local user.
  static bool isScheduleBackupInProgressForUserIrrespectiveOfProfile(const Entries& entries,
                                                                     const std::string& account);
  // A running online backup of the account (its velmorUserName) for that local user (its profileName).
  static bool isScheduleBackupInProgressForUserInProfile(const Entries& entries, const std::string& account,
                                                         const std::string& profile);
  // The first running item's kind: 0 (also when none runs), 1, 2, or 3 for anything else.
  static int runningScheduleBackupType(const Entries& entries);
  // 1 when the first running item is not a backup, else 0.
  static int scheduleOperationType(const Entries& entries);
  static std::optional<VelmorScheduleItem> getRunningSchedule(const Entries& entries);

  // The screen a stop goes through: local backups the local-backup screen, online and network-drive
  // backups the backup screen, anything else the restore screen.
  static SchedulerHost::Screen screenFor(const VelmorScheduleItem& item);
  // scheduleProgressName: the notification name of "ScheduleProgress".
  static void stopScheduleOperation(const VelmorScheduleItem& item, SchedulerHost& host, const Post& post,
                                    const std::string& scheduleProgressName);
};

}  // namespace velmor::app
