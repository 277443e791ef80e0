// The session's events: this login active again pings the daemon and records the console user; a
// preference reload walks the screens with the web console's values merged before the settings load.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/shell/MountedVolumeSets.h"
#include "app/shell/SessionEvents.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingScreens.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

// Drives SessionEvents through recording hooks and a manual clock, and MountedVolumeSets through
// plists in a temporary folder. The settings screen and the merge hook write to one shared log, so
// the order between a screen call and a hook call can be compared directly. The monitor test moves
// time by hand and then lets Qt's event loop run, because a delayed continuation arrives through
// that loop and not inside the clock's advance.
class RecordingPreferenceScreens {
 public:
  struct Settings : velmor::app::SettingsViewController {
    explicit Settings(testsupport::CallLog& log) : log(log) {}
    void resetUI() override { log.push_back("settings.resetUI"); }
    void loadPrefrences(bool) override { log.push_back("settings.loadPrefrences"); }
    void saveSettings(bool) override { log.push_back("settings.saveSettings"); }
    // Owned by the test, which has to keep it alive longer than this screen.
    testsupport::CallLog& log;
  };
};

TEST(SessionEvents, AnActiveLoginPingsAndAReloadMergesBeforeTheSettingsLoad) {
  testsupport::CallLog log;
  velmor::app::VDMainControllerState state;
  // Differs from the console user "bob" on purpose: the ping has to carry "ann" from the state,
  // while "bob" has to end up in profileNameBeforeLockingScreen. With equal names a mix-up would
  // pass.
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
  // The whole log is compared, so an additional call fails as well as a wrong order. The save
  // comes last and therefore follows both the merge and the load.
  EXPECT_EQ(log, (testsupport::CallLog{"settings.resetUI", "merge", "settings.loadPrefrences",
                                       "settings.saveSettings"}));
}

// The monitor is started only when it does not run; a start by name (its program could not be opened)
// gives it three seconds before the caller goes on, on a timer, not by sleeping.
TEST(SessionEvents, TheMonitorStartWaitsThreeSecondsOnlyAfterAStartByName) {
  // The started list holds the attempts in order: "by name" may appear only after "open" has
  // returned false, and a running monitor leaves the list empty.
  struct Case {
    const char* name;
    bool runs;
    bool opens;
    std::vector<std::string> started;
    bool goesOnAtOnce;
  };
  const std::vector<Case> cases = {
      {"already running", true, true, {}, true},
      {"opened", false, true, {"open"}, true},
      {"by name", false, false, {"open", "by name"}, false},
  };
  velmor::QtMainQueueBinding binding;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmor::app::VDMainControllerState state;
    velmor::app::AccountRecord account;
    std::vector<std::string> started;
    velmor::app::SessionEvents::Hooks hooks;
    hooks.monitorRuns = [&] { return c.runs; };
    hooks.openMonitor = [&] {
      started.push_back("open");
      return c.opens;
    };
    hooks.startMonitorByName = [&] {
      started.push_back("by name");
      return true;
    };
    // A new clock for each case, so that time advanced in one does not count in the next.
    auto clock = std::make_shared<platform::ManualClock>();
    velmor::app::SessionEvents events(state, account, {}, hooks, clock);
    int wentOn = 0;
    events.launchMonitor([&] { ++wentOn; });
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(wentOn, c.goesOnAtOnce ? 1 : 0);
    // 2900 ms is just short of the three seconds: the start by name must still be waiting, and the
    // other cases must not go on a second time.
    clock->advance(std::chrono::milliseconds(2900));
    QCoreApplication::processEvents();
    EXPECT_EQ(wentOn, c.goesOnAtOnce ? 1 : 0);
    // Brings the total to exactly 3000 ms, when the wait is over.
    clock->advance(std::chrono::milliseconds(100));
    // The continuation may need several passes of the event loop, so up to 20 are made, each
    // processing for at most 10 ms, and the loop ends as soon as it has run.
    for (int i = 0; i < 20 && wentOn == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(wentOn, 1);
  }
}

// A mounted volume raises the size flag of each set that has an entry on it, by whole path components.
TEST(MountedVolumeSets, AVolumeHoldingEntriesOfBothSetsRaisesBothFlags) {
  testsupport::TempDir dir;
  using platform::PlistArray;
  using platform::PlistValue;
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("online.plist"),
      PlistValue(PlistArray{PlistValue("/home/ann/Doc"), PlistValue("/media/USB/Photos")})));
  // "/media/USB2/Music" begins with the text "/media/USB", so a plain prefix comparison would
  // wrongly count it.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("local.plist"),
                                                PlistValue(PlistArray{PlistValue("/media/USB2/Music")})));
  const velmor::app::MountedVolumeSets::Files files{dir.file("online.plist"), dir.file("local.plist"),
                                                    dir.file("onlineFlag"), dir.file("localFlag")};
  std::vector<std::string> traces;
  auto trace = [&](const std::string& line) { traces.push_back(line); };

  auto found = velmor::app::MountedVolumeSets::CheckForBackupSetInVolume("/media/USB", files,
                                                                         "ann@example.com", trace);
  EXPECT_TRUE(found.online);
  EXPECT_FALSE(found.local) << "/media/USB2 is another volume";
  // The flag file holds the account name as its content. A set without an entry on the volume gets
  // no flag file at all.
  EXPECT_EQ(testsupport::TempDir::read(dir.file("onlineFlag")), "ann@example.com");
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("localFlag")));
  // One line for the one matching path; "/home/ann/Doc" lies elsewhere and leaves no trace.
  EXPECT_EQ(traces,
            (std::vector<std::string>{
                "Volume mounted = /media/USB Path (part of online Backup set) =/media/USB/Photos\n"}));

  // An entry that is the mount point itself counts too, not only paths below it.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("local.plist"),
                                                PlistValue(PlistArray{PlistValue("/media/USB")})));
  found = velmor::app::MountedVolumeSets::CheckForBackupSetInVolume("/media/USB", files, "ann@example.com",
                                                                    trace);
  EXPECT_TRUE(found.online && found.local);
  EXPECT_EQ(testsupport::TempDir::read(dir.file("localFlag")), "ann@example.com");
}

}  // namespace
