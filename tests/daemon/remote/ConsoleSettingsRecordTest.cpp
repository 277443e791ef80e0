#include <gtest/gtest.h>

#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleSettingsRecord.h"
#include "tests/daemon/remote/ConsoleStoreTestRig.h"

namespace velmor::daemon {
namespace settings_record_test {

using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;

std::map<std::string, std::string> byName(const ConsoleSettingsRecord::Attributes& attributes) {
  return {attributes.begin(), attributes.end()};
}

class ConsoleSettingsRecordTest : public ::testing::Test, public ConsoleStoreTestRig {
 protected:
  ConsoleSettingsRecord& record() { return store->settingsRecord(); }
  std::map<std::string, std::string> rendered() { return byName(record().render("p", "acct")); }
};

TEST_F(ConsoleSettingsRecordTest, EachAttributeRendersItsDefaultAndItsStoredValueAndAppliesInItsOwnForm) {
  enum class File { App, Daemon };
  struct Case {
    const char* attribute;
    File file;
    const char* key;
    const char* byDefault;
    PlistValue stored;
    const char* shown;
    const char* received;
    PlistValue applied;
  };
  const std::vector<Case> cases = {
      {"cmb_7dayalert", File::App, "BackupFailTextFieldValue", "", 7, "7", "9", 9},
      {"chk_7dayalert", File::App, "ScheduleBackupFailAlert", "0", true, "1", "1", true},
      {"chk_pwroff", File::App, "PowerAfterScheduledJob ", "0", true, "1", "0", false},
      {"chk_wake", File::App, "SleepWakeupModeKey", "0", false, "0", "1", true},
      {"chk_update", File::App, "AutoUpdate", "0", true, "1", "2", false},
      {"fail_val", File::App, "NotifyFaiulreValue", "5", 3, "3", "7x", 7},
      {"stop_schedule_backup", File::App, "batteryButtonStatus", "0", true, "1", "1", true},
      {"stop_schedule_backup_val", File::App, "batteryPercent", "20", 30, "30", "40", 40},
      {"notify_missing", File::App, "NotifySpecialFailureState", "1", false, "0", "0", false},
      {"missing_val", File::App, "NotifySpecialFailureValue", "5", 2, "2", "8", 8},
      {"chk_multiupld", File::App, "UploadMultipleFileChunksKey", "1", 0, "0", "4", 4},
      {"show_hidden", File::App, "ShowHiddenFilesKey ", "0", 1, "1", "1", 1},
      {"start_monitor", File::App, "launchOnStartup", "1", 0, "0", "0", 0},
      {"exclude_hidden", File::App, "enableExcludeHiddenFilesKey", "1", false, "0", "1", true},
      {"use_menuicons", File::App, "MonochromeMenuIcon", "0", 1, "1", "0", 0},
      {"chk_autopause", File::Daemon, "EnableBandwidthThrottleKey", "0", 5, "1", "0", "0"},
      {"slide_pcuse", File::Daemon, "BandwidthThrottleAutoPauseKey", "25", "40", "40", "50", "50"},
      {"slide_pcnotuse", File::Daemon, "BandwidthThrottleForIdleKey", "100", 70, "70", "60", "60"},
      {"slide_throttle", File::Daemon, "BandwidthThrottleKey", "100", "80", "80", "90", "90"},
  };
  const std::string daemonPath = state("DaemonPreferences.plist");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    writeAppEntry({});
    writePlist(daemonPath, PlistDict{});
    EXPECT_EQ(rendered()[c.attribute], c.byDefault);

    if (c.file == File::App) {
      writeAppEntry({{c.key, c.stored}});
    } else {
      writePlist(daemonPath, PlistDict{{c.key, c.stored}});
    }
    EXPECT_EQ(rendered()[c.attribute], c.shown);

    record().updateSettingsInClient("p", "acct", Json{{c.attribute, c.received}});
    if (c.file == File::App) {
      EXPECT_EQ(appEntry()[c.key], c.applied);
    } else {
      // Both places: the top level and the account's own dictionary.
      const auto preferences = readPlist(daemonPath);
      EXPECT_EQ(preferences.at(c.key), c.applied);
      EXPECT_EQ(*preferences.at("acct").find(c.key), c.applied);
    }
  }
}

TEST_F(ConsoleSettingsRecordTest,
       TheRecordHasTheConsolesAttributeOrderWithTheVerifySettingOnlyForOtherAccounts) {
  const std::vector<std::string> storageService = {"chk_cdp",
                                                   "cmb_cdp",
                                                   "cmb_7dayalert",
                                                   "chk_7dayalert",
                                                   "chk_pwroff",
                                                   "chk_wake",
                                                   "chk_asksave",
                                                   "chk_blockprf",
                                                   "lst_fullexclude",
                                                   "lst_partexclude",
                                                   "chk_update",
                                                   "chk_autopause",
                                                   "slide_pcuse",
                                                   "slide_pcnotuse",
                                                   "slide_throttle",
                                                   "txt_mpc",
                                                   "fail_val",
                                                   "stop_schedule_backup",
                                                   "stop_schedule_backup_val",
                                                   "notify_missing",
                                                   "missing_val",
                                                   "chk_multiupld",
                                                   "show_hidden",
                                                   "start_monitor",
                                                   "exclude_hidden",
                                                   "use_menuicons"};
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& [name, value] : record().render("p", "acct")) out.push_back(name);
    return out;
  };
  EXPECT_EQ(names(), storageService);
  host->setTypeOfUser(2);
  auto dedup = storageService;
  dedup.insert(dedup.begin() + 17, "verify_bkset");
  EXPECT_EQ(names(), dedup);
  EXPECT_EQ(rendered()["verify_bkset"], "verify-setting");

  // Without any file every attribute still has a value; the dictionary form holds the same.
  const auto object = Json::parse(record().updateSettingsInPresesistance("p", "acct", false));
  EXPECT_EQ(object.size(), 27u);
  EXPECT_EQ(object["cmb_7dayalert"], "");
  EXPECT_EQ(object["slide_throttle"], "100");
}

TEST_F(ConsoleSettingsRecordTest, ContinuousProtectionRendersOnlyForItsOwnAccountAndAppliesWithOneReaction) {
  const std::string cdpPath = state("users/acct/CDP.plist");
  EXPECT_EQ(rendered()["chk_cdp"], "0");
  EXPECT_EQ(rendered()["cmb_cdp"], "Real-time");
  writePlist(cdpPath, PlistDict{{"Enabled", "1"}, {"Frequency", "30"}, {"Username", "other"}});
  EXPECT_EQ(rendered()["chk_cdp"], "0");
  EXPECT_EQ(rendered()["cmb_cdp"], "Real-time");
  writePlist(cdpPath, PlistDict{{"Enabled", "1"}, {"Frequency", "30"}, {"Username", "acct"}});
  EXPECT_EQ(rendered()["chk_cdp"], "1");
  EXPECT_EQ(rendered()["cmb_cdp"], "30 Minutes");

  record().updateSettingsInClient("p", "acct", Json{{"chk_cdp", "1"}, {"cmb_cdp", "10 Minutes"}});
  EXPECT_EQ(readPlist(cdpPath)["Frequency"], PlistValue("10"));
  EXPECT_EQ(host->callNames(), std::vector<std::string>{"cdp"});
  EXPECT_EQ(host->calls()[0].details, (Json{{"profileName", "p"}, {"userName", "acct"}}));
  // The same values again change nothing; an unknown frequency text leaves the stored one.
  host->clearCalls();
  record().updateSettingsInClient("p", "acct", Json{{"chk_cdp", "1"}, {"cmb_cdp", "10 Minutes"}});
  record().updateSettingsInClient("p", "acct", Json{{"cmb_cdp", "Hourly"}});
  EXPECT_TRUE(host->calls().empty());
  EXPECT_EQ(readPlist(cdpPath)["Frequency"], PlistValue("10"));
  // Switched on without a frequency means real time.
  writePlist(cdpPath, PlistDict{{"Enabled", "0"}, {"Frequency", "60"}});
  record().updateSettingsInClient("p", "acct", Json{{"chk_cdp", "1"}});
  EXPECT_EQ(readPlist(cdpPath), (PlistDict{{"Enabled", "1"}, {"Frequency", "1"}, {"Username", "acct"}}));
}

TEST_F(ConsoleSettingsRecordTest, ExclusionsRenderAsLinesAndComeBackAsTheSameEntries) {
  const std::string music = tempPath("Music");
  std::filesystem::create_directories(music);
  const std::string defaultPath = home + "/.cache";
  writeAppEntry({{"User specified Exclusion", PlistDict{{music, 1}, {"", 1}, {tempPath("x.txt"), 0}}},
                 {"User Profile Default Exclusion", PlistDict{{defaultPath, 1}}},
                 {"Partial File Exclusion", PlistDict{{"VelmorLocal", 1}, {"tmp/", 0}}}});
  EXPECT_EQ(rendered()["lst_fullexclude"],
            music + "/1\r\n" + tempPath("x.txt") + "0\r\n" + defaultPath + "1\r\n");
  // A folder of that name is no reason for a slash on the application's own names.
  std::filesystem::create_directories(tempPath("VelmorLocal"));
  EXPECT_EQ(rendered()["lst_partexclude"], "VelmorLocal1\r\ntmp/0\r\n");

  // Unusable values change nothing and are no change: "0", the empty text, a list too long to keep.
  for (const std::string& nothing : std::vector<std::string>{
           "0", "", std::string(ConsoleSettingsRecord::kMaxExclusionText, 'a') + "1\r\n"}) {
    SCOPED_TRACE(nothing.substr(0, 8));
    const auto before = appEntry();
    host->setTypeOfUser(2);
    record().updateSettingsInClient("p", "acct",
                                    Json{{"lst_fullexclude", nothing}, {"lst_partexclude", nothing}});
    EXPECT_EQ(appEntry(), before);
    EXPECT_TRUE(host->calls().empty());
  }

  // The line of a folder goes back without its slash; a default folder stays a default; a partial name
  // keeps its slash.
  record().updateSettingsInClient(
      "p", "acct",
      Json{{"lst_fullexclude", music + "/1\r\n" + defaultPath + "/0\r\nx\r\n\r\n"},
           {"lst_partexclude", "tmp/1\r\nbad\r\n1\r\n"}});
  const auto entry = appEntry();
  EXPECT_EQ(entry.at("User specified Exclusion"), PlistValue(PlistDict{{music, 1}}));
  EXPECT_EQ(entry.at("User Profile Default Exclusion"), PlistValue(PlistDict{{defaultPath, 0}}));
  EXPECT_EQ(entry.at("Partial File Exclusion"), PlistValue(PlistDict{{"tmp/", 1}}));
  EXPECT_EQ(host->callNames(), (std::vector<std::string>{"cdpExclude", "excludeRestart"}));
  EXPECT_EQ(host->calls()[1].details, (Json{{"Profile", "p"}, {"UserName", "acct"}}));
}

TEST_F(ConsoleSettingsRecordTest, ABandwidthRecordChangesOnlyTheBandwidthAndAnOddSwitchValueLeavesTheKey) {
  const std::string daemonPath = state("DaemonPreferences.plist");
  writeAppEntry({{"PowerAfterScheduledJob ", true}, {"AutoUpdate", true}});
  writePlist(daemonPath, PlistDict{{"BandwidthThrottleKey", "100"}, {"Other", "kept"}});
  const PlistDict cdp{{"Enabled", "1"}, {"Frequency", "30"}, {"Username", "acct"}};
  writePlist(state("users/acct/CDP.plist"), cdp);
  const auto appBefore = appEntry();

  record().updateSettingsInClient("p", "acct", Json{{"slide_throttle", "30"}});
  EXPECT_EQ(host->callNames(), std::vector<std::string>{"bandwidth"});
  EXPECT_EQ(appEntry(), appBefore);
  EXPECT_EQ(readPlist(state("users/acct/CDP.plist")), cdp);
  const auto preferences = readPlist(daemonPath);
  EXPECT_EQ(preferences.at("BandwidthThrottleKey"), PlistValue("30"));
  EXPECT_EQ(preferences.at("acct"), PlistValue(PlistDict{{"BandwidthThrottleKey", "30"}}));
  EXPECT_EQ(preferences.at("Other"), PlistValue("kept"));

  record().updateSettingsInClient("p", "acct", Json{{"chk_pwroff", "2"}});
  EXPECT_EQ(appEntry().at("PowerAfterScheduledJob "), PlistValue(true));
}

TEST_F(ConsoleSettingsRecordTest, AValueWithQuotesAndBracketsRoundTripsThroughTheEscapedRecord) {
  const std::string daemonPath = state("DaemonPreferences.plist");
  const std::string odd = "5\" x=\"1\"<a>'&";
  writePlist(daemonPath, PlistDict{{"BandwidthThrottleKey", odd}});
  const std::string text = record().updateSettingsInPresesistance("p", "acct", true);
  EXPECT_NE(text.find("slide_throttle=\"5&quot; x=&quot;1&quot;&lt;a&gt;"), std::string::npos) << text;
  const auto attributes = ConsoleItemRecord::firstItem(text);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->size(), 26u);
  Json received = Json::object();
  for (const auto& [name, value] : *attributes) received[name] = value;
  writePlist(daemonPath, PlistDict{});
  record().updateSettingsInClient("p", "acct", received);
  EXPECT_EQ(readPlist(daemonPath).at("BandwidthThrottleKey"), PlistValue(odd));
}

TEST_F(ConsoleSettingsRecordTest, TimerVerifyNotificationsAndAlternativesReachTheHost) {
  writeAppEntry(
      {{"StartBackupTimer", true}, {"StartBackupTimerTextFieldValue", 15}, {"MonochromeMenuIcon", 0}});
  record().updateSettingsInClient("p", "acct",
                                  Json{{"chk_cdpDelay", "0"},
                                       {"verify_now", "1"},
                                       {"chk_noti", "0"},
                                       {"use_menuicons", "0"},
                                       {"chk_menuBarIcon", "1"},
                                       {"verify_bkset", "v"}});
  EXPECT_EQ(host->callNames(), (std::vector<std::string>{"notifications", "verifySet", "enumerationNow",
                                                         "backupTimer", "sendForUser"}));
  const auto calls = host->calls();
  EXPECT_EQ(calls[3].details, (Json{{"StartBackupTimer", 0},
                                    {"StartBackupTimerTextFieldValue", 15},
                                    {"profileName", "p"},
                                    {"userName", "acct"}}));
  EXPECT_EQ(calls[4].details["tag"], 100);
  EXPECT_EQ(calls[4].details["message"], (Json{{"type", "RemoteManage"},
                                               {"data",
                                                {{"ChannelType", "Settings"},
                                                 {"settingType", "newCDP"},
                                                 {"profile", "p"},
                                                 {"UserName", "acct"}}}}));
  const auto entry = appEntry();
  EXPECT_EQ(entry.at("StartBackupTimer"), PlistValue(false));
  EXPECT_EQ(entry.at("MonochromeMenuIcon"), PlistValue(1));

  // A switch value other than 0 or 1 stores the timer off, and the application is told so.
  host->clearCalls();
  writeAppEntry({{"StartBackupTimer", true}, {"StartBackupTimerTextFieldValue", 15}});
  record().updateSettingsInClient("p", "acct", Json{{"chk_cdpDelay", "2"}});
  EXPECT_EQ(host->callNames(), (std::vector<std::string>{"backupTimer", "sendForUser"}));
  EXPECT_EQ(appEntry().at("StartBackupTimer"), PlistValue(false));

  // A timer switched on starts the timer without telling the application.
  host->clearCalls();
  writeAppEntry({{"StartBackupTimer", true}, {"StartBackupTimerTextFieldValue", 15}});
  record().updateSettingsInClient("p", "acct", Json{{"cmb_cdpDelay", "30"}});
  EXPECT_EQ(host->callNames(), std::vector<std::string>{"backupTimer"});
  EXPECT_EQ(host->calls()[0].details["StartBackupTimerTextFieldValue"], 30);
}

TEST_F(ConsoleSettingsRecordTest, WithoutTheSettingsFileTheValuesAreDroppedAndNothingIsCreated) {
  record().updateSettingsInClient("p", "acct", Json{{"fail_val", "3"}, {"slide_throttle", "10"}});
  EXPECT_FALSE(std::filesystem::exists(appSettingsPath()));
  EXPECT_FALSE(std::filesystem::exists(state("DaemonPreferences.plist")));
  // The reaction still follows its own test.
  EXPECT_EQ(host->callNames(), std::vector<std::string>{"bandwidth"});
  // An account name that could name another folder is never used.
  record().updateSettingsInClient("p", "../acct", Json{{"chk_cdp", "1"}});
  EXPECT_FALSE(std::filesystem::exists(state("users/CDP.plist")));
}

// The hidden-files exclusion of a dedup account: a stored value that is missing counts as on, as the backups
// take it; only a real change is written and restarts the enumeration.
TEST_F(ConsoleSettingsRecordTest, HiddenFilesExclusionChangesOnlyWhatTheBackupsWouldSeeChange) {
  const struct {
    const char* what;
    std::optional<bool> stored;
    const char* received;
    std::optional<bool> after;
    bool restarts;
  } cases[] = {
      {"on onto nothing stored", std::nullopt, "1", std::nullopt, false},
      {"off onto nothing stored", std::nullopt, "0", false, true},
      {"off onto on", true, "0", false, true},
      {"off onto off", false, "0", false, false},
      {"on onto off", false, "1", true, true},
  };
  host->setTypeOfUser(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host->clearCalls();
    PlistDict entry{{"AutoUpdate", true}};
    if (c.stored) entry["enableExcludeHiddenFilesKey"] = *c.stored;
    writeAppEntry(entry);
    record().updateSettingsInClient("p", "acct", Json{{"exclude_hidden", c.received}});
    const auto now = appEntry();
    const auto it = now.find("enableExcludeHiddenFilesKey");
    EXPECT_EQ(it == now.end() ? std::nullopt : std::optional<bool>(it->second.boolValue(true)), c.after);
    const std::vector<std::string> restart{"cdpExclude", "excludeRestart"};
    EXPECT_EQ(host->callNames(), c.restarts ? restart : std::vector<std::string>());
  }
}

// A settings list that holds other accounts but not this one: its values are dropped and the file is left
// as it was; the reactions still follow their own tests.
TEST_F(ConsoleSettingsRecordTest, ASettingsListWithoutTheAccountsEntryIsLeftAsItWas) {
  const PlistDict others{{"other", PlistDict{{"NotifyFaiulreValue", 9}}}};
  writePlist(appSettingsPath(), others);
  record().updateSettingsInClient("p", "acct", Json{{"fail_val", "3"}, {"verify_now", "1"}});
  EXPECT_EQ(readPlist(appSettingsPath()), others);
  EXPECT_EQ(host->callNames(), std::vector<std::string>{"enumerationNow"});
}

// The application saves a preference while a console record is applied: the application holds the list's
// lock from its read to its write, the apply waits for it, and both changes are in the file.
TEST_F(ConsoleSettingsRecordTest, AnApplyWaitsForTheApplicationsSaveAndKeepsIt) {
  writeAppEntry({{"NotifyFaiulreValue", 5}});
  whileTheApplicationSaves([&] { record().updateSettingsInClient("p", "acct", Json{{"fail_val", "3"}}); });
  const auto entry = appEntry();
  EXPECT_EQ(entry.at("NotifyFaiulreValue"), PlistValue(3));
  EXPECT_EQ(entry.at("AutoUpdate"), PlistValue(true));
}

// A dedup account's computer name from the console is stored, and the storage service is told every time,
// also when the name is the stored one; other accounts only store it.
TEST_F(ConsoleSettingsRecordTest, ADedupAccountsComputerNameRunsTheNickUpdateEveryTime) {
  int runs = 0;
  std::recursive_mutex lock;
  ConsoleSettingsRecord settings(*host, store->computerName(), lock, [&](std::function<void()>) { ++runs; });
  host->setTypeOfUser(2);
  settings.updateSettingsInClient("p", "acct", Json{{"txt_mpc", "Desk"}});
  settings.updateSettingsInClient("p", "acct", Json{{"txt_mpc", "Desk"}});
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(store->computerName().mpcName("acct"), "Desk");
  host->setTypeOfUser(0);
  settings.updateSettingsInClient("p", "acct", Json{{"txt_mpc", "Laptop"}});
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(store->computerName().mpcName("acct"), "Laptop");
}

TEST(ConsoleSettingsRecordTextTest, ThePartialExclusionOfARecordIsFoundInAnyLetterCase) {
  EXPECT_EQ(ConsoleSettingsRecord::getContent(R"(<item LST_PARTEXCLUDE="" Lst_PartExclude="a1"/>)"), "a1");
  EXPECT_EQ(ConsoleSettingsRecord::getContent(R"(<item chk_cdp="1"/>)"), std::nullopt);
}

}  // namespace settings_record_test
}  // namespace velmor::daemon
