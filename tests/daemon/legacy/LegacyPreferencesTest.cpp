// What the older operations read of the account's settings: the preferences of each backup kind, the
// continuous-protection default of an unreadable file, the utility by account type, the proxy of
// storage-service accounts and the hidden-files flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "daemon/legacy/LegacyPreferences.h"
#include "tests/daemon/legacy/LegacyFixture.h"

namespace velmor::daemon::legacytest {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// Apart from the utility table, the tests write property lists at the home and state paths the
// fixture gives, call a static LegacyPreferences function and compare what it returns. The account
// settings come back as one dictionary, with some files merged into it and others placed under a
// key of their own, such as MultipleMacState or daemonPreference. Files have to be in place before
// the call, because the calls take names and a profile and find the files themselves. Repeated
// calls within a test show that a changed file is read anew.
class LegacyPreferencesTest : public LegacyFixture {};

TEST_F(LegacyPreferencesTest, OnlinePreferencesCarryTheAccountsDaemonEntryLocalOnesTheWholeFile) {
  // Both accounts have a Throttle, so a result of "5" can only come from the entry of acct; "9"
  // would mean the wrong entry was merged.
  writePlist(homeFile(".config/velmor/VelmorMonitor.plist"),
             PlistDict{{"acct", PlistDict{{"Throttle", "5"}}}, {"other", PlistDict{{"Throttle", "9"}}}});
  writePlist(dir_.file("state/MultiplePCState.plist"),
             PlistDict{{"acct", PlistDict{{"MultipleMacFolderName", "Office"}}}});
  // The account's entry sits beside the top-level key Shared, which makes the two outcomes
  // distinct: Bandwidth alone means the entry was picked, acct together with Shared means the
  // whole file.
  const PlistDict daemonFile{{"acct", PlistDict{{"Bandwidth", "1"}}}, {"Shared", "x"}};
  writePlist(dir_.file("state/DaemonPreferences.plist"), daemonFile);

  const auto online = LegacyPreferences::getPreferencesSettingForUser(profile_, "acct", "acct", LegacyKind::online);
  EXPECT_EQ(online.at("Throttle").stringValue(), "5");
  EXPECT_EQ(online.at("MultipleMacState").find("MultipleMacFolderName")->stringValue(), "Office");
  EXPECT_EQ(online.at("daemonPreference"), PlistValue(PlistDict{{"Bandwidth", "1"}}));
  // This test writes no CDP.plist, and then the key is absent. The disabled default belongs to a
  // file that exists but can't be parsed.
  EXPECT_EQ(online.count("CDPState"), 0u);

  const auto local = LegacyPreferences::getPreferencesSettingForUser(profile_, "acct", "acct", LegacyKind::local);
  EXPECT_EQ(local.at("daemonPreference"), PlistValue(daemonFile));
  // An online backup of an account without its own entry gets the whole file too.
  const auto stranger = LegacyPreferences::getPreferencesSettingForUser(profile_, "acct", "nobody", LegacyKind::online);
  EXPECT_EQ(stranger.at("daemonPreference"), PlistValue(daemonFile));
}

TEST_F(LegacyPreferencesTest, AnUnreadableContinuousProtectionFileGivesItsDisabledDefault) {
  // An ofstream doesn't create parent folders and fails silently; without this step there would be
  // no unreadable file to read.
  std::filesystem::create_directories(dir_.file("state/users/acct"));
  std::ofstream(dir_.file("state/users/acct/CDP.plist")) << "not a property list";
  auto prefs = LegacyPreferences::getPreferencesSettingForUser(profile_, "acct", "acct", LegacyKind::online);
  EXPECT_EQ(prefs.at("CDPState"), PlistValue(PlistDict{{"Enabled", "0"}, {"Username", "acct"}}));

  // The valid file replaces the broken one at the same path. Its dictionary must come back as
  // written, with no Username added as in the default.
  writePlist(dir_.file("state/users/acct/CDP.plist"), PlistDict{{"Enabled", "1"}});
  prefs = LegacyPreferences::getPreferencesSettingForUser(profile_, "acct", "acct", LegacyKind::online);
  EXPECT_EQ(prefs.at("CDPState"), PlistValue(PlistDict{{"Enabled", "1"}}));
}

TEST_F(LegacyPreferencesTest, TheUtilityFollowsTheAccountTypeAndOnlyStorageServiceAccountsGetTheProxy) {
  struct Row {
    int type;
    bool zts;
    LegacyKind kind;
    const char* path;
  };
  // Types 1 and 2 both lead to dedup-utility. The flag alone doesn't decide: with it set, type 2
  // still gives dedup-utility and type 0 gives storage-utility. The rows that repeat a type with
  // another kind expect the same path.
  const Row rows[] = {
      {2, true, LegacyKind::online, "/bin/dedup-utility"}, {1, false, LegacyKind::online, "/bin/dedup-utility"},
      {0, true, LegacyKind::online, "/bin/storage-utility"}, {3, false, LegacyKind::online, "/bin/rsync-utility"},
      {3, false, LegacyKind::restore, "/bin/rsync-utility"}, {0, true, LegacyKind::local, "/bin/storage-utility"},
      {2, true, LegacyKind::local, "/bin/dedup-utility"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(LegacyPreferences::executablePath(row.type, row.zts, row.kind), row.path) << row.type << row.zts;
  EXPECT_EQ(LegacyPreferences::proxySettingsFile(true), dir_.file("state/ProxySettings.plist"));
  EXPECT_EQ(LegacyPreferences::proxySettingsFile(false), std::nullopt);
}

TEST_F(LegacyPreferencesTest, HiddenFilesAreLeftOutOnlyWhenTheAccountsEntrySaysSo) {
  const std::string file = homeFile(".config/velmor/Velmor.plist");
  struct Row {
    const char* name;
    // An unset value means that no file is written at all, which is a different case from a file
    // with an empty dictionary.
    std::optional<PlistDict> settings;
    bool want;
  };
  const Row rows[] = {
      {"no file", std::nullopt, false},
      {"no entry", PlistDict{{"other", PlistDict{{"enableExcludeHiddenFilesKey", true}}}}, false},
      {"no key", PlistDict{{"acct", PlistDict{}}}, false},
      {"off", PlistDict{{"acct", PlistDict{{"enableExcludeHiddenFilesKey", false}}}}, false},
      {"on", PlistDict{{"acct", PlistDict{{"enableExcludeHiddenFilesKey", true}}}}, true},
  };
  for (const Row& row : rows) {
    // Removing a file that isn't there is no error, so the first row passes here too. Without this
    // step a file from elsewhere could decide the "no file" row.
    std::filesystem::remove(file);
    if (row.settings) writePlist(file, *row.settings);
    EXPECT_EQ(LegacyPreferences::EnableExcludeHiddenFiles(profile_, "acct"), row.want) << row.name;
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest
