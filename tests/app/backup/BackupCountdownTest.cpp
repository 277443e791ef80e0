#include "app/backup/BackupCountdown.h"

#include <gtest/gtest.h>

#include "tests/app/backup/RecordingBackupTabHost.h"

namespace velmor::app {
namespace {

using nlohmann::json;
using test::RecordingBackupTabHost;

class BackupCountdownTest : public ::testing::Test {
 protected:
  RecordingBackupTabHost host;
  BackupTabState state;
  BackupCountdown countdown{state, host};
};

TEST_F(BackupCountdownTest, TheTextOfACount) {
  struct Case {
    long long count;
    bool seconds;
    const char* text;
  };
  for (const Case& c : {Case{5, false, "Backup will start within 5 minutes"}, Case{2, true, "Backup will start within 2 seconds"},
                        Case{1, false, "Backup will start within a minute"}, Case{0, true, "Backup will start within a second"},
                        Case{-3, false, "Backup will start within a minute"}})
    EXPECT_EQ(BackupCountdown::timerStringText(c.count, c.seconds), c.text);
}

TEST_F(BackupCountdownTest, MinutesFromTheDaemonThenTheLastMinuteInSeconds) {
  countdown.updateTimerDetails(json{{"timerCount", 5}});
  EXPECT_EQ(state.statusLine, "Backup will start within 5 minutes");
  EXPECT_TRUE(state.timerInfoShown);
  EXPECT_FALSE(host.called("timerStart"));

  countdown.updateTimerDetails(json{{"timerCount", 1}});
  ASSERT_TRUE(host.tick);
  EXPECT_EQ(state.backupTimerCount, 59);
  countdown.updateTimerDetails(json{{"timerCount", 1}});  // a second 1 starts no second timer
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "timerStart"), 1);
  host.tick();
  EXPECT_EQ(state.statusLine, "Backup will start within 58 seconds");
  EXPECT_EQ(state.timerInfoToolTip, "Backup will start within 58 seconds");

  // The count runs out: the line is blank and the timer goes.
  state.backupTimerCount = 1;
  host.tick();
  EXPECT_EQ(state.statusLine, " ");
  EXPECT_FALSE(state.timerInfoShown);
  EXPECT_TRUE(host.called("timerStop"));
  EXPECT_FALSE(state.secondsTimerRunning);
}

TEST_F(BackupCountdownTest, RunningBackupsAndScansKeepTheLineToThemselves) {
  // A local backup stops the seconds.
  countdown.updateTimerDetails(json{{"timerCount", 1}});
  host.localRunning = true;
  host.tick();
  EXPECT_FALSE(state.secondsTimerRunning);
  EXPECT_EQ(state.statusLine, " ");
  // A local backup already running: no seconds timer at all.
  RecordingBackupTabHost other;
  other.localRunning = true;
  BackupTabState tab;
  BackupCountdown(tab, other).updateTimerDetails(json{{"timerCount", 1}});
  EXPECT_FALSE(other.called("timerStart"));

  // A scan keeps the line and hides the info button; the text goes to the tool tip only.
  state.isBackupsetEnumerationInProgress = true;
  state.statusLine = "Scanning: 120 files";
  countdown.updateTimerDetails(json{{"timerCount", 3}});
  EXPECT_EQ(state.statusLine, "Scanning: 120 files");
  EXPECT_EQ(state.timerInfoToolTip, "Backup will start within 3 minutes");
  EXPECT_FALSE(state.timerInfoShown);

  // An online backup on the screen hides the line.
  state.isBackupsetEnumerationInProgress = false;
  state.mBackupRunning = true;
  countdown.updateTimerDetails(json{{"timerCount", 3}});
  EXPECT_FALSE(state.statusLineShown);
  EXPECT_TRUE(state.timerInfoToolTip.empty());
  countdown.updateTimerDetails(std::nullopt);
  EXPECT_EQ(state.statusLine, " ");
}

}  // namespace
}  // namespace velmor::app
