/*
 * Answers questions about in-progress jobs by scanning the entries passed in, and carries out a
 * stop through the host and a notification. The questions differ in how they match an owner: by
 * the full owner key, by its account part, or by the separate account and profile fields. Nothing
 * is kept between calls, so an answer is as fresh as the list given.
 */
#include "app/scheduler/RunningSchedules.h"

namespace velmor::app {
namespace running_detail {

bool running(const ScheduleArchive::Entry& entry) {
  // An entry without an item never counts as running, so callers may use entry.item unchecked once
  // this is true.
  return entry.item && entry.item->status() == VelmorScheduleItem::kInProgress;
}

std::string_view accountOf(std::string_view key) {
  const auto cut = key.find(": ");
  // "anna: bob" gives "anna"; a key without the separator comes back whole. The view points into
  // the key, which must outlive it.
  return cut == std::string_view::npos ? key : key.substr(0, cut);
}

}  // namespace running_detail

using running_detail::running;

bool RunningSchedules::isScheduleBackupInProgress(const Entries& entries) {
  return getRunningSchedule(entries).has_value();
}

bool RunningSchedules::isScheduleBackupInProgressForUser(const Entries& entries, const std::string& account,
                                                         const std::string& consoleUser) {
  const std::string key = account + ": " + consoleUser;
  for (const auto& entry : entries)
    if (running(entry) && entry.item->username() == key) return true;
  return false;
}

bool RunningSchedules::isScheduleBackupInProgressForUserIrrespectiveOfProfile(const Entries& entries,
                                                                              const std::string& account) {
  for (const auto& entry : entries)
    if (running(entry) && running_detail::accountOf(entry.item->username()) == account &&
        entry.item->backupType() != 3)
      return true;
  return false;
}

bool RunningSchedules::isScheduleBackupInProgressForUserInProfile(const Entries& entries, const std::string& account,
                                                                  const std::string& profile) {
  for (const auto& entry : entries)
    if (running(entry) && entry.item->backupType() == 0 && entry.item->velmorUserName() == account &&
        entry.item->profileName() == profile)
      return true;
  return false;
}

int RunningSchedules::runningScheduleBackupType(const Entries& entries) {
  const auto item = getRunningSchedule(entries);
  // Zero is also the online kind, so a caller that must tell it from no running job asks
  // isScheduleBackupInProgress as well.
  if (!item) return 0;
  const auto type = item->backupType();
  return type <= 2 ? static_cast<int>(type) : 3;
}

int RunningSchedules::scheduleOperationType(const Entries& entries) {
  const auto item = getRunningSchedule(entries);
  return item && item->scheduleType() != 0 ? 1 : 0;
}

std::optional<VelmorScheduleItem> RunningSchedules::getRunningSchedule(const Entries& entries) {
  for (const auto& entry : entries)
    if (running(entry)) return entry.item;
  return std::nullopt;
}

SchedulerHost::Screen RunningSchedules::screenFor(const VelmorScheduleItem& item) {
  if (item.backupType() == 1) return SchedulerHost::Screen::localBackup;
  if (item.backupType() == 0 || item.backupType() == 2) return SchedulerHost::Screen::backup;
  return SchedulerHost::Screen::restore;
}

void RunningSchedules::stopScheduleOperation(const VelmorScheduleItem& item, SchedulerHost& host, const Post& post,
                                             const std::string& scheduleProgressName) {
  const SchedulerHost::Screen screen = screenFor(item);
  host.stopProcess(screen);
  host.sendScheduleStopForUser(screen, item.velmorUserName());
  // Done ahead of the post, which is delivered at once and could otherwise go out with no monitor
  // started.
  if (!host.monitorRuns()) host.launchMonitor();
  // An empty post is allowed: the daemon has been asked to stop by then.
  if (post) post(scheduleProgressName, platform::PlistDict{{"State", platform::PlistValue("stop")}});
}

}  // namespace velmor::app
