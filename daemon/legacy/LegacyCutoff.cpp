#include "daemon/legacy/LegacyCutoff.h"

#include <ctime>

namespace velmor::daemon {

LegacyCutoff::Time LegacyCutoff::firstCutoffAfter(Time start, TimeOfDay cutoff) {
  const std::time_t begun = std::chrono::system_clock::to_time_t(start);
  std::tm day{};
  ::localtime_r(&begun, &day);
  for (int days = 0; days < 3; ++days) {
    std::tm candidate = day;
    candidate.tm_mday += days;
    candidate.tm_hour = cutoff.hour;
    candidate.tm_min = cutoff.minute;
    candidate.tm_sec = cutoff.second;
    candidate.tm_isdst = -1;
    const Time at = std::chrono::system_clock::from_time_t(std::mktime(&candidate));
    if (at > start) return at;
  }
  return start + std::chrono::hours(24);
}

LegacyCutoff::LegacyCutoff(Time jobStart, std::optional<TimeOfDay> cutoff) {
  if (cutoff) at_ = firstCutoffAfter(jobStart, *cutoff);
}

bool LegacyCutoff::shouldStop(Time now) {
  if (!at_ || now < *at_) return false;
  return !fired_.exchange(true);
}

}  // namespace velmor::daemon
