/*
 * Moves e-mail and cut-off settings between a view and two property-list files kept for each
 * account. A load or save first settles the account, from the login details or from the given
 * item, and stops if there is no usable name; it then builds the paths and picks the keys by kind.
 * Notification settings are saved to their file directly, while a changed cut-off leaves as a
 * message. The tool tip depends on the e-mail box, so it is refreshed after the box has been set.
 */
#include "monitor/scheduler/ScheduleNotificationControls.h"

#include <ctime>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/AccountNames.h"
#include "monitor/scheduler/SchedulerControllerDetail.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {

namespace {

using Kind = ScheduleNotificationFiles::Kind;
using scheduler_detail::notificationKindOf;

std::string textOf(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// Accepts a number stored as text: "1" gives 1, and text that is no number or is too large for the
// type throws and gives 0, as a missing key does.
std::int64_t intOf(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end()) return 0;
  if (it->second.isString()) {
    try {
      return std::stoll(it->second.stringValue());
    } catch (...) {
      return 0;
    }
  }
  return it->second.intValue();
}

// Other backup types have no cut-off keys, and callers must handle the empty result.
std::optional<Kind> cutoffKindOf(const VelmorScheduleItem& item) {
  switch (item.backupType()) {
    case 0: return Kind::online;
    case 1: return Kind::local;
    case 2: return Kind::networkDrive;
    default: return std::nullopt;
  }
}

// "%I:%M:%S %p" of the local time.
std::string clockText(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32] = {};
  // For 21:05 local time this gives "09:05:00 PM" in the C locale.
  std::strftime(text, sizeof text, "%I:%M:%S %p", &local);
  return text;
}

}  // namespace

ScheduleNotificationControls::ScheduleNotificationControls(Options options, ScheduleNotificationView& view)
    : options_(std::move(options)), view_(view) {
  // Filling in the clock here lets later code call now without the check that the other callbacks
  // get.
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
}

std::string ScheduleNotificationControls::signedInAccount() const {
  const auto details = platform::PropertyList::readDictionary(options_.loginDetailsPath);
  if (!details) return {};
  const std::string velmor = textOf(*details, "VelmorUsername");
  const bool zts = options_.isZTS && options_.isZTS(velmor);
  const std::string account = zts ? textOf(*details, "Username") : velmor;
  // The name becomes part of a file path, so one that fails the check is treated as no account.
  return isValidAccountName(account) ? account : std::string();
}

std::string ScheduleNotificationControls::accountOf(const VelmorScheduleItem& item) const {
  std::string account = item.velmorUserName();
  if (options_.isZTS && options_.isZTS(account)) {
    account = item.username();
    // The user name may hold an account and a profile, so "acct: user" is cut to "acct"; without
    // the separator the whole name is used.
    if (const auto colon = account.find(": "); colon != std::string::npos) account.resize(colon);
  }
  return isValidAccountName(account) ? account : std::string();
}

ScheduleNotificationFiles ScheduleNotificationControls::filesOf(const std::string& account) const {
  ScheduleNotificationFiles::Paths paths;
  // An empty account leaves both account paths empty rather than formatting them without a name.
  if (!account.empty()) {
    paths.notification = platform::Paths::standardize(platform::format(options_.notificationFormat, account));
    paths.cutoff = platform::Paths::standardize(platform::format(options_.cutoffFormat, account));
  }
  paths.appSettings = options_.appSettings;
  return ScheduleNotificationFiles(std::move(paths));
}

void ScheduleNotificationControls::fill(const platform::PlistDict& file, Kind kind) {
  // An empty dictionary leaves the view as it is instead of switching the e-mail box off.
  if (file.empty()) return;
  const auto keys = ScheduleNotificationFiles::notificationKeys(kind);
  const bool on = intOf(file, keys.email) != 0;
  view_.setEmailOn(on);
  // Addresses are replaced only when the file has the key, so text in the field survives a file
  // without it.
  if (file.count(keys.addresses)) view_.setAddresses(textOf(file, keys.addresses));
  view_.setEmailControlsEnabled(on);
  view_.setNotifyTag(static_cast<int>(intOf(file, keys.notify)));
}

void ScheduleNotificationControls::getEmailDetailsFromFile() {
  const std::string account = signedInAccount();
  if (account.empty()) return;
  // A missing file becomes an empty dictionary, so the controls keep their values and the tool tip
  // is still refreshed.
  fill(filesOf(account).notificationDetails().value_or(platform::PlistDict{}), Kind::online);
  setNotifyMeToolTit();
}

void ScheduleNotificationControls::getEmailDetailsOfItemFromFile(const VelmorScheduleItem& item) {
  // The item's profile is the part after ": "; a profile name inside the account part is no match.
  const std::string& user = item.username();
  const auto colon = user.find(": ");
  if (options_.consoleUser.empty() || colon == std::string::npos || user.substr(colon + 2) != options_.consoleUser) return;
  const std::string account = accountOf(item);
  if (account.empty()) return;
  const auto file = filesOf(account).notificationDetails();
  if (!file) return;
  // An item with no notification kind leaves the controls alone.
  if (const auto kind = notificationKindOf(item)) fill(*file, *kind);
  setNotifyMeToolTit();
}

bool ScheduleNotificationControls::shouldValidEmail() {
  std::string addresses = view_.addresses();
  const bool valid = ScheduleNotificationFiles::emailsAreValid(addresses, view_.emailOn());
  // The check may rewrite the text it is given, so the result goes back into the field even when
  // an address fails.
  view_.setAddresses(addresses);
  if (!valid && options_.alert) options_.alert("Please enter valid email address");
  return valid;
}

bool ScheduleNotificationControls::writeNotificationDetails(const VelmorScheduleItem* selected) {
  const std::string account = selected ? accountOf(*selected) : signedInAccount();
  if (account.empty()) return false;
  const auto files = filesOf(account);
  Kind kind = Kind::online;
  if (selected) {
    const auto itemKind = notificationKindOf(*selected);
    // An item of another kind rewrites the file as it stands.
    if (!itemKind) {
      const auto current = files.notificationDetails();
      // With no file to rewrite this counts as success. Mode 0600 lets only the owner read and
      // write the file.
      return !current || platform::PropertyList::writeFile(files.paths().notification, platform::PlistValue(*current), 0600);
    }
    kind = *itemKind;
  }
  return files.writeNotification(kind, view_.emailOn(), view_.addresses(), view_.notifyTag());
}

void ScheduleNotificationControls::getCutOffStateFromFile() {
  const std::string account = signedInAccount();
  if (account.empty()) return;
  const auto file = filesOf(account).cutoffDetails();
  if (!file) return;
  const auto keys = ScheduleNotificationFiles::cutoffKeys(Kind::online);
  const bool on = intOf(*file, keys.enabled) != 0;
  view_.setCutoffOn(on);
  view_.setCutoffPickerEnabled(on);
  // A missing entry, or one that is not a date, leaves the picker's time unchanged.
  if (const auto it = file->find(keys.time); it != file->end() && it->second.asDate())
    view_.setCutoffTime(it->second.asDate()->time);
}

void ScheduleNotificationControls::getCutOffDetailsOfItemFromFile(const VelmorScheduleItem& item) {
  const std::string account = accountOf(item);
  const auto kind = cutoffKindOf(item);
  // Both are needed before reading: the account names the file and the kind picks its keys.
  if (account.empty() || !kind) return;
  const auto file = filesOf(account).cutoffDetails();
  if (!file) return;
  const auto keys = ScheduleNotificationFiles::cutoffKeys(*kind);
  const bool on = intOf(*file, keys.enabled) != 0;
  view_.setCutoffOn(on);
  view_.setCutoffPickerEnabled(on);
  if (const auto it = file->find(keys.time); it != file->end() && it->second.asDate())
    view_.setCutoffTime(it->second.asDate()->time);
}

bool ScheduleNotificationControls::saveCutOffDetails(const VelmorScheduleItem* selected) {
  // Without a lock callback the settings count as unlocked.
  const bool locked = options_.schedulerLocked && options_.schedulerLocked();
  // The question comes up only for a cut-off that is on, unlocked and edited, so saving an
  // unchanged form does not ask again.
  if (view_.cutoffOn() && !locked && isCutoffChanged) {
    view_.setCutoffPickerEnabled(true);
    if (options_.confirm && !options_.confirm(cutoffQuestion(view_.cutoffTime()))) {
      // Cancel changes the view itself, and the values sent below are read from the view
      // afterwards, so the message carries the cut-off as off.
      view_.setCutoffOn(false);
      view_.setCutoffTime(options_.now());
    }
  }
  const std::string account = selected ? accountOf(*selected) : signedInAccount();
  if (account.empty()) return false;
  Kind kind = Kind::online;
  if (selected) {
    const auto itemKind = cutoffKindOf(*selected);
    // An item without a cut-off kind has nothing to store, so this is success and no message is
    // sent.
    if (!itemKind) return true;
    kind = *itemKind;
  }
  // The cut-off file is root's: the daemon stores the change.
  if (!options_.send) return false;
  options_.send(AccountSettingChange::cutoff(options_.consoleUser, account,
                                             ScheduleNotificationFiles::cutoffValues(kind, view_.cutoffOn(),
                                                                                     view_.cutoffTime()))
                    .message());
  // True means the message was handed to the callback, not that the change has been stored.
  return true;
}

std::string ScheduleNotificationControls::cutoffQuestion(Time cutoff) {
  return platform::format(
      "You have set '%@' as the cut-off time for the scheduled backup operation. This may terminate the scheduled "
      "job before it completes.\n\n",
      clockText(cutoff));
}

// Unlike the loaders this goes on with an empty account, which is why filesOf has to accept one.
void ScheduleNotificationControls::setNotifyMeToolTit() {
  const std::string account = signedInAccount();
  std::string tip = filesOf(account).failureToolTip(account, view_.emailOn(), options_.productName);
  view_.setNotifyToolTip(tip);
}

void ScheduleNotificationControls::sendEmailNotificationButtonStateToggle() {
  isEmailChanged = true;
  view_.setEmailControlsEnabled(view_.emailOn());
  setNotifyMeToolTit();
}

}  // namespace velmor::monitor
