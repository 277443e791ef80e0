// What the monitor's parts ask of its preference window and tabs: the tab list and its rows, the tabs'
// controls and settings, the user-name field, the upgrade button, the General tab's computer-name field,
// multiple-computer control and battery fields, and the windows' showing. The window is a later build's;
// until then this interface is the seam, with empty defaults, and the monitor holds one that does nothing.
// Main thread.
#pragma once

#include <string>

namespace velmor::monitor {

class MonitorPreferences {
 public:
  virtual ~MonitorPreferences() = default;
  // `disableMpcName:`: true disables the computer-name field.
  virtual void disableMpcName(bool /*disable*/) {}
  // `multipleMacOptionsBtnForZTS`: the computer-name control stops being editable.
  virtual void multipleMacOptionsBtnForZTS() {}
  // The same control's enabling and editing, as the tick decides them.
  virtual void setComputerNameEnabled(bool /*enabled*/) {}
  virtual void setComputerNameEditable(bool /*editable*/) {}
  // The battery fields: `batteryPercentage`, `batteryStatus`, `batteryToolTip`, `setBatteryStatusCount:`.
  virtual void setBatteryPercentage(long long /*percent*/) {}
  virtual std::string batteryPercentageText() const { return {}; }
  virtual void setBatteryStatus(long long /*state*/) {}
  virtual void setBatteryToolTip(const std::string& /*text*/) {}
  virtual void setBatteryStatusCount(long long /*count*/) {}

  // The tab list: rows 0 General, 1 Exclude, 2 Advanced, 3 Network.
  virtual void selectTab(int /*row*/) {}
  virtual void setTabListEnabled(bool /*enabled*/) {}
  // The General, Exclude and Advanced tabs' controls (`enableSubViews` / `disableSubViews`).
  virtual void setAccountTabsEnabled(bool /*enabled*/) {}
  // `showUpgradeButton` / `hideUpgradeButton`, its enabling and tooltip.
  virtual void setUpgradeButton(bool /*shown*/, bool /*enabled*/, const std::string& /*toolTip*/) {}
  // The user-name field in the window's title bar; hidden for an empty name.
  virtual void showUserName(const std::string& /*name*/) {}
  // Each tab loads its settings (Advanced, Exclude, General, Network), then the window fits them.
  virtual void loadPreferences() {}
  virtual void refreshGeneralView() {}
  // After the daemon's answer to a change of the setting (AccountSettingChange's name of it), the window
  // follows what is stored: its controls show the stored value, and for the battery stop the account's
  // settings keep the stored one.
  virtual void showStoredSetting(const std::string& /*setting*/) {}
  // The preference window, and the network settings window, in front.
  virtual void showPreferenceWindow() {}
  virtual void showNetworkSettingsWindow() {}
  // `setFrameAutosaveName:`: from now on the preference window's frame is kept under that name (the
  // frame other windows are centred on is the one named "MainWindow").
  virtual void setFrameAutosaveName(const std::string& /*name*/) {}
};

}  // namespace velmor::monitor
