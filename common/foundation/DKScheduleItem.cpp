#include "common/foundation/DKScheduleItem.h"

#include "common/foundation/DKLocalizedString.h"

namespace velmor {
namespace {

using platform::PlistArray;
using platform::PlistDate;
using platform::PlistDict;
using platform::PlistValue;

const PlistValue* field(const PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}
std::uint32_t numberOf(const PlistDict& dict, const char* key) {
  const PlistValue* v = field(dict, key);
  return v ? static_cast<std::uint32_t>(v->intValue(0)) : 0;
}
bool flagOf(const PlistDict& dict, const char* key) {
  const PlistValue* v = field(dict, key);
  return v && v->boolValue(false);
}
std::string textOf(const PlistDict& dict, const char* key) {
  const PlistValue* v = field(dict, key);
  return v && v->isString() ? *v->asString() : std::string();
}

constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

DKScheduleItem::DKScheduleItem(Time now) : scheduleTime(std::chrono::floor<std::chrono::seconds>(now)) {}

bool DKScheduleItem::isElement(const PlistValue& element) {
  const PlistDict* dict = element.asDict();
  return dict && textOf(*dict, "class") == kClassName;
}

std::optional<DKScheduleItem> DKScheduleItem::fromArchive(const PlistValue& element) {
  if (!isElement(element)) return std::nullopt;
  const PlistDict& d = *element.asDict();
  DKScheduleItem item(Time{});
  item.scheduleType = numberOf(d, "scheduleType");
  if (const PlistValue* t = field(d, "scheduleTime"); t && t->asDate())
    item.scheduleTime = std::chrono::floor<std::chrono::seconds>(t->asDate()->time);
  item.frequency = numberOf(d, "frequency");
  item.status = numberOf(d, "status");
  item.destination = textOf(d, "destination");
  item.username = textOf(d, "username");
  item.velmorUserName = textOf(d, "velmorUserName");
  item.profileName = textOf(d, "profileName");
  item.userAtServer = textOf(d, "userAtServer");
  item.serverName = textOf(d, "serverName");
  item.processReferenceFile = textOf(d, "processReferenceFile");
  item.emailids = textOf(d, "emailids");
  item.displayDesktopNotification = flagOf(d, "displayDesktopNotification");
  item.sendEmailNotification = flagOf(d, "sendEmailNotification");
  item.setSSL(flagOf(d, "isUseSSL") ? "YES" : "NO");
  item.scheduleTimeSettings = numberOf(d, "scheduleTimeSettings");
  item.selectedDaysForSchedule.clear();
  if (const PlistValue* days = field(d, "selectedDaysForSchedule"); days && days->asArray())
    for (const PlistValue& day : *days->asArray())
      if (day.isInteger() || day.isReal() || day.isString()) item.selectedDaysForSchedule.push_back(day.intValue());
  item.quotaServerName = textOf(d, "quotaServerName");
  item.sendLogExtract = flagOf(d, "sendLogExtract");
  // The monitor's key; an item the daemon wrote carries "isAutoSyncEnabled" instead, which is not read.
  item.notifyOnFailure = flagOf(d, "notifyOnFailure");
  item.shouldStartMissedScheduleBackup = flagOf(d, "shouldStartMissedScheduleBackup");
  return item;
}

PlistDict DKScheduleItem::toArchive() const {
  auto number = [](std::uint32_t v) { return PlistValue(static_cast<std::int64_t>(v)); };
  PlistArray days;
  for (const std::int64_t day : selectedDaysForSchedule) days.emplace_back(day);
  return PlistDict{{"class", PlistValue(kClassName)},
                   {"scheduleType", number(scheduleType)},
                   {"scheduleTime", PlistValue(PlistDate{scheduleTime})},
                   {"frequency", number(frequency)},
                   {"status", number(status)},
                   {"destination", PlistValue(destination)},
                   {"username", PlistValue(username)},
                   {"velmorUserName", PlistValue(velmorUserName)},
                   {"profileName", PlistValue(profileName)},
                   {"emailids", PlistValue(emailids)},
                   {"displayDesktopNotification", PlistValue(displayDesktopNotification)},
                   {"shouldStartMissedScheduleBackup", PlistValue(shouldStartMissedScheduleBackup)},
                   {"sendEmailNotification", PlistValue(sendEmailNotification)},
                   {"userAtServer", PlistValue(userAtServer)},
                   {"serverName", PlistValue(serverName)},
                   {"password", PlistValue(std::string())},
                   {"processReferenceFile", PlistValue(processReferenceFile)},
                   {"isUseSSL", PlistValue(isUseSSL_)},
                   {"scheduleTimeSettings", number(scheduleTimeSettings)},
                   {"selectedDaysForSchedule", PlistValue(std::move(days))},
                   {"quotaServerName", PlistValue(quotaServerName)},
                   {"sendLogExtract", PlistValue(sendLogExtract)},
                   {"notifyOnFailure", PlistValue(notifyOnFailure)}};
}

PlistDict DKScheduleItem::carried(const PlistDict& element) {
  PlistDict out = element;
  out["password"] = PlistValue(std::string());
  return out;
}

VelmorScheduleItem DKScheduleItem::toScheduleItem() const {
  VelmorScheduleItem item(scheduleTime);
  item.setScheduleType(scheduleType);
  item.setFrequency(frequency);
  item.setStatus(status);
  item.setDestination(destination);
  item.setUsername(username);
  item.setVelmorUserName(velmorUserName);
  item.setProfileName(profileName);
  item.setUserAtServer(userAtServer);
  item.setServerName(serverName);
  item.setPassword("");
  item.setProcessReferenceFile(processReferenceFile);
  item.setEmailids(emailids);
  item.setDisplayDesktopNotification(displayDesktopNotification);
  item.setSendEmailNotification(sendEmailNotification);
  item.setSSL(isUseSSL_ ? "YES" : "NO");
  item.setScheduleTimeSettings(scheduleTimeSettings);
  item.setSelectedDaysForSchedule(selectedDaysForSchedule);
  item.setQuotaServerName(quotaServerName);
  item.setSendLogExtract(sendLogExtract);
  item.setNotifyOnFailure(notifyOnFailure);
  item.setShouldStartMissedScheduleBackup(shouldStartMissedScheduleBackup);
  return item;
}

DKScheduleItem DKScheduleItem::copy() const {
  DKScheduleItem out = *this;
  out.isBackupNow = false;
  out.scheduleTimeSettings = 0;
  out.selectedDaysForSchedule.clear();
  return out;
}

bool DKScheduleItem::isEqualToScheduleItem(const DKScheduleItem& other) const {
  if (scheduleType != other.scheduleType) return false;
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(scheduleTime - other.scheduleTime).count();
  if (after < 0 || after > 60) return false;
  return status == other.status && username == other.username && destination == other.destination &&
         emailids == other.emailids && displayDesktopNotification == other.displayDesktopNotification &&
         shouldStartMissedScheduleBackup == other.shouldStartMissedScheduleBackup &&
         sendEmailNotification == other.sendEmailNotification && sendLogExtract == other.sendLogExtract &&
         notifyOnFailure == other.notifyOnFailure;
}

std::optional<std::string> DKScheduleItem::scheduleTypeString() const {
  if (scheduleType == 0) return std::string("Backup");
  if (scheduleType == 1) return std::string("Restore");
  return std::nullopt;
}

std::string DKScheduleItem::frequencyString() const {
  switch (frequency) {
    case VelmorScheduleItem::kImmediate: return DKLocalizedString("Immediate");
    case VelmorScheduleItem::kHourly: return DKLocalizedString("Hourly ");
    case VelmorScheduleItem::kDaily: return DKLocalizedString("Daily");
    case VelmorScheduleItem::kWeekdays: return DKLocalizedString("Weekdays");
    case VelmorScheduleItem::kMonthly: return DKLocalizedString("Monthly");
    case VelmorScheduleItem::kSelectedDays: return scheduledDays();
    default: return DKLocalizedString("None");
  }
}

std::string DKScheduleItem::statusString() const {
  switch (status) {
    case 0: return "";
    case 1: return DKLocalizedString("In progress");
    case 2: return DKLocalizedString("Canceled");
    case 3: return DKLocalizedString("Completed");
    default: return DKLocalizedString("InvalidStatus");
  }
}

std::string DKScheduleItem::scheduledDays() const {
  if (frequency != VelmorScheduleItem::kSelectedDays) return frequencyString();
  std::vector<std::int64_t> days = selectedDaysForSchedule;
  // No days chosen reads as the working week.
  if (days.empty()) days = {1, 2, 3, 4, 5};
  std::string names;
  for (const std::int64_t day : days) {
    if (day < 0 || day > 6) continue;
    if (!names.empty()) names += ",";
    names += DKLocalizedString(kDays[day]);
  }
  return names;
}

}  // namespace velmor
