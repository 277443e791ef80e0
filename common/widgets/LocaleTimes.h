// What a person reads of a time: the date and the clock of the desktop's locale (QLocale::system()), one
// form in every window of the application and the monitor. The texts that programs read and write keep
// the forms the design gives them; these functions turn a time, or such a text, into what is shown.
// Safe from any thread (each call reads the locale afresh).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <QString>

namespace velmor::widgets {

class LocaleTimes {
 public:
  using Time = std::chrono::system_clock::time_point;

  // The locale's short date and its clock with seconds, "12/29/26 1:41:16 PM" in the United States.
  static std::string dateTime(Time time);
  // The locale's clock with seconds.
  static std::string timeOfDay(Time time);
  // The locale's clock as a QTimeEdit's display format, with seconds or without.
  static QString timeFormat(bool seconds);

  // A text of the programs' forms shown in the locale's: "MM/dd/yyyy hh:mm:ss a", "MM/dd/yyyy HH:mm:ss",
  // "MMM dd, yyyy hh:mm:ss a", "EEE MMM dd yyyy hh:mm:ss a" and "EEE MMM dd yyyy HH:mm:ss" (local times);
  // any other text as it is.
  static std::string shown(std::string_view text);
};

}  // namespace velmor::widgets
