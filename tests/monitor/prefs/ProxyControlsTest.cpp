#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/monitor/prefs/RecordingTabs.h"
#include "tests/support/FakeSystemProxy.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::ProxySettings;
using velmor::monitor::ProxyController;

std::string currentUser() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "root";
}

struct ProxyRig {
  testsupport::TempDir dir;
  testsupport::RecordingProxyView view;
  testsupport::FakeSystemProxy system;
  std::vector<std::string> alerts;
  std::vector<std::function<void()>> later;
  std::vector<platform::PlistDict> sent;
  platform::Keychain keychain{[this](std::string_view) { return std::optional<std::string>(dir.file("home")); }};
  std::unique_ptr<ProxyController> controller;

  ProxyRig() {
    ::mkdir(dir.file("home").c_str(), 0700);
    ProxyController::Options options;
    options.files = {dir.file("ProxySettings.plist"), dir.file("cfg/ProxyEnableCheck.plist")};
    options.user = currentUser();
    options.keychain = keychain;
    options.systemProxy = &system;
    options.serviceHost = "service.example";
    options.alert = [this](const std::string& m) { alerts.push_back(m); };
    options.later = [this](std::function<void()> f) { later.push_back(std::move(f)); };
    // The daemon's part: it writes the keys it is sent.
    options.store = [this](const platform::PlistDict& keys) {
      sent.push_back(keys);
      return writeAsTheDaemon(keys);
    };
    controller = std::make_unique<ProxyController>(std::move(options), view);
    ProxySettings::setPasswordLookup([this](uid_t) { return item(); });
  }
  ~ProxyRig() { ProxySettings::setPasswordLookup({}); }

  bool writeAsTheDaemon(const platform::PlistDict& keys) const {
    return ProxySettings::writeFile(dir.file("ProxySettings.plist"), keys, ::getuid());
  }
  platform::PlistDict settings() const {
    return platform::PropertyList::readDictionary(dir.file("ProxySettings.plist")).value_or(platform::PlistDict{});
  }
  platform::PlistDict choice() const {
    return platform::PropertyList::readDictionary(dir.file("cfg/ProxyEnableCheck.plist")).value_or(platform::PlistDict{});
  }
  std::optional<std::string> item() const {
    return keychain.password(currentUser(), ProxySettings::kKeychainService, ProxySettings::kKeychainAccount);
  }
  void runLater() {
    auto pending = std::move(later);
    later.clear();
    for (auto& f : pending) f();
  }
};

TEST(ProxyControlsTest, ChoicesAndAuthenticationReachTheThreeStores) {
  ProxyRig rig;
  // By hand with authentication.
  rig.view.choiceValue = 1;
  rig.controller->enableProxy();
  EXPECT_EQ(rig.choice().at("ProxyEnable").stringValue(), "1");
  // Nothing saved yet: the address is empty.
  EXPECT_TRUE(rig.settings().empty());
  rig.view.addressText = "127.0.0.1";
  rig.view.portText = "8118";
  rig.view.auth = true;
  rig.view.user = "bob";
  rig.controller->enableProxyAuth();
  EXPECT_EQ(rig.choice().at("ProxyAuthEnable").stringValue(), "1");
  // The password is missing: still nothing.
  EXPECT_TRUE(rig.settings().empty());
  rig.view.pass = "pw-123";
  ASSERT_EQ(rig.controller->saveSetting(), ProxySettings::SaveResult::saved);
  auto file = rig.settings();
  EXPECT_EQ(file.at("ProxyEnable").intValue(), 1);
  EXPECT_EQ(file.at("ProxyAuthEnable").intValue(), 1);
  EXPECT_EQ(file.at("ProxyAddress").stringValue(), "127.0.0.1");
  EXPECT_EQ(file.at("ProxyUserName").stringValue(), "bob");
  EXPECT_FALSE(file.count("ProxyPassword"));
  EXPECT_EQ(rig.item(), "pw-123");
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(ProxySettings::asStored(rig.sent[0], ::getuid()), file);

  // Saved again (a tab switch), and with a new password alone: the item changes, nothing goes to the daemon.
  rig.view.pass = "pw-456";
  ASSERT_EQ(rig.controller->saveSetting(), ProxySettings::SaveResult::saved);
  EXPECT_EQ(rig.item(), "pw-456");
  EXPECT_EQ(rig.sent.size(), 1u);

  // A bad host afterwards keeps the saved file.
  rig.view.addressText = "a@b";
  EXPECT_EQ(rig.controller->saveSetting(), ProxySettings::SaveResult::badAddress);
  EXPECT_EQ(rig.settings().at("ProxyAddress").stringValue(), "127.0.0.1");
  EXPECT_EQ(rig.sent.size(), 1u);

  // No proxy: the fields empty, the file only the two switches, the item gone.
  rig.view.choiceValue = 0;
  rig.controller->enableProxy();
  EXPECT_EQ(rig.view.addressText, "");
  EXPECT_FALSE(rig.view.auth);
  file = rig.settings();
  EXPECT_EQ(file.size(), 3u) << "the two switches and the user whose item it would be";
  EXPECT_EQ(file.at("ProxyEnable").intValue(), 0);
  EXPECT_EQ(file.at("ProxyAuthEnable").intValue(), 0);
  EXPECT_FALSE(rig.item());
  EXPECT_FALSE(rig.view.addressEnabled);
}

TEST(ProxyControlsTest, TheDesktopChoiceTakesHttpsFirstAndFallsBackWithAnAlertWhenThereIsNone) {
  {
    ProxyRig rig;
    rig.system.proxies["https://service.example/"] = {"secure", "8443"};
    rig.system.proxies["http://service.example/"] = {"plain", "3128"};
    rig.view.choiceValue = 2;
    rig.controller->enableProxy();
    EXPECT_EQ(rig.view.addressText, "secure");
    EXPECT_EQ(rig.settings().at("ProxyAddress").stringValue(), "secure");
    EXPECT_EQ(rig.settings().at("ProxyPort").stringValue(), "8443");
    EXPECT_EQ(rig.settings().at("ProxyEnable").intValue(), 2);
    EXPECT_TRUE(rig.alerts.empty());
  }
  {
    ProxyRig rig;
    rig.system.proxies["http://service.example/"] = {"plain", "3128"};
    rig.view.choiceValue = 2;
    rig.controller->enableProxy();
    EXPECT_EQ(rig.settings().at("ProxyAddress").stringValue(), "plain");
  }
  ProxyRig rig;
  rig.view.choiceValue = 2;
  rig.controller->enableProxy();
  ASSERT_EQ(rig.alerts.size(), 1u);
  EXPECT_EQ(rig.alerts[0], "Internet proxy settings are currently disabled.");
  // On the next turn the choice goes back to none, which is saved.
  EXPECT_EQ(rig.view.choiceValue, 2);
  rig.runLater();
  EXPECT_EQ(rig.view.choiceValue, 0);
  EXPECT_EQ(rig.settings().at("ProxyEnable").intValue(), 0);
}

TEST(ProxyControlsTest, LoadingFillsTheControlsWithoutAskingTheDesktopOrSaving) {
  ProxyRig rig;
  ASSERT_EQ(ProxySettings::save([] {
                                  ProxySettings s;
                                  s.proxyEnable = 2;
                                  s.authEnable = true;
                                  s.address = "stored";
                                  s.port = "81";
                                  s.userName = "u";
                                  s.password = "p";
                                  return s;
                                }(),
                                currentUser(), rig.keychain,
                                [&rig](const platform::PlistDict& keys) { return rig.writeAsTheDaemon(keys); }),
            ProxySettings::SaveResult::saved);
  struct stat before {};
  ::stat(rig.dir.file("ProxySettings.plist").c_str(), &before);
  rig.controller->loadProxySettings();
  EXPECT_EQ(rig.view.choiceValue, 2);
  EXPECT_TRUE(rig.view.auth);
  EXPECT_EQ(rig.view.addressText, "stored");
  EXPECT_EQ(rig.view.portText, "81");
  EXPECT_EQ(rig.view.user, "u");
  EXPECT_EQ(rig.view.pass, "p");
  EXPECT_TRUE(rig.view.credentialsEnabled);
  // The desktop has no proxy, yet nothing was asked, alerted or written.
  EXPECT_TRUE(rig.system.asked.empty());
  EXPECT_TRUE(rig.alerts.empty());
  EXPECT_TRUE(rig.later.empty());
  EXPECT_TRUE(rig.choice().empty());
  struct stat after {};
  ::stat(rig.dir.file("ProxySettings.plist").c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Without a choice file a save writes nothing.
  EXPECT_EQ(rig.controller->saveSetting(), std::nullopt);
}

}  // namespace
