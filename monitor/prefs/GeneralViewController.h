// The General tab: continuous protection and its frequency (storage-service accounts), the computer's
// folder name (shown and cleaned, never stored here), the battery cut-off, and the switches kept in the
// monitor's defaults. The same values go into the account's entry of the account settings file, where the
// daemon and the monitor's own start-up read them; a continuous-protection change tells the daemon with
// "CDPTimer". The machine's battery file is root's: its account entry goes to the daemon as a setting change.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitor/prefs/PrefsTabHost.h"
#include "monitor/prefs/DefaultsAccess.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::monitor {

// The switches of the tab, as the controls hold them.
struct GeneralForm {
  bool showHiddenFiles = false;
  bool powerOffAfterJob = false;
  bool wakeFromSleep = true;
  bool failAlert = true;
  int failDays = 2;
  bool autoUpdate = true;
  bool launchOnStartup = false;
  bool monochromeIcon = false;
  bool operator==(const GeneralForm&) const = default;
};

class GeneralView {
 public:
  // Frequency items, in order.
  enum Frequency { realTime = 0, tenMinutes = 1, thirtyMinutes = 2, sixtyMinutes = 3 };
  virtual ~GeneralView() = default;
  virtual GeneralForm form() const = 0;
  virtual void showForm(const GeneralForm& form) = 0;
  virtual void setContinuousProtectionShown(bool shown) = 0;
  virtual bool continuousProtection() const = 0;
  virtual void setContinuousProtection(bool on) = 0;
  virtual int frequency() const = 0;
  virtual void setFrequency(int item) = 0;
  virtual void setFrequencyEnabled(bool enabled) = 0;
  virtual std::string folderName() const = 0;
  virtual void setFolderName(const std::string& name) = 0;
  virtual void setFolderNameEditable(bool editable) = 0;
  virtual void setFolderHelp(const std::string& text) = 0;
  // The battery box, its level and whether the level's stepper is enabled.
  virtual bool battery() const = 0;
  virtual int batteryPercent() const = 0;
  virtual bool batteryStepperEnabled() const = 0;
  virtual void setBatteryToolTip(const std::string& text) = 0;
};

class GeneralViewController {
 public:
  struct Files {
    std::string cdp;              // "CDPFilePath" formatted with the account
    std::string accountSettings;  // "AppDefaultSettings"
    std::string multipleMacState; // "MultipleMacStateFilePath"
    std::string battery;          // BatteryStatus.plist in "ApplicationRootFolderPath"
    static Files fromResource(const std::string& account);
  };
  struct Options {
    Files files;
    std::string computerName;
    std::string applicationFullName = "Velmor";
    std::shared_ptr<platform::Clock> clock;
    // Where the delayed update check runs; the main queue when empty.
    platform::DispatchTimer::Poster post;
  };

  GeneralViewController(Options options, DefaultsAccess defaults, PrefsTabHost& host, GeneralView& view);

  // `loadView`'s account-dependent part, `loadPrefrences` and `savePreferences`.
  void loadView();
  void loadPrefrences();
  // The continuous-protection box and frequency alone, from the stored file.
  void loadContinuousProtection();
  void savePreferences();
  // `cdpCheckboxSelected:`; the other switches save through savePreferences.
  void cdpCheckboxSelected();
  // `multipleMacOptionsBtnSelected:`: the typed name cleaned, nothing stored.
  void folderNameTyped();
  // `enableSoftwareUpdate:`, `launchOnStartup:`, `setMonochromeMenuIcon:`.
  void enableSoftwareUpdate();
  void launchOnStartup();
  void setMonochromeMenuIcon();
  // `saveBatteryStatusDetails`: the daemon is sent the account's stop; false without an account.
  bool saveBatteryStatusDetails();
  // The daemon stored the stop: its copy in the account's settings, where the daemon's schedule watcher
  // reads it, becomes the stored one (a refused stop never reaches the watcher).
  bool batteryStored();
  // `multipleMacFolderNameFromFile`.
  std::optional<std::string> multipleMacFolderNameFromFile() const;
  bool shouldCallVersionCheck() const { return shouldCallVersionCheck_; }

 private:
  bool readOnlyUnlimited() const;
  void writeAccountSettings(const GeneralForm& form);

  Options options_;
  DefaultsAccess defaults_;
  PrefsTabHost& host_;
  GeneralView& view_;
  bool shouldCallVersionCheck_ = false;
  std::unique_ptr<platform::DispatchTimer> updateTimer_;
};

}  // namespace velmor::monitor
