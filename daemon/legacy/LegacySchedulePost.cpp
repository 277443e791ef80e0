/*
 * Judges how an older job went and rewrites the schedule archive after it. FindOperationStatus
 * weighs failed files against a tolerance such as the one failureTolerance reads from the
 * profile's settings, and isProxyEnabled picks out proxy credentials. postScheduleSettings walks
 * the archive's entries in one update: items in progress get their end status or next run through
 * nextRunAfterJob, an invalid account's waiting items are moved, finished one-time items are
 * removed, and a put-back item is appended last.
 */
#include "daemon/legacy/LegacySchedulePost.h"

#include "common/foundation/SchedulerStateFile.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "common/http/ProxySettings.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/scheduler/ScheduleNextRun.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::optional<LegacySchedulePost::ProxyCredentials> LegacySchedulePost::isProxyEnabled(
    const std::string& path) {
  const auto file = ProxySettings::readFile(path);
  if (!file || file->empty()) return std::nullopt;
  const ProxySettings settings = ProxySettings::load(path);
  // The user name is not tested: a proxy with a password and an empty user name still gives
  // credentials.
  if (!settings.usesProxy() || !settings.authEnable || settings.password.empty()) return std::nullopt;
  return ProxyCredentials{settings.userName, settings.password};
}

int LegacySchedulePost::FindOperationStatus(bool connectionError, std::int64_t failures,
                                            std::int64_t successes, std::int64_t tolerance) {
  // A connection error decides the result alone only when no file failed; with failures the
  // percentage below decides.
  if (connectionError && failures < 1) return 2;
  if (failures >= 1) {
    // At least one failure is certain here, so the sum is not zero for counts that are not
    // negative. With a tolerance of 5, 5 failures and 95 successes make 5.0 percent and give 1; 6
    // and 94 make 6.0 and give 2.
    const double percent = static_cast<double>(failures * 100) / static_cast<double>(failures + successes);
    return percent <= static_cast<double>(tolerance) ? 1 : 2;
  }
  // A negative tolerance gives 2 even without failures.
  return tolerance < 0 ? 2 : 0;
}

std::int64_t LegacySchedulePost::failureTolerance(const OperationProfile& profile, std::string_view account) {
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {profile.home});
  // A missing path, an unreadable file, an account without a dictionary and a missing value all
  // end in the same default, so the caller cannot tell them from a setting of 5.
  if (!path) return kDefaultTolerance;
  const auto all = ProfileFileReader::readDictionary(profile, *path);
  if (!all) return kDefaultTolerance;
  const auto entry = all->find(std::string(account));
  if (entry == all->end() || !entry->second.asDict()) return kDefaultTolerance;
  const platform::PlistValue* value = entry->second.find("NotifyFaiulreValue");
  return value ? value->intValue(kDefaultTolerance) : kDefaultTolerance;
}

namespace legacy_schedule_post_detail {

using Item = VelmorScheduleItem;
using Time = std::chrono::system_clock::time_point;
using D = ScheduleDates;

// The next run of the item that has just run, by its own rule.
Time nextRunAfterJob(const Item& item, const LegacySchedulePost::PostFacts& facts, Time now) {
  const std::uint32_t frequency = item.frequency();
  if (facts.oldScheduleTime && (frequency == Item::kDaily || frequency == Item::kWeekdays ||
                                frequency == Item::kMonthly || frequency == Item::kSelectedDays)) {
    // The rule picks the day and the old schedule time gives the hour, so a job that started late
    // does not shift the later runs.
    if (frequency == Item::kSelectedDays)
      return D::atTimeOfDay(ScheduleNextRun::nextScheduleDateForSelectedDays(item, now),
                            *facts.oldScheduleTime);
    // Counted from today: with an old time of 09:00 and now Tuesday 10:15, the next run is
    // Wednesday 09:00.
    if (frequency == Item::kDaily) return D::addDays(D::atTimeOfDay(now, *facts.oldScheduleTime), 1);
  }
  if (frequency == Item::kWeekdays) {
    // A weekdays item runs on its own week day: the selected-days rule on that day.
    Item days = item;
    // Done on a copy, so the archived item keeps its own days and frequency.
    ScheduleNextRun::normaliseDays(days);
    return ScheduleNextRun::nextScheduleDateForSelectedDays(days, now);
  }
  return ScheduleNextRun::setScheduleTimeForItem(item, now);
}

}  // namespace legacy_schedule_post_detail

std::optional<VelmorScheduleItem> LegacySchedulePost::postScheduleSettings(
    const std::string& path, const PostFacts& facts, std::chrono::system_clock::time_point now) {
  using namespace legacy_schedule_post_detail;
  SchedulerFiles::trace("Start of postScheduleSettings VelmorDaemonController");
  DKBackupProgressLogger::progressLogger().logDaemonTrace("Calling postScheduleSettings for Schedule", true);
  std::optional<Item> moved;
  ScheduleArchive::update(path, [&](ScheduleArchive::Entries& entries) {
    for (auto it = entries.begin(); it != entries.end();) {
      // An entry without an item is kept untouched, here and in the removal below.
      if (!it->item) {
        ++it;
        continue;
      }
      Item item = ScheduleNextRun::setUserNameAndProcessReferenceFile(*it->item, facts.consoleUser);
      // The account is the part of the user name before ": ", so "ann: x" gives "ann"; without the
      // separator find gives npos and the whole name is taken.
      const std::string account = item.username().substr(0, item.username().find(": "));
      const std::uint32_t frequency = item.frequency();
      // A range test, so it depends on the numeric order of the frequency constants from kHourly
      // to kSelectedDays.
      const bool repeats = frequency >= Item::kHourly && frequency <= Item::kSelectedDays;
      if (item.status() == Item::kInProgress) {
        item.setStatus(facts.cancelled || facts.underMaintenance ? Item::kCanceled
                                                                 : ScheduleNextRun::setStatusForItem(item));
        // A repeating item goes back to scheduled whatever its end status was; the status set
        // above lasts only for the others, which the removal below relies on.
        if (repeats) {
          item.setStatus(Item::kScheduled);
          item.setScheduleTime(nextRunAfterJob(item, facts, now));
        }
        // Copied before finished items are removed, so a one-time item that leaves the archive is
        // still returned. With several items in progress, the last one is returned.
        moved = item;
      } else if (item.status() == Item::kScheduled && facts.invalidAccount &&
                 account == *facts.invalidAccount) {
        DKBackupProgressLogger::progressLogger().logDaemonSession(
            "Doing time settings for the invalid account", true);
        // Today's date with the item's own time of day: a daily item set for 08:00, handled on the
        // 10th, moves to 08:00 on the 11th.
        const Time today = D::atTimeOfDay(now, item.scheduleTime());
        if (frequency == Item::kImmediate) {
          // erase already answers the next entry, so the loop continues without a step; another
          // ++it would skip one.
          it = entries.erase(it);
          continue;
        }
        if (frequency == Item::kSelectedDays)
          item.setScheduleTime(ScheduleNextRun::nextScheduleDateForSelectedDays(item, now));
        else
          item.setScheduleTime(repeats ? D::addDays(today, 1) : today);
        item.setStatus(Item::kScheduled);
      }
      // Items that neither branch touched are written back too, with what
      // setUserNameAndProcessReferenceFile made of them.
      it->item = std::move(item);
      ++it;
    }
    // Finished one-time items leave the archive.
    std::erase_if(entries, [](const ScheduleArchive::Entry& entry) {
      if (!entry.item) return false;
      const auto status = entry.item->status();
      const auto frequency = entry.item->frequency();
      return (status == Item::kCanceled || status == Item::kCompleted) &&
             (frequency == Item::kImmediate || frequency == Item::kOnce);
    });
    // A new item names no account ("None"): nothing to put back.
    if (facts.putBack && Item{}.username() != facts.putBack->username() && !facts.putBack->username().empty())
      entries.push_back(ScheduleArchive::Entry::of(*facts.putBack));
  });
  if (const auto state = SchedulerFiles::path("SchedulerState")) SchedulerStateFile::write(*state, "0");
  SchedulerFiles::trace("End of postScheduleSettings VelmorDaemonController");
  return moved;
}

}  // namespace velmor::daemon
