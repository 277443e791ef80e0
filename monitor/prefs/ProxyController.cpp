/*
 * Carries the proxy mode, address and login between the view's controls, the user's choice file
 * and the shared settings file. A person's action first writes the mode and authentication flag to
 * the choice file and then calls saveSetting, which reads those two back from the file and takes
 * the address and login from the view. Choosing the desktop's proxy when there is none leads back
 * to choice 0 through selectFirstMatrixRow, and the loop ends there because choice 0 does not ask
 * the desktop.
 */
#include "monitor/prefs/ProxyController.h"

#include <unistd.h>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/SettingsFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {

namespace {

// Accepts a number stored as text or as a number, since enableProxy writes text such as "2". A
// missing key gives 0, and so does text that std::stoi rejects or that overflows int; stoi stops
// at the first non-digit, so "1x" gives 1.
int integerOf(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end()) return 0;
  if (it->second.isString()) {
    try {
      return std::stoi(it->second.stringValue());
    } catch (...) {
      return 0;
    }
  }
  return static_cast<int>(it->second.intValue());
}

}  // namespace

ProxyController::Files ProxyController::Files::fromResource() {
  Files files;
  files.settings = SettingsFiles::configured(
      platform::Paths::standardize(platform::format(DKLocalizedString("ProxySettingFilePath"), std::string("setting.plist"))));
  files.choice = SettingsFiles::configured(platform::Paths::standardize(DKLocalizedString("ProxyEnableCheck")));
  return files;
}

ProxyController::ProxyController(Options options, ProxyView& view) : options_(std::move(options)), view_(view) {}

platform::PlistDict ProxyController::readChoice() const {
  return SettingsFiles::read(options_.files.choice).value_or(platform::PlistDict{});
}

// Replaces the whole file, which is why callers start from readChoice and change single keys: a
// dictionary built from scratch would drop the other entries.
void ProxyController::writeChoice(const platform::PlistDict& choice) const {
  if (options_.files.choice.empty()) return;
  SettingsFiles::makeUserFolder(options_.files.choice);
  platform::LockedPlist::writeLocked(options_.files.choice, platform::PlistValue(choice),
                                     SettingsFiles::options(SettingsFiles::Kind::user));
}

void ProxyController::loadProxySettings() {
  const std::optional<platform::PlistDict> file = ProxySettings::readFile(options_.files.settings);
  const platform::PlistDict d = file.value_or(platform::PlistDict{});
  const int stored = integerOf(d, "ProxyEnable");
  // A missing key leaves the control as it is, while `stored` is then 0 and disables the fields
  // below.
  if (d.count("ProxyEnable")) view_.setChoice(stored);
  if (d.count("ProxyAuthEnable")) view_.setAuthEnabled(integerOf(d, "ProxyAuthEnable") != 0);
  // Reads the box back after the line above may have set it, so the order matters. With
  // ProxyAuthEnable 1 and ProxyEnable 0 the box is ticked but the name and password stay disabled.
  view_.setCredentialsEnabled(view_.authEnabled() && stored != 0);
  view_.setAddressControlsEnabled(stored != 0);
  view_.setSettingsButtonEnabled(stored != 0);
  if (d.empty()) return;
  if (d.count("ProxyAddress") && d.count("ProxyPort")) {
    view_.setAddress(d.at("ProxyAddress").stringValue());
    view_.setPort(d.at("ProxyPort").stringValue());
  }
  const ProxySettings loaded = ProxySettings::load(options_.files.settings);
  // The user name is shown only when a password was found for it, so the login appears as a pair
  // or not at all.
  if (d.count("ProxyUserName") && !loaded.password.empty()) {
    view_.setUserName(d.at("ProxyUserName").stringValue());
    view_.setPassword(loaded.password);
  }
}

void ProxyController::enableProxy() {
  const int choice = view_.choice();
  if (choice == 2) getProxySetting();
  // Unticking authentication here comes before the credentials are enabled further down, which
  // looks at the box again.
  if (choice == 0) {
    view_.setAuthEnabled(false);
    view_.setUserName({});
    view_.setPassword({});
    view_.setAddress({});
    view_.setPort({});
  }
  // The fields are enabled before the focus moves there: a disabled field does not take it.
  view_.setAddressControlsEnabled(choice != 0);
  view_.setCredentialsEnabled(choice != 0 && view_.authEnabled());
  view_.setSettingsButtonEnabled(choice != 0);
  if (choice != 0) view_.focusAddress();

  platform::PlistDict working = readChoice();
  working["ProxyEnable"] = platform::PlistValue(std::to_string(choice));
  const std::optional<platform::PlistDict> stored = ProxySettings::readFile(options_.files.settings);
  std::string auth = "0";
  // The flag is carried over from the shared settings file, not from the box. With 1 stored there,
  // choice 1 writes "1" and choice 0 writes "0".
  if (stored && stored->count("ProxyAuthEnable") && choice != 0) auth = std::to_string(integerOf(*stored, "ProxyAuthEnable"));
  working["ProxyAuthEnable"] = platform::PlistValue(auth);
  // Has to precede saveSetting, which reads the mode from this file and would otherwise save the
  // previous one.
  writeChoice(working);
  saveSetting();
}

void ProxyController::enableProxyAuth() {
  platform::PlistDict working = readChoice();
  working["ProxyAuthEnable"] = platform::PlistValue(std::string(view_.authEnabled() ? "1" : "0"));
  writeChoice(working);
  view_.setCredentialsEnabled(view_.authEnabled());
  if (view_.authEnabled()) view_.focusUserName();
  // Right after the box is ticked the name is usually still empty; with a proxy chosen, the save
  // then returns nullopt and leaves the settings as they were.
  saveSetting();
}

bool ProxyController::getProxySetting() {
  const std::optional<platform::SystemProxy::Proxy> proxy =
      options_.systemProxy ? options_.systemProxy->proxyForHost(options_.serviceHost) : std::nullopt;
  if (proxy) {
    view_.setAddress(proxy->host);
    view_.setPort(proxy->port);
    view_.setAddressControlsEnabled(true);
    return true;
  }
  view_.setAddress({});
  view_.setPort({});
  if (options_.alert) options_.alert("Internet proxy settings are currently disabled.");
  // Deferring this lets the enableProxy call that led here finish its pass for choice 2, so that
  // the pass for 0 is the last to write the choice file.
  auto fallBack = [this] { selectFirstMatrixRow(); };
  if (options_.later) options_.later(fallBack);
  else fallBack();
  return false;
}

void ProxyController::selectFirstMatrixRow() {
  view_.setChoice(0);
  enableProxy();
}

std::optional<ProxySettings::SaveResult> ProxyController::saveSetting() {
  const std::optional<platform::PlistDict> working = SettingsFiles::read(options_.files.choice);
  if (!working) return std::nullopt;
  const int choice = integerOf(*working, "ProxyEnable");
  const bool auth = integerOf(*working, "ProxyAuthEnable") != 0;
  // Choice 0 passes both checks with empty fields, so switching the proxy off needs no input.
  if (choice != 0 && (view_.address().empty() || view_.port().empty())) return std::nullopt;
  if (choice != 0 && auth && (view_.userName().empty() || view_.password().empty())) return std::nullopt;
  ProxySettings settings;
  settings.proxyEnable = choice;
  settings.authEnable = auth;
  if (choice == 1 || choice == 2) {
    settings.address = view_.address();
    settings.port = view_.port();
    if (view_.authEnabled()) {
      settings.userName = view_.userName();
      settings.password = view_.password();
    }
  }
  return ProxySettings::save(settings, options_.user, options_.keychain, [this](const platform::PlistDict& keys) {
    // A change of the password alone, or none: the item holds it, the file (naming this user's item) stays.
    if (ProxySettings::readFile(options_.files.settings) == ProxySettings::asStored(keys, ::getuid())) return true;
    // Without a store the result is false, the same as keys that could not be sent.
    return options_.store && options_.store(keys);
  });
}

}  // namespace velmor::monitor
