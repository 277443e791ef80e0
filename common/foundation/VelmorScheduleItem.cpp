#include "common/foundation/VelmorScheduleItem.h"

#include <ctime>

#include "common/foundation/DKLocalizedString.h"

namespace velmor {
namespace {

using platform::PlistArray;
using platform::PlistDate;
using platform::PlistDict;
using platform::PlistValue;
using Clock = std::chrono::system_clock;

Clock::time_point wholeSeconds(Clock::time_point t) { return std::chrono::floor<std::chrono::seconds>(t); }

const PlistValue* member(const PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

std::uint32_t u32(const PlistDict& dict, const char* key) {
  const PlistValue* v = member(dict, key);
  return v ? static_cast<std::uint32_t>(v->intValue(0)) : 0;
}
bool flag(const PlistDict& dict, const char* key) {
  const PlistValue* v = member(dict, key);
  return v && v->boolValue(false);
}
std::string text(const PlistDict& dict, const char* key) {
  const PlistValue* v = member(dict, key);
  return v && v->isString() ? *v->asString() : std::string();
}

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

std::string localText(VelmorScheduleItem::Time time, const char* format) {
  const std::time_t t = Clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace

VelmorScheduleItem::VelmorScheduleItem() : VelmorScheduleItem(Clock::now()) {}

VelmorScheduleItem::VelmorScheduleItem(Time now) : scheduleTime_(now) {}

std::optional<VelmorScheduleItem> VelmorScheduleItem::fromArchive(const PlistValue& element) {
  const PlistDict* dict = element.asDict();
  if (!dict) return std::nullopt;
  const PlistValue* cls = member(*dict, "class");
  if (!cls || !cls->asString() || *cls->asString() != kClassName) return std::nullopt;
  VelmorScheduleItem item(Clock::time_point{});
  item.scheduleType_ = u32(*dict, "scheduleType");
  item.backupType_ = u32(*dict, "backupType");
  if (const PlistValue* time = member(*dict, "scheduleTime"); time && time->asDate())
    item.scheduleTime_ = wholeSeconds(time->asDate()->time);
  item.frequency_ = u32(*dict, "frequency");
  item.status_ = u32(*dict, "status");
  item.modify_ = u32(*dict, "modify");
  item.destination_ = text(*dict, "destination");
  item.username_ = text(*dict, "username");
  item.velmorUserName_ = text(*dict, "velmorUserName");
  item.profileName_ = text(*dict, "profileName");
  item.emailids_ = text(*dict, "emailids");
  item.displayDesktopNotification_ = flag(*dict, "displayDesktopNotification");
  item.shouldStartMissedScheduleBackup_ = flag(*dict, "shouldStartMissedScheduleBackup");
  item.sendEmailNotification_ = flag(*dict, "sendEmailNotification");
  item.userAtServer_ = text(*dict, "userAtServer");
  item.serverName_ = text(*dict, "serverName");
  item.quotaServerName_ = text(*dict, "quotaServerName");
  // A password an older writer left is held in memory only; the next write drops it from the file.
  item.password_ = text(*dict, "password");
  item.processReferenceFile_ = text(*dict, "processReferenceFile");
  item.setSSL(flag(*dict, "isUseSSL") ? "YES" : "NO");
  item.scheduleTimeSettings_ = u32(*dict, "scheduleTimeSettings");
  item.selectedDays_ = std::nullopt;
  if (const PlistValue* days = member(*dict, "selectedDaysForSchedule"); days && days->asArray()) {
    std::vector<std::int64_t> list;
    for (const PlistValue& day : *days->asArray())
      if (day.isInteger() || day.isReal() || day.isBool()) list.push_back(day.intValue());
    item.selectedDays_ = std::move(list);
  }
  item.sendLogExtract_ = flag(*dict, "sendLogExtract");
  item.notifyOnFailure_ = flag(*dict, "notifyOnFailure");
  item.isAutoSyncEnabled_ = flag(*dict, "isAutoSyncEnabled");
  if (const PlistValue* v = member(*dict, "notifyMe")) item.notifyMe_ = v->intValue(0);
  item.scheduleBackupWillRestart_ = flag(*dict, "scheduleBackupWillRestart");
  return item;
}

PlistDict VelmorScheduleItem::toArchive() const { return toArchive(PlistDict{}); }

PlistDict VelmorScheduleItem::toArchive(const PlistDict& previous) const {
  PlistDict out = previous;
  auto u = [](std::uint32_t v) { return PlistValue(static_cast<std::int64_t>(v)); };
  out["class"] = kClassName;
  out["scheduleType"] = u(scheduleType_);
  out["backupType"] = u(backupType_);
  out["scheduleTime"] = PlistDate{wholeSeconds(scheduleTime_)};
  out["frequency"] = u(frequency_);
  out["status"] = u(status_);
  out["modify"] = u(modify_);
  out["destination"] = destination_;
  out["username"] = username_;
  out["velmorUserName"] = velmorUserName_;
  out["profileName"] = profileName_;
  out["emailids"] = emailids_;
  out["displayDesktopNotification"] = displayDesktopNotification_;
  out["shouldStartMissedScheduleBackup"] = shouldStartMissedScheduleBackup_;
  out["sendEmailNotification"] = sendEmailNotification_;
  out["userAtServer"] = userAtServer_;
  out["serverName"] = serverName_;
  out["quotaServerName"] = quotaServerName_;
  out["password"] = "";
  out["processReferenceFile"] = processReferenceFile_;
  out["isUseSSL"] = isUseSSL_;
  out["scheduleTimeSettings"] = u(scheduleTimeSettings_);
  PlistArray days;
  for (std::int64_t day : selectedDays_.value_or(std::vector<std::int64_t>{})) days.emplace_back(day);
  if (selectedDays_)
    out["selectedDaysForSchedule"] = std::move(days);
  else
    out.erase("selectedDaysForSchedule");
  out["sendLogExtract"] = sendLogExtract_;
  out["notifyOnFailure"] = notifyOnFailure_;
  out["isAutoSyncEnabled"] = isAutoSyncEnabled_;
  out["notifyMe"] = PlistValue(notifyMe_);
  out["scheduleBackupWillRestart"] = scheduleBackupWillRestart_;
  return out;
}

bool VelmorScheduleItem::sameArchivedFields(const VelmorScheduleItem& other) const {
  return toArchive() == other.toArchive();
}

VelmorScheduleItem VelmorScheduleItem::copy() const {
  VelmorScheduleItem c = *this;
  c.scheduleTimeSettings_ = 0;
  c.selectedDays_ = std::vector<std::int64_t>{};
  c.isBackupNow_ = false;
  c.notifyMe_ = 0;
  return c;
}

bool VelmorScheduleItem::isEqualToScheduleItem(const VelmorScheduleItem& other) const {
  if (scheduleType_ != other.scheduleType_) return false;
  // Compared whole: a fraction of a second before the other's time is before it.
  const auto after = scheduleTime_ - other.scheduleTime_;
  if (after < Time::duration::zero() || after > std::chrono::seconds(60)) return false;
  return status_ == other.status_ && destination_ == other.destination_ && username_ == other.username_ &&
         emailids_ == other.emailids_ && displayDesktopNotification_ == other.displayDesktopNotification_ &&
         shouldStartMissedScheduleBackup_ == other.shouldStartMissedScheduleBackup_ &&
         sendEmailNotification_ == other.sendEmailNotification_ && sendLogExtract_ == other.sendLogExtract_ &&
         notifyOnFailure_ == other.notifyOnFailure_ && profileName_ == other.profileName_;
}

std::optional<std::string> VelmorScheduleItem::scheduleTypeString() const {
  switch (scheduleType_) {
    case 0:
      return "Backup";
    case 1:
      return "Restore";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> VelmorScheduleItem::backupTypeString() const {
  switch (backupType_) {
    case 0:
      return "Online Backup";
    case 1:
      return "Local Backup";
    case 2:
      return "NetworkDrive Backup";
    case 3:
      return "-";
    default:
      return std::nullopt;
  }
}

std::string VelmorScheduleItem::frequencyString() const {
  switch (frequency_) {
    case kImmediate:
      return DKLocalizedString("Immediate");
    case kHourly:
      return DKLocalizedString("Hourly ");
    case kDaily:
      return DKLocalizedString("Daily");
    case kWeekdays:
      return DKLocalizedString("Weekdays");
    case kMonthly:
      return DKLocalizedString("Monthly");
    case kSelectedDays:
      return scheduledDays();
    default:
      return DKLocalizedString("None");
  }
}

std::string VelmorScheduleItem::statusString() const {
  switch (status_) {
    case kScheduled:
      return "";
    case kInProgress:
      return DKLocalizedString("In progress");
    case kCanceled:
      return DKLocalizedString("Canceled");
    case kCompleted:
      return DKLocalizedString("Completed");
    default:
      return "InvalidStatus";
  }
}

std::string VelmorScheduleItem::scheduleTimeString() const {
  return localText(scheduleTime_, "%a %b %d %Y %I:%M:%S %p");
}

std::string VelmorScheduleItem::displayTimeString() const {
  return localText(scheduleTime_, "%a %b %d %Y %H:%M:%S");
}

std::string VelmorScheduleItem::displayTimeOf(std::string_view text) {
  // The clock is the text's last two words: "hh:mm:ss" (hh 01 to 12) and "AM" or "PM".
  constexpr std::string_view kForm = "00:00:00 AM";
  const std::size_t at = text.size() >= kForm.size() ? text.size() - kForm.size() : std::string_view::npos;
  if (at == std::string_view::npos || (at > 0 && text[at - 1] != ' ')) return std::string(text);
  const std::string_view clock = text.substr(at);
  const auto digit = [&clock](std::size_t i) { return clock[i] >= '0' && clock[i] <= '9'; };
  const std::string_view half = clock.substr(9);
  if (!(digit(0) && digit(1) && clock[2] == ':' && digit(3) && digit(4) && clock[5] == ':' && digit(6) && digit(7) &&
        clock[8] == ' ' && (half == "AM" || half == "PM")))
    return std::string(text);
  int hour = (clock[0] - '0') * 10 + (clock[1] - '0');
  if (hour < 1 || hour > 12) return std::string(text);
  hour = hour % 12 + (half == "PM" ? 12 : 0);
  std::string shown(text.substr(0, text.size() - 3));
  shown[at] = static_cast<char>('0' + hour / 10);
  shown[at + 1] = static_cast<char>('0' + hour % 10);
  return shown;
}

std::string VelmorScheduleItem::scheduledDays() const {
  if (frequency_ != kSelectedDays) return frequencyString();
  if (!selectedDays_ || selectedDays_->empty()) return "None";
  std::string names;
  for (std::int64_t day : *selectedDays_) {
    if (day < 0 || day > 6) continue;
    if (!names.empty()) names += ",";
    names += kDayNames[day];
  }
  return names;
}

std::string VelmorScheduleItem::accountName() const {
  const auto at = velmorUserName_.find(": ");
  return at == std::string::npos ? velmorUserName_ : velmorUserName_.substr(0, at);
}

}  // namespace velmor
