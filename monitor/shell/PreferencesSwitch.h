// The preference window's switch between the signed-in and the signed-out state, the reload of the
// account into the shared account record, and the opening of a preference window. The window and its
// tabs are MonitorPreferences; this class decides what they show. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitor/prefs/MonitorPreferences.h"
#include "platform/Keychain.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class PreferencesSwitch {
 public:
  struct Account {
    // The local user whose keychain holds the account's secrets.
    std::string profileName;
    // `isZTSUser:`.
    std::function<bool(const std::string&)> isZTSUser;
    // The users' own keychain when null.
    std::shared_ptr<const platform::Keychain> keychain;
    // The storage utility's port option (`portParam`).
    std::function<std::string()> portParam;
  };

  // Requires: preferences outlives this.
  PreferencesSwitch(MonitorPreferences& preferences, Account account);

  // The signed-in state's tabs: the General row, the upgrade button as the plan decided, the account's
  // tabs enabled, the reload, the tab list and the user-name field.
  void enablePreferences(const platform::PlistDict& loginDetails, bool upgradeShown, bool upgradeOffer);
  // The signed-out state's tabs: only Network usable.
  void disablePreferences();
  // `reloadPreferences`: the shared account record from the login details (its secrets from the keychain,
  // an older file's scrambled values as the fallback), then each tab's settings.
  void reloadPreferences(const std::optional<platform::PlistDict>& loginDetails);

  // `OpenPreferences:`: the object "ViewExclude" opens the Exclude tab in front, "sendErrorReport" the
  // error report (showErrorReport), anything else the network settings window. Before that the battery
  // fields (refreshBattery, only with a power source) and the computer-name field (checkToDisableMpc).
  struct OpenSteps {
    std::function<void()> refreshBattery;
    std::function<void()> checkToDisableMpc;
    std::function<void()> showErrorReport;
    bool hasPowerSource = false;
  };
  void OpenPreferences(const std::string& object, const OpenSteps& steps);

 private:
  MonitorPreferences& preferences_;
  Account account_;
};

}  // namespace velmor::monitor
