/*
 * Keeps a record of each account's scheduled backup outcomes and decides from it when to tell the
 * user that backups are failing. Every recorded run updates the failure count and dates and makes
 * a notice possible again; a later check compares those dates with the account's notice period,
 * marks the record as shown and sends the text to the monitors. The advice to accounts without
 * scheduled jobs uses the same message but no record. Records are read and written through
 * SchedulerFiles, and the host's callbacks supply the console user, the account details and the
 * sending.
 */
#include "daemon/core/BackupFailureNotices.h"

#include <algorithm>
#include <ctime>

#include "common/foundation/AccountNames.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/scheduler/ScheduleNextRun.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace failure_notices_detail {

using Time = std::chrono::system_clock::time_point;

// The keys whose text values readRecord turns into dates. A new date key in the record belongs
// here too, or its text form would be ignored by dateOf.
constexpr const char* kDateKeys[] = {"ScheduleTime", "BackupFailTime", "BackupSuccessTime", "PoupNotifyTime"};

// A date the older writers kept as "%Y-%m-%d %H:%M:%S" local time.
std::optional<Time> textDate(const std::string& text) {
  // The whole text must match: "2024-05-01 09:30:00" is accepted, while a missing time or anything
  // after the seconds gives nullopt.
  std::tm fields{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &fields);
  if (!end || *end != '\0') return std::nullopt;
  // Lets mktime work out whether daylight saving time applies. The zero left by the initializer
  // would mean standard time and shift summer dates by an hour.
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return velmor::DKUtility::timePointFromSeconds(seconds);
}

// The account's failure record with every date as a date, whichever form it was stored in; nullopt when
// it is missing or unreadable.
std::optional<platform::PlistDict> readRecord(const std::string& path) {
  // Text that cannot be read as a date is erased, so the callers see that date as absent and need
  // to handle only real dates.
  auto record = SchedulerFiles::rootDictionary(path);
  if (!record) return std::nullopt;
  for (const char* key : kDateKeys) {
    const auto found = record->find(key);
    if (found == record->end() || !found->second.isString()) continue;
    if (const auto date = textDate(*found->second.asString()))
      found->second = platform::PlistValue(platform::PlistDate{*date});
    else
      record->erase(found);
  }
  return record;
}

std::optional<Time> dateOf(const platform::PlistDict& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->second.isDate()) return std::nullopt;
  return found->second.asDate()->time;
}

std::optional<std::string> textOf(const platform::PlistDict& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->second.isString()) return std::nullopt;
  return *found->second.asString();
}

// Only the marker file's existence counts; its content is not read.
bool accountCanceled(std::string_view account) {
  const auto marker = SchedulerFiles::path("AccountCanceledFilePath", {account});
  return marker && SchedulerFiles::exists(*marker);
}

// The administrator's switch that keeps every notice of the account from its users.
bool blockedByAdministrator(std::string_view account) {
  // A missing path, file or key means that notices are not blocked; only a stored true value
  // blocks them.
  const auto path = SchedulerFiles::path("NotificationDetailsRootFilePath", {account});
  const auto settings = path ? SchedulerFiles::rootDictionary(*path) : std::nullopt;
  if (!settings) return false;
  const auto state = settings->find("adminNotificationEnableState");
  return state != settings->end() && state->second.boolValue(false);
}

// Values that are not text, bool, integer or real, such as dates, go out as their string form.
nlohmann::json jsonOf(const platform::PlistValue& value) {
  if (const auto* text = value.asString()) return *text;
  if (value.isBool()) return value.boolValue();
  if (value.isInteger()) return value.intValue();
  if (value.isReal()) return value.doubleValue();
  return value.stringValue();
}

}  // namespace failure_notices_detail

// A null clock is replaced by the real one, so clock_ can be used without a check.
BackupFailureNotices::BackupFailureNotices(Host host, std::shared_ptr<platform::Clock> clock)
    : host_(std::move(host)), clock_(clock ? std::move(clock) : platform::Clock::real()) {}

// Reads the record, changes the keys of this outcome and writes it back with its other keys kept.
// From a count of 2, a failure stores 3 and its message, and a success stores 0. An unreadable
// record is treated as an empty one.
bool BackupFailureNotices::writeBackupFailureCountToFile(const VelmorScheduleItem& item,
                                                         std::string_view backupFailureMsg) {
  const std::string account = item.accountName();
  const auto path = ScheduledBackupFailureRecord::pathForUser(account);
  if (!path) return false;
  platform::PlistDict record = failure_notices_detail::readRecord(*path).value_or(platform::PlistDict{});
  const platform::PlistDate now{ScheduleDates::wholeSeconds(clock_->systemNow())};
  record["BackupFailUser"] = account;
  record["ScheduleTime"] = platform::PlistDate{ScheduleDates::wholeSeconds(item.scheduleTime())};
  // Reset by every run, failed or not. A notice that was shown sets this to true, and without the
  // reset no further notice would ever be due.
  record["IsPopShown"] = false;
  if (backupFailureMsg == kSuccessMessage) {
    record["BackuoFailCount"] = std::int64_t{0};
    record["BackupSuccessTime"] = now;
    // Dropping both dates lets the next failure start a new run of failures, with its own first
    // day and its own notice period.
    record.erase("BackupFailTime");
    record.erase("PoupNotifyTime");
  } else {
    const auto count = record.find("BackuoFailCount");
    // A missing or negative count is taken as 0, so a stored -2 becomes 1 after this failure.
    const std::int64_t failures =
        count == record.end() ? 0 : std::max<std::int64_t>(count->second.intValue(0), 0);
    record["BackuoFailCount"] = failures + 1;
    record["BackupFailureMsg"] = backupFailureMsg;
    // The days of the notice count from the first failure of the run.
    if (failures == 0 || !record.count("BackupFailTime")) record["BackupFailTime"] = now;
    // Added only when absent. Moving it with each failure would keep pushing the notice back, and
    // with daily failures a period of 2 days would never be reached.
    record.try_emplace("PoupNotifyTime", now);
  }
  return SchedulerFiles::writeSharedDictionary(*path, record);
}

// Cheap conditions on the record and console come first, then the administrator's switch. The
// record is marked before the notice is sent.
bool BackupFailureNotices::checkBackupFailurNotification(const VelmorScheduleItem& item) {
  using namespace failure_notices_detail;
  const std::string account = item.accountName();
  const auto path = ScheduledBackupFailureRecord::pathForUser(account);
  auto record = path ? readRecord(*path) : std::nullopt;
  if (!record) return false;

  const std::string console = host_.consoleUserName ? host_.consoleUserName() : std::string();
  // The period comes from the account settings of the item's profile, or of the console user when
  // the item names no profile. A missing, zero or negative value becomes 2, which also keeps the
  // remainder below from dividing by zero.
  std::int64_t period = 0;
  const std::string profileName = item.profileName().empty() ? console : item.profileName();
  const std::string settingsName = item.velmorUserName().empty() ? account : item.velmorUserName();
  if (const auto profile = SchedulerFiles::profile(profileName))
    if (const auto defaults = SchedulerFiles::accountDefaults(*profile, settingsName))
      if (const auto value = defaults->find("BackupFailTextFieldValue"); value != defaults->end())
        period = value->second.intValue(0);
  if (period <= 0) period = 2;

  const Time now = clock_->systemNow();
  // Whole days from the stored date to now. An absent date counts as 0 days, so a record without
  // "PoupNotifyTime" is not due.
  const auto since = [&](const char* key) -> std::int64_t {
    const auto at = dateOf(*record, key);
    return at ? ScheduleDates::wholeDays(*at, now) : 0;
  };
  const std::int64_t sinceNotice = since("PoupNotifyTime");
  const auto shown = record->find("IsPopShown");
  // With a period of 2, a last notice 4 days ago is due (4 % 2 is 0) and one 3 days ago is not (3
  // % 2 is 1). The test for more than 0 days is needed because 0 % 2 is also 0 and would repeat
  // the notice on the same day. "loginwindow" is the console name macOS gives when nobody is
  // logged in.
  const bool due = textOf(*record, "BackupFailUser") == account && sinceNotice > 0 &&
                   sinceNotice % period == 0 && !(shown != record->end() && shown->second.boolValue(false)) &&
                   !console.empty() && console != "loginwindow";
  if (!due) return false;
  // The smaller span is reported: a first failure 3 days ago and a last success 5 days ago give 3
  // days.
  const std::int64_t days = std::min(since("BackupFailTime"), since("BackupSuccessTime"));
  if (days <= 0 || blockedByAdministrator(account)) return false;

  (*record)["IsPopShown"] = true;
  (*record)["PoupNotifyTime"] = platform::PlistDate{ScheduleDates::wholeSeconds(now)};
  // Saved before the notice goes out. If the record cannot be written nothing is sent, since the
  // next check would find it unmarked and show the notice again.
  if (!SchedulerFiles::writeSharedDictionary(*path, *record)) return false;
  initializeBackupFailuerWindowDetails(item, days, textOf(*record, "BackupFailureMsg"));
  return true;
}

// Sends nothing for an invalid account name or when the host gave no sender. The cancelled marker
// is looked up at this moment, so the text follows the account's present state.
void BackupFailureNotices::initializeBackupFailuerWindowDetails(
    const VelmorScheduleItem& item, std::int64_t days, const std::optional<std::string>& backupFailureMsg) {
  const std::string account = item.accountName();
  if (!isValidAccountName(account) || !host_.sendToAllMonitors) return;
  const std::string text = ScheduleNextRun::reminderText(days, account, backupFailureMsg,
                                                         failure_notices_detail::accountCanceled(account));
  host_.sendToAllMonitors(desktopNotice(account, text), kTagMonitor);
}

std::string BackupFailureNotices::noScheduledJobsText(std::string_view account, bool accountCanceled) {
  if (accountCanceled) return "Your account has been cancelled";
  return platform::format(
      "\nUser: '%@'\n\nYou have not scheduled any backup jobs. To protect your data automatically, we "
      "recommend "
      "you to schedule your important files/folder for backup.",
      account);
}

// Leaves no trace in the failure record, so every call sends the advice again; how often it
// appears is up to the caller.
void BackupFailureNotices::displayNoScheduledJobsAlert(std::string_view account) {
  if (!isValidAccountName(account) || !host_.sendToAllMonitors) return;
  const std::string text = noScheduledJobsText(account, failure_notices_detail::accountCanceled(account));
  host_.sendToAllMonitors(desktopNotice(account, text), kTagMonitor);
}

// The host's details are copied first, so "ScheduledType" and "ErrorMessage" set afterwards win
// over details with the same keys. Without the details callback the message carries just these
// two.
BackupFailureNotices::Json BackupFailureNotices::desktopNotice(std::string_view account,
                                                               const std::string& text) const {
  Json data = Json::object();
  if (host_.desktopNotificationDetails)
    for (const auto& [key, value] : host_.desktopNotificationDetails(account))
      data[key] = failure_notices_detail::jsonOf(value);
  data["ScheduledType"] = "Backup";
  data["ErrorMessage"] = text;
  return ClientLinkMessage::make("ShowDesktopNotification", data);
}

}  // namespace velmor::daemon
