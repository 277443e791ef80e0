// The session's events: this login active again pings the daemon and records the console user; a
// preference reload walks the screens with the web console's values merged before the settings load.
#include <gtest/gtest.h>

#include "app/shell/SessionEvents.h"
#include "tests/support/RecordingScreens.h"

namespace {

using nlohmann::json;

class RecordingPreferenceScreens {
 public:
  struct Settings : velmor::app::SettingsViewController {
    explicit Settings(testsupport::CallLog& log) : log(log) {}
    void resetUI() override { log.push_back("settings.resetUI"); }
    void loadPrefrences(bool) override { log.push_back("settings.loadPrefrences"); }
    void saveSettings(bool) override { log.push_back("settings.saveSettings"); }
    testsupport::CallLog& log;
  };
};

TEST(SessionEvents, AnActiveLoginPingsAndAReloadMergesBeforeTheSettingsLoad) {
  testsupport::CallLog log;
  velmor::app::VDMainControllerState state;
  state.LoggedInprofileName = "ann";
  velmor::app::AccountRecord account;
  account.UserName = "ann@example.com";
  RecordingPreferenceScreens::Settings settings(log);
  velmor::app::AppScreens screens;
  screens.settings = &settings;
  std::vector<std::pair<json, int>> sent;
  velmor::app::SessionEvents::Hooks hooks;
  hooks.send = [&](const json& message, int tag) {
    sent.emplace_back(message, tag);
    return true;
  };
  hooks.consoleUser = [] { return std::string("bob"); };
  hooks.reloadRemoteDetailsClient = [&] { log.push_back("merge"); };
  velmor::app::SessionEvents events(state, account, screens, hooks,
                                    std::make_shared<platform::ManualClock>());

  events.profileSwitchHandle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, (json{{"type", "PingMessage"},
                                 {"data", {{"profileName", "ann"}, {"velmorUserName", "ann@example.com"}}}}));
  EXPECT_EQ(sent[0].second, velmor::app::SessionEvents::kPingTag);
  EXPECT_EQ(state.profileNameBeforeLockingScreen, "bob");

  events.reloadPreferences();
  EXPECT_EQ(log, (testsupport::CallLog{"settings.resetUI", "merge", "settings.loadPrefrences",
                                       "settings.saveSettings"}));
}

}  // namespace
