// When the automatic update check is next due: the date file's calendar fields (local time), the day's
// delay after each check and the remind-me-later delays. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <string>

namespace velmor::monitor {

class UpdateSchedule {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // `getdate`: the next-check date of the file; 600 seconds before now when the file does not read as a
  // dictionary, so a check is due.
  static TimePoint getdate(const std::string& dateFile, TimePoint now);
  // `setdate:`: now plus the delay, written whole as the user's own file; false when it could not be.
  static bool setdate(const std::string& dateFile, TimePoint now, std::chrono::seconds delay);
  // The remind-me-later box's choice as a delay: "2 days" ... "15 days", a day for anything else.
  static std::chrono::seconds remindMeLaterDelay(const std::string& choice);
};

}  // namespace velmor::monitor
