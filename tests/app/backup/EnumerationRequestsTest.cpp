/*
 * Checks the requests that ask the daemon for a scan of the backup set, the status line shown
 * meanwhile, and the bandwidth limit sent from the slider. A recording host stands in for the tab:
 * it keeps the sent messages and supplies temporary files, while BackupTabState carries the scan
 * flag and the status text. Callers set the two flags first and then start the enumeration, which
 * uses them up. The bandwidth test needs only the host and its preference file.
 */
#include "app/backup/EnumerationRequests.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/backup/BackupBandwidth.h"
#include "common/foundation/AccountSettingChange.h"
#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingBackupTabHost.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using test::RecordingBackupTabHost;

class EnumerationRequestsTest : public ::testing::Test {
 protected:
  // Both are switched on because an account without dedup status sends no request at all.
  EnumerationRequestsTest() { host.dedupServer = host.dedupOn = true; }

  RecordingBackupTabHost host;
  // The state and the host are shared by the countdown and the requests, so they are declared, and
  // thus built, before them.
  BackupTabState state;
  BackupCountdown countdown{state, host};
  EnumerationRequests requests{state, host, countdown};
};

TEST_F(EnumerationRequestsTest, EachCallerGetsItsRequest) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    const char* caller;
    bool enumNow, fromSetting;
    List list;
    json extra;  // beyond Profile, UserName and BackupsetType
    bool scanShown;
    // Rows that leave this out expect the counters to be reset; only the exclusions and the path
    // list differ.
    bool countersReset = true;
  };
  // A list holding "ExcludeSettings", "FirstTimeLogin" or "NewBucketOrAdoption" is a marker that
  // becomes a key of the data, while real paths are sent as an array under "fileEnumeration". With
  // enumNow set and no list, fromSetting decides whether "changeBackupSet" is added: it appears
  // only when the flag is false.
  const std::vector<Case> cases = {
      {"settings now", true, true, std::nullopt, {{"type", "EnumerationNow"}}, true},
      {"exclusions", true, true, List{{"ExcludeSettings"}}, {{"type", "EnumerationNow"}, {"ExcludeSettings", "1"}}, false, false},
      {"a set change", true, false, std::nullopt, {{"type", "EnumerationNow"}, {"changeBackupSet", "yes"}}, true},
      {"a saved set", false, false, std::nullopt, {{"type", "NormalEnumeration"}}, true},
      {"first sign-in", false, false, List{{"FirstTimeLogin"}}, {{"type", "NormalEnumeration"}, {"FirstTimeLogin", "yes"}}, true},
      {"new bucket", false, false, List{{"NewBucketOrAdoption"}},
       {{"type", "NormalEnumeration"}, {"NewBucketOrAdoption", "1"}}, true},
      {"two paths", false, false, List{{"/a", "/b"}},
       {{"type", "fileEnumeration"}, {"fileEnumeration", json::array({"/a", "/b"})}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    // Each row has its own host and state, since the messages would pile up and the check for
    // exactly one would fail from the second row on.
    RecordingBackupTabHost fresh;
    fresh.dedupServer = fresh.dedupOn = true;
    BackupTabState tab;
    BackupCountdown timer(tab, fresh);
    EnumerationRequests run(tab, fresh, timer);
    run.setEnumNow(c.enumNow);
    run.setIsCallFromSetting(c.fromSetting);
    run.startEnumerationForFiles(c.list);
    json data = {{"Profile", "ann"}, {"UserName", "ann@example.com"}, {"BackupsetType", "Online"}};
    // update() merges the row's keys into the common three, so the comparison below covers the
    // whole message and would catch an extra key.
    data.update(c.extra);
    ASSERT_EQ(fresh.sent.size(), 1u);
    EXPECT_EQ(fresh.sent[0], (json{{"type", "Enumeration"}, {"data", data}}));
    EXPECT_EQ(tab.isBackupsetEnumerationInProgress, c.scanShown);
    EXPECT_EQ(fresh.called("counters"), c.countersReset);
    EXPECT_FALSE(run.enumNow());
    EXPECT_FALSE(run.isCallFromSetting());
  }
  // An account without dedup status: nothing at all, the flags stay.
  host.dedupOn = false;
  requests.setEnumNow(true);
  requests.startEnumerationForFiles(std::vector<std::string>{"ExcludeSettings"});
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(requests.enumNow());
}

TEST_F(EnumerationRequestsTest, TheSizeFileKeepsOnlyTheKindOfEachPath) {
  // The folder is stored with "IsFile" "1" but expected as "0", so the kind comes from the disk
  // and not from the old entry. The path that is gone stays listed, as "0".
  const std::string folder = host.files.path() + "/Documents";
  std::filesystem::create_directory(folder);
  const std::string file = host.files.write("notes.txt", "x");
  const std::string gone = host.files.path() + "/gone";
  platform::PropertyList::writeFile(
      host.dedupSizeFilePath(),
      PlistValue(PlistDict{{folder, PlistDict{{"IsFile", "1"}, {"size", "10"}}},
                           {file, PlistDict{{"size", "3"}}},
                           {gone, PlistDict{{"IsFile", "0"}, {"fileCount", "7"}}}}));
  requests.deletePlistData();
  const auto reduced = platform::PropertyList::readDictionary(host.dedupSizeFilePath());
  ASSERT_TRUE(reduced);
  EXPECT_EQ(*reduced, (PlistDict{{folder, PlistDict{{"IsFile", "0"}}}, {file, PlistDict{{"IsFile", "1"}}},
                                 {gone, PlistDict{{"IsFile", "0"}}}}));
}

TEST_F(EnumerationRequestsTest, TheStatusLineShowsTheScan) {
  state.isBackupsetEnumerationInProgress = true;
  requests.showEnumerationProgressWithDetails(json{{"fileName", "/home/ann/Documents/report.odt"}}, true);
  EXPECT_EQ(state.statusLine, "Scanning : /home/ann/Documents/report.odt");
  EXPECT_EQ(requests.statusToolTip(), "/home/ann/Documents/report.odt");
  // With no details and false as the second argument, the line is hidden.
  requests.showEnumerationProgressWithDetails(std::nullopt, false);
  EXPECT_FALSE(state.statusLineShown);
  requests.setInitializingDBStatus();
  EXPECT_EQ(state.statusLine, "Initializing...");
  // A running backup wins: the same call that just showed "Initializing..." now hides the line.
  state.mBackupRunning = true;
  requests.setInitializingDBStatus();
  EXPECT_FALSE(state.statusLineShown);
}

TEST(BackupBandwidthTest, TheSliderAsksTheDaemonForTheLimitThatAppliesNow) {
  struct Case {
    bool enabled, idle;
    const char* key;
  };
  // The idle state counts here once throttling is enabled: not enabled gives the plain key,
  // enabled gives the auto-pause key, and enabled while idle gives the idle key.
  for (const Case& c : {Case{false, false, "BandwidthThrottleKey"}, Case{true, false, "BandwidthThrottleAutoPauseKey"},
                        Case{true, true, "BandwidthThrottleForIdleKey"}}) {
    SCOPED_TRACE(c.key);
    RecordingBackupTabHost host;
    // The preferences are kept per user name. Ann has no limit stored, so "100" is expected below;
    // Bob's 20 must not be picked up, not even in the first row, where the key is the same.
    platform::PropertyList::writeFile(
        host.daemonPreferencePath(),
        PlistValue(PlistDict{{"ann@example.com", PlistDict{{"EnableBandwidthThrottleKey", c.enabled}}},
                             {"bob@example.com", PlistDict{{"BandwidthThrottleKey", 20}}}}));
    // The file is empty: its presence alone marks the system as idle.
    if (c.idle) host.files.write("SystemIdle", "");
    BackupBandwidth bandwidth(host);
    EXPECT_EQ(bandwidth.getCurrentBandwidthThrottleValKey(), c.key);
    EXPECT_EQ(bandwidth.getBandwidthThrottleVal(), "100");
    const std::string before = testsupport::TempDir::read(host.daemonPreferencePath());
    // One move of the slider sends two messages: the new value for the backup job, then the
    // setting change to be stored.
    bandwidth.sendBandwidthchaged(40);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0]["data"], (json{{"Profile", "ann"}, {"mpcName", "/MyMac"}, {"UserName", "ann@example.com"},
                                          {"JobType", "IntBackup"}, {"State", "BandwidthChanged"}, {"Bandwidthvalue", 40}}));
    // The daemon alone writes its preference file: the limit goes to it.
    std::string why;
    const auto change = AccountSettingChange::fromData(host.sent[1]["data"], why);
    ASSERT_TRUE(change) << why;
    EXPECT_EQ(host.sent[1]["type"], AccountSettingChange::kType);
    EXPECT_EQ(change->userName, "ann@example.com");
    EXPECT_EQ(change->profileName, "ann");
    // The limit goes under the key that applies now, as an integer and as the only value changed.
    EXPECT_EQ(change->values, (PlistDict{{c.key, PlistValue(std::int64_t{40})}}));
    EXPECT_EQ(testsupport::TempDir::read(host.daemonPreferencePath()), before);
  }
}

}  // namespace
}  // namespace velmor::app
