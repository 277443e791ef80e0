/*
 * Decides which accounts' online enumerations are due, starts them through the host and records
 * the time in each profile's settings file. Both the periodic pass and the verify-now request go
 * through settingsOf, which turns the profile's login details into a settings path, then read that
 * file, change "LastEnumeratedTime" in memory and write the whole dictionary back. The stored time
 * is the only memory of past runs: isDue works from it and the given time alone. A profile whose
 * login details or settings can't be read is passed over.
 */
#include "daemon/core/ScheduledEnumeration.h"

#include <ctime>

#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace {

using SystemTime = std::chrono::system_clock::time_point;

std::optional<SystemTime> dateOf(const platform::PlistDict& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->second.asDate()) return std::nullopt;
  // Whole seconds, like now(), so a due time is compared without a fraction that could push it to
  // a later tick.
  return std::chrono::floor<std::chrono::seconds>(it->second.asDate()->time);
}

std::tm localParts(SystemTime time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  ::localtime_r(&t, &parts);
  return parts;
}

SystemTime fromLocalParts(std::tm parts) {
  // With -1 mktime works out for itself whether daylight saving time applies on the target date;
  // the flag copied from the last run's date could be an hour off. It also carries a day past the
  // month's end, so 31 January plus 3 days, held as day 34, becomes 3 February.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

std::string textOf(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

}  // namespace

ScheduledEnumeration::ScheduledEnumeration(Host& host, Paths paths, std::shared_ptr<platform::Clock> clock)
    : host_(host), paths_(std::move(paths)), clock_(clock ? std::move(clock) : platform::Clock::real()) {}

SystemTime ScheduledEnumeration::now() const {
  return std::chrono::floor<std::chrono::seconds>(clock_->systemNow());
}

ScheduledEnumeration::Due ScheduledEnumeration::isDue(const platform::PlistDict& entry, SystemTime now) {
  const std::string frequency = textOf(entry, "EnumerationFrequency");
  const auto countIt = entry.find("VerifySelection");
  // At least 1, because a count of 0 would make the minute and hour intervals zero and the entry
  // due at every pass.
  const std::int64_t count = std::max<std::int64_t>(countIt == entry.end() ? 1 : countIt->second.intValue(), 1);
  const auto last = dateOf(entry, "LastEnumeratedTime");

  if (frequency == "Days") {
    const auto timeOfDay = dateOf(entry, "EnumerationTime");
    if (!last || !timeOfDay) return {true, true};
    std::tm target = localParts(*last);
    const std::tm clock = localParts(*timeOfDay);
    target.tm_hour = clock.tm_hour;
    target.tm_min = clock.tm_min;
    target.tm_sec = clock.tm_sec;
    // The last run's date at the configured time of day. If that moment is later than the last
    // run, it is itself the first of the counted days. With 14:00 and a count of 1, a last run on
    // Monday at 10:00 is next due on Monday at 14:00, and one on Monday at 14:00 on Tuesday at
    // 14:00. With a count of 3 these become Wednesday and Thursday.
    const SystemTime sameDay = fromLocalParts(target);
    // Calendar days, so a change of daylight saving time keeps the time of day.
    target.tm_mday += static_cast<int>(std::min<std::int64_t>(sameDay > *last ? count - 1 : count, 36500));
    return {now >= fromLocalParts(target), true};
  }
  std::int64_t interval = 0;
  if (frequency == "Minutes") interval = 60;
  if (frequency == "Hours") interval = 3600;
  // A word the settings never write is no schedule: re-enumerating at every tick would never end.
  if (interval == 0) return {false, false};
  // Tested after the frequency word, so an entry with an unknown word stays not due even when it
  // has no last time.
  if (!last) return {true, false};
  // A count past a century is a century: the product never overflows into a past, always-due interval.
  const std::int64_t mostUnits = 100LL * 365 * 24 * 3600 / interval;
  // For "Hours" the count is capped at 876000 and for "Minutes" at 52560000. An "Hours" entry with
  // a count of 2 is due from 7200 seconds after the last run.
  return {now - *last >= std::chrono::seconds(std::min(count, mostUnits) * interval), false};
}

bool ScheduledEnumeration::isAnyBackupRinning(const platform::PlistDict& currentJobs, std::string_view account) {
  const auto it = currentJobs.find(std::string(account));
  if (it == currentJobs.end()) return false;
  if (const auto* older = it->second.asDict()) return older->count("IntBackup") > 0;
  const auto* jobs = it->second.asArray();
  if (!jobs) return false;
  for (const auto& job : *jobs) {
    const auto* fields = job.asDict();
    if (!fields) continue;
    const auto type = fields->find("operationDetailedType");
    if (type == fields->end() || type->second.intValue(-1) == 0) return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> ScheduledEnumeration::settingsOf(
    const ProfileEntry& profile) const {
  if (paths_.loginDetails.empty() || paths_.settingsFormat.empty()) return std::nullopt;
  const auto login = platform::ProfileFiles::readDictionary(
      profile.files, platform::Paths::join(profile.files.home, paths_.loginDetails));
  if (!login) return std::nullopt;
  const std::string user = textOf(*login, "Username");
  if (user.empty()) return std::nullopt;
  if (!UserDS::isValidName(user)) {
    DaemonTrace::daemon("Scheduled enumeration: invalid user name in the login details of " + profile.name);
    return std::nullopt;
  }
  return std::make_pair(user, platform::Paths::standardize(
                                  platform::format(paths_.settingsFormat, profile.files.home, user)));
}

void ScheduledEnumeration::checkForEnumeration(const std::vector<ProfileEntry>& profiles) {
  for (const auto& profile : profiles) {
    const auto settings = settingsOf(profile);
    if (!settings) continue;
    auto file = platform::ProfileFiles::readDictionary(profile.files, settings->second);
    if (!file) continue;
    // Taken once for each profile, so all entries of one file are judged by, and stamped with, the
    // same time.
    const SystemTime current = now();
    bool changed = false;
    for (auto& [account, value] : *file) {
      const auto* entry = value.asDict();
      if (!entry || entry->empty() || !UserDS::isValidName(account) || !host_.isDedupAccount(account)) continue;
      const Due due = isDue(*entry, current);
      if (!due.due) continue;
      // The checksum status is asked only when no online backup runs; 2 means finished, so an
      // enumeration never starts here on checksums still being created.
      if (!host_.isOnlineBackupRunning(account) && host_.checksumStatus(account, profile.name) == 2) {
        nlohmann::json details = {{"Username", account}, {"Profile", profile.name}, {"BackupsetType", "Online"}};
        if (due.days) details["IsCallFromTimer"] = "YES";
        host_.startEnumeration(details);
      }
      // Moved whether or not it started: a skipped enumeration waits for the next interval.
      platform::PlistDict copy = *entry;
      // The entry pointer refers into value, so the change is made on a copy, and entry must not
      // be used once value is assigned.
      copy["LastEnumeratedTime"] = platform::PlistDate{current};
      value = platform::PlistValue(std::move(copy));
      changed = true;
    }
    // One write covers all the profile's changes, and an untouched file is not rewritten. If the
    // write fails, the old times stay on disk and the same entries are due again at the next pass.
    if (changed &&
        platform::ProfileFiles::writeAtomically(profile.files, settings->second,
                                                platform::PropertyList::toXml(platform::PlistValue(*file))) != 0)
      DaemonTrace::daemon("Scheduled enumeration: could not write " + settings->second);
  }
}

bool ScheduledEnumeration::enumerationNowFromSetting(std::string_view account, const ProfileEntry& profile) {
  // Set before any check, so the flag tells that the request came, even when it is then refused.
  verifyNowPressed_.store(true);
  if (!UserDS::isValidName(account) || !UserDS::isValidName(profile.name)) return false;
  const auto settings = settingsOf(profile);
  if (!settings) return false;
  auto file = platform::ProfileFiles::readDictionary(profile.files, settings->second);
  if (!file) return false;
  // The restart is asked for before the time is saved, so a false from the write below means only
  // that the new time was not stored.
  host_.stopBackupAndRestartEnumerationAndBackupWithDetails(
      {{"userName", std::string(account)}, {"profileName", profile.name}, {"cancelType", 3}});
  // Adds the account when the file has no entry for it; a value that isn't a dictionary is
  // replaced by one holding just the time.
  auto& value = (*file)[std::string(account)];
  platform::PlistDict entry = value.asDict() ? *value.asDict() : platform::PlistDict{};
  entry["LastEnumeratedTime"] = platform::PlistDate{now()};
  value = platform::PlistValue(std::move(entry));
  if (platform::ProfileFiles::writeAtomically(profile.files, settings->second,
                                              platform::PropertyList::toXml(platform::PlistValue(*file))) != 0) {
    DaemonTrace::daemon("Scheduled enumeration: could not write " + settings->second);
    return false;
  }
  return true;
}

}  // namespace velmor::daemon
