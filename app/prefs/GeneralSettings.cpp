/*
 * Turns the stored plist values of one account into a form and back. load reads the verification
 * file, the continuous-backup file and the account settings file in turn, filling gaps with
 * defaults and moving older root values into the account's entry. save goes the other way: it
 * hands a changed continuous-backup setting to the daemon through the host and writes the other
 * two files itself through locked updates. The static helpers at the end convert numbers and
 * frequencies between their typed, stored and shown forms. The account is asked from the host on
 * each call, but the paths come from files_, so setFiles has to run first when the account
 * changes.
 */
#include "app/prefs/GeneralSettings.h"

#include <ctime>

#include "app/prefs/PrefsTexts.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/SettingsFiles.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// The keys are used exactly as spelled, trailing spaces included. A key spelled differently reads
// as missing, so load would show the default in place of the stored choice.
constexpr const char* kShowHidden = "ShowHiddenFilesKey ";
constexpr const char* kMultiChunk = "UploadMultipleFileChunksKey";
constexpr const char* kPowerOff = "PowerAfterScheduledJob ";
constexpr const char* kWake = "SleepWakeupModeKey";
constexpr const char* kFailAlert = "ScheduleBackupFailAlert";
constexpr const char* kFailDays = "BackupFailTextFieldValue";
constexpr const char* kMonochrome = "MonochromeMenuIcon";
constexpr const char* kLaunch = "launchOnStartup";
constexpr const char* kAutoUpdate = "AutoUpdate";
constexpr const char* kFailure = "NotifyFaiulreValue";
constexpr const char* kSpecialState = "NotifySpecialFailureState";
constexpr const char* kSpecial = "NotifySpecialFailureValue";
constexpr const char* kBattery = "batteryButtonStatus";
constexpr const char* kBatteryPercent = "batteryPercent";
constexpr const char* kStartTimer = "StartBackupTimer";




// Breaks a time point into local calendar fields. localtime_r fills the caller's own struct, so no
// shared static buffer is involved.
std::tm localTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm out{};
  ::localtime_r(&seconds, &out);
  return out;
}

// Today's date (in local time) at the given time of day, to the second.
std::chrono::system_clock::time_point todayAt(std::chrono::system_clock::time_point now, int hour, int minute,
                                              int second) {
  std::tm day = localTime(now);
  day.tm_hour = hour;
  day.tm_min = minute;
  day.tm_sec = second;
  // With -1, mktime works out itself whether daylight saving applies at the new hour. Keeping the
  // flag of the current moment could shift the result by an hour on the day the clocks change.
  day.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&day));
}

// Drops the fraction of a second, so 12:00:00.7 becomes 12:00:00.
std::chrono::system_clock::time_point toSecond(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::seconds>(time);
}

}  // namespace

// The application settings and verification paths are filled for any account, even an empty one.
// The other three are built from an account name and stay empty without one.
GeneralSettings::Files GeneralSettings::Files::fromResource(const std::string& account) {
  Files files;
  const VDSupportFileManager& table = VDSupportFileManager::vdFileManager();
  files.appDefaultSettings = SettingsFiles::configured(table.pathForApplicationFile(112));
  files.verification = SettingsFiles::configured(table.pathForApplicationFile(114));
  if (account.empty()) return files;
  files.cdp = SettingsFiles::configured(platform::Paths::standardize(platform::format(DKLocalizedString("CDPFilePath"), account)));
  files.lockDetails = SettingsFiles::configured(platform::Paths::standardize(platform::format(DKLocalizedString("lockDetailsPath"), account)));
  // The user info path prefers the "Username" of the login details and falls back to the given
  // account only when that is empty, so its name can differ from the one in the other paths.
  const std::string lastUser = table.loginDetailForKey("Username");
  files.userInfo = SettingsFiles::configured(platform::Paths::standardize(
      platform::format(DKLocalizedString("UserInfoPath"), lastUser.empty() ? account : lastUser)));
  return files;
}

GeneralSettings::GeneralSettings(Files files, PrefsHost& host, std::shared_ptr<platform::Clock> clock)
    : files_(std::move(files)), host_(host), clock_(std::move(clock)) {}

// An account that is not a ZTS user gets no continuous-backup group and none of the dedup groups.
// The timer and verification groups need a dedup server and a true dedupStatus; load asks only for
// the dedup server, so verification values can be read while their group is hidden.
GeneralSettings::Layout GeneralSettings::layout() const {
  Layout layout;
  if (!host_.isZTSUser()) {
    layout.cdp = false;
    return layout;
  }
  if (host_.isDedupServer() && host_.dedupStatus()) {
    layout.startBackupTimer = true;
    layout.verification = true;
  }
  return layout;
}

GeneralSettingsForm GeneralSettings::load() {
  const std::string account = host_.accountUserName();
  GeneralSettingsForm form;
  const bool ztsUser = host_.isZTSUser();
  const bool dedupServer = host_.isDedupServer();

  if (ztsUser && dedupServer) {
    // The sign-in flag works once. The default is written before the read below, so this same load
    // already shows it.
    if (loginSuccessForVerify_) {
      writeDefaultVerificationWhenMissing();
      loginSuccessForVerify_ = false;
    }
    if (const auto stored = SettingsFiles::read(files_.verification)) {
      const PlistDict entry = SettingsFiles::entryOf(*stored, account);
      if (const PlistValue* days = SettingsFiles::find(entry, "VerifySelection")) form.verifyDays = days->stringValue();
      if (const PlistValue* unit = SettingsFiles::find(entry, "EnumerationFrequency"))
        form.verifyUnit = unit->stringValue();
      if (const PlistValue* at = SettingsFiles::find(entry, "EnumerationTime"); at && at->asDate()) {
        // Only the time of day is taken from the stored date; its day is ignored. A missing or
        // non-date value leaves the form's own defaults.
        const std::tm time = localTime(at->asDate()->time);
        form.verifyHour = time.tm_hour;
        form.verifyMinute = time.tm_min;
        form.verifySecond = time.tm_sec;
      }
      // The stored text goes through the same filter as typed text, so a stored "45" in days is
      // shown as "30".
      form.verifyDays = filterDays(form.verifyDays, form.verifyUnit == "Days");
    }
  }

  if (ztsUser) {
    const auto cdp = SettingsFiles::read(files_.cdp);
    // The setting counts as on only when the file names this account as well. Otherwise the form
    // keeps its continuous-backup defaults.
    if (cdp && SettingsFiles::textOf(*cdp, "Enabled") == "1" && SettingsFiles::textOf(*cdp, "Username") == account) {
      form.cdpEnabled = true;
      form.cdpFrequency = frequencyFromValue(SettingsFiles::textOf(*cdp, "Frequency"));
    }
  }

  auto root = SettingsFiles::read(files_.appDefaultSettings).value_or(PlistDict{});
  PlistDict entry = SettingsFiles::entryOf(root, account);
  form.sleepWakeup = SettingsFiles::boolOf(entry, kWake, true);
  form.notifySpecialFailureState = SettingsFiles::boolOf(entry, kSpecialState, true);
  form.autoUpdate = SettingsFiles::intOf(entry, kAutoUpdate, 1) != 0;
  form.showHiddenFiles = SettingsFiles::boolOf(entry, kShowHidden, false);
  form.uploadMultipleFileChunks = SettingsFiles::boolOf(entry, kMultiChunk, true);
  form.monochromeMenuIcon = SettingsFiles::intOf(entry, kMonochrome, 0) != 0;
  form.powerAfterScheduledJob = SettingsFiles::boolOf(entry, kPowerOff, false);
  form.scheduleBackupFailAlert = SettingsFiles::boolOf(entry, kFailAlert, true);
  form.launchOnStartup = SettingsFiles::intOf(entry, kLaunch, 1) != 0;

  const int startTimer = SettingsFiles::intOf(entry, kStartTimer, 0);
  // An older start-backup timer turns continuous backup on in the form alone. For a ZTS user the
  // form then differs from the continuous-backup file, so saving it sends the change to the
  // daemon.
  if (startTimer != 0 && !form.cdpEnabled && host_.isDedupUser()) form.cdpEnabled = true;

  // The failure percentages of the older form sit at the root: they move into the entry.
  std::vector<std::string> rootKeys;
  // A value already in the entry wins, and only keys missing there are noted for the move.
  for (const char* key : {kFailure, kSpecial}) {
    if (SettingsFiles::find(entry, key)) continue;
    if (SettingsFiles::find(root, key)) rootKeys.push_back(key);
  }
  // The lookup goes entry, then root, then 5. With nothing in the entry and 8 at the root the form
  // shows 8, the same number the move below stores.
  form.notifyFailureValue = SettingsFiles::intOf(entry, kFailure, SettingsFiles::intOf(root, kFailure, 5));
  form.notifySpecialFailureValue = SettingsFiles::intOf(entry, kSpecial, SettingsFiles::intOf(root, kSpecial, 5));
  // This check keeps an ordinary load from writing: the file is updated only when there is
  // something to move or a timer to clear.
  if (!account.empty() && (!rootKeys.empty() || startTimer != 0)) {
    SettingsFiles::updateEntry(files_.appDefaultSettings, account, SettingsFiles::Kind::user,
                               [&](PlistDict& stored, PlistDict& whole) {
                                 // The file is looked at again under the lock, because it may have
                                 // changed since the read above. A root key that is gone by now is
                                 // skipped, and one the entry has gained meanwhile is not
                                 // overwritten; its root copy is still erased.
                                 for (const auto& key : rootKeys) {
                                   const auto it = whole.find(key);
                                   if (it == whole.end()) continue;
                                   if (!stored.count(key)) stored[key] = PlistValue(it->second.intValue(5));
                                   whole.erase(it);
                                 }
                                 // Clearing the timer makes the turn-on above happen for one load
                                 // only. Later loads go by the continuous-backup file.
                                 if (startTimer != 0) stored[kStartTimer] = PlistValue(false);
                               });
  }

  const int days = SettingsFiles::intOf(entry, kFailDays, 2);
  // Zero or a negative count falls back to 2 days, the same as a missing value.
  form.backupFailDays = days > 0 ? days : 2;
  form.batteryButtonStatus = SettingsFiles::intOf(entry, kBattery, 0) != 0;
  form.batteryPercent = SettingsFiles::intOf(entry, kBatteryPercent, 20);
  return form;
}

// Each file is written even if an earlier one failed, since &= still evaluates its right side. The
// result covers the two plist updates; the message to the daemon does not count in it.
bool GeneralSettings::save(const GeneralSettingsForm& form) {
  const std::string account = host_.accountUserName();
  if (account.empty()) return false;
  bool written = true;

  if (host_.isZTSUser()) {
    // The continuous-backup file is root's: the daemon stores a change and sets protection up again.
    const PlistDict cdp = SettingsFiles::read(files_.cdp).value_or(PlistDict{});
    const bool wasOn = SettingsFiles::intOf(cdp, "Enabled", 0) != 0;
    // Off needs nothing stored where nothing is on.
    const bool changed = wasOn != form.cdpEnabled ||
                         (form.cdpEnabled && (SettingsFiles::textOf(cdp, "Username") != account ||
                                              SettingsFiles::textOf(cdp, "Frequency") != frequencyValue(form.cdpFrequency)));
    // Example: with "10" stored as on for this account, choosing thirty minutes gives "30", which
    // differs, so a message goes out. Saving again once the daemon has stored it sends nothing.
    if (changed)
      host_.sendData(AccountSettingChange::continuousProtection(host_.consoleUserName(), account, form.cdpEnabled,
                                                                frequencyValue(form.cdpFrequency))
                         .message(),
                     0);
    if (host_.isDedupServer()) written &= saveVerification(form);
  }

  // Only the keys named here are assigned, so whatever else the entry holds stays as it is.
  // Switches that load reads through intOf are stored as 1 or 0 and those it reads through boolOf
  // as booleans; keep each pair in step when adding a key.
  written &= SettingsFiles::updateEntry(
      files_.appDefaultSettings, account, SettingsFiles::Kind::user, [&](PlistDict& entry, PlistDict&) {
        entry[kShowHidden] = PlistValue(form.showHiddenFiles);
        entry[kMultiChunk] = PlistValue(form.uploadMultipleFileChunks);
        entry[kPowerOff] = PlistValue(form.powerAfterScheduledJob);
        entry[kWake] = PlistValue(form.sleepWakeup);
        entry[kFailAlert] = PlistValue(form.scheduleBackupFailAlert);
        entry[kSpecialState] = PlistValue(form.notifySpecialFailureState);
        entry[kFailDays] = PlistValue(form.backupFailDays);
        entry[kFailure] = PlistValue(form.notifyFailureValue);
        entry[kSpecial] = PlistValue(form.notifySpecialFailureValue);
        entry[kBattery] = PlistValue(form.batteryButtonStatus ? 1 : 0);
        entry[kBatteryPercent] = PlistValue(form.batteryPercent);
        entry[kMonochrome] = PlistValue(form.monochromeMenuIcon ? 1 : 0);
        entry[kLaunch] = PlistValue(form.launchOnStartup ? 1 : 0);
        entry[kAutoUpdate] = PlistValue(form.autoUpdate ? 1 : 0);
      });

  return written;
}

// Kept apart from save because the controller stores further parts of the tab after it. Receivers
// that reload should find all of them written.
void GeneralSettings::announceSaved() {
  host_.postDistributed(DKLocalizedString("ReloadPreferences"), {});
  host_.updateDetailsServer("Settings");
}

bool GeneralSettings::saveVerification(const GeneralSettingsForm& form) {
  const std::string account = host_.accountUserName();
  const auto now = clock_->systemNow();
  return SettingsFiles::updateEntry(
      files_.verification, account, SettingsFiles::Kind::user, [&](PlistDict& entry, PlistDict&) {
        // Compared on days, unit and time of day: the stored date of the time is the day it was saved.
        bool same = SettingsFiles::textOf(entry, "VerifySelection") == form.verifyDays &&
                    SettingsFiles::textOf(entry, "EnumerationFrequency") == (form.verifyUnit == "Days" ? "Days" : "");
        const PlistValue* at = SettingsFiles::find(entry, "EnumerationTime");
        // A missing time, or one that is not a date, counts as a difference, so the entry is
        // written anew.
        if (same && at && at->asDate()) {
          const std::tm time = localTime(at->asDate()->time);
          same = time.tm_hour == form.verifyHour && time.tm_min == form.verifyMinute &&
                 time.tm_sec == form.verifySecond;
        } else {
          same = false;
        }
        // Returning here keeps "LastEnumeratedTime". Saving the tab for some other setting must
        // not make it look as if an enumeration had just taken place.
        if (same) return;
        // Starts from an empty entry, so no old "EnumerationFrequency" survives when the unit is
        // not days; that case is stored as the key's absence.
        entry.clear();
        if (form.verifyUnit == "Days") entry["EnumerationFrequency"] = PlistValue("Days");
        entry["VerifySelection"] = PlistValue(form.verifyDays);
        entry["EnumerationTime"] =
            PlistValue(platform::PlistDate{todayAt(now, form.verifyHour, form.verifyMinute, form.verifySecond)});
        entry["LastEnumeratedTime"] = PlistValue(platform::PlistDate{toSecond(now)});
      });
}

// Uses the current moment for both dates, so the default schedule is every 1 day at the time of
// day of this first load. Nothing happens without an account or a verification path.
void GeneralSettings::writeDefaultVerificationWhenMissing() {
  const std::string account = host_.accountUserName();
  if (account.empty() || files_.verification.empty()) return;
  SettingsFiles::makeUserFolder(files_.verification);
  const auto now = platform::PlistDate{toSecond(clock_->systemNow())};
  platform::LockedPlist::update(
      files_.verification,
      [&](PlistDict& root) {
        // Checked under the lock: an entry the account already has is never replaced by the
        // default.
        if (SettingsFiles::find(root, account)) return;
        PlistDict entry{{"VerifySelection", PlistValue("1")},
                        {"EnumerationFrequency", PlistValue("Days")},
                        {"EnumerationTime", PlistValue(now)},
                        {"LastEnumeratedTime", PlistValue(now)}};
        // The file then holds this account alone; entries of other accounts are dropped.
        // saveVerification, in contrast, changes just the account's own entry.
        root.clear();
        root[account] = PlistValue(std::move(entry));
      },
      SettingsFiles::options(SettingsFiles::Kind::user));
}

// Both values must match for a refusal. If the account info cannot be read, there is no refusal
// and continuous backup may be turned on.
std::optional<std::string> GeneralSettings::continuousBackupRefusal() const {
  const auto info = SettingsFiles::read(files_.userInfo);
  if (info && SettingsFiles::textOf(*info, "plan_type") == "Unlimited" && SettingsFiles::textOf(*info, "access_type") == "ReadOnly")
    return PrefsTexts::text("Continuous backup is not available for accounts with read-only access.");
  return std::nullopt;
}

// Examples: "1x5" gives "15", while "" and "07" give "2", the second because of its leading zero.
// In days "45" gives "30"; in another unit it stays "45".
std::string GeneralSettings::filterDays(std::string_view text, bool unitIsDays) {
  std::string digits;
  if (!text.empty() && text.front() != '0')
    for (char c : text)
      if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) return "2";
  // The length is tested first, so std::stoi sees two digits at most and cannot throw on a very
  // long number.
  if (unitIsDays && (digits.size() > 2 || std::stoi(digits) >= 30)) return "30";
  return digits;
}

// The literal is split after \x98 because a hex escape takes in every hex digit that follows, and
// the F of "Failure" would become part of it.
std::string GeneralSettings::failureToolTip(int percent) {
  return PrefsTexts::format(
      "%@ will notify your backup as \xE2\x80\x98" "Failure\xE2\x80\x99 if the number of files failed for backup is "
      "more than  %d%% of the total files backed up.",
      {DKLocalizedString("ApplicationName"), std::to_string(percent)});
}

std::string GeneralSettings::specialFailureToolTip(int percent) {
  return PrefsTexts::format(
      "On selecting this option, %@ will notify your backup as \xE2\x80\x98" "Failure\xE2\x80\x99 if the number of "
      "files missing for backup is more than  %d%% of the total files backed up.",
      {DKLocalizedString("ApplicationName"), std::to_string(percent)});
}

std::string GeneralSettings::batteryToolTip(int percent) {
  return PrefsTexts::format("The scheduled backup will automatically stop when battery is %@ percent",
                            {std::to_string(percent)});
}

// Real time leaves the switch and is stored as "1". The switch has no default label, so a compiler
// can warn when a new frequency is not handled.
std::string GeneralSettings::frequencyValue(CdpFrequency frequency) {
  switch (frequency) {
    case CdpFrequency::tenMinutes: return "10";
    case CdpFrequency::thirtyMinutes: return "30";
    case CdpFrequency::sixtyMinutes: return "60";
    case CdpFrequency::realTime: break;
  }
  return "1";
}

// The inverse of frequencyValue. Text that is empty or not one of the three intervals, such as
// "15", reads as real time.
CdpFrequency GeneralSettings::frequencyFromValue(std::string_view value) {
  if (value == "10") return CdpFrequency::tenMinutes;
  if (value == "30") return CdpFrequency::thirtyMinutes;
  if (value == "60") return CdpFrequency::sixtyMinutes;
  return CdpFrequency::realTime;
}

std::string GeneralSettings::frequencyTitle(CdpFrequency frequency) {
  switch (frequency) {
    case CdpFrequency::tenMinutes: return "10 Minutes";
    case CdpFrequency::thirtyMinutes: return "30 Minutes";
    case CdpFrequency::sixtyMinutes: return "60 Minutes";
    case CdpFrequency::realTime: break;
  }
  return "Real time";
}

}  // namespace velmor::app
