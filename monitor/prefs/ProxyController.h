// The proxy controls of the Network tab: no proxy, a proxy by hand or the desktop's proxy, the address and
// port, and proxy authentication. The choice last made goes to the user's own choice file at once; a save
// turns the controls into the shared proxy settings file through ProxySettings::save (the password into
// the saver's keychain item, the file's keys to the daemon, which writes the file in the machine's folder,
// when they differ from the file's). Loading fills the controls only: it neither asks the desktop nor
// saves. Main thread.
#pragma once

#include <functional>
#include <string>

#include "common/http/ProxySettings.h"
#include "platform/Keychain.h"
#include "platform/SystemProxy.h"

namespace velmor::monitor {

// The controls, as the rules see them. Choices: 0 no proxy, 1 by hand, 2 the desktop's.
class ProxyView {
 public:
  virtual ~ProxyView() = default;
  virtual int choice() const = 0;
  virtual void setChoice(int choice) = 0;
  virtual std::string address() const = 0;
  virtual std::string port() const = 0;
  virtual bool authEnabled() const = 0;
  virtual std::string userName() const = 0;
  virtual std::string password() const = 0;
  virtual void setAddress(const std::string& address) = 0;
  virtual void setPort(const std::string& port) = 0;
  virtual void setAuthEnabled(bool on) = 0;
  virtual void setUserName(const std::string& name) = 0;
  virtual void setPassword(const std::string& password) = 0;
  // Address, port and the authentication box; user name and password; the "get settings" button.
  virtual void setAddressControlsEnabled(bool enabled) = 0;
  virtual void setCredentialsEnabled(bool enabled) = 0;
  virtual void setSettingsButtonEnabled(bool enabled) = 0;
  virtual void focusAddress() {}
  virtual void focusUserName() {}
};

class ProxyController {
 public:
  struct Files {
    std::string settings;  // the shared proxy settings file
    std::string choice;    // the user's choice file
    // "ProxySettingFilePath" with "setting.plist", and "ProxyEnableCheck", standardized.
    static Files fromResource();
  };
  struct Options {
    Files files;
    // The user whose keychain holds the password this monitor saves.
    std::string user;
    platform::Keychain keychain;
    const platform::SystemProxy* systemProxy = nullptr;
    // The host whose proxy the desktop choice takes.
    std::string serviceHost;
    // A one-button alert; runs a function on the next turn of the main queue.
    std::function<void(const std::string& message)> alert;
    std::function<void(std::function<void()>)> later;
    // The settings file's keys to the daemon; false when they could not be sent.
    ProxySettings::FileStore store;
  };

  ProxyController(Options options, ProxyView& view);

  // `loadProxySettings`: the controls from the settings file.
  void loadProxySettings();
  // `EnableProxy:`: the view's choice applied, written to the choice file and saved.
  void enableProxy();
  // `EnableProxyAuth:`.
  void enableProxyAuth();
  // `GetProxySetting:`: the desktop's proxy into the fields; false (after the alert) when it has none.
  bool getProxySetting();
  // `selectFirstMatrixRow`.
  void selectFirstMatrixRow();
  // `SaveSetting:`: nullopt when nothing was saved for a missing choice file or an empty required field.
  std::optional<ProxySettings::SaveResult> saveSetting();

 private:
  platform::PlistDict readChoice() const;
  void writeChoice(const platform::PlistDict& choice) const;

  Options options_;
  ProxyView& view_;
};

}  // namespace velmor::monitor
