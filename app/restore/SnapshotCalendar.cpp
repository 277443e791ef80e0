/*
 * Turns a picked time into the date text, request value and label of the snapshot view, and
 * derives the control flags from one bool. The text from endDateFor is the common form: the
 * request value and the label are both made from it.
 */
#include "app/restore/SnapshotCalendar.h"

#include <ctime>

#include "common/apphelpers/DKUtilityTexts.h"
#include "platform/Format.h"

namespace velmor::app {

std::string SnapshotCalendar::endDateFor(SystemTime picked) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(picked));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%m-%d-%Y %H:%M:%S", &local);
  return text;
}

std::string SnapshotCalendar::snapShotEndDate(const std::string& endDate) {
  // Text that yields no value goes out as "0".
  return DKUtility::convertDateFormatToUnix(std::string_view(endDate)).value_or("0");
}

std::string SnapshotCalendar::backedUpLabel(const std::string& endDate) {
  // "MM-dd-yyyy HH:mm:ss" shown with a 12-hour clock.
  std::string shown = endDate;
  // Other lengths, or an hour outside 0 to 23, leave the text as given. Hour 00 shows as 12 AM, 13
  // as 01 PM.
  if (endDate.size() == 19) {
    int hour = 0;
    try {
      hour = std::stoi(endDate.substr(11, 2));
    } catch (...) {
      hour = -1;
    }
    if (hour >= 0 && hour < 24) {
      const int twelve = hour % 12 == 0 ? 12 : hour % 12;
      shown = platform::format("%@%02d%@ %@", endDate.substr(0, 11), static_cast<long long>(twelve),
                               endDate.substr(13), hour < 12 ? "AM" : "PM");
    }
  }
  return platform::format("List of files backed up on or before %@", shown);
}

SnapshotCalendar::Controls SnapshotCalendar::controls(bool snapshotShown) {
  const bool normal = !snapshotShown;
  return {snapshotShown, snapshotShown, snapshotShown, normal, normal, normal, normal,
          normal,        normal,        normal,        normal, snapshotShown};
}

}  // namespace velmor::app
