// Recording stand-ins for the monitor's preference tabs: a host that plays the signed-in account and keeps
// what the tabs send, post and alert, recording views whose controls the test sets, and an in-memory
// defaults store. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "monitor/prefs/DefaultsAccess.h"
#include "monitor/prefs/ExcludeViewController.h"
#include "monitor/prefs/GeneralViewController.h"
#include "monitor/prefs/NetworkViewController.h"
#include "monitor/prefs/PrefsTabHost.h"
#include "monitor/prefs/ProxyController.h"

namespace testsupport {

class RecordingTabHost : public velmor::monitor::PrefsTabHost {
 public:
  std::string account = "ann@example.com";
  std::string profile = "ann";
  bool zts = true;
  std::string plan;
  std::string access;
  struct Post {
    std::string name;
    std::string object;
    platform::PlistDict userInfo;
  };
  std::vector<nlohmann::json> sent;
  std::vector<Post> posts;
  std::vector<std::string> alerts;
  int updateChecks = 0;
  int iconUpdates = 0;

  std::string accountUserName() const override { return account; }
  std::string profileName() const override { return profile; }
  bool isZTSUser() const override { return zts; }
  std::string planType() const override { return plan; }
  std::string accessType() const override { return access; }
  void sendData(const nlohmann::json& message) override { sent.push_back(message); }
  void postDistributed(const std::string& name, const std::string& object, const platform::PlistDict& info) override {
    posts.push_back({name, object, info});
  }
  void alert(const std::string& message) override { alerts.push_back(message); }
  void updateSoftware() override { ++updateChecks; }
  void setStatusMenuIcon() override { ++iconUpdates; }
};

struct MemoryDefaults {
  platform::PlistDict values;
  std::optional<platform::PlistValue> objectForKey(const std::string& key) const {
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<platform::PlistValue>(it->second);
  }
  bool setObject(const std::string& key, platform::PlistValue value) {
    values[key] = std::move(value);
    return true;
  }
};

struct RecordingProxyView : velmor::monitor::ProxyView {
  int choiceValue = 0;
  std::string addressText, portText, user, pass;
  bool auth = false;
  bool addressEnabled = false, credentialsEnabled = false, buttonEnabled = false;
  int choice() const override { return choiceValue; }
  void setChoice(int c) override { choiceValue = c; }
  std::string address() const override { return addressText; }
  std::string port() const override { return portText; }
  bool authEnabled() const override { return auth; }
  std::string userName() const override { return user; }
  std::string password() const override { return pass; }
  void setAddress(const std::string& a) override { addressText = a; }
  void setPort(const std::string& p) override { portText = p; }
  void setAuthEnabled(bool on) override { auth = on; }
  void setUserName(const std::string& n) override { user = n; }
  void setPassword(const std::string& p) override { pass = p; }
  void setAddressControlsEnabled(bool e) override { addressEnabled = e; }
  void setCredentialsEnabled(bool e) override { credentialsEnabled = e; }
  void setSettingsButtonEnabled(bool e) override { buttonEnabled = e; }
};

struct RecordingNetworkView : velmor::monitor::NetworkView {
  int main = 0, idle = 0;
  bool autoPauseOn = false;
  std::vector<bool> modes;
  int mainValue() const override { return main; }
  void setMainValue(int v) override { main = v; }
  int idleValue() const override { return idle; }
  void setIdleValue(int v) override { idle = v; }
  bool autoPause() const override { return autoPauseOn; }
  void setAutoPause(bool on) override { autoPauseOn = on; }
  void showAutoPauseMode(bool on) override { modes.push_back(on); }
};

struct RecordingGeneralView : velmor::monitor::GeneralView {
  velmor::monitor::GeneralForm formValue;
  bool cdpShown = false, cdp = false, frequencyEnabled = false, folderEditable = true;
  int frequencyItem = 0;
  std::string folder, folderHelp, batteryTip;
  bool batteryOn = false, stepper = true;
  int percent = 20;
  velmor::monitor::GeneralForm form() const override { return formValue; }
  void showForm(const velmor::monitor::GeneralForm& f) override { formValue = f; }
  void setContinuousProtectionShown(bool s) override { cdpShown = s; }
  bool continuousProtection() const override { return cdp; }
  void setContinuousProtection(bool on) override { cdp = on; }
  int frequency() const override { return frequencyItem; }
  void setFrequency(int item) override { frequencyItem = item; }
  void setFrequencyEnabled(bool e) override { frequencyEnabled = e; }
  std::string folderName() const override { return folder; }
  void setFolderName(const std::string& n) override { folder = n; }
  void setFolderNameEditable(bool e) override { folderEditable = e; }
  void setFolderHelp(const std::string& t) override { folderHelp = t; }
  bool battery() const override { return batteryOn; }
  int batteryPercent() const override { return percent; }
  bool batteryStepperEnabled() const override { return stepper; }
  void setBatteryToolTip(const std::string& t) override { batteryTip = t; }
};

struct RecordingExcludeView : velmor::monitor::ExcludeView {
  int pathRow = -1, partialRow = -1;
  bool hidden = true;
  bool pathRemove = false, partialRemove = false, partialAdd = true;
  int edited = -1;
  void reloadPaths() override {}
  void reloadPartials() override {}
  int selectedPath() const override { return pathRow; }
  int selectedPartial() const override { return partialRow; }
  void clearSelection() override { pathRow = partialRow = -1; }
  bool excludeHidden() const override { return hidden; }
  void setExcludeHidden(bool on) override { hidden = on; }
  void setPathRemoveEnabled(bool e) override { pathRemove = e; }
  void setPartialRemoveEnabled(bool e) override { partialRemove = e; }
  void setPartialAddEnabled(bool e) override { partialAdd = e; }
  void editPartial(int row) override { edited = row; }
};

}  // namespace testsupport

#include "monitor/prefs/AdvanceViewController.h"

namespace testsupport {

struct RecordingAdvanceView : velmor::monitor::AdvanceView {
  int selected = -1;
  bool sync = false;
  int days = 0, percentage = 0;
  std::string message = "unset";
  void reloadRows() override {}
  void setEmptyMessage(const std::string& m) override { message = m; }
  int selectedRow() const override { return selected; }
  bool automaticSync() const override { return sync; }
  void setAutomaticSync(bool on) override { sync = on; }
  int numberOfDays() const override { return days; }
  int percentageOfFiles() const override { return percentage; }
  void setRule(int d, int p) override {
    days = d;
    percentage = p;
  }
};

}  // namespace testsupport
