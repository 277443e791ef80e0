/*
 * Answers questions about an account from its files: whether to remind of missed backups, which
 * battery stop to show, whether to poll, and which private key applies. Most paths are patterns
 * filled in with the account name, and the files are read again at each call, so a change on disk
 * is seen at the next question. Missing or malformed data becomes nullopt, empty text or a default
 * rather than an error. The reminder also asks the scheduler about the jobs of this profile.
 */
#include "monitor/status/StatusHelpers.h"

#include <ctime>
#include <utility>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/LoginSecrets.h"
#include "common/foundation/SettingsFiles.h"
#include "monitor/status/MonitorUserFiles.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace helpers_detail {

// A date kept as a date, or as the older "%Y-%m-%d %H:%M:%S" local-time text.
std::optional<StatusHelpers::Time> dateOf(const platform::PlistValue& value) {
  if (const auto* date = value.asDate()) return date->time;
  const auto* text = value.asString();
  if (!text) return std::nullopt;
  std::tm fields{};
  // The whole text must match: "2024-03-05 10:00:00" is taken, while the same text followed by a
  // zone such as "+0000" is refused by the check below.
  const char* end = ::strptime(text->c_str(), "%Y-%m-%d %H:%M:%S", &fields);
  if (!end || *end != '\0') return std::nullopt;
  // A negative value lets mktime work out whether summer time applied. The zero from the
  // initialisation would mean standard time and could shift a summer date by an hour.
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  // The value -1 is how mktime reports failure, so such a result counts as no date.
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return velmor::DKUtility::timePointFromSeconds(seconds);
}

// A missing key and an empty value look the same to the callers.
std::string textOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

}  // namespace helpers_detail

using helpers_detail::textOf;

StatusHelpers::StatusHelpers(Files files, MonitorScheduler& scheduler, std::string profileName,
                             std::function<void(const std::string&)> trace)
    : files_(std::move(files)), scheduler_(scheduler), profileName_(std::move(profileName)), trace_(std::move(trace)) {}

std::optional<platform::PlistDict> StatusHelpers::readDictionary(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // The read is limited to the size the property list parser accepts by default.
  const auto bytes = platform::SecureFile::readAll(path, platform::PlistLimits{}.maxBytes);
  if (!bytes) return std::nullopt;
  auto value = platform::PropertyList::parse(*bytes);
  // A file that parses but has, say, an array at its root is treated like an unreadable one.
  if (!value || !value->asDict()) return std::nullopt;
  return *value->asDict();
}

std::optional<platform::PlistDict> StatusHelpers::accountSettings(const std::string& account) const {
  const auto settings = readDictionary(files_.appDefaultSettings);
  if (!settings || account.empty()) return std::nullopt;
  auto it = settings->find(account);
  if (it == settings->end() || !it->second.asDict()) return std::nullopt;
  return *it->second.asDict();
}

bool StatusHelpers::checkforAnyScheduledJobForUser(const std::string& account) const {
  // Profile, account and type must all match: a job of another profile for the same account does
  // not count, nor does one whose backup type is not 0.
  for (const auto& item : scheduler_.velmorSchedulerDetailsForAllUsers())
    if (item.profileName() == profileName_ && item.velmorUserName() == account && item.backupType() == 0) return true;
  return false;
}

// Gives nullopt when there is no account, no record, no readable time of a last success, or when
// notices are silenced. An account without a recorded success therefore gets no reminder.
// Otherwise the days since that success are held against a limit that depends on whether a backup
// is scheduled.
std::optional<StatusHelpers::Reminder> StatusHelpers::checkForBackupFailedDays(const platform::PlistDict* loginDetails,
                                                                              Time now) const {
  if (trace_) trace_("Start of checkForBackupFailedDays");
  const std::string account = loginDetails ? textOf(*loginDetails, "VelmorUsername") : std::string();
  if (account.empty()) return std::nullopt;
  const auto record = readDictionary(platform::format(files_.backupFailCount, account));
  if (!record) return std::nullopt;
  auto success = record->find("BackupSuccessTime");
  if (success == record->end()) return std::nullopt;
  const auto lastSuccess = helpers_detail::dateOf(success->second);
  if (!lastSuccess) return std::nullopt;
  // Only a stored true silences the reminder; a missing file or key leaves it on.
  if (const auto notices = readDictionary(platform::format(files_.notificationDetails, files_.homeFolder, account))) {
    auto silenced = notices->find("adminNotificationEnableState");
    if (silenced != notices->end() && silenced->second.boolValue(false)) return std::nullopt;
  }
  // Zero stays when the account has no setting. The separate test for at least one day below then
  // keeps a backup made today from causing a reminder.
  long threshold = 0;
  if (const auto settings = accountSettings(account)) {
    auto it = settings->find("BackupFailTextFieldValue");
    if (it != settings->end()) threshold = static_cast<long>(it->second.intValue());
  }
  const bool cancelled = MonitorUserFiles::exists(platform::format(files_.cancelledAccount, account));
  // These are full spans of 24 hours, not calendar days: 6 days and 23 hours count as 6. A success
  // time one hour in the future rounds down to -1 and brings no reminder.
  const long days = static_cast<long>(std::chrono::floor<std::chrono::days>(now - *lastSuccess).count());

  Reminder reminder;
  reminder.days = days;
  reminder.lastSuccess = *lastSuccess;
  const bool scheduled = checkforAnyScheduledJobForUser(account);
  // The account's own threshold plays no part once a job is scheduled. With a threshold of 3 and 5
  // days passed, an account without a job is reminded, but one with a job is not until day 7.
  if (scheduled && days >= 7) {
    reminder.message = cancelled ? "Your account has been cancelled"
                                 : platform::format("The scheduled backup has been unsuccessful for the past %ld day(s) "
                                                    "for the account '%@'.",
                                                    days, account);
    // While a scheduled backup of this account runs, the reminder is still returned with its
    // message and days, but with show false, so callers must look at that flag.
    reminder.show = !scheduler_.isScheduleBackupInProgressForUser(account + ": " + profileName_);
  } else if (!scheduled && days >= threshold && days >= 1) {
    // Cancellation changes only the wording, not when the reminder is due. The finished sentence
    // goes in as an argument, so a percent sign in the account name is not read as a format.
    reminder.message =
        cancelled ? "Your account has been cancelled"
                  : platform::format("%@\n\nThe most common reason for a backup not to take place is that the computer "
                                     "is shut down at the time of backup.",
                                     platform::format("The backup has been unsuccessful for the past %ld day(s) for the "
                                                      "account '%@'.",
                                                      days, account));
  } else {
    return std::nullopt;
  }
  if (trace_) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*lastSuccess);
    char text[32] = {};
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    trace_(platform::format("BackupFailedDays :%ld LastSuccessTime:%@\n", days, std::string(text)));
  }
  return reminder;
}

void StatusHelpers::refreshBatteryStatus(MonitorPreferences& preferences, const std::string& account) const {
  // An empty account is not looked up and takes the same path as an account without an entry.
  const platform::PlistDict entry = account.empty() ? platform::PlistDict{} : SettingsFiles::readEntry(files_.batteryStatus, account);
  const platform::PlistDict* battery = entry.empty() ? nullptr : &entry;
  if (!battery) {
    // Without an entry only the count and the tooltip are set; percentage and status are left as
    // the preferences hold them.
    preferences.setBatteryStatusCount(20);
    preferences.setBatteryToolTip(platform::format(
        "The scheduled backup will automatically stop when battery is %@ percent", preferences.batteryPercentageText()));
    return;
  }
  auto percentIt = battery->find("batteryPercent");
  // The default of 20 applies only when the whole entry is missing. An entry that lacks the
  // percentage gives 0, which then goes into the percentage, the tooltip and the count alike.
  const long long percent = percentIt == battery->end() ? 0 : percentIt->second.intValue();
  auto stateIt = battery->find("batteryButtonStatus");
  preferences.setBatteryPercentage(percent);
  preferences.setBatteryStatus(stateIt == battery->end() ? 0 : stateIt->second.intValue());
  preferences.setBatteryToolTip(platform::format(
      "The scheduled backup will automatically stop when battery is %@ percent", std::to_string(percent)));
  preferences.setBatteryStatusCount(percent);
}

// Polling is the default: no account, an unreadable file or a missing key all give true. Only the
// exact text "yes" turns it off, so "Yes" still polls.
bool StatusHelpers::shouldFollowPollingFlowForUser(const std::string& account) const {
  if (account.empty()) return true;
  const auto details = readDictionary(platform::format(files_.accountLoginDetails, account));
  return !details || textOf(*details, "remote_manage_websock_server") != "yes";
}

std::optional<std::string> StatusHelpers::privateKeyValueForUser(const std::string& account,
                                                                 const platform::PlistDict* loginDetails) const {
  if (account.empty()) return std::nullopt;
  // The presence of a file with this suffix decides which of the two stored keys is asked for; its
  // content is not read.
  const bool encoded = MonitorUserFiles::exists(platform::format(files_.encKey, account) + "ENCL");
  const LoginSecrets secrets;
  return secrets.secret(profileName_, account,
                        encoded ? LoginSecrets::kEncodedPrivateKeyFile : LoginSecrets::kPrivateKeyFile, loginDetails);
}

// The outcome is dropped, so a caller cannot tell whether the file went; an empty path does
// nothing.
void StatusHelpers::deleteFile(const std::string& path) { MonitorUserFiles::remove(path); }

}  // namespace velmor::monitor
