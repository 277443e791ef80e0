#include "monitor/shell/PreferencesSwitch.h"

#include <utility>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/User.h"

namespace velmor::monitor {
namespace switch_detail {

std::string textOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

}  // namespace switch_detail

using switch_detail::textOf;

PreferencesSwitch::PreferencesSwitch(MonitorPreferences& preferences, Account account)
    : preferences_(preferences), account_(std::move(account)) {}

void PreferencesSwitch::enablePreferences(const platform::PlistDict& loginDetails, bool upgradeShown,
                                          bool upgradeOffer) {
  preferences_.selectTab(0);
  // The storage service's upgrade offer has a tooltip; the account-type rule only shows or hides.
  preferences_.setUpgradeButton(upgradeShown, true, upgradeOffer ? "Upgrade to a higher storage plan" : "");
  preferences_.setAccountTabsEnabled(true);
  reloadPreferences(loginDetails);
  preferences_.setTabListEnabled(true);
  preferences_.showUserName(textOf(loginDetails, "VelmorUsername"));
  preferences_.refreshGeneralView();
}

void PreferencesSwitch::disablePreferences() {
  preferences_.setAccountTabsEnabled(false);
  preferences_.selectTab(3);
  preferences_.setTabListEnabled(false);
  preferences_.setUpgradeButton(false, false, "");
  preferences_.showUserName("");
}

void PreferencesSwitch::reloadPreferences(const std::optional<platform::PlistDict>& loginDetails) {
  if (loginDetails) {
    const platform::PlistDict& d = *loginDetails;
    const std::string name = textOf(d, "VelmorUsername");
    User& user = User::sharedUser();
    user.setUserName(name);
    // The passwords and the encoded key are secrets: the keychain's, else an older file's scrambled value.
    const LoginSecrets secrets(account_.keychain);
    user.setPassword(secrets.secret(account_.profileName, name, "Password", &d).value_or(""));
    user.setEncodedPwd(secrets.secret(account_.profileName, name, "EPassword", &d).value_or(""));
    user.setPrivateKey("");
    if (account_.portParam) user.setPort(account_.portParam());
    user.setZTSServerIP(textOf(d, "serverName"));
    user.setEncodedPvtKey(secrets.secret(account_.profileName, name, "encpvtkey", &d).value_or("pvtKey"));
    user.setZTSUser(account_.isZTSUser && account_.isZTSUser(name));
    user.setMAccountPlanType(textOf(d, "AccountPlanType"));
  }
  preferences_.loadPreferences();
  if (loginDetails) preferences_.showUserName(textOf(*loginDetails, "VelmorUsername"));
}

void PreferencesSwitch::OpenPreferences(const std::string& object, const OpenSteps& steps) {
  if (steps.hasPowerSource && steps.refreshBattery) steps.refreshBattery();
  if (steps.checkToDisableMpc) steps.checkToDisableMpc();
  if (object == "ViewExclude") {
    preferences_.selectTab(1);
    preferences_.showPreferenceWindow();
  } else if (object == "sendErrorReport") {
    if (steps.showErrorReport) steps.showErrorReport();
  } else {
    preferences_.showNetworkSettingsWindow();
  }
}

}  // namespace velmor::monitor
