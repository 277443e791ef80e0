// The editor's next-run times, in the local time zone on the program's clock: the next run of an item
// after an edit, the next run on selected week days, the suggested evening start of a first schedule and
// the next scheduled event of a user. No Qt and no state beyond the clock, so the monitor's schedule
// window computes the same times. Safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "platform/Clock.h"

namespace velmor::app {

class NextRunCalculator {
 public:
  using Time = std::chrono::system_clock::time_point;

  explicit NextRunCalculator(std::shared_ptr<platform::Clock> clock);

  Time now() const;
  // By frequency: hourly this hour (else the next) at the item's minute and second; daily, weekly and
  // monthly today at its time of day, moved one day, week or month on when that is before now; selected
  // days as below; immediate (and anything else) today at its time of day, also when that has passed.
  Time nextTransferDate(const VelmorScheduleItem& item) const;
  // The first of today and the next six days that is a selected week day and whose time has not passed
  // by a whole minute; today plus seven days when none is.
  Time nextScheduleDateForSelectedDays(const VelmorScheduleItem& item) const;
  // An evening time between 18:01 and 23:59 spread over computers by the minute of the call (13 seeds),
  // today or, when it has passed, tomorrow.
  Time recommendedCalendarDateForSchedule() const;
  // The item of the user (an account name, or an owner key) with the earliest next run; among equal times
  // the later one in the archive.
  static std::optional<VelmorScheduleItem> getNextScheduleForUser(const ScheduleArchive::Entries& entries,
                                                                  std::string_view user,
                                                                  std::string_view consoleUser);

 private:
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace velmor::app
