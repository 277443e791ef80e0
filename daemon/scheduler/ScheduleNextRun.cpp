/*
 * Works out when a scheduled item runs next and writes that into the schedule archive. The static
 * date rules take an item and a now and touch no files; the two reset methods work inside one
 * ScheduleArchive::update each, so reading, changing and writing stay together. One reset follows
 * a job and also drops finished one-time items; the other follows a start time that went by
 * unused. The reminder check stands apart: it reads and marks a failure record and leaves the
 * archive alone.
 */
#include "daemon/scheduler/ScheduleNextRun.h"

#include <algorithm>

#include "common/foundation/SchedulerStateFile.h"
#include "common/foundation/ScheduleArchive.h"
#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/scheduler/SchedulerContext.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "daemon/scheduler/SchedulerHost.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace {

using Item = VelmorScheduleItem;
using D = ScheduleDates;

bool isAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string backupTypeText(const Item& item) { return item.backupTypeString().value_or("(null)"); }

// A key that is absent and one that holds something other than a date both give nullopt, so a
// damaged record reads like one without that date.
std::optional<ScheduleNextRun::Time> dateOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->second.asDate()) return std::nullopt;
  return it->second.asDate()->time;
}

}  // namespace

ScheduleNextRun::ScheduleNextRun(SchedulerContext& context) : context_(context) {}

// --- Date rules ---

ScheduleNextRun::Time ScheduleNextRun::nextScheduleDateForSelectedDays(const Item& item, Time now) {
  const Time time = D::wholeSeconds(item.scheduleTime());
  // Within a day of the item's time the search starts a day after it, so the run just done is not
  // picked again: Monday 22:00 seen on Tuesday 06:00 starts at Tuesday 22:00. An older time starts
  // at today's date instead, which may already be behind now.
  const Time first = D::wholeDays(time, now) <= 0 ? D::addDays(time, 1) : D::atTimeOfDay(now, time);
  const auto days = item.selectedDaysForSchedule().value_or(std::vector<std::int64_t>{});
  Time candidate = first;
  // Every candidate is counted from first, not from the one before. i runs from 0 to 6, so each
  // week day is tried once.
  for (int i = 0; i < 7; ++i, candidate = D::addDays(first, i)) {
    const bool listed = std::find(days.begin(), days.end(), D::weekday(candidate)) != days.end();
    // Only a candidate a whole minute or more behind now is passed over; one that is seconds late
    // still counts as due.
    if (listed && D::wholeMinutes(candidate, now) <= 0) return candidate;
  }
  // Reached when the only listed day is that of first and its time has gone, or when no day
  // matches. A Monday item for 08:00, last run a week ago and looked at on Monday 09:00, lands on
  // next Monday 08:00.
  return D::addDays(first, 7);
}

// Moves at least one step even when the item's time is still ahead, so a job started early does
// not run again at the time it was meant for.
ScheduleNextRun::Time ScheduleNextRun::setScheduleTimeForItem(const Item& item, Time now) {
  const Time base = D::wholeSeconds(item.scheduleTime());
  // Each rule steps from the item's own time (so it keeps its minute, time of day or day of the month), but
  // starts a step or two before now: stepping one unit at a time from a time decades old (the archive is
  // anyone's to write) would keep the thread that finishes a job busy for nothing.
  const auto stepFrom = [&](auto add, std::int64_t whole) {
    // For a daily item last set 10 days and 3 hours ago, whole is 10 and n starts at 9. The loop
    // passes over 9 and 10, which are not after now, and stops at 11, which is 21 hours ahead. The
    // lower bound of 1 keeps the result from being base itself.
    int n = static_cast<int>(std::max<std::int64_t>(1, whole - 1));
    Time t = add(base, n);
    while (t <= now) t = add(base, ++n);
    return t;
  };
  switch (item.frequency()) {
    case Item::kDaily:
      return stepFrom(D::addDays, base < now ? D::wholeDays(base, now) : 0);
    case Item::kHourly:
      return stepFrom(D::addHours, base < now ? std::chrono::duration_cast<std::chrono::hours>(now - base).count() : 0);
    case Item::kMonthly: {
      // Counts calendar months and ignores the day, so it can be one more than the months that
      // really passed: 10 January to 5 April gives 3. Starting at 2 tries 10 March first and then
      // returns 10 April.
      const std::tm from = D::fields(base), to = D::fields(now);
      const std::int64_t months = (to.tm_year - from.tm_year) * 12LL + (to.tm_mon - from.tm_mon);
      return stepFrom(D::addMonths, base < now ? months : 0);
    }
    case Item::kSelectedDays:
      return nextScheduleDateForSelectedDays(item, now);
    // One-time items keep their time. So does an item still marked kWeekdays, which has no rule
    // here until normaliseDays has converted it.
    default:
      return base;
  }
}

// The post-job reset relies on this result: kCompleted on a one-time item is what makes it leave
// the archive in the same update.
std::uint32_t ScheduleNextRun::setStatusForItem(const Item& item) {
  return item.frequency() == Item::kImmediate || item.frequency() == Item::kOnce ? Item::kCompleted
                                                                                 : Item::kScheduled;
}

// Unlike the rule after a job, this one accepts a time equal to now, because the item has not run
// yet and may still start at that moment.
std::optional<ScheduleNextRun::Time> ScheduleNextRun::timePassedScheduleTime(const Item& item, Time now) {
  const Time time = D::wholeSeconds(item.scheduleTime());
  switch (item.frequency()) {
    case Item::kImmediate:
      return std::nullopt;
    case Item::kDaily: {
      const Time today = D::atTimeOfDay(now, time);
      return today < now ? D::addDays(today, 1) : today;
    }
    case Item::kSelectedDays:
      return nextScheduleDateForSelectedDays(item, now);
    case Item::kHourly: {
      // The first whole hour from the item's own time that is not before now: it keeps its minute.
      if (time >= now) return time;
      // Rounds up, so 10:15 seen at 12:40 is 2 hours 25 minutes late, becomes 3 hours and gives
      // 13:15. The cap keeps the count within int for a time absurdly far back.
      const auto hours = std::chrono::ceil<std::chrono::hours>(now - time).count();
      return D::addHours(time, static_cast<int>(std::min<std::int64_t>(hours, 1'000'000)));
    }
    case Item::kMonthly: {
      // Stepped from the item's own time, so it keeps its day where the month has it.
      Time t = time;
      // The bound on n ends the loop even if the archive holds a time that can never be stepped up
      // to now.
      for (int n = 1; t < now && n < 100000; ++n) t = D::addMonths(time, n);
      return t;
    }
    default:
      return time;
  }
}

Item ScheduleNextRun::setUserNameAndProcessReferenceFile(Item item, std::string_view consoleUser) {
  // An item of a profile is that profile's: its file is looked for in that user's home, and its label
  // names that user, whoever sits at the screen.
  const std::string owner = item.profileName().empty() ? std::string(consoleUser) : item.profileName();
  // An item with an absolute path is taken as already converted and keeps its label too, so
  // running this again on each reset changes nothing more.
  if (isAbsolutePath(item.processReferenceFile()) || owner.empty()) return item;
  // Only a path inside the home is looked for there.
  const std::string& relative = item.processReferenceFile();
  const bool climbs = relative == ".." || relative.starts_with("../") ||
                      relative.find("/../") != std::string::npos || relative.ends_with("/..");
  if (const auto home = climbs ? std::nullopt : platform::Paths::homeDirectoryForUser(owner)) {
    // A relative path is taken inside the home folder.
    const std::string inHome = *home + "/" + item.processReferenceFile();
    // A file that is not found leaves the path relative, so a later call can try again.
    if (SchedulerFiles::exists(inHome)) item.setProcessReferenceFile(inHome);
  }
  // The test for ": " keeps the owner from being appended a second time when the path could not be
  // resolved.
  if (item.username().find(": ") == std::string::npos) item.setUsername(item.username() + ": " + owner);
  return item;
}

// Has to run before the date rules see an older item, since they would leave a kWeekdays item at
// its old time.
bool ScheduleNextRun::normaliseDays(Item& item) {
  if (item.frequency() == Item::kWeekdays) {
    item.setFrequency(Item::kSelectedDays);
    item.setSelectedDaysForSchedule(std::vector<std::int64_t>{D::weekday(item.scheduleTime())});
    return true;
  }
  if (item.frequency() == Item::kSelectedDays &&
      item.selectedDaysForSchedule().value_or(std::vector<std::int64_t>{}).empty()) {
    item.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 2, 3, 4, 5});
    return true;
  }
  return false;
}

// --- Archive changes ---

void ScheduleNextRun::resetTimeAndSettingAfterScheduleOperation(
    const std::optional<nlohmann::json>& details) {
  // Only the integer 1 asks for a restart; a JSON true, a string or a missing key takes the normal
  // path.
  const bool restart = details && details->is_object() && details->contains("shouldRestartSchedule") &&
                       (*details)["shouldRestartSchedule"].is_number_integer() &&
                       (*details)["shouldRestartSchedule"].get<std::int64_t>() == 1;
  SchedulerHost* host = context_.host();
  const std::string consoleUser = host ? host->consoleUserName() : std::string();
  // Taken once before the update, so all items are measured against the same moment.
  const Time now = context_.now();
  ScheduleArchive::update(context_.schedulerPlistPath(), [&](ScheduleArchive::Entries& entries) {
    for (auto& entry : entries) {
      if (!entry.item) continue;
      Item item = setUserNameAndProcessReferenceFile(*entry.item, consoleUser);
      if (item.status() == Item::kInProgress) {
        SchedulerFiles::trace("Schedule Time Before Resetting " +
                              ScheduleDates::describe(item.scheduleTime()) + " ");
        // The restarted item keeps its time, which has already come, so it is due again at once.
        // The flag marks it as a restart.
        if (restart) {
          item.setStatus(Item::kScheduled);
          item.setScheduleBackupWillRestart(true);
          SchedulerFiles::trace(platform::format(
              "Reset Time And Status After Schedule Operation for Schedule Item with Inprogress : Restarting "
              "schedule due to cancellation of Previous Operation user : %@ profile %@ backupType %@",
              item.velmorUserName(), item.profileName(), backupTypeText(item)));
        } else {
          item.setStatus(setStatusForItem(item));
          item.setScheduleTime(setScheduleTimeForItem(item, now));
          SchedulerFiles::trace(platform::format(
              "Reset Time And Status After Schedule Operation for Schedule Item with Inprogress user : %@ "
              "profile %@ backupType %@ Time %@",
              item.velmorUserName(), item.profileName(), backupTypeText(item),
              ScheduleDates::describe(item.scheduleTime())));
        }
      }
      entry.item = std::move(item);
    }
    // Finished one-time items leave the archive.
    std::erase_if(entries, [](const ScheduleArchive::Entry& entry) {
      // An entry that holds no item is kept as it is, here and in the loop above, so the update
      // does not drop data it could not read as an item.
      if (!entry.item) return false;
      const auto status = entry.item->status();
      const auto frequency = entry.item->frequency();
      return (status == Item::kCanceled || status == Item::kCompleted) &&
             (frequency == Item::kImmediate || frequency == Item::kOnce);
    });
  });
  if (const auto state = SchedulerFiles::path("SchedulerState")) SchedulerStateFile::write(*state, "0");
  if (host) host->clearBackupProgressStates();
}

void ScheduleNextRun::resetScheduleTimeAsCurrentTimeCrossedScheduleTimeForScheduleItem(const Item& item) {
  SchedulerFiles::trace("Resetting Schedule Time As Current Time Crossed Schedule Time");
  const auto next = timePassedScheduleTime(item, context_.now());
  // The archive is left unwritten when the rule gives the time the item already has.
  if (!next || *next != D::wholeSeconds(item.scheduleTime())) {
    ScheduleArchive::update(context_.schedulerPlistPath(), [&](ScheduleArchive::Entries& entries) {
      // The item was passed in from an earlier read, so its position is looked up again under the
      // update.
      const auto at = ScheduleArchive::find(entries, item);
      if (!at) return;
      if (!next) {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
        return;
      }
      entries[*at].item->setScheduleTime(*next);
    });
  }
  if (SchedulerHost* host = context_.host()) host->removeSessionsOfVelmorUser(item.velmorUserName());
}

// --- Backup-failure reminder ---

std::string ScheduleNextRun::reminderText(std::int64_t days, std::string_view account,
                                          const std::optional<std::string>& failureMessage,
                                          bool accountCanceled) {
  const std::string base = "The scheduled backup has been unsuccessful for the past " + std::to_string(days) +
                           " day(s) for the account '" + std::string(account) + "'.";
  // The order decides the text: a login failure wins over a cancelled account, and without a
  // failure message the cancellation is not mentioned at all.
  if (failureMessage && *failureMessage == "Login Failure") return "\n\n" + base;
  if (!failureMessage || failureMessage->empty()) return base;
  if (accountCanceled) return "Your account has been cancelled";
  return base + "\n\n" + *failureMessage;
}

bool ScheduleNextRun::checkBackupFailurNotification(const Item& item) {
  if (item.scheduleType() != 0 || item.backupType() != 0) return false;
  const std::string account = item.accountName();
  const auto recordPath = ScheduledBackupFailureRecord::pathForUser(account);
  if (!recordPath) return false;
  auto failures = SchedulerFiles::rootDictionary(*recordPath);
  if (!failures) return false;
  SchedulerHost* host = context_.host();
  const std::string consoleUser = host ? host->consoleUserName() : std::string();

  std::int64_t period = 0;
  const std::string profileName = item.profileName().empty() ? consoleUser : item.profileName();
  if (const auto profile = SchedulerFiles::profile(profileName))
    if (const auto defaults = SchedulerFiles::accountDefaults(*profile, item.velmorUserName()))
      if (auto it = defaults->find("BackupFailTextFieldValue"); it != defaults->end())
        period = it->second.intValue(0);
  // A missing profile, account or setting, and a value of zero or less, all end up as 2. This also
  // keeps the remainder below from dividing by zero.
  if (period <= 0) period = 2;

  const Time now = context_.now();
  // Stays 0 when the record holds no earlier reminder date, and then no reminder is due.
  std::int64_t sinceReminder = 0;
  if (const auto shown = dateOf(*failures, "PoupNotifyTime")) {
    sinceReminder = D::wholeDays(*shown, now);
    SchedulerFiles::trace(platform::format(
        "Desktop notification :lastPopupTime %@  noOffDaysUserSelected:%@ | Desktop notification difference "
        "in "
        "popUp day = %@",
        ScheduleDates::describe(*shown), std::to_string(period), std::to_string(sinceReminder)));
  }
  auto textOf = [&](const char* key) -> std::optional<std::string> {
    auto it = failures->find(key);
    if (it == failures->end() || !it->second.isString()) return std::nullopt;
    return *it->second.asString();
  };
  const auto failTime = dateOf(*failures, "BackupFailTime");
  const auto successTime = dateOf(*failures, "BackupSuccessTime");
  // The smaller of the two ages counts: a failure 3 days ago and a success 9 days ago give 3. If
  // either date is missing the result is 0, which rules the reminder out.
  const std::int64_t days = std::min(failTime ? D::wholeDays(*failTime, now) : 0,
                                     successTime ? D::wholeDays(*successTime, now) : 0);
  const auto shownFlag = failures->find("IsPopShown");
  // With a period of 2, reminders fall on days 2, 4 and 6 after the last one, not on day 3.
  // IsPopShown blocks further ones while it is set, and this method only sets it. With nobody at
  // the screen the record stays unmarked, so a later check can still remind.
  const bool due = textOf("BackupFailUser") == account && sinceReminder > 0 && sinceReminder % period == 0 &&
                   !(shownFlag != failures->end() && shownFlag->second.boolValue(false)) &&
                   !consoleUser.empty() && consoleUser != "loginwindow" && days > 0;
  if (!due) return false;

  (*failures)["IsPopShown"] = true;
  (*failures)["PoupNotifyTime"] = platform::PlistDate{D::wholeSeconds(now)};
  SchedulerFiles::writeSharedDictionary(*recordPath, *failures);
  context_.setLogsUpdateType(4);
  const auto canceled = SchedulerFiles::path("AccountCanceledFilePath", {account});
  const std::string text =
      reminderText(days, account, textOf("BackupFailureMsg"), canceled && SchedulerFiles::exists(*canceled));
  if (host) host->displayScheduleLogs(item, text, false, 4);
  return true;
}

}  // namespace velmor::daemon
