// The preference screens of the application, made together and wired to each other: the settings tab
// with the bandwidth, exclusion and advanced views in its groups, over one host made of the main
// controller's hooks. The unsaved-changes mark of every view is the settings tab's. The main controller
// owns the object for the life of the process; the settings page it gives is owned by the window that
// shows it. Main thread only.
#pragma once

#include <memory>

#include "app/prefs/AdvanceSettingsController.h"
#include "app/prefs/ExcludeSettingsController.h"
#include "app/prefs/GeneralSettingsController.h"
#include "app/prefs/HookedPrefsHost.h"
#include "app/prefs/NetworkSettingsController.h"

namespace velmor::app {

class PrefsScreens {
 public:
  struct Options {
    HookedPrefsHost::Hooks hooks;
    std::function<ComputerNickName::Account()> account;
    AppLanguage::Preferences languagePreferences;
    AppLanguage::Relauncher relaunch;
    std::string languageFile;
    std::shared_ptr<platform::Clock> clock;
    // The backup folders of the mounted volumes; AdvancedSettings::timeMachineFolders by default.
    AdvancedSettings::FolderLister folders;
    // The session bus of the notices to the monitor; the desktop session's when null.
    platform::DistributedNotificationCenter* center = nullptr;
    // Whether the machine has a power source; asked of the power supplies when not given.
    std::optional<bool> hasBattery;
  };

  explicit PrefsScreens(Options options);
  ~PrefsScreens();

  GeneralSettingsController& settings() { return *settings_; }
  ExcludeSettingsController& exclude() { return *exclude_; }
  NetworkSettingsController& network() { return *network_; }
  AdvanceSettingsController& advance() { return *advance_; }
  PrefsHost& host();
  // The settings tab's page, made on the first call.
  QWidget* settingsPage();

  // The current account's ComputerNickName::Account from the shared account record.
  static ComputerNickName::Account sharedAccount();
  // The relaunch of this program: started again with its arguments, then this one quits.
  static void relaunchProgram();

 private:
  class Host;
  std::unique_ptr<Host> host_;
  std::unique_ptr<NetworkSettingsController> network_;
  std::unique_ptr<ExcludeSettingsController> exclude_;
  std::unique_ptr<AdvanceSettingsController> advance_;
  std::unique_ptr<GeneralSettingsController> settings_;
};

}  // namespace velmor::app
