// How a schedule item moves on: its next run after a job and after its time went by without one, the status
// it gets after a job, the restart of a job another operation interrupted, the removal of finished one-time
// items, the normalisation of older items, and the reminder shown when scheduled online backups keep
// failing. The date rules are pure functions of the item and now; the resets change the archive each in one
// locked read-change-write. The post-run reset runs on the thread that finishes a job, the rest on the
// watcher thread. Requires: the context outlives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::daemon {

class SchedulerContext;

class ScheduleNextRun {
 public:
  using Time = std::chrono::system_clock::time_point;

  explicit ScheduleNextRun(SchedulerContext& context);

  // --- Date rules ---
  // The next listed week day at the item's time of day (first candidate one day on, or today when the time
  // is a day or more ago; up to seven candidates; else the first plus seven days).
  static Time nextScheduleDateForSelectedDays(const VelmorScheduleItem& item, Time now);
  // The next run after a job: daily, hourly and monthly items step until after now; selected days by
  // their rule; others keep their time.
  static Time setScheduleTimeForItem(const VelmorScheduleItem& item, Time now);
  // 3 (completed) for one-time items (frequencies 0 and 6), else 0.
  static std::uint32_t setStatusForItem(const VelmorScheduleItem& item);
  // The time after the item's time went by unstarted; nullopt: the item is removed (Immediate).
  static std::optional<Time> timePassedScheduleTime(const VelmorScheduleItem& item, Time now);
  // Older items: a reference file path that is not absolute gets its owner's home in front when a file
  // exists there, and an owner label without ": " gets ": " and the owner. The owner is the item's own
  // profile; only an item that names none (from before profiles) is the console user's. No item moves to
  // another user this way.
  static VelmorScheduleItem setUserNameAndProcessReferenceFile(VelmorScheduleItem item,
                                                               std::string_view consoleUser);
  // Weekdays items become selected-days items on the week day of their time; a selected-days item without
  // days gets Monday to Friday. True when it changed the item.
  static bool normaliseDays(VelmorScheduleItem& item);

  // --- Archive changes ---
  // After a scheduled job (details from the coordinator) or a refused one (nullopt): every item in progress
  // gets its next run and status, or is set to run again at once when details hold "shouldRestartSchedule"
  // 1; finished one-time items go; the scheduler state becomes "0"; the backup-in-progress marks clear.
  void resetTimeAndSettingAfterScheduleOperation(const std::optional<nlohmann::json>& details);
  // An item whose time went by unstarted: its new time (or its removal), then the logout-state sessions of
  // its account. The item is found again by its fields; one another program changed is left alone.
  void resetScheduleTimeAsCurrentTimeCrossedScheduleTimeForScheduleItem(const VelmorScheduleItem& item);

  // --- Backup-failure reminder ---
  // For a waiting online backup item: records the reminder when the account's scheduled backups have been
  // failing and the reminder's period has come round. True when it was recorded.
  bool checkBackupFailurNotification(const VelmorScheduleItem& item);
  // The reminder's text for that many days and the last failure text.
  static std::string reminderText(std::int64_t days, std::string_view account,
                                  const std::optional<std::string>& failureMessage, bool accountCanceled);

 private:
  SchedulerContext& context_;
};

}  // namespace velmor::daemon
