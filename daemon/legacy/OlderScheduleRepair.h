// The older job path's repairs of the shared schedule archive at start: items left running or cancelled wait
// again, finished or missed one-time items go, items without a profile get the console user's; and older
// items get an absolute reference path, an owner label with the console user, and selected days in place of
// the Weekdays rule. Each pass is one locked update of the archive, so another program's edit is never lost.
// Nothing in the daemon calls them; the live scheduler has repairs of its own. Stateless.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::daemon {

class OlderScheduleRepair {
 public:
  using Time = std::chrono::system_clock::time_point;

  // False when the archive could not be written.
  static bool configureScheduledItems(const std::string& archivePath, Time now, const std::string& consoleUser);
  static bool resettingOldSchedules(const std::string& archivePath, const std::string& consoleUser);
  // The next run of an item on selected week days; nullopt for no item.
  static std::optional<Time> nextScheduleDateForSelectedDays(const std::optional<VelmorScheduleItem>& item, Time now);
};

}  // namespace velmor::daemon
