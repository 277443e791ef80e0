// The scheduler controller's account settings beside the schedules: the cut-off of a backup's target (the
// daemon stores it), the e-mail choices in the account's notification file (the user's own), the desktop
// and missed-job switches the sheet also writes to the preference file, and the signed-in account the form
// stands for while no row is chosen.
#include "monitor/scheduler/VelmorSchedulerController.h"

#include <QDateTime>
#include <QLocale>

#include "common/foundation/AccountNames.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/ScheduleNotificationFiles.h"
#include "common/widgets/LocaleTimes.h"
#include "monitor/scheduler/SchedulerControllerDetail.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {
using scheduler_detail::accountPart;
using scheduler_detail::fileExists;
using scheduler_detail::notificationKindOf;
using scheduler_detail::textIn;

namespace {

bool flagOf(const platform::PlistDict& dict, const std::string& key) {
  auto it = dict.find(key);
  return it != dict.end() && it->second.boolValue();
}

// The cut-off switch and time keys of a backup's target; nullptr for restores and other targets.
std::pair<const char*, const char*> cutoffKeys(const VelmorScheduleItem& item) {
  const auto kind = notificationKindOf(item);
  if (!kind || *kind == ScheduleNotificationFiles::Kind::restore) return {nullptr, nullptr};
  const auto keys = ScheduleNotificationFiles::cutoffKeys(*kind);
  return {keys.enabled, keys.time};
}

std::int64_t numberIn(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? 0 : it->second.intValue();
}
}  // namespace

std::string VelmorSchedulerController::cutoffQuestion(std::chrono::system_clock::time_point cutoff) {
  // As the sheet's cut-off field shows it: the desktop's clock, without seconds.
  const QDateTime when = QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(cutoff));
  const std::string clock = QLocale::system().toString(when.time(), widgets::LocaleTimes::timeFormat(false)).toStdString();
  return platform::format(
      "You have set '%@' as the cut-off time for the scheduled backup operation. This may terminate the scheduled "
      "job before it completes.\n\n",
      clock);
}

ScheduleEditSheet::Stored VelmorSchedulerController::storedOptions(const Item& item) const {
  ScheduleEditSheet::Stored stored;
  const auto [enabledKey, timeKey] = cutoffKeys(item);
  const std::string file = cutoffFile(item);
  if (enabledKey && !file.empty()) {
    if (const auto details = platform::LockedPlist::read(file)) {
      stored.cutoffOn = flagOf(*details, enabledKey);
      auto it = details->find(timeKey);
      if (it != details->end() && it->second.asDate()) stored.cutoff = it->second.asDate()->time;
    }
  }
  return stored;
}

std::string VelmorSchedulerController::cutoffFile(const Item& item) const {
  const std::string account = accountPart(item.velmorUserName());
  const std::string format = options_.resource ? options_.resource("NotificationDetailsRootFilePath") : std::string();
  // The account name fills the path only as one plain name.
  if (format.empty() || format == "NotificationDetailsRootFilePath" || format.find("%@") == std::string::npos ||
      account.empty() || account == "." || account == ".." || account.find('/') != std::string::npos)
    return {};
  return platform::Paths::standardize(platform::format(format, account));
}

void VelmorSchedulerController::writeCutoff(const Item& item, bool on, std::chrono::system_clock::time_point at) const {
  const auto [enabledKey, timeKey] = cutoffKeys(item);
  const std::string account = accountPart(item.velmorUserName());
  if (!enabledKey || cutoffFile(item).empty()) return;
  // The file is root's: the daemon stores the change, every other key kept.
  const platform::PlistDict values{{enabledKey, platform::PlistValue(on)}, {timeKey, platform::PlistValue(platform::PlistDate{at})}};
  if (!options_.sendData ||
      !options_.sendData(AccountSettingChange::cutoff(store_.consoleUser(), account, values).message(), 0))
    trace("The cut-off settings could not be sent to the backup service for account " + account);
}

std::string VelmorSchedulerController::signedInAccount() const {
  const auto details = loginDetails();
  if (!details) return {};
  const std::string velmorName = textIn(*details, "VelmorUsername");
  return options_.isZTSUser && options_.isZTSUser(velmorName) ? textIn(*details, "Username") : velmorName;
}

VelmorScheduleItem VelmorSchedulerController::signedInOnlineBackup() const {
  Item item;
  item.setScheduleType(0);
  item.setBackupType(0);
  item.setVelmorUserName(signedInAccount());
  return item;
}

std::string VelmorSchedulerController::notificationFile(const Item* item) const {
  std::string account;
  if (item) {
    account = item->velmorUserName();
    if (options_.isZTSUser && options_.isZTSUser(account)) account = accountPart(item->username());
  } else {
    account = signedInAccount();
  }
  std::string format = options_.resource ? options_.resource("SchedulerNotificationsDetailsInfoPath") : std::string();
  // The account name fills the path only as one plain name; "~" is this profile's home.
  if (format.empty() || format == "SchedulerNotificationsDetailsInfoPath" || format.find("%@") == std::string::npos ||
      !isValidAccountName(account))
    return {};
  if (format.rfind("~/", 0) == 0 && !options_.home.empty()) format = options_.home + format.substr(1);
  return platform::Paths::standardize(platform::format(format, account));
}

std::string VelmorSchedulerController::notifyToolTip() const {
  std::string settings = options_.resource ? options_.resource("AppDefaultSettings") : std::string();
  if (settings == "AppDefaultSettings") settings.clear();
  if (settings.rfind("~/", 0) == 0 && !options_.home.empty()) settings = options_.home + settings.substr(1);
  const std::string account = signedInAccount();
  if (settings.empty() || account.empty()) return {};
  const ScheduleNotificationFiles files(ScheduleNotificationFiles::Paths{{}, {}, platform::Paths::standardize(settings)});
  return files.failureToolTip(account, form_.emailEnabled && form_.emailOn, DKLocalizedString("ApplicationFullName"));
}

void VelmorSchedulerController::readNotification(const Item* item, bool& emailOn, std::string& emails,
                                                 int& notifyTag) const {
  const auto kind = item ? notificationKindOf(*item) : ScheduleNotificationFiles::Kind::online;
  const std::string file = notificationFile(item);
  if (!kind || file.empty()) return;
  const auto details = platform::PropertyList::readDictionary(file);
  if (!details || details->empty()) return;
  const auto keys = ScheduleNotificationFiles::notificationKeys(*kind);
  emailOn = numberIn(*details, keys.email) != 0;
  if (details->count(keys.addresses)) emails = textIn(*details, keys.addresses);
  notifyTag = numberIn(*details, keys.notify) == 1 ? 1 : 0;
}

void VelmorSchedulerController::writeNotification(const Item* item, bool emailOn, const std::string& emails,
                                                  int notifyTag) const {
  const auto kind = item ? notificationKindOf(*item) : ScheduleNotificationFiles::Kind::online;
  const std::string file = notificationFile(item);
  if (!kind || file.empty()) return;
  ScheduleNotificationFiles files(ScheduleNotificationFiles::Paths{file, {}, {}});
  if (!files.writeNotification(*kind, emailOn, emails, notifyTag))
    trace("The notification settings could not be written: " + file);
}

void VelmorSchedulerController::writePreferences(const Item&) const {
  const std::string path = pathOf(SchedulerPathTable::kApplicationPreferenceFile);
  if (!fileExists(path)) return;
  auto prefs = platform::PropertyList::readDictionary(path);
  if (!prefs) return;
  // The top-level keys the daemon reads when a scheduled job ends; the others stay as they are.
  (*prefs)["DesktopNotificationKey "] = platform::PlistValue(sheet_.state().desktop);
  (*prefs)["StartMissedScheduleBackupKey"] = platform::PlistValue(sheet_.state().missed);
  if (!platform::PropertyList::writeFile(path, platform::PlistValue(std::move(*prefs)), 0600))
    trace("The preferences could not be written: " + path);
}

}  // namespace velmor::monitor
