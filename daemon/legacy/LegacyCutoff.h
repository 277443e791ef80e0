// The cut-off time of an older backup: the first moment at the set local time of day after the job began
// stops it, once. Output and the 3-second refresh both ask; a job that began after the day's cut-off runs
// until the next day's. A restore has none. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace velmor::daemon {

class LegacyCutoff {
 public:
  using Time = std::chrono::system_clock::time_point;
  struct TimeOfDay {
    int hour = 0, minute = 0, second = 0;
  };

  // The first moment after start whose local time of day is the cut-off.
  static Time firstCutoffAfter(Time start, TimeOfDay cutoff);
  // The cut-off of the account's online (or local) backups from its cut-off settings file, in local time;
  // nullopt when it is switched off, has no time, or the file gives nothing.
  static std::optional<TimeOfDay> fromSettings(const std::string& account, bool local = false);

  LegacyCutoff(Time jobStart, std::optional<TimeOfDay> cutoff);
  // True exactly once: the first time now is at or after the cut-off.
  bool shouldStop(Time now);

 private:
  std::optional<Time> at_;
  std::atomic<bool> fired_{false};
};

}  // namespace velmor::daemon
