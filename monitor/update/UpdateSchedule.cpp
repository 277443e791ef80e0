#include "monitor/update/UpdateSchedule.h"

#include <ctime>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "monitor/status/MonitorUserFiles.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {

UpdateSchedule::TimePoint UpdateSchedule::getdate(const std::string& dateFile, TimePoint now) {
  const auto fields = dateFile.empty() ? std::nullopt : platform::PropertyList::readDictionary(dateFile);
  if (!fields) return now - std::chrono::seconds(600);
  auto number = [&](const char* key) {
    auto it = fields->find(key);
    return it == fields->end() ? 0 : static_cast<int>(it->second.intValue());
  };
  std::tm date{};
  date.tm_mday = number("date");
  date.tm_mon = number("month") - 1;
  date.tm_year = number("year") - 1900;
  date.tm_hour = number("hour");
  date.tm_min = number("min");
  date.tm_sec = number("sec");
  date.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&date);
  const auto at = seconds == static_cast<std::time_t>(-1) ? std::nullopt : velmor::DKUtility::timePointFromSeconds(seconds);
  return at ? *at : now - std::chrono::seconds(600);
}

bool UpdateSchedule::setdate(const std::string& dateFile, TimePoint now, std::chrono::seconds delay) {
  if (dateFile.empty()) return false;
  const std::time_t when = std::chrono::system_clock::to_time_t(now + delay);
  std::tm local{};
  if (!::localtime_r(&when, &local)) return false;
  const platform::PlistDict fields{{"date", std::int64_t{local.tm_mday}},        {"month", std::int64_t{local.tm_mon + 1}},
                                   {"year", std::int64_t{local.tm_year + 1900}}, {"hour", std::int64_t{local.tm_hour}},
                                   {"min", std::int64_t{local.tm_min}},          {"sec", std::int64_t{local.tm_sec}}};
  return MonitorUserFiles::write(dateFile, platform::PropertyList::toXml(platform::PlistValue(fields)));
}

std::chrono::seconds UpdateSchedule::remindMeLaterDelay(const std::string& choice) {
  static constexpr std::pair<const char*, long> kDelays[] = {{"2 days", 172800}, {"3 days", 259200},
                                                            {"4 days", 345600}, {"5 days", 432000},
                                                            {"10 days", 864000}, {"15 days", 1296000}};
  for (const auto& [text, seconds] : kDelays)
    if (choice == DKLocalizedString(text)) return std::chrono::seconds(seconds);
  return std::chrono::seconds(86400);
}

}  // namespace velmor::monitor
