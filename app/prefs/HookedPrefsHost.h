// The preference screens' host made of the main controller's hooks: each hook left empty answers as the
// defaults of PrefsHost do. The session-bus notices go to the desktop session's bus. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/prefs/PrefsHost.h"
#include "platform/DistributedNotificationCenter.h"

namespace velmor::app {

// Each question is passed to its hook on every call and nothing is cached, so an answer may change
// between two calls. The calls run synchronously, and an exception from a hook reaches the caller.
class HookedPrefsHost : public PrefsHost {
 public:
  // The set is moved in at construction and can't be replaced afterwards, so fill it before
  // creating the host. Whatever the hooks capture by reference or pointer must outlive the host.
  struct Hooks {
    std::function<std::string()> accountUserName;
    std::function<std::string()> consoleUserName;
    std::function<bool()> isZTSUser;
    std::function<bool()> isDedupServer;
    std::function<bool()> isDedupUser;
    std::function<bool()> dedupStatus;
    std::function<std::string()> planType;
    std::function<std::string()> accessType;
    std::function<void(const nlohmann::json&, int)> sendData;
    std::function<void(const std::string&)> updateDetailsServer;
    std::function<bool()> isAnyBackupRinning;
    std::function<bool()> isBackupsetEnumerationInProgress;
    std::function<void(const std::vector<std::string>&)> startEnumerationForFiles;
    std::function<bool()> isExcludeWindowVisible;
    std::function<void()> closeBandwidthWindow;
    std::function<int(const std::string&, const std::vector<std::string>&)> ask;
    std::function<void(const std::string&)> alert;
    std::function<void(const std::string&)> refreshRestore;
    std::function<void(const std::string&)> trace;
    std::function<void(bool)> setSettingsDirty;
    std::function<void(bool)> setSavedNoticeShown;
    std::function<void(const std::string&)> settingNotSaved;
  };

  // center: where the session-bus notices go; the desktop session's bus when null.
  explicit HookedPrefsHost(Hooks hooks, platform::DistributedNotificationCenter* center = nullptr)
      : hooks_(std::move(hooks)), center_(center) {}

  // The fallback is spelled std::string() because call() deduces T from both arguments; a plain ""
  // would give a conflicting type and not compile.
  std::string accountUserName() const override { return call(hooks_.accountUserName, std::string()); }
  std::string consoleUserName() const override { return call(hooks_.consoleUserName, std::string()); }
  bool isZTSUser() const override { return call(hooks_.isZTSUser, false); }
  bool isDedupServer() const override { return call(hooks_.isDedupServer, false); }
  bool isDedupUser() const override { return call(hooks_.isDedupUser, false); }
  bool dedupStatus() const override { return call(hooks_.dedupStatus, false); }
  std::string planType() const override { return call(hooks_.planType, std::string()); }
  std::string accessType() const override { return call(hooks_.accessType, std::string()); }
  // Without a hook the message is dropped, and the caller isn't told. The other calls that return
  // nothing and have a hook behave alike.
  void sendData(const nlohmann::json& message, int tag) override {
    if (hooks_.sendData) hooks_.sendData(message, tag);
  }
  void updateDetailsServer(const std::string& channel) override {
    if (hooks_.updateDetailsServer) hooks_.updateDetailsServer(channel);
  }
  // The one override with no hook behind it: it uses center_ instead.
  void postDistributed(const std::string& name, const platform::PlistDict& userInfo) override;
  bool isAnyBackupRinning() const override { return call(hooks_.isAnyBackupRinning, false); }
  bool isBackupsetEnumerationInProgress() const override {
    return call(hooks_.isBackupsetEnumerationInProgress, false);
  }
  void startEnumerationForFiles(const std::vector<std::string>& files) override {
    if (hooks_.startEnumerationForFiles) hooks_.startEnumerationForFiles(files);
  }
  bool isExcludeWindowVisible() const override { return call(hooks_.isExcludeWindowVisible, false); }
  void closeBandwidthWindow() override {
    if (hooks_.closeBandwidthWindow) hooks_.closeBandwidthWindow();
  }
  // With no hook nobody is asked and the answer is 1, whatever the buttons: two or three of them
  // make no difference. Otherwise the hook's number is returned unchanged.
  int ask(const std::string& message, const std::vector<std::string>& buttons) override {
    return hooks_.ask ? hooks_.ask(message, buttons) : 1;
  }
  void alert(const std::string& message) override {
    if (hooks_.alert) hooks_.alert(message);
  }
  void refreshRestore(const std::string& what) override {
    if (hooks_.refreshRestore) hooks_.refreshRestore(what);
  }
  void trace(const std::string& line) override {
    if (hooks_.trace) hooks_.trace(line);
  }
  void setSettingsDirty(bool dirty) override {
    if (hooks_.setSettingsDirty) hooks_.setSettingsDirty(dirty);
  }
  void setSavedNoticeShown(bool shown) override {
    if (hooks_.setSavedNoticeShown) hooks_.setSavedNoticeShown(shown);
  }
  void settingNotSaved(const std::string& reason) override {
    if (hooks_.settingNotSaved) hooks_.settingNotSaved(reason);
  }

 private:
  // Serves the hooks that take no arguments and return a value. The test matters because calling
  // an empty std::function throws std::bad_function_call.
  template <typename T>
  static T call(const std::function<T()>& hook, T fallback) {
    return hook ? hook() : fallback;
  }

  // The const getters can run these because std::function's call operator is const, even when the
  // hook itself changes something.
  Hooks hooks_;
  // Not owned: a center passed in must outlive the host. Null is kept as null, and the default
  // center is looked up at each post.
  platform::DistributedNotificationCenter* center_;
};

}  // namespace velmor::app
