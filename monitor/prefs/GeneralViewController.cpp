/*
 * Moves the switches, folder name, battery stop and continuous protection between the tab's view,
 * the monitor's defaults and the account's entry in the settings file. loadPrefrences fills the
 * view from the stored values and ends in savePreferences, which reads the form back from the view
 * and writes it to both stores, so the view must be filled before any save. Files that belong to
 * root are only read here; changes to them leave as messages through the host. The switches with
 * an effect beyond storing, such as the update check and the menu icon, have methods of their own
 * that store first and act afterwards.
 */
#include "monitor/prefs/GeneralViewController.h"

#include <chrono>

#include "common/apphelpers/DKUtilityTexts.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/SettingsFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::monitor {

using platform::PlistDict;
using platform::PlistValue;

namespace {

// The trailing space, here and in the next key, is part of the stored key. The same constants name
// the values in the defaults and in the account's entry, so trimming one would leave values
// already stored under the old key unread.
constexpr const char* kShowHidden = "ShowHiddenFilesKey ";
constexpr const char* kPowerOff = "PowerAfterScheduledJob ";
constexpr const char* kWake = "SleepWakeupModeKey";
constexpr const char* kFailAlert = "ScheduleBackupFailAlert";
constexpr const char* kFailDays = "BackupFailTextFieldValue";
constexpr const char* kMonochrome = "MonochromeMenuIcon";
constexpr const char* kAutoUpdate = "AutoUpdate";
constexpr const char* kLaunch = "launchOnStartup";

// Inverse of frequencyItem for the four items. A number outside the enum gives "1", the real-time
// value.
const char* frequencyValue(int item) {
  switch (item) {
    case GeneralView::tenMinutes: return "10";
    case GeneralView::thirtyMinutes: return "30";
    case GeneralView::sixtyMinutes: return "60";
    default: return "1";
  }
}

// Text other than "10", "30" or "60" shows as real time. With protection on and a stored "15", the
// view shows real time, the next save compares "1" with "15", and a change goes to the daemon.
int frequencyItem(const std::string& value) {
  if (value == "10") return GeneralView::tenMinutes;
  if (value == "30") return GeneralView::thirtyMinutes;
  if (value == "60") return GeneralView::sixtyMinutes;
  return GeneralView::realTime;
}

// The fallback serves twice: for a key that is absent, and as the argument of boolValue for a
// value that is present.
bool defaultsBool(const DefaultsAccess& defaults, const char* key, bool fallback) {
  const auto value = defaults.objectForKey(key);
  return value ? value->boolValue(fallback) : fallback;
}

}  // namespace

// An empty account leaves `cdp` empty, and savePreferences then sends no continuous-protection
// change. The other paths do not depend on the account.
GeneralViewController::Files GeneralViewController::Files::fromResource(const std::string& account) {
  auto resolved = [](const std::string& value) { return SettingsFiles::configured(platform::Paths::standardize(value)); };
  Files files;
  if (!account.empty()) files.cdp = resolved(platform::format(DKLocalizedString("CDPFilePath"), account));
  files.accountSettings = resolved(DKLocalizedString("AppDefaultSettings"));
  files.multipleMacState = resolved(DKLocalizedString("MultipleMacStateFilePath"));
  // A lookup that returns its own key means that no root folder is configured. The battery path
  // then stays empty and batteryStored returns false, instead of a path being built from the key's
  // name.
  if (const std::string root = DKLocalizedString("ApplicationRootFolderPath"); root != "ApplicationRootFolderPath")
    files.battery = resolved(platform::Paths::join(root, "BatteryStatus.plist"));
  return files;
}

GeneralViewController::GeneralViewController(Options options, DefaultsAccess defaults, PrefsTabHost& host,
                                             GeneralView& view)
    : options_(std::move(options)), defaults_(std::move(defaults)), host_(host), view_(view) {}

// Both conditions must hold: an unlimited plan with other access, or read-only access on another
// plan, is not restricted here.
bool GeneralViewController::readOnlyUnlimited() const {
  return host_.planType() == "Unlimited" && host_.accessType() == "ReadOnly";
}

void GeneralViewController::loadView() {
  shouldCallVersionCheck_ = false;
  view_.setContinuousProtectionShown(host_.isZTSUser());
  const std::string name = options_.applicationFullName;
  view_.setFolderHelp(readOnlyUnlimited()
                          ? platform::format("By default, %@ creates unique folder with the name of your computer to backup data to your account.", name)
                          : platform::format("By default, %@ creates unique folder with the name of your computer to backup data to your account. "
                                             "You can change the name of the folder using the text box provided in this option.", name));
}

// No value means that the option is not "1" or that the name key is absent. A key holding empty
// text comes back as an empty string, so callers have to test for both, as loadPrefrences does.
std::optional<std::string> GeneralViewController::multipleMacFolderNameFromFile() const {
  const PlistDict entry = SettingsFiles::readEntry(options_.files.multipleMacState, host_.accountUserName());
  if (SettingsFiles::textOf(entry, "EnableMultipleMacBackupKey") != "1") return std::nullopt;
  if (!entry.count("MultipleMacFolderName")) return std::nullopt;
  return SettingsFiles::textOf(entry, "MultipleMacFolderName");
}

void GeneralViewController::loadContinuousProtection() {
  const std::string account = host_.accountUserName();
  if (host_.isZTSUser()) {
    const std::optional<PlistDict> cdp = SettingsFiles::read(options_.files.cdp);
    // The file holds one user name, so protection enabled for another account shows as off here.
    // The test for an empty account keeps a file without a user name from matching a monitor
    // without an account.
    const bool on = cdp && SettingsFiles::textOf(*cdp, "Enabled") == "1" &&
                    SettingsFiles::textOf(*cdp, "Username") == account && !account.empty();
    view_.setContinuousProtection(on);
    view_.setFrequencyEnabled(on);
    // `on` can be true only when the file was read, which is what makes dereferencing `cdp` valid
    // here.
    view_.setFrequency(on ? frequencyItem(SettingsFiles::textOf(*cdp, "Frequency")) : GeneralView::realTime);
    view_.setContinuousProtectionShown(true);
  } else {
    view_.setContinuousProtectionShown(false);
  }
}

// Continuous protection is loaded first because the closing savePreferences compares its box and
// frequency with the file; a control still holding an old value would be sent to the daemon as a
// change.
void GeneralViewController::loadPrefrences() {
  loadContinuousProtection();
  const std::optional<std::string> stored = multipleMacFolderNameFromFile();
  view_.setFolderName(stored && !stored->empty() ? *stored : app::DKUtility::getRemoteFolderName(options_.computerName));
  if (host_.planType() == "Unlimited") view_.setFolderNameEditable(false);

  GeneralForm form;
  // The fallbacks equal the initial values of GeneralForm. Keep the two in step, or a fresh form
  // and a first load will disagree.
  form.showHiddenFiles = defaultsBool(defaults_, kShowHidden, false);
  form.powerOffAfterJob = defaultsBool(defaults_, kPowerOff, false);
  form.wakeFromSleep = defaultsBool(defaults_, kWake, true);
  form.failAlert = defaultsBool(defaults_, kFailAlert, true);
  form.monochromeIcon = defaultsBool(defaults_, kMonochrome, false);
  form.autoUpdate = defaultsBool(defaults_, kAutoUpdate, true);
  form.launchOnStartup = defaultsBool(defaults_, kLaunch, false);
  const auto days = defaults_.objectForKey(kFailDays);
  // A missing day count or one below 1 becomes 2: a stored 0 gives 2, a stored 5 stays 5.
  form.failDays = days && days->intValue() >= 1 ? static_cast<int>(days->intValue()) : 2;
  view_.showForm(form);
  // Saving straight after loading writes the fallbacks out too, so the daemon finds a full set of
  // switches in the account's entry even if the user never touched the tab.
  savePreferences();
}

// Without an account nothing is stored, not even in the defaults, because the account's entry
// could not be written along with them.
void GeneralViewController::savePreferences() {
  const std::string account = host_.accountUserName();
  if (account.empty()) return;
  const GeneralForm form = view_.form();
  if (host_.isZTSUser() && !options_.files.cdp.empty()) {
    // The continuous-backup file is root's: the daemon stores a change and sets protection up again.
    const PlistDict cdp = SettingsFiles::read(options_.files.cdp).value_or(PlistDict{});
    const bool on = view_.continuousProtection();
    const std::string frequency = frequencyValue(view_.frequency());
    // Off needs nothing stored where nothing is on.
    const bool changed = (SettingsFiles::textOf(cdp, "Enabled") == "1") != on ||
                         (on && (SettingsFiles::textOf(cdp, "Username") != account ||
                                 SettingsFiles::textOf(cdp, "Frequency") != frequency));
    // With Enabled "1", the same account and a stored "10", choosing thirty minutes gives "30" and
    // sends one message. The comparison is with the file, not with the last message, so another
    // save before the daemon has stored the change sends it again.
    if (changed) host_.sendData(AccountSettingChange::continuousProtection(host_.profileName(), account, on, frequency).message());
  }
  // An emptied field is filled again from the computer's name, so the view does not keep an empty
  // folder name after a save.
  if (view_.folderName().empty()) view_.setFolderName(app::DKUtility::getRemoteFolderName(options_.computerName));
  defaults_.setObject(kShowHidden, PlistValue(form.showHiddenFiles));
  defaults_.setObject(kPowerOff, PlistValue(form.powerOffAfterJob));
  defaults_.setObject(kWake, PlistValue(form.wakeFromSleep));
  defaults_.setObject(kFailAlert, PlistValue(form.failAlert));
  defaults_.setObject(kMonochrome, PlistValue(form.monochromeIcon));
  defaults_.setObject(kAutoUpdate, PlistValue(form.autoUpdate));
  defaults_.setObject(kFailDays, PlistValue(std::int64_t{form.failDays}));
  // The launch switch reaches the account's entry here; its copy in the defaults is written by
  // launchOnStartup.
  writeAccountSettings(form);
}

// Sets its eight keys inside the account's existing entry and leaves the entry's other keys, such
// as the battery ones, as they are.
void GeneralViewController::writeAccountSettings(const GeneralForm& form) {
  SettingsFiles::updateEntry(options_.files.accountSettings, host_.accountUserName(), SettingsFiles::Kind::user,
                             [&](PlistDict& entry, PlistDict&) {
                               entry[kShowHidden] = PlistValue(form.showHiddenFiles);
                               entry[kPowerOff] = PlistValue(form.powerOffAfterJob);
                               entry[kWake] = PlistValue(form.wakeFromSleep);
                               entry[kFailAlert] = PlistValue(form.failAlert);
                               entry[kFailDays] = PlistValue(std::int64_t{form.failDays});
                               // From here on the switches are stored as the integers 1 and 0,
                               // while the four above are booleans. Readers of the file see both
                               // kinds.
                               entry[kMonochrome] = PlistValue(std::int64_t{form.monochromeIcon ? 1 : 0});
                               entry[kAutoUpdate] = PlistValue(std::int64_t{form.autoUpdate ? 1 : 0});
                               entry[kLaunch] = PlistValue(std::int64_t{form.launchOnStartup ? 1 : 0});
                             });
}

// Only switching on can be refused. The box is then cleared and the method returns before
// savePreferences, so the daemon is sent nothing; switching off always goes through.
void GeneralViewController::cdpCheckboxSelected() {
  if (view_.continuousProtection() && readOnlyUnlimited()) {
    host_.alert("Your current plan does not allow data backup for this computer. Contact Dunmeer support for details.");
    view_.setContinuousProtection(false);
    return;
  }
  view_.setFrequencyEnabled(view_.continuousProtection());
  savePreferences();
}

void GeneralViewController::folderNameTyped() {
  view_.setFolderName(app::DKUtility::getRemoteFolderName(view_.folderName()));
}

// Stores the switch in both places, then starts or drops a single delayed update check.
void GeneralViewController::enableSoftwareUpdate() {
  const GeneralForm form = view_.form();
  defaults_.setObject(kAutoUpdate, PlistValue(std::int64_t{form.autoUpdate ? 1 : 0}));
  writeAccountSettings(form);
  shouldCallVersionCheck_ = form.autoUpdate;
  if (!form.autoUpdate) {
    // Dropping the timer gives up a check that was still waiting when the user switched updates
    // off.
    updateTimer_.reset();
    return;
  }
  // A new timer replaces the one before it, so the wait starts over: switched on again after 100
  // seconds, the check comes 220 seconds after the first click.
  updateTimer_ = options_.post ? std::make_unique<platform::DispatchTimer>(options_.post, options_.clock)
                               : std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  updateTimer_->setEventHandler([this] {
    // Cancelled before the update call, so that the handler runs once and not every two minutes.
    updateTimer_->cancel();
    host_.updateSoftware();
  });
  updateTimer_->setTimer(std::chrono::seconds(120));
  updateTimer_->resume();
}

void GeneralViewController::launchOnStartup() {
  const GeneralForm form = view_.form();
  defaults_.setObject(kLaunch, PlistValue(std::int64_t{form.launchOnStartup ? 1 : 0}));
  writeAccountSettings(form);
}

// The value is in both stores before the host is asked to set the icon.
void GeneralViewController::setMonochromeMenuIcon() {
  const GeneralForm form = view_.form();
  defaults_.setObject(kMonochrome, PlistValue(std::int64_t{form.monochromeIcon ? 1 : 0}));
  writeAccountSettings(form);
  host_.setStatusMenuIcon();
}

bool GeneralViewController::saveBatteryStatusDetails() {
  const std::string account = host_.accountUserName();
  const std::int64_t state = view_.battery() ? 1 : 0;
  const std::int64_t stepper = view_.batteryStepperEnabled() ? 1 : 0;
  const std::int64_t percent = view_.batteryPercent();
  // The tooltip is set before the account is tested, so it follows the level even when nothing is
  // sent: a level of 20 reads "battery is 20 percent".
  view_.setBatteryToolTip(platform::format("The scheduled backup will automatically stop when battery is %@ percent",
                                           std::to_string(percent)));
  if (account.empty()) return false;
  // The account's entry of the machine's battery file is root's: the daemon stores it, and its answer
  // brings the same stop into the account's own settings (batteryStored).
  host_.sendData(AccountSettingChange::battery(host_.profileName(), account,
                                               {{"batteryButtonStatus", PlistValue(state)},
                                                {"batteryStepper", PlistValue(stepper)},
                                                {"batteryPercent", PlistValue(percent)}})
                     .message());
  return true;
}

// Returns false without an account, a battery path or a stored entry, and then leaves the
// account's settings untouched. Otherwise it returns the result of the update.
bool GeneralViewController::batteryStored() {
  const std::string account = host_.accountUserName();
  if (account.empty() || options_.files.battery.empty()) return false;
  const PlistDict stored = SettingsFiles::readEntry(options_.files.battery, account);
  if (stored.empty()) return false;
  return SettingsFiles::updateEntry(options_.files.accountSettings, account, SettingsFiles::Kind::user,
                                    [&](PlistDict& entry, PlistDict&) {
                                      // The stepper's state is not copied. A key missing from the
                                      // stored entry leaves the account's current value in place.
                                      for (const char* key : {"batteryButtonStatus", "batteryPercent"})
                                        if (const PlistValue* value = SettingsFiles::find(stored, key)) entry[key] = *value;
                                    });
}

}  // namespace velmor::monitor
