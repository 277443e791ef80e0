/*
 * Reads and writes the user's schedule settings in two property lists, one for notification
 * choices and one for cut-off times, with a separate set of keys for each kind of job.
 * Notification writes take the file's lock, read, change and write back, so the lock has to come
 * before the read. Cut-off changes are only returned as values for the caller to store. The
 * remaining methods fill the form's controls from the files and check the addresses typed into it.
 */
#include "common/foundation/ScheduleNotificationFiles.h"

#include <filesystem>
#include <memory>
#include <regex>

#include "common/foundation/DKUtilityFormats.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"

namespace velmor {
namespace notification_files_detail {

using platform::PlistDict;
using platform::PlistValue;

// A missing key reads as 0, just like a stored 0. Code that must tell them apart uses count() or
// find().
std::int64_t intOf(const PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it == dict.end() ? 0 : it->second.intValue();
}

void copyIfPresent(const PlistDict& from, PlistDict& to, const char* key) {
  if (const auto it = from.find(key); it != from.end()) to[key] = it->second;
}

void setFromForm(PlistDict& dict, const ScheduleNotificationFiles::NotificationKeys& keys,
                 const ScheduleFormState& form) {
  // The switches are stored as the numbers 1 and 0, and intOf() reads them back.
  dict[keys.email] = PlistValue(form.emailOn ? 1 : 0);
  dict[keys.addresses] = PlistValue(form.emails);
  dict[keys.notify] = PlistValue(form.notifyTag);
  dict[keys.desktop] = PlistValue(form.desktopOn ? 1 : 0);
  dict[keys.missed] = PlistValue(form.missedOn ? 1 : 0);
}

// What a file made now starts from: e-mail off, desktop notices and missed jobs on, no addresses.
PlistDict defaults() {
  // Four kinds with four keys each make 16 entries, so these defaults are not mistaken for the
  // older form of 4 or 5 entries. The notify key is left out and reads as 0.
  PlistDict dict;
  using Kind = ScheduleNotificationFiles::Kind;
  for (Kind kind : {Kind::online, Kind::local, Kind::networkDrive, Kind::restore}) {
    const auto keys = ScheduleNotificationFiles::notificationKeys(kind);
    dict[keys.email] = PlistValue(0);
    dict[keys.desktop] = PlistValue(1);
    dict[keys.missed] = PlistValue(1);
    dict[keys.addresses] = PlistValue("");
  }
  return dict;
}

bool fileExists(const std::string& path) {
  // With the error code an unreadable path counts as missing instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void makeOwnFolder(const std::string& path) {
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  // Only a missing folder gets its mode set here; an existing one keeps its own. Errors are
  // dropped at this point and show up when the lock or the write fails.
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
}

// The user's own file, its folders made 0700 when missing.
bool writeOwnFile(const std::string& path, PlistDict dict) {
  makeOwnFolder(path);
  return platform::PropertyList::writeFile(path, PlistValue(std::move(dict)), 0600);
}

// The application and the monitor both change the notification file, each keeping the other's keys: every
// read-modify-write holds the file's lock (at most ten seconds' wait; nothing is written without it).
std::unique_ptr<platform::LockedPlist::Lock> lockOwnFile(const std::string& path) {
  makeOwnFolder(path);
  auto lock = std::make_unique<platform::LockedPlist::Lock>(path, 0600, std::chrono::seconds(10));
  // A lock that was not obtained becomes a null pointer, so callers need one test. They must keep
  // the pointer until their write is done, since destroying it ends the lock.
  if (!lock->held()) lock.reset();
  return lock;
}

}  // namespace notification_files_detail

using namespace notification_files_detail;

ScheduleNotificationFiles::NotificationKeys ScheduleNotificationFiles::notificationKeys(Kind kind) {
  switch (kind) {
    case Kind::local:
      return {"emailEnableStateOfLocal", "emailIDsOfLocal", "notifyMeOfLocal", "desktopNotfnStateOfLocal",
              "localStartMissedJobState"};
    case Kind::networkDrive:
      return {"emailEnableStateOfNetworkDrive", "emailIDsOfNetworkDrive", "notifyMeOfNetworkDrive",
              "desktopNotfnStateOfNetworkDrive", "networkDriveStartMissedJobState"};
    case Kind::restore:
      return {"emailEnableStateOfRestore", "emailIDsOfRestore", "notifyMeOfRestore", "desktopNotfnStateOfRestore",
              "restoreStartMissedJobState"};
    // Online leaves the switch for the return below, which also serves a value outside the enum.
    case Kind::online:
      break;
  }
  return {"emailEnableState", "emailIDs", "notifyMe", "desktopNotfnState", "startMissedJobState"};
}

// Restore falls through to the online names, so code that must not store a cut-off for restores
// has to check the kind first, as cutoffValues() does.
ScheduleNotificationFiles::CutoffKeys ScheduleNotificationFiles::cutoffKeys(Kind kind) {
  if (kind == Kind::local) return {"LocalEnableCutoffTimeKey", "LocalCutoffTimeKey"};
  if (kind == Kind::networkDrive) return {"NetworkDriveEnableCutoffTimeKey", "NetworkDriveCutoffTimeKey"};
  return {"EnableCutoffTimeKey", "CutoffTimeKey"};
}

// Goes by the menu title and not by typeTag; an empty or unknown title counts as online. Restore
// mode comes before any title.
ScheduleNotificationFiles::Kind ScheduleNotificationFiles::kindForWrite(const ScheduleFormState& form) {
  if (form.restoreMode) return Kind::restore;
  if (form.typeTitle == ScheduleFormState::kLocalTitle) return Kind::local;
  if (form.typeTitle == ScheduleFormState::kNetworkDriveTitle) return Kind::networkDrive;
  return Kind::online;
}

ScheduleNotificationFiles::Kind ScheduleNotificationFiles::kindForTag(int tag) {
  if (tag == ScheduleFormState::kLocal) return Kind::local;
  if (tag == ScheduleFormState::kNetworkDrive) return Kind::networkDrive;
  return Kind::online;
}

// Takes no lock itself. The writers below call it while holding theirs; the form's readers call it
// without one.
std::optional<platform::PlistDict> ScheduleNotificationFiles::notificationDetails() const {
  if (paths_.notification.empty()) return std::nullopt;
  return platform::PropertyList::readDictionary(paths_.notification);
}

std::optional<platform::PlistDict> ScheduleNotificationFiles::cutoffDetails() const {
  if (paths_.cutoff.empty()) return std::nullopt;
  return platform::LockedPlist::read(paths_.cutoff);
}

bool ScheduleNotificationFiles::writeNotificationDetails(const ScheduleFormState& form) const {
  if (paths_.notification.empty()) return false;
  // Held until the function returns, so no other holder of the lock can write between the read and
  // the write below.
  const auto lock = lockOwnFile(paths_.notification);
  if (!lock) return false;
  // A missing file starts from the defaults, and this save's choices go in too.
  const PlistDict stored = notificationDetails().value_or(PlistDict{});
  // The defaults stand in only for a file that does not exist; one that exists but cannot be read
  // counts as empty.
  const PlistDict current = fileExists(paths_.notification) ? stored : defaults();
  // A dictionary of exactly 4 or 5 entries is taken for the older form, whose restore values are
  // replaced by fixed ones further down.
  const bool olderForm = current.size() == 4 || current.size() == 5;
  PlistDict written;
  // A restore save builds the dictionary from nothing, so a key that is not copied in this branch
  // is dropped from the file. A save of another kind starts from the whole current dictionary and
  // keeps foreign keys.
  if (form.restoreMode) {
    setFromForm(written, notificationKeys(Kind::restore), form);
    const auto online = notificationKeys(Kind::online);
    copyIfPresent(current, written, online.email);
    copyIfPresent(current, written, online.addresses);
    copyIfPresent(current, written, online.desktop);
    // A missing notify choice is taken from the form, while a missing missed-job switch becomes 1.
    written[online.notify] = current.count(online.notify) ? current.at(online.notify) : PlistValue(form.notifyTag);
    written[online.missed] = current.count(online.missed) ? current.at(online.missed) : PlistValue(1);
    const auto local = notificationKeys(Kind::local);
    // The four local values are kept only as a full set. If one is missing, all four come from the
    // form, even those that were stored.
    if (current.count(local.email) && current.count(local.desktop) && current.count(local.notify) &&
        current.count(local.addresses)) {
      for (const char* key : {local.email, local.desktop, local.notify, local.addresses})
        written[key] = current.at(key);
    } else {
      written[local.email] = PlistValue(form.emailOn ? 1 : 0);
      written[local.addresses] = PlistValue(form.emails);
      written[local.desktop] = PlistValue(form.desktopOn ? 1 : 0);
      written[local.notify] = PlistValue(form.notifyTag);
    }
    // The local missed-job switch is not part of that set: it is copied when present and otherwise
    // stays absent.
    copyIfPresent(current, written, local.missed);
    const auto network = notificationKeys(Kind::networkDrive);
    for (const char* key : {network.email, network.addresses, network.notify, network.desktop, network.missed})
      copyIfPresent(current, written, key);
  } else {
    // Only the five keys of the kind under edit change here; the restore keys are completed below.
    written = current;
    setFromForm(written, notificationKeys(kindForWrite(form)), form);
    const auto restore = notificationKeys(Kind::restore);
    if (olderForm) {
      written[restore.email] = PlistValue(0);
      written[restore.addresses] = PlistValue("");
      written[restore.notify] = PlistValue(0);
      written[restore.desktop] = PlistValue(1);
      written[restore.missed] = PlistValue(0);
    } else {
      // Makes sure that these two restore keys exist, with 0 when they were missing. The other
      // restore keys stay as they were stored.
      written[restore.notify] = PlistValue(intOf(current, restore.notify));
      written[restore.missed] = current.count(restore.missed) ? current.at(restore.missed) : PlistValue(0);
    }
  }
  return writeOwnFile(paths_.notification, std::move(written));
}

// Works out the keys to change without writing them. nullopt means that no cut-off file is set, an
// empty dictionary that there is nothing to change.
std::optional<platform::PlistDict> ScheduleNotificationFiles::cutoffChange(const ScheduleFormState& form) const {
  if (paths_.cutoff.empty()) return std::nullopt;
  Kind kind = Kind::online;
  if (form.typeTitle == ScheduleFormState::kLocalTitle) kind = Kind::local;
  if (form.typeTitle == ScheduleFormState::kNetworkDriveTitle) kind = Kind::networkDrive;
  if (form.restoreMode && kind == Kind::online) return PlistDict{};  // restores have no cut-off
  PlistDict values;
  // A missing file is seeded with the form's values for local and online. Network drive keys go in
  // only when that kind is under edit.
  if (!fileExists(paths_.cutoff))
    for (Kind first : {Kind::local, Kind::online}) values.merge(cutoffValues(first, form.cutoffOn, form.cutoffTime));
  // Replaces a seeded value of the same kind; merge() or insert() would keep the earlier one.
  values.insert_or_assign(cutoffKeys(kind).enabled, PlistValue(form.cutoffOn));
  values.insert_or_assign(cutoffKeys(kind).time, PlistValue(platform::PlistDate{form.cutoffTime}));
  return values;
}

std::optional<ScheduleNotificationFiles::NotificationControls> ScheduleNotificationFiles::notificationControls(
    int tag, bool restoreMode, const std::string& accountUserName) const {
  // Without a readable file there is no answer, so the caller can tell that from stored switches
  // that are off.
  const auto file = notificationDetails();
  if (!file) return std::nullopt;
  const Kind kind = restoreMode ? Kind::restore : kindForTag(tag);
  const auto keys = notificationKeys(kind);
  NotificationControls controls;
  controls.emailOn = intOf(*file, keys.email) != 0;
  if (const auto it = file->find(keys.addresses); it != file->end()) controls.addresses = it->second.stringValue();
  controls.notifyTag = static_cast<int>(intOf(*file, keys.notify));
  if (restoreMode) {
    // In the older form of 4 or 5 entries desktop notices count as on, whatever the key holds.
    controls.desktopOn = file->size() == 4 || file->size() == 5 || intOf(*file, keys.desktop) != 0;
    controls.missedOn = intOf(*file, keys.missed) != 0;
  } else {
    controls.desktopOn = intOf(*file, keys.desktop) != 0;
    // Online takes any value but 0 as on, the other kinds only 1: a stored 2 is on for online and
    // off for local.
    controls.missedOn = kind == Kind::online ? intOf(*file, keys.missed) != 0 : intOf(*file, keys.missed) == 1;
    // The account name is only offered as an address when none is stored and it looks like one.
    // Nothing is written to the file here.
    if (kind == Kind::online && controls.addresses.empty() && DKUtility::isEmailID(accountUserName))
      controls.addresses = accountUserName;
  }
  return controls;
}

std::optional<ScheduleNotificationFiles::CutoffControls> ScheduleNotificationFiles::cutoffControls(int tag) const {
  const auto file = cutoffDetails();
  if (!file) return std::nullopt;
  const auto keys = cutoffKeys(kindForTag(tag));
  CutoffControls controls;
  controls.on = intOf(*file, keys.enabled) == 1;
  // A missing time, or a value that is no date, leaves the control's initial time in place.
  if (const auto it = file->find(keys.time); it != file->end() && it->second.asDate())
    controls.time = it->second.asDate()->time;
  return controls;
}

bool ScheduleNotificationFiles::writeNotification(Kind kind, bool emailOn, const std::string& addresses,
                                                  int notifyTag) const {
  if (paths_.notification.empty()) return false;
  const auto lock = lockOwnFile(paths_.notification);
  if (!lock) return false;
  // Starts from what is stored, so the kind's desktop and missed-job keys and all other kinds
  // survive. Unlike the form's save, a missing file gets no defaults here.
  PlistDict dict = notificationDetails().value_or(PlistDict{});
  const auto keys = notificationKeys(kind);
  dict[keys.email] = PlistValue(emailOn ? 1 : 0);
  dict[keys.addresses] = PlistValue(addresses);
  dict[keys.notify] = PlistValue(notifyTag);
  return writeOwnFile(paths_.notification, std::move(dict));
}

platform::PlistDict ScheduleNotificationFiles::cutoffValues(Kind kind, bool on, Time time) {
  // Restores have no cut-off keys of their own; without this check the online ones would be
  // returned.
  if (kind == Kind::restore) return {};
  const auto keys = cutoffKeys(kind);
  return PlistDict{{keys.enabled, PlistValue(on)}, {keys.time, PlistValue(platform::PlistDate{time})}};
}

bool ScheduleNotificationFiles::copyOnlineToNetworkDrive() const {
  // The lock is taken only for an existing file, because lockOwnFile() would otherwise create the
  // folder just to find nothing to copy.
  const auto lock = fileExists(paths_.notification) ? lockOwnFile(paths_.notification) : nullptr;
  if (fileExists(paths_.notification) && !lock) return false;
  auto file = lock ? notificationDetails() : std::nullopt;
  // Nothing to copy counts as success; false is left for a lock not obtained or a failed write.
  if (!file) return true;
  const auto online = notificationKeys(Kind::online);
  const auto network = notificationKeys(Kind::networkDrive);
  PlistDict& dict = *file;
  dict[network.email] = PlistValue(intOf(dict, online.email));
  // Without online addresses the network drive keeps those it has.
  if (dict.count(online.addresses)) dict[network.addresses] = dict.at(online.addresses);
  dict[network.notify] = PlistValue(intOf(dict, online.notify));
  dict[network.desktop] = PlistValue(intOf(dict, online.desktop));
  // Missed jobs are switched on for the network drive whatever the online setting is.
  dict[network.missed] = PlistValue(1);
  return writeOwnFile(paths_.notification, std::move(dict));
}

// Returns the values for the caller to store. A missing online switch gives false, and the time is
// left out unless a date is stored.
platform::PlistDict ScheduleNotificationFiles::networkDriveCutoffFromOnline() const {
  const PlistDict stored = cutoffDetails().value_or(PlistDict{});
  const auto online = cutoffKeys(Kind::online);
  const auto network = cutoffKeys(Kind::networkDrive);
  PlistDict values{{network.enabled, PlistValue(intOf(stored, online.enabled) != 0)}};
  if (const auto time = stored.find(online.time); time != stored.end() && time->second.asDate())
    values[network.time] = time->second;
  return values;
}

bool ScheduleNotificationFiles::isValidEmail(const std::string& address) {
  static const std::regex pattern("^[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z0-9]{2,64}$", std::regex::icase);
  return std::regex_match(address, pattern);
}

bool ScheduleNotificationFiles::emailsAreValid(std::string& addresses, bool emailOn) {
  // Changes the caller's own string: semicolons become commas even when the check fails or e-mail
  // is off.
  for (char& c : addresses)
    if (c == ';') c = ',';
  bool allValid = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = addresses.find(',', start);
    std::string part = addresses.substr(start, end == std::string::npos ? std::string::npos : end - start);
    part.erase(0, part.find_first_not_of(" \t\r\n"));
    if (!isValidEmail(part)) {
      allValid = false;
      break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // With e-mail off any text is accepted, so a half-typed address does not block the save.
  return allValid || !emailOn;
}

std::string ScheduleNotificationFiles::failureToolTip(const std::string& accountUserName, bool emailOn,
                                                      const std::string& appName) const {
  // An empty string stands for no tool tip. It is returned for each piece that is missing: the
  // settings path, the file, the account's entry or the threshold in it.
  if (!emailOn || paths_.appSettings.empty()) return {};
  const auto settings = platform::PropertyList::readDictionary(paths_.appSettings);
  if (!settings) return {};
  const auto entry = settings->find(accountUserName);
  if (entry == settings->end() || !entry->second.asDict()) return {};
  // The key must keep exactly this spelling to match the stored one.
  const PlistValue* threshold = entry->second.find("NotifyFaiulreValue");
  if (!threshold) return {};
  return "On selecting this option, " + appName +
         " will notify your backup as \u2018Failure\u2019 if the number of files failed for backup is more than  " +
         std::to_string(threshold->intValue()) + "% of the total files backed up.";
}

}  // namespace velmor
