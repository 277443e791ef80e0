/*
 * Tests a GeneralViewController with a hand-moved clock, a queue of posted functions, in-memory
 * defaults and four property lists in a temporary directory. A test fills the view or a file,
 * calls the tab, then looks at the view, the messages sent to the daemon and the files. Continuous
 * protection and the battery cut-off are only requested from the daemon, so their files must stay
 * as they were, while the plain switches are written directly to the defaults and the account's
 * entry. Delayed work needs two steps: advance the clock, then run the queue.
 */
#include <gtest/gtest.h>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/SettingsFiles.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/monitor/prefs/RecordingTabs.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::SettingsFiles;
using velmor::monitor::DefaultsAccess;
using velmor::monitor::GeneralView;
using velmor::monitor::GeneralViewController;

struct GeneralRig {
  testsupport::TempDir dir;
  testsupport::RecordingTabHost host;
  testsupport::RecordingGeneralView view;
  testsupport::MemoryDefaults defaults;
  // Shared with the tab, so time moves for it only when a test advances this clock.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<std::function<void()>> posted;
  std::unique_ptr<GeneralViewController> tab;

  GeneralRig() {
    GeneralViewController::Options options;
    // The files are given by position; swapping two would make the tab read one kind of settings
    // as another.
    options.files = {dir.file("CDP.plist"), dir.file("Velmor.plist"), dir.file("MultiplePCState.plist"),
                     dir.file("BatteryStatus.plist")};
    options.computerName = "John's MacBook Pro (3)";
    options.clock = clock;
    // Queues the function instead of running it, so a test decides when posted work happens.
    options.post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
    tab = std::make_unique<GeneralViewController>(std::move(options), DefaultsAccess::of(defaults), host, view);
  }
  // A missing or unreadable file reads as an empty dictionary.
  platform::PlistDict cdp() const { return platform::PropertyList::readDictionary(dir.file("CDP.plist")).value_or(platform::PlistDict{}); }
  void write(const std::string& name, const platform::PlistDict& d) {
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file(name), platform::PlistValue(d)));
  }
  void runPosted() {
    // The queue is moved out before it runs, so a function that posts another adds to the emptied
    // member and not to the vector being looped over. The new one waits for the next call. The
    // clear is needed because a moved-from vector has no promised content.
    auto pending = std::move(posted);
    posted.clear();
    for (auto& f : pending) f();
  }
};

TEST(GeneralTabTest, ContinuousProtectionShowsOnlyTheAccountsOwnFileAndKeepsTheFrequency) {
  {
    GeneralRig rig;
    // The file says enabled, but for another user name, so the box stays off for ann and the
    // frequency choice is disabled.
    rig.write("CDP.plist", {{"Enabled", "1"}, {"Frequency", "30"}, {"Username", "other@example.com"}});
    rig.tab->loadPrefrences();
    EXPECT_FALSE(rig.view.cdp);
    EXPECT_FALSE(rig.view.frequencyEnabled);
  }
  GeneralRig rig;
  rig.write("CDP.plist", {{"Enabled", "1"}, {"Frequency", "30"}, {"Username", "ann@example.com"}, {"Kept", "x"}});
  rig.tab->loadPrefrences();
  EXPECT_TRUE(rig.view.cdp);
  // The stored text "30" selects the thirty-minute item.
  EXPECT_EQ(rig.view.frequencyItem, GeneralView::thirtyMinutes);
  // The load's save changed nothing, so the daemon is not told.
  EXPECT_TRUE(rig.host.sent.empty());
  // Off, then on again with Real time: each change asks the daemon, which alone writes the file.
  const std::string stored = testsupport::TempDir::read(rig.dir.file("CDP.plist"));
  const auto changeAt = [&rig](std::size_t index) {
    std::string why;
    const auto change = velmor::AccountSettingChange::fromData(rig.host.sent.at(index)["data"], why);
    // A fatal assertion cannot be used in a lambda that returns a value. A message that does not
    // parse is recorded as a failure and yields an empty dictionary, which then fails the caller's
    // comparison too.
    EXPECT_TRUE(change) << why;
    if (!change) return platform::PlistDict{};
    EXPECT_EQ(rig.host.sent[index]["type"], velmor::AccountSettingChange::kType);
    EXPECT_EQ(change->setting, velmor::AccountSettingChange::Setting::continuousProtection);
    EXPECT_EQ(change->profileName, "ann");
    EXPECT_EQ(change->userName, "ann@example.com");
    return change->values;
  };
  rig.view.cdp = false;
  rig.tab->cdpCheckboxSelected();
  ASSERT_EQ(rig.host.sent.size(), 1u);
  // Switching off sends "Enabled" alone, so the request carries no frequency that could replace
  // the stored 30.
  EXPECT_EQ(changeAt(0), (platform::PlistDict{{"Enabled", "0"}}));
  rig.view.cdp = true;
  rig.view.frequencyItem = GeneralView::realTime;
  rig.tab->cdpCheckboxSelected();
  ASSERT_EQ(rig.host.sent.size(), 2u);
  // Switching on sends both keys, with Real time as "1". The values are strings here, while the
  // battery change sends integers.
  EXPECT_EQ(changeAt(1), (platform::PlistDict{{"Enabled", "1"}, {"Frequency", "1"}}));
  EXPECT_EQ(testsupport::TempDir::read(rig.dir.file("CDP.plist")), stored);
}

TEST(GeneralTabTest, AReadOnlyPlanRefusesContinuousProtection) {
  GeneralRig rig;
  rig.host.plan = "Unlimited";
  rig.host.access = "ReadOnly";
  rig.view.cdp = true;
  rig.tab->cdpCheckboxSelected();
  // The tab takes back the tick the user just made and shows one alert, so the view does not claim
  // a protection that was refused.
  EXPECT_FALSE(rig.view.cdp);
  ASSERT_EQ(rig.host.alerts.size(), 1u);
  EXPECT_FALSE(SettingsFiles::exists(rig.dir.file("CDP.plist")));
}

TEST(GeneralTabTest, TheFolderNameIsCleanedAndRefilledButNeverStored) {
  // Apostrophes, spaces and the bracketed number go: "Office Mac (2)" becomes "OfficeMac", and
  // "(2)" alone leaves nothing. Typing may leave the field empty; only a save or load fills it
  // again.
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {{"John's MacBook Pro (3)", "JohnsMacBookPro"}, {"Office Mac (2)", "OfficeMac"}, {"(2)", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    GeneralRig rig;
    rig.view.folder = c.typed;
    rig.tab->folderNameTyped();
    EXPECT_EQ(rig.view.folder, c.shown);
  }
  GeneralRig rig;
  // With the field empty, saving falls back to the computer name "John's MacBook Pro (3)", cleaned
  // by the same rule as typed text.
  rig.view.folder = "";
  rig.tab->savePreferences();
  EXPECT_EQ(rig.view.folder, "JohnsMacBookPro");
  // A stored name of the multiple-computer file wins at a load.
  rig.write("MultiplePCState.plist",
            {{"ann@example.com", platform::PlistDict{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "Den"}}}});
  rig.tab->loadPrefrences();
  EXPECT_EQ(rig.view.folder, "Den");
  // The name must not leak into the account's settings entry, even after a load that showed it.
  EXPECT_EQ(SettingsFiles::readEntry(rig.dir.file("Velmor.plist"), "ann@example.com").count("MultipleMacFolderName"), 0u);
}

TEST(GeneralTabTest, TheSwitchesGoToTheDefaultsAndTheAccountsEntryWithTheirDefaults) {
  GeneralRig rig;
  // A stored zero is not taken as a number of days: it reads as 2, and the load writes that 2 to
  // the entry. The wake and update switches have no stored value here and come up on.
  rig.defaults.values["BackupFailTextFieldValue"] = platform::PlistValue(std::int64_t{0});
  ASSERT_TRUE(platform::PropertyList::writeFile(
      rig.dir.file("Velmor.plist"),
      platform::PlistValue(platform::PlistDict{{"ann@example.com", platform::PlistDict{{"Default Exclusion", platform::PlistDict{}}}}})));
  rig.tab->loadPrefrences();
  EXPECT_EQ(rig.view.formValue.failDays, 2);
  EXPECT_TRUE(rig.view.formValue.wakeFromSleep);
  EXPECT_TRUE(rig.view.formValue.autoUpdate);
  const auto entry = SettingsFiles::readEntry(rig.dir.file("Velmor.plist"), "ann@example.com");
  EXPECT_EQ(entry.at("BackupFailTextFieldValue").intValue(), 2);
  EXPECT_EQ(entry.at("AutoUpdate").intValue(), 1);
  EXPECT_TRUE(entry.at("SleepWakeupModeKey").boolValue(false));
  // The application's keys of the entry stay.
  EXPECT_TRUE(entry.count("Default Exclusion"));
  // The tab reads the switch from the view, so the form is set before the call. One call then
  // updates the defaults, the entry and the host's icon.
  rig.view.formValue.monochromeIcon = true;
  rig.tab->setMonochromeMenuIcon();
  EXPECT_EQ(rig.defaults.values.at("MonochromeMenuIcon").intValue(), 1);
  EXPECT_EQ(SettingsFiles::readEntry(rig.dir.file("Velmor.plist"), "ann@example.com").at("MonochromeMenuIcon").intValue(), 1);
  EXPECT_EQ(rig.host.iconUpdates, 1);
}

TEST(GeneralTabTest, TheUpdateCheckRunsOnce120SecondsAfterTickingAutomaticUpdate) {
  GeneralRig rig;
  rig.view.formValue.autoUpdate = true;
  rig.tab->enableSoftwareUpdate();
  EXPECT_TRUE(rig.tab->shouldCallVersionCheck());
  rig.clock->advance(std::chrono::seconds(119));
  // At 119 seconds the queue may run but the check may not. One more second reaches 120, and it
  // runs.
  rig.runPosted();
  EXPECT_EQ(rig.host.updateChecks, 0);
  rig.clock->advance(std::chrono::seconds(1));
  rig.runPosted();
  EXPECT_EQ(rig.host.updateChecks, 1);
  // Long after the due time the count is still 1: a tick leads to one check, not a repeating one.
  rig.clock->advance(std::chrono::seconds(600));
  rig.runPosted();
  EXPECT_EQ(rig.host.updateChecks, 1);
  // Unticked before its time: no check.
  rig.tab->enableSoftwareUpdate();
  // The tick is taken back within the 120 seconds. The clock then passes that time by 80 seconds,
  // and the count stays at 1.
  rig.view.formValue.autoUpdate = false;
  rig.tab->enableSoftwareUpdate();
  rig.clock->advance(std::chrono::seconds(200));
  rig.runPosted();
  EXPECT_EQ(rig.host.updateChecks, 1);
}

TEST(GeneralTabTest, TheBatteryCutOffGoesToTheDaemonAndOnceStoredToTheAccountsSettings) {
  GeneralRig rig;
  // Another account's entry is there from the start, so a lookup that ignored the account would
  // find 50 percent.
  rig.write("BatteryStatus.plist", {{"other@example.com", platform::PlistDict{{"batteryPercent", 50}}}});
  rig.view.batteryOn = true;
  rig.view.percent = 30;
  // True is returned although the file holds nothing for ann yet, so the result must not be read
  // as "stored".
  ASSERT_TRUE(rig.tab->saveBatteryStatusDetails());
  // The machine's battery file is root's: the daemon stores the account's entry of it, the monitor leaves it.
  ASSERT_EQ(rig.host.sent.size(), 1u);
  std::string why;
  const auto change = velmor::AccountSettingChange::fromData(rig.host.sent[0]["data"], why);
  ASSERT_TRUE(change) << why;
  EXPECT_EQ(change->setting, velmor::AccountSettingChange::Setting::battery);
  EXPECT_EQ(change->userName, "ann@example.com");
  EXPECT_EQ(change->values, (platform::PlistDict{{"batteryButtonStatus", platform::PlistValue(std::int64_t{1})},
                                                 {"batteryStepper", platform::PlistValue(std::int64_t{1})},
                                                 {"batteryPercent", platform::PlistValue(std::int64_t{30})}}));
  // The tip already shows 30 percent while the file has no entry for ann: the view runs ahead of
  // the daemon here.
  EXPECT_FALSE(SettingsFiles::readEntry(rig.dir.file("BatteryStatus.plist"), "ann@example.com").count("batteryPercent"));
  EXPECT_EQ(rig.view.batteryTip, "The scheduled backup will automatically stop when battery is 30 percent");
  // The daemon's schedule watcher reads the cut-off from the account settings entry: it gets the stop only
  // once the daemon stored it, so a refused one never stops a backup.
  EXPECT_FALSE(SettingsFiles::readEntry(rig.dir.file("Velmor.plist"), "ann@example.com").count("batteryPercent"));
  EXPECT_FALSE(rig.tab->batteryStored()) << "nothing stored for the account yet";
  // Plays the daemon's part. The helper replaces the whole file, so the other account's entry is
  // written again beside ann's.
  rig.write("BatteryStatus.plist",
            {{"other@example.com", platform::PlistDict{{"batteryPercent", 50}}},
             {"ann@example.com", platform::PlistDict{{"batteryButtonStatus", 1}, {"batteryStepper", 1}, {"batteryPercent", 30}}}});
  // Now that the entry exists, this call copies the cut-off into the account's settings. It
  // returned false just before, when there was nothing to copy.
  ASSERT_TRUE(rig.tab->batteryStored());
  const auto settings = SettingsFiles::readEntry(rig.dir.file("Velmor.plist"), "ann@example.com");
  EXPECT_EQ(settings.at("batteryPercent").intValue(), 30);
  EXPECT_EQ(settings.at("batteryButtonStatus").intValue(), 1);
  EXPECT_FALSE(settings.count("batteryStepper")) << "the watcher's two keys only";
}

}  // namespace
