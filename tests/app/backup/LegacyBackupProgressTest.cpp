#include "app/backup/LegacyBackupProgress.h"

#include <gtest/gtest.h>

#include "tests/app/backup/RecordingBackupTabHost.h"

namespace velmor::app {
namespace {

using nlohmann::json;
using test::RecordingBackupTabHost;

json pair(json data, const char* state) { return json::array({std::move(data), state}); }

class LegacyBackupProgressTest : public ::testing::Test {
 protected:
  void feed(const json& data, const char* state) { legacy.didreceiveProgressMessage(pair(data, state), "OnlineBackupOp"); }

  RecordingBackupTabHost host;
  BackupTabState state;
  BackupProgress progress{state, host};
  LegacyBackupProgress legacy{state, host, progress};
};

TEST_F(LegacyBackupProgressTest, ARunFromStartToSuccess) {
  state.mOtherClient = true;
  feed(json::object(), "SizeCalculated");
  EXPECT_EQ(state.panel.status, "Backup progress");
  EXPECT_TRUE(state.shouldDisplayBackupPercentage);
  feed({{"showPercentage", 1}, {"percentage", "25"}, {"Pause", 1}, {"filename", "/home/ann/a.txt"},
        {"filesize", "1 KB"}, {"tansferMode", "Uploading"}},
       "InProgress");
  EXPECT_TRUE(state.mBackupRunning);
  EXPECT_TRUE(state.panel.paused);  // the pause button shows resume
  EXPECT_EQ(state.onlineCircularValue, 25);
  EXPECT_EQ(state.panel.filePath, "Uploading /home/ann/a.txt  (1 KB)");
  feed(json::object(), "Retry");
  EXPECT_EQ(state.panel.filePath, "Retrying...");
  feed(json::object(), "Resume");
  EXPECT_FALSE(state.panel.paused);
  feed(json::object(), "NoSuchState");  // ignored
  EXPECT_TRUE(state.mBackupRunning);

  feed({{"Profile", "ann"}, {"StartTime", "Jun 15 2026 02:03:22 pm"}, {"filesConsideredForBackup", 200},
        {"succesFileCount", 200}, {"TotalBackedupSize", "2000"}},
       "Success");
  EXPECT_FALSE(state.mBackupRunning);
  EXPECT_TRUE(host.called("removeJob OnlineBackupOp"));
  EXPECT_TRUE(host.called("session Backed up successfully"));
  EXPECT_TRUE(host.called("refreshGuide"));
  EXPECT_EQ(state.summaryText,
            "Start Time: JUN 15 2026 02:03:22 PM \nEnd  Time: 06/15/2026 02:13:40 PM \nFiles considered for backup: 200 "
            "\nFiles already present in your account: 0 \nFiles backed up now: 200, Size: 2 KB \n");
}

// The daemon's throttle change: [key, value] with the value as a number or its text, a percentage.
TEST_F(LegacyBackupProgressTest, TheDaemonsThrottleChangeReachesThePanelOnlyAsAPercentage) {
  feed(json::array({"BandwidthThrottleForIdleKey", "35"}), "BandwidthChanged");
  EXPECT_EQ(state.bandwidthValue, 35);
  EXPECT_EQ(state.bandwidthKey, "BandwidthThrottleForIdleKey");
  for (const json& bad : {json::array({"BandwidthThrottleKey", "fast"}), json::array({"BandwidthThrottleKey", 250}),
                          json::array({"BandwidthThrottleKey", -1}), json::array({"BandwidthThrottleKey"}),
                          json::array({7, 50}), json("50"), json::array({"BandwidthThrottleKey", 5.5})}) {
    feed(bad, "BandwidthChanged");
    EXPECT_EQ(state.bandwidthValue, 35) << bad;
    EXPECT_EQ(state.bandwidthKey, "BandwidthThrottleForIdleKey") << bad;
  }
  feed(json::array({"BandwidthThrottleKey", 0}), "BandwidthChanged");
  EXPECT_EQ(state.bandwidthValue, 0);
  EXPECT_EQ(state.bandwidthKey, "BandwidthThrottleKey");
}

TEST_F(LegacyBackupProgressTest, OutcomesAndTheirSummaries) {
  struct Case {
    const char* name;
    const char* state;
    json data;
    bool summary;
    const char* tail;  // the summary's end, or the call made instead
  };
  const std::vector<Case> cases = {
      {"a short error gives no reason", "FailWithError", {{"Profile", "ann"}, {"ErrorString", "abc"}}, true,
       "Size: 0.0 bytes \n"},
      {"a reason", "FailWithError", {{"Profile", "ann"}, {"ErrorString", "Server busy"}}, true,
       "\nUnable to continue the operation. \nReason: Server busy."},
      {"a device id", "FailWithError", {{"Profile", "ann"}, {"ErrorString", "Invalid device id"}}, false, "adoptWindow"},
      {"encryption, lower case", "FailWithError", {{"Profile", "ann"}, {"ErrorString", "encryption verification failed"}},
       false, "encryptionAlert"},
      {"Encryption with a capital is a summary", "FailWithError",
       {{"Profile", "ann"}, {"ErrorString", "Encryption verification failed"}}, true, "Encryption verification failed."},
      {"another profile's failure", "FailWithError", {{"Profile", "bob"}, {"ErrorString", "Server busy"}}, false, ""},
      {"cancelled", "Cancel", {{"Profile", "ann"}}, true,
       "\nUnable to continue the operation. \nReason: Backup operation cancelled by the user."},
      {"started from the console", "Success", {{"Profile", "ann"}, {"isRemoteStart", true}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackupTabHost fresh;
    BackupTabState tab;
    tab.mBackupRunning = true;
    BackupProgress newer(tab, fresh);
    LegacyBackupProgress run(tab, fresh, newer);
    run.didreceiveProgressMessage(pair(c.data, c.state), "OnlineBackupOp");
    EXPECT_FALSE(tab.mBackupRunning);
    EXPECT_EQ(tab.summaryShown, c.summary);
    if (c.summary) {
      EXPECT_TRUE(tab.summaryText.ends_with(c.tail)) << tab.summaryText;
    } else if (*c.tail) {
      EXPECT_TRUE(fresh.called(c.tail));
    }
  }
}

TEST_F(LegacyBackupProgressTest, OverQuotaAndTheFileCount) {
  feed({{"Profile", "ann"}, {"filesConsideredForBackup", 42}, {"ErrorString", "abc"}}, "FailWithError");
  EXPECT_EQ(state.mTotalFileCount, 42);

  host.calls.clear();
  feed({{"isTimerBackup", 1}}, "FailWithOverQuota");
  EXPECT_TRUE(host.panels.empty());
  // The backup has ended for the shell too.
  EXPECT_TRUE(host.called("notInProgress"));
  feed(json::object(), "FailWithOverQuota");
  EXPECT_EQ(host.panels,
            std::vector<std::string>{"You have utilized the allocated storage space. For further backups, upgrade your account."});
}

}  // namespace
}  // namespace velmor::app
