// The small rules of continuous-protection backups: the tick period of a frequency, whether a path belongs
// to the backup set, and whether a scheduled backup is about to start (then the continuous one waits).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::daemon {

class CDPBackupRules {
 public:
  // Frequency 1 ticks every 30 s, any other every 60 s times the frequency; nullopt (no timer) outside
  // 1 to 3600 s.
  static std::optional<std::chrono::seconds> tickPeriod(long long frequency);
  // The path is an entry of the set or lies below one, on component boundaries ("/a/Doc" does not hold
  // "/a/Docs/x"); names compare exactly.
  static bool doesExistInBackupSet(const std::string& path, const std::vector<std::string>& backupSet);
  // A backup item is in progress, or due 1 to 4 whole minutes from now.
  static bool checkAnyScheduleJobNow(const std::vector<VelmorScheduleItem>& items,
                                     std::chrono::system_clock::time_point now);
};

}  // namespace velmor::daemon
