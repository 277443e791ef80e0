/*
 * Checks that signing in, signing out, reloading and opening the preferences become the right
 * window calls in the right order. Signing in also fills the process-wide User record from the
 * details dictionary and the keychain, so the tests look at that record beside the recorded calls.
 * The record outlives a Fixture, and a test that relies on a value in it has to put it there
 * first.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/User.h"
#include "monitor/shell/PreferencesSwitch.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::monitor::MonitorPreferences;
using velmor::monitor::PreferencesSwitch;

// Records what the switch asks of the window, in order.
class RecordingPreferences : public MonitorPreferences {
 public:
  std::vector<std::string> calls;
  void selectTab(int row) override { calls.push_back("tab " + std::to_string(row)); }
  void setTabListEnabled(bool on) override { calls.push_back(on ? "list on" : "list off"); }
  void setAccountTabsEnabled(bool on) override { calls.push_back(on ? "tabs on" : "tabs off"); }
  void setUpgradeButton(bool shown, bool enabled, const std::string& tip) override {
    calls.push_back(std::string("upgrade ") + (shown ? "shown" : "hidden") + (enabled ? " enabled" : " disabled") +
                    (tip.empty() ? "" : " '" + tip + "'"));
  }
  void showUserName(const std::string& name) override { calls.push_back("name '" + name + "'"); }
  void loadPreferences() override { calls.push_back("load"); }
  void refreshGeneralView() override { calls.push_back("refresh"); }
  void showPreferenceWindow() override { calls.push_back("preference window"); }
  void showNetworkSettingsWindow() override { calls.push_back("network window"); }
};

// Building the std::string first keeps the value a string, since a bare const char* converts to
// bool more readily than to std::string.
platform::PlistValue text(const char* value) { return platform::PlistValue(std::string(value)); }

// The keychain writes for a user that exists: the one running the test.
std::string ownName() { return ::getpwuid(::geteuid())->pw_name; }

// The members depend on the ones above them: the keychain reads home, and the switch holds the
// window and the keychain. The keychain's callable captures this, so a Fixture has to stay where
// it was built.
struct Fixture {
  testsupport::TempDir home;
  std::shared_ptr<const platform::Keychain> keychain = std::make_shared<platform::Keychain>(
      [this](std::string_view) { return std::optional<std::string>(home.path()); });
  RecordingPreferences window;
  PreferencesSwitch preferences{window, {ownName(), [](const std::string& name) { return name == "zts@example.com"; },
                                         keychain, [] { return std::string("--port=8443"); }}};
};

TEST(PreferencesSwitchTest, SigningInEnablesTheAccountsTabsAndFillsTheSharedRecordFromTheKeychain) {
  Fixture f;
  const velmor::LoginSecrets secrets(f.keychain);
  // A result that converts to false means the item was stored.
  ASSERT_FALSE(secrets.store(ownName(), "zts@example.com", "Password", "clear password"));
  ASSERT_FALSE(secrets.store(ownName(), "zts@example.com", "EPassword", "encoded password"));
  const platform::PlistDict details{{"VelmorUsername", text("zts@example.com")},
                                    {"serverName", text("storage.example.com")},
                                    {"AccountPlanType", text("Personal")}};
  // The last argument is the upgrade offer: true adds the tooltip to the button.
  f.preferences.enablePreferences(details, true, true);
  // The user name is shown twice, before and after the list comes on. The comparison is exact, so
  // a lost or moved call fails here.
  EXPECT_EQ(f.window.calls, (std::vector<std::string>{"tab 0", "upgrade shown enabled 'Upgrade to a higher storage plan'",
                                                      "tabs on", "load", "name 'zts@example.com'", "list on",
                                                      "name 'zts@example.com'", "refresh"}));
  velmor::User& user = velmor::User::sharedUser();
  EXPECT_EQ(user.userName(), "zts@example.com");
  EXPECT_EQ(user.password(), "clear password");
  EXPECT_EQ(user.encodedPwd(), "encoded password");
  // No such item was stored, and a missing item reads as empty text instead of failing the
  // sign-in.
  EXPECT_EQ(user.privateKey(), "");
  EXPECT_EQ(user.port(), "--port=8443");
  EXPECT_EQ(user.zTSServerIP(), "storage.example.com");
  // Without an encoded key the record carries the placeholder the storage utility expects.
  EXPECT_EQ(user.encodedPrivKey(), "pvtKey");
  EXPECT_TRUE(user.isZTSUser());
  EXPECT_EQ(user.mAccountPlanType(), "Personal");

  // Another account, with an encoded key and no offer: the button shows without the offer's tooltip.
  ASSERT_FALSE(secrets.store(ownName(), "rsync@example.com", "encpvtkey", "encoded key"));
  f.window.calls.clear();
  f.preferences.enablePreferences({{"VelmorUsername", text("rsync@example.com")}}, true, false);
  EXPECT_EQ(f.window.calls.at(1), "upgrade shown enabled");
  EXPECT_EQ(user.encodedPrivKey(), "encoded key");
  // This account has no stored password, so the one of the account before must not linger in the
  // shared record.
  EXPECT_EQ(user.password(), "");
  EXPECT_FALSE(user.isZTSUser());
}

TEST(PreferencesSwitchTest, SigningOutLeavesOnlyTheNetworkTabAndAReloadWithoutDetailsKeepsTheRecord) {
  Fixture f;
  f.preferences.disablePreferences();
  EXPECT_EQ(f.window.calls,
            (std::vector<std::string>{"tabs off", "tab 3", "list off", "upgrade hidden disabled", "name ''"}));
  // The name is a mark: a reload that wrote to the record would replace it.
  velmor::User::sharedUser().setUserName("kept@example.com");
  f.window.calls.clear();
  f.preferences.reloadPreferences(std::nullopt);
  EXPECT_EQ(f.window.calls, (std::vector<std::string>{"load"}));
  EXPECT_EQ(velmor::User::sharedUser().userName(), "kept@example.com");
}

TEST(PreferencesSwitchTest, OpeningPreferencesShowsTheWindowTheObjectNames) {
  struct Case {
    const char* object;
    bool powerSource;
    std::vector<std::string> calls;
  };
  // The battery step depends on the power source, while the "mpc" step runs in every case and
  // ahead of any window. An empty or unknown object leads to the network window.
  const Case cases[] = {
      {"ViewExclude", true, {"battery", "mpc", "tab 1", "preference window"}},
      {"sendErrorReport", false, {"mpc", "error report"}},
      {"", true, {"battery", "mpc", "network window"}},
      {"anything", false, {"mpc", "network window"}},
  };
  for (const Case& c : cases) {
    // A new fixture per case starts with an empty call list. The step lambdas hold f by reference
    // and are used up within the same round.
    Fixture f;
    PreferencesSwitch::OpenSteps steps;
    steps.hasPowerSource = c.powerSource;
    steps.refreshBattery = [&] { f.window.calls.push_back("battery"); };
    steps.checkToDisableMpc = [&] { f.window.calls.push_back("mpc"); };
    steps.showErrorReport = [&] { f.window.calls.push_back("error report"); };
    f.preferences.OpenPreferences(c.object, steps);
    EXPECT_EQ(f.window.calls, c.calls) << c.object;
  }
}

}  // namespace
