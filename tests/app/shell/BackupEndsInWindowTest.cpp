// The Backup tab of the signed-in main window as the daemon's progress drives it over the link: the settings
// tab's computer name is locked while the backup runs, and a backup that fails on a computer the account
// does not know, or on a wrong private key, tells the person so instead of ending quietly; one refused as of
// a cancelled account marks the account so. The daemon's change of the throttle under an older-route backup
// moves the progress panel's slider. A long scanned path is cut to the line under the set.
#include "app/backup/BackupViewController.h"
#include "app/prefs/SettingsViewController.h"
#include "app/backup/BackupTabWidget.h"
#include "app/shell/BackupScreenPage.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;

class BackupEndsInWindow : public RestoreTabInWindow {
 protected:
  void backupProgress(const json& fields) {
    json message = {{"type", "operationProgress"}, {"operationType", 0}, {"operationDetailedType", 0},
                    {"operationStartType", 0}, {"userName", "ann@example.com"}, {"profileName", "ann"}};
    message.update(fields);
    ASSERT_TRUE(standIn.send(message));
  }
};

TEST_F(BackupEndsInWindow, AFailureOnAnUnknownComputerOrAWrongKeyIsToldAndTheComputerNameIsLockedMeanwhile) {
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  velmor::app::SettingsViewController* settings = controller->settingsController();
  ASSERT_NE(settings, nullptr);
  struct Case {
    const char* error;
    std::vector<std::string>* told;
    std::string text;
  } cases[] = {
      {"Invalid device id", &questions, velmor::app::RestoreTabScreen::kUnknownComputer},
      {"Encryption verification failed", &alerts,
       "Unable to continue the operation as the private encryption key verification has failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_NO_FATAL_FAILURE(backupProgress({{"progressType", 0}}));
    ASSERT_TRUE(spinUntil([&] { return controller->backupController()->mBackupRunning(); }));
    EXPECT_FALSE(settings->mpcNameTextEnabled());
    questions.clear();
    alerts.clear();
    ASSERT_NO_FATAL_FAILURE(backupProgress(
        {{"progressType", 6},
         {"operationData",
          {{"completionStatus", 1}, {"shouldShowDisplaySummary", "1"}, {"statsData", {{"errorString", c.error}}}}}}));
    ASSERT_TRUE(spinUntil([&] { return !c.told->empty(); })) << testing::PrintToString(traces);
    EXPECT_EQ(*c.told, std::vector<std::string>{c.text});
    EXPECT_FALSE(controller->backupController()->mBackupRunning());
    EXPECT_TRUE(settings->mpcNameTextEnabled());
  }
}

// A backup the service refuses as of a cancelled account leaves the account's user-info list saying so, which
// the next sign-in reads before it asks the service.
TEST_F(BackupEndsInWindow, ABackupRefusedAsOfACancelledAccountMarksTheAccountCancelled) {
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  const std::string userInfo = dir.file("ann@example.com/UserInfo.plist");
  ASSERT_TRUE(platform::PropertyList::readDictionary(userInfo).has_value());
  ASSERT_NO_FATAL_FAILURE(backupProgress({{"progressType", 0}}));
  ASSERT_TRUE(spinUntil([&] { return controller->backupController()->mBackupRunning(); }));
  ASSERT_NO_FATAL_FAILURE(backupProgress(
      {{"progressType", 6},
       {"operationData",
        {{"completionStatus", 1},
         {"shouldShowDisplaySummary", "1"},
         {"statsData", {{"errorString", "error: Account has been cancelled"}}}}}}));
  ASSERT_TRUE(spinUntil([&] { return !controller->backupController()->mBackupRunning(); }));
  const auto info = platform::PropertyList::readDictionary(userInfo);
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(info->count("accstat")) << testing::PrintToString(traces);
  EXPECT_EQ(info->at("accstat").stringValue(), "C");
}

// The daemon's start-backup timer has a minute left: the tab says so and counts the last minute's seconds
// down by itself; a backup that starts takes the line away, and the ticks leave it away.
TEST_F(BackupEndsInWindow, TheLastMinuteBeforeAStartIsCountedDownInSeconds) {
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  velmor::app::BackupViewController* backup = controller->backupController();
  ASSERT_NE(backup, nullptr);
  ASSERT_TRUE(standIn.send(
      {{"type", "updateTimerDetails"}, {"data", {{"profile", "ann"}, {"UserName", "ann@example.com"}, {"timerCount", 1}}}}));
  ASSERT_TRUE(spinUntil([&] { return backup->state().statusLine == "Backup will start within a minute"; }))
      << backup->state().statusLine;
  EXPECT_TRUE(backup->state().statusLineShown);
  ASSERT_TRUE(spinUntil([&] { return backup->state().statusLine == "Backup will start within 58 seconds"; }))
      << backup->state().statusLine;
  EXPECT_EQ(backup->state().timerInfoToolTip, "Backup will start within 58 seconds");

  ASSERT_NO_FATAL_FAILURE(backupProgress({{"progressType", 0}}));
  ASSERT_TRUE(spinUntil([&] { return backup->mBackupRunning(); }));
  EXPECT_FALSE(backup->state().statusLineShown);
  const long long left = backup->state().backupTimerCount;
  ASSERT_TRUE(spinUntil([&] { return backup->state().backupTimerCount < left; }));
  EXPECT_FALSE(backup->state().statusLineShown);
  EXPECT_FALSE(backup->state().timerInfoShown);
}

// The daemon's older route says the throttle of the running backup changed ([key, value], the value as its
// text): the panel's slider and its key follow.
TEST_F(BackupEndsInWindow, TheThrottleTheDaemonChangedMovesTheProgressPanelsSlider) {
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  velmor::app::BackupViewController* backup = controller->backupController();
  ASSERT_NE(backup, nullptr);
  velmor::app::ProgressViewController* panel = controller->backupPage()->progressPanel();
  ASSERT_NE(panel, nullptr);
  const auto older = [&](const json& data, const char* state) {
    return standIn.send({{"type", "Progress"}, {"data", data}, {"State", state},
                         {"UserName", "ann@example.com"}, {"operation", "IntBackup"}});
  };
  ASSERT_TRUE(older("", "Start"));
  ASSERT_TRUE(older(json::array({"BandwidthThrottleAutoPauseKey", "40"}), "BandwidthChanged"));
  ASSERT_TRUE(spinUntil([&] { return panel->mBandwidthThrottlingSlider()->value() == 40; }))
      << panel->mBandwidthThrottlingSlider()->value() << testing::PrintToString(traces);
  EXPECT_EQ(backup->state().bandwidthKey, "BandwidthThrottleAutoPauseKey");

}

// The link to the daemon is lost while the Backup tab shows the enumeration's file: the line goes with the
// link, rather than naming a file nobody scans any more.
TEST_F(BackupEndsInWindow, ALostLinkTakesTheScanningLineAway) {
  auto controller = start();
  velmor::app::BackupViewController* backup = controller->backupController();
  ASSERT_NE(backup, nullptr);
  ASSERT_TRUE(standIn.send({{"type", "scanningStatus"}, {"data", {{"backuptype", "Online"}, {"state", "start"}}}}));
  ASSERT_TRUE(standIn.send({{"type", "enumDisplayFile"}, {"data", json::array({{{"fileName", "/home/ann/a.txt"}}, 1})}}));
  ASSERT_TRUE(spinUntil([&] { return backup->state().statusLine == "Scanning : /home/ann/a.txt"; }))
      << testing::PrintToString(traces);
  EXPECT_TRUE(backup->state().statusLineShown);

  standIn.closeClient();
  EXPECT_TRUE(spinUntil([&] { return !backup->state().statusLineShown; }));
}

// A scanned file of a long path is cut in the middle of the line, its whole name in the line's tool tip, and
// the window keeps its width.
TEST_F(BackupEndsInWindow, ALongScannedPathIsCutInTheMiddleOfTheLine) {
  auto controller = start();
  velmor::app::BackupViewController* backup = controller->backupController();
  ASSERT_NE(backup, nullptr);
  controller->mainWindow()->show();
  QLabel* line = controller->backupPage()->tab()->statusLine();
  const int width = controller->mainWindow()->width();
  const std::string path = "/home/ann/" + std::string(40, 'd') + "/" + std::string(300, 'f') + ".txt";
  ASSERT_TRUE(standIn.send({{"type", "scanningStatus"}, {"data", {{"backuptype", "Online"}, {"state", "start"}}}}));
  ASSERT_TRUE(standIn.send({{"type", "enumDisplayFile"}, {"data", json::array({{{"fileName", path}}, 1})}}));
  ASSERT_TRUE(spinUntil([&] { return backup->state().statusLine == "Scanning : " + path; }));
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
  ASSERT_TRUE(line->isVisible());
  const QString shown = line->text();
  EXPECT_TRUE(shown.startsWith("Scanning : /home/ann/")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(".txt")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(line->toolTip().toStdString(), path);
  EXPECT_EQ(controller->mainWindow()->width(), width);
}

}  // namespace
