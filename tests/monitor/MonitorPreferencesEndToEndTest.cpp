// The monitor's preference window end to end: the real VelmorMonitor as a throwaway user on a private X
// display, against the real VelmorDaemon, driven by the keyboard through xdotool. Needs root (the daemon
// and the throwaway user), Xvfb, trayer and xdotool; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/SettingsFiles.h"
#include "common/http/ProxySettings.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/monitor/RunningMonitor.h"
#include "tests/support/ConnectProxyStandIn.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/SharedSessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbSession.h"

namespace {

using testsupport::env;
using testsupport::TempDir;
using testsupport::XvfbSession;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  return done();
}

class MonitorPreferencesEndToEnd : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({})) GTEST_SKIP() << *why;
    display_ = XvfbSession::start(whyNot_);
    if (!display_) GTEST_SKIP() << whyNot_;
    if (XvfbSession::findProgram("trayer").empty() || XvfbSession::findProgram("xdotool").empty())
      GTEST_SKIP() << "trayer and xdotool are needed: a tray to dock in and an outside driver";
    const std::string source = env("VELMOR_TEST_SOURCE_DIR");
    ASSERT_EQ(std::system(("bash '" + source + "/scripts/make-resource' '" + dir_.path() + "' monitor > /dev/null").c_str()), 0);
    std::filesystem::create_directories(dir_.file("var/log/velmor"));
    monitorTrace_ = dir_.file("var/log/velmor/MonitorTrace.log");
    ASSERT_EQ(std::system(("install -m 0600 -o " + profile_->name() + " /dev/null '" + monitorTrace_ + "'").c_str()), 0);
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"DunmeerUserName", "acct"}});
    // The application's earlier sign-in, which the daemon verified: the profile holds the account.
    recordVerifiedHolder(*profile_, "acct");
    // The window opens at the start, as when the application asks for the preferences.
    ownedFile(".config/velmor/MonitorCommand.txt", "Preferences");
  }

  // Sets values over the monitor's made resource.
  void setMonitorResource(const platform::PlistDict& values) const {
    const std::string resource = dir_.file("monitor-bundle/Localizable.plist");
    auto dict = platform::PropertyList::readDictionary(resource);
    ASSERT_TRUE(dict);
    for (const auto& [key, value] : values) (*dict)[key] = value;
    ASSERT_TRUE(platform::PropertyList::writeFile(resource, platform::PlistValue(*dict), 0644));
  }
  void key(const std::vector<std::string>& keys) const {
    std::vector<std::string> arguments{"key", "--delay", "40"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    ASSERT_EQ(display_->xdotool(arguments), 0);
    std::this_thread::sleep_for(300ms);
  }
  void type(const std::string& text) const {
    ASSERT_EQ(display_->xdotool({"type", "--delay", "40", text}), 0);
    std::this_thread::sleep_for(300ms);
  }
  // Every trace the daemon wrote so far, one text.
  std::string daemonTrace() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.file("var/log/velmor"), ec))
      if (entry.is_regular_file(ec) && entry.path() != monitorTrace_) all += TempDir::read(entry.path().string());
    return all;
  }

  // Waits until the monitor registered with the daemon (so the changes it sends reach it) and its
  // preferences window is up; that window, 0 when either did not come.
  unsigned long registeredPreferencesWindow(const testsupport::RunningMonitor& monitor) const {
    const std::string accepted = "from uid " + std::to_string(profile_->uid());
    if (!waitUntil([&] { return daemonTrace().find(accepted) != std::string::npos; }, 60s)) {
      ADD_FAILURE() << daemonTrace();
      return 0;
    }
    std::vector<unsigned long> windows;
    if (!waitUntil([&] { return !(windows = display_->findWindowsByName("^Preferences$")).empty(); }, 60s)) {
      ADD_FAILURE() << monitor.errors() << TempDir::read(monitorTrace_);
      return 0;
    }
    std::this_thread::sleep_for(1s);
    return windows.front();
  }
  // A number (or switch) of the account's entry of a settings file; nullopt while it is not there.
  static std::optional<std::int64_t> entryNumber(const std::string& file, const char* key) {
    const auto entry = velmor::SettingsFiles::readEntry(file, "acct");
    const auto* value = velmor::SettingsFiles::find(entry, key);
    if (!value) return std::nullopt;
    return value->isBool() ? std::int64_t{value->boolValue()} : value->intValue();
  }
  void click(unsigned long window, int x, int y) const {
    display_->xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click", "1"});
    std::this_thread::sleep_for(700ms);
  }

  std::string whyNot_;
  std::unique_ptr<XvfbSession> display_;
  std::string monitorTrace_;
};

TEST_F(MonitorPreferencesEndToEnd, TheNetworkTabsSliderAndProxyReachTheirFilesTheKeychainAndTheDaemon) {
  testsupport::ConnectProxyStandIn proxy({std::make_pair(std::string("pxuser"), std::string("pxpass"))});
  testsupport::Tray tray(*display_);
  ASSERT_TRUE(tray.started());
  ASSERT_NE(start(), 0);
  testsupport::RunningMonitor monitor(*display_, *profile_, dir_.file("monitor-bundle"));
  ASSERT_TRUE(monitor.started());
  // The monitor registered with the daemon, so its messages reach it. The machine's folder is root's, as
  // the daemon leaves it: the monitor can write nothing there itself.
  const std::string accepted = "from uid " + std::to_string(profile_->uid());
  ASSERT_TRUE(waitUntil([&] { return daemonTrace().find(accepted) != std::string::npos; }, 60s)) << daemonTrace();
  struct stat machine {};
  ASSERT_EQ(::stat(dir_.file("var/lib/velmor").c_str(), &machine), 0);
  ASSERT_EQ(machine.st_uid, 0u);
  ASSERT_EQ(machine.st_mode & 07777, 0755u);
  std::vector<unsigned long> windows;
  ASSERT_TRUE(waitUntil([&] { return !(windows = display_->findWindowsByName("^Preferences$")).empty(); }, 60s))
      << monitor.errors() << TempDir::read(monitorTrace_);
  const std::string window = std::to_string(windows.front());
  display_->xdotool({"windowactivate", "--sync", window});
  std::this_thread::sleep_for(1s);

  // The tab list has the focus: the last row is the Network tab; two tabs on, the bandwidth slider.
  display_->xdotool({"mousemove", "--window", window, "40", "50", "click", "1"});
  std::this_thread::sleep_for(500ms);
  key({"End", "Tab", "Tab", "Home"});
  ASSERT_EQ(display_->xdotool({"key", "--repeat", "39", "--delay", "20", "Right"}), 0);
  const std::string daemonPreferences = dir_.file("var/lib/velmor/DaemonPreferences.plist");
  EXPECT_TRUE(waitUntil([&] { return entryNumber(daemonPreferences, "BandwidthThrottleKey") == 40; }, 20s))
      << TempDir::read(daemonPreferences) << monitor.errors();
  // Stored by the daemon, which alone writes its preference file.
  EXPECT_NE(daemonTrace().find("AccountSettingChange saved: the bandwidth setting of account acct for profile " +
                               profile_->name()),
            std::string::npos)
      << daemonTrace();
  struct stat written {};
  ASSERT_EQ(::stat(daemonPreferences.c_str(), &written), 0);
  EXPECT_EQ(written.st_uid, 0u);

  // A proxy by hand with authentication: the choice (which puts the focus into the address), the port,
  // the box (which puts it into the user name), the password, then Apply.
  key({"Tab", "Down", "space"});
  type("127.0.0.1");
  key({"Tab"});
  type(std::to_string(proxy.port()));
  key({"Tab", "space"});
  type("pxuser");
  key({"Tab"});
  type("pxpass");
  std::string error;
  EXPECT_FALSE(display_->screenshot("monitor-prefs-network-proxy", windows.front(), error, "monitor").empty()) << error;
  key({"Tab", "space"});

  const std::string proxyFile = dir_.file("var/lib/velmor/Proxy-setting.plist");
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto dict = platform::PropertyList::readDictionary(proxyFile);
        return dict && dict->count("ProxyUserName");
      },
      20s))
      << TempDir::read(proxyFile) << monitor.errors();
  const auto dict = platform::PropertyList::readDictionary(proxyFile).value();
  EXPECT_EQ(dict.at("ProxyEnable").intValue(), 1);
  EXPECT_EQ(dict.at("ProxyAuthEnable").intValue(), 1);
  EXPECT_EQ(dict.at("ProxyAddress").stringValue(), "127.0.0.1");
  EXPECT_EQ(dict.at("ProxyPort").stringValue(), std::to_string(proxy.port()));
  EXPECT_EQ(dict.at("ProxyUserName").stringValue(), "pxuser");
  EXPECT_EQ(TempDir::read(proxyFile).find("pxpass"), std::string::npos);
  // The password is in the profile's own keychain item, which the file (root's) names for every reader.
  EXPECT_EQ(platform::Keychain().password(profile_->name(), velmor::ProxySettings::kKeychainService,
                                          velmor::ProxySettings::kKeychainAccount),
            "pxpass");
  struct stat st {};
  ASSERT_EQ(::stat(proxyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(dict.at(velmor::ProxySettings::kKeychainOwnerKey).intValue(), static_cast<std::int64_t>(profile_->uid()));
  EXPECT_EQ(velmor::ProxySettings::load(proxyFile).password, "pxpass");
  // Stored by the daemon, for this profile.
  EXPECT_NE(daemonTrace().find("AccountSettingChange saved: the proxy setting of account "), std::string::npos)
      << daemonTrace();
  EXPECT_NE(daemonTrace().find("for profile " + profile_->name()), std::string::npos)
      << daemonTrace();
}

// The daemon cannot store the bandwidth setting (a folder stands where its file's lock goes): the person who
// moved the slider is told so beside the tray icon with the daemon's reason, in one message however many
// moves were refused, the preferences window stays free and the slider goes back to the stored limit.
TEST_F(MonitorPreferencesEndToEnd, ASettingTheDaemonCouldNotStoreIsToldOnceAndItsSliderShowsWhatIsStored) {
  testsupport::Tray tray(*display_);
  ASSERT_TRUE(tray.started());
  ASSERT_NE(start(), 0);
  testsupport::RunningMonitor monitor(*display_, *profile_, dir_.file("monitor-bundle"));
  ASSERT_TRUE(monitor.started());
  const std::string accepted = "from uid " + std::to_string(profile_->uid());
  ASSERT_TRUE(waitUntil([&] { return daemonTrace().find(accepted) != std::string::npos; }, 60s)) << daemonTrace();
  std::filesystem::create_directories(dir_.file("var/lib/velmor/DaemonPreferences.plist.lock"));
  std::vector<unsigned long> windows;
  ASSERT_TRUE(waitUntil([&] { return !(windows = display_->findWindowsByName("^Preferences$")).empty(); }, 60s))
      << monitor.errors() << TempDir::read(monitorTrace_);
  const std::string window = std::to_string(windows.front());
  display_->xdotool({"windowactivate", "--sync", window});
  std::this_thread::sleep_for(1s);
  const std::vector<unsigned long> before = display_->findWindowsByClass("VelmorMonitor");

  // The Network tab's bandwidth slider, as in the test above.
  display_->xdotool({"mousemove", "--window", window, "40", "50", "click", "1"});
  std::this_thread::sleep_for(500ms);
  key({"End", "Tab", "Tab", "Home"});
  ASSERT_EQ(display_->xdotool({"key", "--repeat", "10", "--delay", "20", "Right"}), 0);

  const std::string told =
      "Told the person: Your change to the settings was not saved. The backup service could not save the setting.";
  EXPECT_TRUE(waitUntil([&] { return TempDir::read(monitorTrace_).find(told) != std::string::npos; }, 30s))
      << daemonTrace() << TempDir::read(monitorTrace_) << monitor.errors();
  std::vector<unsigned long> panels;
  EXPECT_TRUE(waitUntil(
      [&] {
        panels.clear();
        for (unsigned long shown : display_->findWindowsByClass("VelmorMonitor"))
          if (std::find(before.begin(), before.end(), shown) == before.end()) panels.push_back(shown);
        return !panels.empty();
      },
      30s))
      << TempDir::read(monitorTrace_);
  std::string error;
  EXPECT_FALSE(display_->screenshot("monitor-setting-not-stored", 0, error, "monitor").empty()) << error;
  EXPECT_EQ(panels.size(), 1u);

  // The refused slider shows the stored limit again (full speed, as nothing was stored): once the daemon
  // can store, one step down from there is what it keeps, not one step down from the refused position.
  std::filesystem::remove_all(dir_.file("var/lib/velmor/DaemonPreferences.plist.lock"));
  display_->xdotool({"windowactivate", "--sync", window});
  std::this_thread::sleep_for(500ms);
  key({"Left"});
  const std::string daemonPreferences = dir_.file("var/lib/velmor/DaemonPreferences.plist");
  EXPECT_FALSE(monitor.ended()) << monitor.errors();
  ASSERT_TRUE(waitUntil([&] { return entryNumber(daemonPreferences, "BandwidthThrottleKey").has_value(); }, 30s))
      << daemonTrace() << TempDir::read(monitorTrace_);
  EXPECT_EQ(entryNumber(daemonPreferences, "BandwidthThrottleKey"), 99);
}

TEST_F(MonitorPreferencesEndToEnd, TheErrorReportFormPostsOneReportWithoutTheAccountsSecrets) {
  using testsupport::HttpsStandIn;
  HttpsStandIn service;
  service.script("/ridodura/jsp/getRemoteIP.jsp", {HttpsStandIn::Reply(200, R"({"remoteIp":"203.0.113.9"})")});
  service.script("/cgi-bin/Notify_unicode", {HttpsStandIn::Reply(200, "ok")});
  writeRootFile("etc/velmor/settings.plist",
                platform::PlistDict{{"ServiceHosts", "127.0.0.1"},
                                    {"PinnedRootCertificate", HttpsStandIn::certificates().caCertificateDerBase64}});
  ASSERT_NO_FATAL_FAILURE(setMonitorResource({{"SupportReportHost", "127.0.0.1:" + std::to_string(service.port())},
                                              {"SupportReportEmail", "support@velmor.example"}}));
  // The account's password in the profile's keychain, and in the monitor's trace, as a careless line would
  // leave it.
  const std::string secret = "planted-Secret-42";
  ASSERT_FALSE(velmor::LoginSecrets().store(profile_->name(), "acct", "VelmorPassword", secret));
  {
    std::ofstream trace(monitorTrace_, std::ios::app);
    trace << "signed in with " << secret << " at https://127.0.0.1/a?token=planted-token\n";
  }
  // The monitor opens the form at its start, as when the application asks for it.
  ownedFile(".config/velmor/MonitorCommand.txt", "sendErrorReport");

  testsupport::Tray tray(*display_);
  ASSERT_TRUE(tray.started());
  ASSERT_NE(start(), 0);
  testsupport::RunningMonitor monitor(*display_, *profile_, dir_.file("monitor-bundle"));
  ASSERT_TRUE(monitor.started());
  std::vector<unsigned long> windows;
  ASSERT_TRUE(waitUntil([&] { return !(windows = display_->findWindowsByName("^Send Error Report$")).empty(); }, 60s))
      << monitor.errors() << TempDir::read(monitorTrace_);
  const std::string window = std::to_string(windows.front());
  std::this_thread::sleep_for(1s);
  display_->xdotool({"windowfocus", window});
  std::this_thread::sleep_for(500ms);
  // The address has the focus; four fields on, the message; two buttons on, Send.
  type("ann@example.com");
  key({"Tab", "Tab", "Tab", "Tab"});
  type("Backups stop at night.");
  std::string error;
  EXPECT_FALSE(display_->screenshot("monitor-error-report-form", windows.front(), error, "monitor").empty()) << error;
  key({"Tab", "Tab", "space"});

  ASSERT_TRUE(waitUntil([&] { return service.requestCount("/cgi-bin/Notify_unicode") == 1; }, 60s))
      << monitor.errors() << TempDir::read(monitorTrace_);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(display_->screenshot("monitor-error-report-sent", 0, error, "monitor").empty()) << error;
  std::string body;
  for (const auto& request : service.requests())
    if (request.path == "/cgi-bin/Notify_unicode") body = request.body;
  EXPECT_EQ(body.rfind("EMAIL=support%40velmor.example&SUBJECT=", 0), 0u) << body.substr(0, 200);
  EXPECT_NE(body.find("Backups%20stop%20at%20night."), std::string::npos);
  EXPECT_NE(body.find("Gateway%20IP%3A%20203.0.113.9"), std::string::npos);
  EXPECT_NE(body.find("user_email=ann%40example.com"), std::string::npos);
  // The trace's line is there, its secret and its address's query masked.
  EXPECT_NE(body.find("signed%20in%20with%20********"), std::string::npos) << body.substr(std::min(body.find("signed"), body.size()), 200);
  EXPECT_EQ(body.find("planted"), std::string::npos);
  EXPECT_EQ(service.requestCount("/cgi-bin/Notify_unicode"), 1);
}

// The battery stop the daemon stored for the account (its entry of the machine's battery file) is what the
// General tab shows when the battery fields are filled: one click on the box then switches it off.
TEST_F(MonitorPreferencesEndToEnd, TheGeneralTabsBatteryBoxShowsTheStopTheDaemonStoredForTheAccount) {
  testsupport::SharedSessionBus bus;
  const std::string address = bus.start(dir_);
  ASSERT_FALSE(address.empty()) << "the shared session bus did not start";
  testsupport::Tray tray(*display_);
  ASSERT_TRUE(tray.started());
  ASSERT_NE(start(), 0);
  const std::string batteryFile = dir_.file("var/lib/velmor/BatteryStatus.plist");
  writeRootFile("var/lib/velmor/BatteryStatus.plist",
                platform::PlistDict{{"acct", platform::PlistDict{{"batteryButtonStatus", 1},
                                                                 {"batteryStepper", 1},
                                                                 {"batteryPercent", 30}}}});
  testsupport::RunningMonitor monitor(*display_, *profile_, dir_.file("monitor-bundle"), {{"DBUS_SESSION_BUS_ADDRESS", address}});
  ASSERT_TRUE(monitor.started());
  const unsigned long window = registeredPreferencesWindow(monitor);
  ASSERT_NE(window, 0u);
  // The fields are filled on the battery notice (and when the window opens on a computer with a battery).
  platform::DistributedNotificationCenter poster(platform::DistributedNotificationCenter::Bus::session, address);
  ASSERT_TRUE(poster.post("com.velmor.refreshBatteryStatus"));
  std::this_thread::sleep_for(1500ms);
  click(window, 40, 46);
  click(window, 185, 157);
  std::string error;
  EXPECT_FALSE(display_->screenshot("monitor-prefs-battery-stored", window, error, "monitor").empty()) << error;
  EXPECT_TRUE(waitUntil([&] { return entryNumber(batteryFile, "batteryButtonStatus") == 0; }, 20s))
      << TempDir::read(batteryFile) << daemonTrace();
  // Once stored, the same stop is in the account's settings, where the daemon's schedule watcher reads it.
  const std::string settings = home(".config/velmor/Velmor.plist");
  EXPECT_TRUE(waitUntil([&] { return entryNumber(settings, "batteryButtonStatus") == 0; }, 20s))
      << TempDir::read(settings) << TempDir::read(monitorTrace_);
  EXPECT_FALSE(monitor.ended()) << monitor.errors();
}

TEST_F(MonitorPreferencesEndToEnd, OneControlOfEachOtherTabReachesTheAccountsSettingsEntry) {
  testsupport::Tray tray(*display_);
  ASSERT_TRUE(tray.started());
  ASSERT_NE(start(), 0);
  testsupport::RunningMonitor monitor(*display_, *profile_, dir_.file("monitor-bundle"));
  ASSERT_TRUE(monitor.started());
  const unsigned long window = registeredPreferencesWindow(monitor);
  ASSERT_NE(window, 0u);
  const std::string settings = home(".config/velmor/Velmor.plist");
  std::string error;
  const struct {
    const char* tab;
    int row;
    int x, y;
    const char* key;
    std::int64_t value;
  } steps[] = {
      // The General tab of an account of the older kind: no continuous protection.
      {"general", 46, 173, 329, "MonochromeMenuIcon", 1},
      {"general", 46, 185, 157, "batteryButtonStatus", 1},
      {"exclude", 60, 173, 549, "enableExcludeHiddenFilesKey", 0},
      {"advanced", 74, 173, 302, "AutomaticSync", 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tab);
    click(window, 40, step.row);
    click(window, step.x, step.y);
    EXPECT_FALSE(display_->screenshot(std::string("monitor-prefs-e2e-") + step.tab, window, error, "monitor").empty())
        << error;
    EXPECT_TRUE(waitUntil([&] { return entryNumber(settings, step.key) == step.value; }, 20s)) << TempDir::read(settings);
  }
  // The battery stop's entry of the machine's battery file is stored by the daemon, as root's.
  const std::string batteryFile = dir_.file("var/lib/velmor/BatteryStatus.plist");
  EXPECT_TRUE(waitUntil([&] { return entryNumber(batteryFile, "batteryButtonStatus") == 1; }, 20s))
      << TempDir::read(batteryFile) << daemonTrace();
  struct stat written {};
  ASSERT_EQ(::stat(batteryFile.c_str(), &written), 0);
  EXPECT_EQ(written.st_uid, 0u);
  EXPECT_FALSE(monitor.ended()) << monitor.errors();
}

}  // namespace
