// The preference tabs' host of the monitor's controller.
#include <utility>

#include "monitor/shell/VelmorMonitorController.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {

namespace {

// A host whose answers are functions of the controller.
class ControllerTabHost : public PrefsTabHost {
 public:
  std::function<std::string()> account;
  std::function<std::string()> profile;
  std::function<bool(const std::string&)> zts;
  std::function<void(const nlohmann::json&)> send;
  std::function<void(const std::string&, const platform::PlistDict&)> post;
  std::function<void(const std::string&)> panel;
  std::function<void()> update;
  std::function<void()> icon;
  std::function<void(SignedInPages::Page)> page;
  std::function<std::string()> userInfoPath;

  std::string accountUserName() const override { return account(); }
  std::string profileName() const override { return profile(); }
  bool isZTSUser() const override { return zts(account()); }
  std::string planType() const override { return userInfo("plan_type"); }
  std::string accessType() const override { return userInfo("access_type"); }
  void sendData(const nlohmann::json& message) override { send(message); }
  void postDistributed(const std::string& name, const std::string& object, const platform::PlistDict& userInfo) override {
    platform::PlistDict info = userInfo;
    info[platform::DistributedNotificationCenter::kObjectKey] = platform::PlistValue(object);
    post(name, info);
  }
  void alert(const std::string& message) override { panel(message); }
  void updateSoftware() override { update(); }
  void setStatusMenuIcon() override { icon(); }
  void upgradeAccount() override { page(SignedInPages::Page::kUpgrade); }
  void changePassword() override { page(SignedInPages::Page::kChangePassword); }

 private:
  // The account's information file ("UserInfoPath"), read when asked: the plan changes with the account.
  std::string userInfo(const char* key) const {
    const std::string name = account();
    if (name.empty()) return {};
    const auto info = platform::PropertyList::readDictionary(platform::Paths::standardize(platform::format(userInfoPath(), name)));
    if (!info) return {};
    const auto it = info->find(key);
    return it == info->end() ? std::string() : it->second.stringValue();
  }
};

}  // namespace

std::unique_ptr<PrefsTabHost> VelmorMonitorController::makeTabHost() {
  auto host = std::make_unique<ControllerTabHost>();
  host->account = [this] { return preferencesAccount(); };
  host->profile = [this] { return state_.loggedInProfile; };
  host->zts = [this](const std::string& account) { return isZTSUser(account); };
  host->send = [this](const nlohmann::json& message) { sendData(message, 0); };
  host->post = [this](const std::string& name, const platform::PlistDict& info) {
    auto& center = options_.notifications ? *options_.notifications : platform::DistributedNotificationCenter::defaultCenter();
    center.post(name, info);
  };
  host->panel = [this](const std::string& message) { runPanel(message, "OK", std::nullopt); };
  host->update = [this] {
    if (updater_) updater_->updateSoftware();
  };
  host->icon = [this] { setStatusMenuIconForState(0); };
  host->page = [this, account = host->account](SignedInPages::Page page) {
    if (pages_) pages_->open(page, account());
  };
  host->userInfoPath = [this] { return resource("UserInfoPath"); };
  return host;
}

std::string VelmorMonitorController::preferencesAccount() const {
  if (!state_.mUserDetails) return {};
  const auto it = state_.mUserDetails->find("VelmorUsername");
  return it == state_.mUserDetails->end() ? std::string() : it->second.stringValue();
}

void VelmorMonitorController::refreshBatteryStatus() {
  if (helpers_ && preferences_) helpers_->refreshBatteryStatus(*preferences_, preferencesAccount());
}

void VelmorMonitorController::settingSaved(const std::string& setting) {
  // The menu's switch changes continuous protection behind the General tab: the tab shows what the daemon
  // stored, so a later save of the tab never sends the state before the switch back. The battery stop
  // stored goes into the account's settings too. The other settings change from their own controls,
  // which already show what was sent.
  using Setting = AccountSettingChange::Setting;
  if ((setting == AccountSettingChange::nameOf(Setting::continuousProtection) ||
       setting == AccountSettingChange::nameOf(Setting::battery)) &&
      preferences_)
    preferences_->showStoredSetting(setting);
}

void VelmorMonitorController::settingNotSaved(const std::string& setting, const std::string& reason) {
  std::string message = DKLocalizedString("Your change to the settings was not saved.");
  if (!reason.empty()) message += " " + reason;
  trace("Told the person: " + message + "\n");
  // Beside the tray icon, not in a question that holds the windows: each refusal takes the last one's place.
  showPopOverMessegeWithContent(message);
  // The refused control goes back to what is stored, so the window never shows a value nobody keeps.
  if (setting == AccountSettingChange::nameOf(AccountSettingChange::Setting::battery)) {
    refreshBatteryStatus();
  } else if (preferences_) {
    // The menu's item too, which the switch turned before the daemon's answer.
    if (setting == AccountSettingChange::nameOf(AccountSettingChange::Setting::continuousProtection) && protection_)
      protection_->checkAndUpdateCDPState();
    preferences_->showStoredSetting(setting);
  }
}

}  // namespace velmor::monitor
