/*
 * Fixes one stop moment when the object is made and compares each later question with it.
 * fromSettings supplies the local time of day, and firstCutoffAfter turns it into a point in time.
 * Without a cut-off the moment stays empty and shouldStop is always false. After construction only
 * the atomic fired_ changes, so threads can ask without a lock.
 */
#include "daemon/legacy/LegacyCutoff.h"

#include <ctime>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

LegacyCutoff::Time LegacyCutoff::firstCutoffAfter(Time start, TimeOfDay cutoff) {
  const std::time_t begun = std::chrono::system_clock::to_time_t(start);
  std::tm day{};
  ::localtime_r(&begun, &day);
  // A job begun at 20:00 with a cut-off of 18:00 finds today's 18:00 already past and takes
  // tomorrow's. A cut-off equal to the start does not count either.
  for (int days = 0; days < 3; ++days) {
    std::tm candidate = day;
    candidate.tm_mday += days;
    candidate.tm_hour = cutoff.hour;
    candidate.tm_min = cutoff.minute;
    candidate.tm_sec = cutoff.second;
    // mktime works out daylight saving for the candidate's own day; the start day's flag could
    // move the result by an hour across a change. It also carries a day past the month's end into
    // the next month.
    candidate.tm_isdst = -1;
    const Time at = std::chrono::system_clock::from_time_t(std::mktime(&candidate));
    if (at > start) return at;
  }
  return start + std::chrono::hours(24);
}

std::optional<LegacyCutoff::TimeOfDay> LegacyCutoff::fromSettings(const std::string& account, bool localJob) {
  if (!isValidAccountName(account)) return std::nullopt;
  const auto path = ConfiguredPath::forKey("NotificationDetailsRootFilePath", {account});
  if (!path) return std::nullopt;
  const auto file = platform::PropertyList::readDictionary(*path);
  if (!file) return std::nullopt;
  const auto enabled = file->find(localJob ? "LocalEnableCutoffTimeKey" : "EnableCutoffTimeKey");
  if (enabled == file->end() || !enabled->second.boolValue(false)) return std::nullopt;
  const auto at = file->find(localJob ? "LocalCutoffTimeKey" : "CutoffTimeKey");
  const platform::PlistDate* date = at == file->end() ? nullptr : at->second.asDate();
  if (!date) return std::nullopt;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date->time);
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return std::nullopt;
  // Only the time of day is kept; the calendar day stored with the date plays no part.
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec};
}

LegacyCutoff::LegacyCutoff(Time jobStart, std::optional<TimeOfDay> cutoff) {
  if (cutoff) at_ = firstCutoffAfter(jobStart, *cutoff);
}

bool LegacyCutoff::shouldStop(Time now) {
  if (!at_ || now < *at_) return false;
  // exchange returns the old value, so of two threads asking at the same moment only one gets
  // true.
  return !fired_.exchange(true);
}

}  // namespace velmor::daemon
