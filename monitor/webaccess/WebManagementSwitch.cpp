#include "monitor/webaccess/WebManagementSwitch.h"

#include <utility>

#include "common/foundation/ClientLinkMessage.h"
#include "monitor/status/MonitorUserFiles.h"
#include "monitor/status/StatusHelpers.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {
namespace webaccess_detail {

std::string textOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

QString q(const char* text) { return QString::fromUtf8(text); }

}  // namespace webaccess_detail

using webaccess_detail::q;
using webaccess_detail::textOf;

WebManagementSwitch::WebManagementSwitch(Files files, Ui ui, Account account, QAction& webAccessItem,
                                         QAction& protectionItem, std::function<bool(const nlohmann::json&, int)> send)
    : files_(std::move(files)),
      ui_(std::move(ui)),
      account_(std::move(account)),
      item_(webAccessItem),
      protectionItem_(protectionItem),
      send_(std::move(send)) {
  item_.setCheckable(true);
  protectionItem_.setCheckable(true);
}

std::string WebManagementSwitch::loginText(const char* key) const {
  if (!account_.loginDetails) return {};
  const auto details = account_.loginDetails();
  return details ? textOf(*details, key) : std::string();
}

bool WebManagementSwitch::storageService() const {
  const std::string user = account_.previouslyLoggedInUser ? account_.previouslyLoggedInUser() : std::string();
  return account_.isZTSUser && account_.isZTSUser(user);
}

bool WebManagementSwitch::isMagicFileExists() const { return MonitorUserFiles::exists(files_.magicFile); }

bool WebManagementSwitch::planForbidsWebAccess() const {
  const std::string user = loginText("Username");
  if (user.empty()) return false;
  const auto info = StatusHelpers::readDictionary(platform::format(files_.accountInfo, user));
  return info && textOf(*info, "plan_type") == "Unlimited" && textOf(*info, "access_type") == "ReadOnly";
}

std::optional<platform::PlistDict> WebManagementSwitch::readState() const {
  return StatusHelpers::readDictionary(files_.stateFile);
}

bool WebManagementSwitch::writeFlag(const std::string& path) { return MonitorUserFiles::write(path, ""); }

void WebManagementSwitch::switchOff() {
  item_.setChecked(false);
  if (storageService()) {
    item_.setText(q("Enable Web Access"));
    MonitorUserFiles::remove(files_.keepAlive);
  } else {
    MonitorUserFiles::remove(files_.rsyncKeepAlive);
  }
}

void WebManagementSwitch::switchOn() {
  if (storageService()) {
    item_.setChecked(false);
    item_.setText(q("Disable Web Access"));
    writeFlag(files_.keepAlive);
  } else {
    item_.setChecked(true);
    writeFlag(files_.rsyncKeepAlive);
  }
}

std::optional<std::string> WebManagementSwitch::setWebManagementState() {
  const std::string name = account_.loginDetails && account_.loginDetails() ? loginText("DunmeerUserName") : std::string();
  if (name.empty()) {
    item_.setEnabled(false);
    MonitorUserFiles::remove(files_.keepAlive);
    MonitorUserFiles::remove(files_.rsyncKeepAlive);
    return std::nullopt;
  }
  if (!storageService()) item_.setText(q("Remote Manage"));
  item_.setEnabled(true);
  enableWebManagementForFirstTimeLoginforUser(name);
  return name;
}

void WebManagementSwitch::enableWebManagementForFirstTimeLoginforUser(const std::string& account) {
  platform::PlistDict states = readState().value_or(platform::PlistDict{});
  if (states.find(account) == states.end())
    states[account] = platform::PlistValue(std::string(planForbidsWebAccess() ? "0" : "1"));
  MonitorUserFiles::write(files_.stateFile, platform::PropertyList::toXml(platform::PlistValue(std::move(states))));
}

bool WebManagementSwitch::webManagementQuit(bool /*quit*/, bool launch) {
  const std::string account = account_.previouslyLoggedInUser ? account_.previouslyLoggedInUser() : std::string();
  if (const auto status = StatusHelpers::readDictionary(files_.statusFile)) {
    auto entry = status->find(account);
    const platform::PlistDict* fields = entry == status->end() ? nullptr : entry->second.asDict();
    const std::string state = fields ? textOf(*fields, "User_State") : std::string();
    if (state == "3" || state == "4") {
      writeWebManagementState(false, account);
      launch = false;
    } else if (state == "2") {
      const auto states = readState();
      if (states && states->count(account) && states->at(account).stringValue() == "1") {
        writeWebManagementState(false, account);
        if (ui_.displayWindowWithAlertMsg)
          ui_.displayWindowWithAlertMsg(platform::format(
              "Authentication failed. Login to %@ with your updated credentials.", account_.applicationFullName));
        launch = false;
      }
    }
  }
  return storageService() ? true : launch;
}

void WebManagementSwitch::writeWebManagementState(bool on, const std::string& account) {
  platform::PlistDict states = readState().value_or(platform::PlistDict{});
  states[account] = platform::PlistValue(std::string(on && !planForbidsWebAccess() ? "1" : "0"));
  MonitorUserFiles::write(files_.stateFile, platform::PropertyList::toXml(platform::PlistValue(std::move(states))));
}

bool WebManagementSwitch::SendEnableDisableMessageForRemoteManage(bool on) {
  nlohmann::json data{{"Profile", account_.consoleUserName ? account_.consoleUserName() : std::string()},
                      {"UserName", account_.previouslyLoggedInUser ? account_.previouslyLoggedInUser() : std::string()},
                      {"ChannelType", "EnableDisable"},
                      {"remoteStatus", on}};
  return send_ && send_(ClientLinkMessage::make("RemoteManage", std::move(data)), 0);
}

void WebManagementSwitch::webManagement() {
  const std::string account = account_.previouslyLoggedInUser ? account_.previouslyLoggedInUser() : std::string();
  const std::string& product = account_.applicationFullName;
  if (account.empty()) {
    if (ui_.displayWindowWithAlertMsg)
      ui_.displayWindowWithAlertMsg(
          platform::format("Login to the %@ application and enable the Remote Manage feature.", product));
    return;
  }
  if (planForbidsWebAccess()) {
    if (ui_.panel)
      ui_.panel("Your current plan does not allow data backup for this computer. Contact Dunmeer support for details.",
                "OK", std::nullopt);
    item_.setChecked(false);
    const std::string user = loginText("Username");
    MonitorUserFiles::remove(account_.isZTSUser && account_.isZTSUser(user) ? files_.keepAlive : files_.rsyncKeepAlive);
    return;
  }
  const QString title = item_.text();
  const bool on = (title != q("Enable Web Access") && title != q("Remote Manage")) || item_.isChecked();
  if (on) {
    const int answer = ui_.panel ? ui_.panel("Remote Manage helps you manage your backup set, schedule backups and view "
                                             "backup logs via a web browser. Do you want to disable this feature?",
                                             "No", std::string("Yes"))
                                 : 1;
    if (answer == 1) return;
    webManagementQuit(true, false);
    switchOff();
    writeWebManagementState(false, account);
    SendEnableDisableMessageForRemoteManage(false);
    return;
  }
  if (!webManagementQuit(false, true)) {
    switchOff();
    SendEnableDisableMessageForRemoteManage(false);
    return;
  }
  if (isMagicFileExists()) {
    const int answer =
        ui_.panel ? ui_.panel("THIS APPLICATION HAS BEEN CONFIGURED FOR INTERNAL SUPPORT USE.\nWould you like to "
                              "enable Remote Manage in this machine?",
                              "OK", std::string("Cancel"))
                  : 0;
    if (answer != 1) {
      switchOff();
      writeWebManagementState(false, account);
      SendEnableDisableMessageForRemoteManage(false);
      return;
    }
  }
  switchOn();
  writeWebManagementState(true, account);
  SendEnableDisableMessageForRemoteManage(true);
}

void WebManagementSwitch::checkWebmanagementState() {
  const std::string account = account_.previouslyLoggedInUser ? account_.previouslyLoggedInUser() : std::string();
  const auto states = readState();
  if (planForbidsWebAccess()) {
    item_.setChecked(false);
    const std::string user = loginText("Username");
    MonitorUserFiles::remove(account_.isZTSUser && account_.isZTSUser(user) ? files_.keepAlive : files_.rsyncKeepAlive);
  }
  auto entry = states ? states->find(account) : platform::PlistDict::const_iterator{};
  if (!states || entry == states->end()) {
    webManagementQuit(true, false);
    switchOff();
  } else if (const std::string value = entry->second.stringValue(); value == "1") {
    if (!webManagementQuit(false, true)) {
      switchOff();
    } else if (!isMagicFileExists()) {
      if (!storageService() && MonitorUserFiles::exists(platform::format(files_.disconnected, account)))
        item_.setChecked(true);
      else
        switchOn();
    }
  } else if (value == "0") {
    switchOff();
  }
  const auto protection = StatusHelpers::readDictionary(platform::format(files_.protection, account));
  protectionItem_.setChecked(protection && textOf(*protection, "Username") == account &&
                             textOf(*protection, "Enabled") == "1");
}

void WebManagementSwitch::webManagementStartStop(bool disable) {
  const std::string account = account_.previouslyLoggedInUser ? account_.previouslyLoggedInUser() : std::string();
  if (account.empty()) return;
  webManagementQuit(true, false);
  if (disable) {
    item_.setText(q("Enable Web Access"));
    MonitorUserFiles::remove(files_.keepAlive);
  } else {
    item_.setText(q("Disable Web Access"));
    writeFlag(files_.keepAlive);
  }
  writeWebManagementState(!disable, account);
}

}  // namespace velmor::monitor
