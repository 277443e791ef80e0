#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/ScheduleArchive.h"
#include "monitor/progress/ScheduleProgress.h"
#include "platform/PropertyList.h"
#include "monitor/scheduler/VelmorSchedulerController.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using nlohmann::json;
using velmor::monitor::MonitorPreferences;
using velmor::monitor::VelmorSchedulerController;
using velmor::monitor::ScheduleProgress;
using velmor::monitor::ScheduleProgressHost;

class RecordingHost : public ScheduleProgressHost {
 public:
  bool sendDataToDaemonForCoreOperationWithDetails(const json&, int action) override {
    actions.push_back(action);
    return linkTakesRequests;
  }
  void setSchedulerItemTitle(int tag, const std::string& title) override { titles[tag] = title; }
  void setStatusMenuIconForState(int state) override { iconState = state; }
  void setStatusMenuToolTipWithMessage(const std::string& message) override { toolTip = message; }
  void launchApplication() override { ++applicationLaunches; }
  void cancelBackupFromSubmenu() override { ++stops; }

  bool linkTakesRequests = true;
  std::vector<int> actions;
  std::map<int, std::string> titles;
  int iconState = -1;
  std::string toolTip;
  int applicationLaunches = 0;
  int stops = 0;
};

class RecordingPreferences : public MonitorPreferences {
 public:
  void disableMpcName(bool disable) override { mpcDisabled = disable; }
  std::optional<bool> mpcDisabled;
};

class ScheduleProgressTest : public ::testing::Test {
 protected:
  ScheduleProgressTest() {
    writeDetails("ann@example.com", "ann");
    velmor::VelmorScheduleItem item;
    item.setVelmorUserName("ann@example.com: ann");
    item.setUsername("ann@example.com: ann");
    item.setProfileName("ann");
    item.setStatus(velmor::VelmorScheduleItem::kInProgress);
    velmor::ScheduleArchive::write(dir.file("Schedules.plist"), {velmor::ScheduleArchive::Entry::of(item)});
  }
  void writeDetails(const std::string& velmorUser, const std::string& user) {
    details = platform::PlistDict{{"VelmorUsername", platform::PlistValue(velmorUser)},
                                  {"Username", platform::PlistValue(user)}};
  }
  ScheduleProgress::Options options() {
    ScheduleProgress::Options o;
    o.schedulesStateFile = dir.file("cfg/SchedulesState.txt");
    o.currentJobsFile = dir.file("CurrentJobs.plist");
    o.loginDetails = [this] { return details; };
    o.isDedupServer = [this] { return dedup; };
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    return o;
  }
  void writeJobs(const std::string& account, std::int64_t startType, std::int64_t operationType) {
    platform::PlistDict job{{"operationStartType", platform::PlistValue(startType)},
                            {"operationType", platform::PlistValue(operationType)}};
    platform::PlistDict jobs{{account, platform::PlistValue(platform::PlistArray{platform::PlistValue(job)})}};
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("CurrentJobs.plist"), platform::PlistValue(jobs)));
  }
  static json message(int progressType, int operationType, json operationData = json::object(), int detailed = 0) {
    return json{{"type", "operationProgress"},
                {"progressType", progressType},
                {"operationType", operationType},
                {"operationDetailedType", detailed},
                {"userName", "ann@example.com"},
                {"operationData", std::move(operationData)}};
  }
  static json figures(json progressData) { return json{{"progressData", std::move(progressData)}}; }
  std::string state() const { return testsupport::TempDir::read(dir.file("cfg/SchedulesState.txt")); }
  static bool shown(QWidget* widget) { return widget->isVisibleTo(widget->window()); }
  static std::string textOf(QLabel* label) { return label->text().toStdString(); }

  testsupport::TempDir dir;
  std::optional<platform::PlistDict> details;
  bool dedup = false;
  std::vector<std::string> traces;
  RecordingHost host;
  RecordingPreferences preferences;
  VelmorSchedulerController scheduler{{{dir.file("Schedules.plist"), "ann", nullptr, nullptr}}};
};

TEST_F(ScheduleProgressTest, AStartedOnlineBackupWaitsForFiguresAndShowsThemWithoutOpeningTheWindow) {
  ScheduleProgress progress(options(), host, scheduler, preferences);
  auto& w = progress.window();
  progress.operationStartedWithData(message(0, 0));
  EXPECT_TRUE(progress.scheduleBackupRunning());
  EXPECT_EQ(scheduler.currentscheduleuser(), "ann@example.com");
  EXPECT_EQ(w.windowTitle().toStdString(), "ann@example.com - Scheduled online job");
  EXPECT_TRUE(shown(w.scProgressIndicator1));
  EXPECT_FALSE(shown(w.scLevelIndicator));
  EXPECT_TRUE(shown(w.scPauseButton));
  EXPECT_FALSE(shown(w.scElapsedTime));
  EXPECT_TRUE(shown(w.scRemaingFiles_Dedup));
  // The signed-in account's own backup: the computer's name may not change meanwhile.
  EXPECT_EQ(preferences.mpcDisabled, true);

  progress.operationEnumCompletedWithData(message(2, 0));
  progress.operationReceivedProgressDataWithData(message(
      1, 0,
      figures({{"elapsedtime", "00:01:05"}, {"estimatedTime", "00:10:00"}, {"percentage", "42"},
               {"transferSpeed", "4 MB out of 40 MB"}, {"dedupRemainingFiles", 7}, {"dedupCompletedFiles", 3},
               {"filename", "/home/ann/a.txt"}, {"filesize", "1 KB"}, {"tansferMode", "Uploading"}})));
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(textOf(w.scProceesStatus), "Schedule Backup progress");
  EXPECT_EQ(textOf(w.scElapsedTime_Dedup), "Elapsed Time: 00:01:05");
  EXPECT_EQ(textOf(w.scEstimatedTime_Dedup), "Estimated Time: 00:10:00");
  EXPECT_EQ(textOf(w.scRemaingFiles_Dedup), "Remaining Files: 7");
  EXPECT_EQ(textOf(w.scCompletedFiles_Dedup), "Completed Files: 3");
  EXPECT_EQ(textOf(w.scPercentageText), "42 %");
  EXPECT_EQ(w.scLevelIndicator->value(), 42);
  EXPECT_EQ(textOf(w.scSpeedText), "4 MB out of 40 MB");
  EXPECT_EQ(textOf(w.scFilePath), "Uploading /home/ann/a.txt  (1 KB)");
  EXPECT_FALSE(shown(w.scProgressIndicator1));
  EXPECT_FALSE(shown(w.scBandwidthRow));

  // The person opens it; the window takes the front, in the middle of the screen and wholly on it.
  progress.showSchedulerProgress();
  EXPECT_TRUE(w.isVisible());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(w.frameGeometry())) << w.frameGeometry().x() << "," << w.frameGeometry().y();
  EXPECT_LE(std::abs(w.frameGeometry().center().x() - screen.center().x()), 20);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(w, "monitor-progress-online", "monitor").empty());

  // Completed: the window closes, the followed user is forgotten, and the field is free again.
  progress.didReceiveCompleteOperationProgress(message(6, 0));
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(progress.scheduleBackupRunning());
  EXPECT_EQ(scheduler.currentscheduleuser(), "");
  EXPECT_EQ(preferences.mpcDisabled, false);
  EXPECT_EQ(textOf(w.scPercentageText), "");
  EXPECT_EQ(textOf(w.scProceesStatus), "Schedule Backup progress");
}

// The daemon marks its progress with "enumCompleted" once the file list is complete (it sends no
// separate message for it): from then on the bar and the percentage show; before, only the spinner.
TEST_F(ScheduleProgressTest, TheDaemonsListCompleteMarkLetsThePercentageShow) {
  ScheduleProgress progress(options(), host, scheduler, preferences);
  auto& w = progress.window();
  progress.operationStartedWithData(message(0, 0));
  json counting = figures({{"elapsedtime", "00:00:02"}, {"percentage", "10"}});
  progress.operationReceivedProgressDataWithData(message(1, 0, counting));
  EXPECT_EQ(textOf(w.scPercentageText), "");
  EXPECT_EQ(w.scLevelIndicator->value(), 0);
  json listed = figures({{"elapsedtime", "00:00:04"}, {"percentage", "25"}});
  listed["enumCompleted"] = true;
  progress.operationReceivedProgressDataWithData(message(1, 0, listed));
  EXPECT_EQ(textOf(w.scPercentageText), "25 %");
  EXPECT_EQ(w.scLevelIndicator->value(), 25);
  EXPECT_TRUE(shown(w.scLevelIndicator));
  EXPECT_FALSE(shown(w.scProgressIndicator1));

  // A monitor started during such a job shows the figures of its first message.
  ScheduleProgress later(options(), host, scheduler, preferences);
  later.operationReceivedProgressDataWithData(message(1, 0, listed));
  EXPECT_EQ(textOf(later.window().scPercentageText), "25 %");
}

TEST_F(ScheduleProgressTest, EachOperationTypeHasItsLayoutTitleAndPauseButton) {
  const struct {
    int type;
    std::string title;
    bool pause, plainTimes, restore;
  } cases[] = {
      {0, "ann@example.com - Scheduled online job", true, false, false},
      {1, "ann@example.com - Scheduled local job", true, true, false},
      {2, "ann@example.com - Scheduled online job", false, true, true},
      // A local restore keeps the title it had.
      {3, "earlier", false, true, false},
  };
  for (const auto& c : cases) {
    ScheduleProgress progress(options(), host, scheduler, preferences);
    auto& w = progress.window();
    w.setWindowTitle("earlier");
    progress.operationStartedWithData(message(0, c.type));
    EXPECT_EQ(w.windowTitle().toStdString(), c.title) << c.type;
    EXPECT_EQ(shown(w.scPauseButton), c.pause) << c.type;
    EXPECT_TRUE(shown(w.scStopButton)) << c.type;
    EXPECT_EQ(shown(w.scElapsedTime), c.plainTimes) << c.type;
    EXPECT_EQ(shown(w.scEstimatedTime), c.plainTimes) << c.type;
    EXPECT_EQ(shown(w.scCompletedFiles_Dedup), !c.plainTimes) << c.type;
    EXPECT_EQ(progress.isRestore(), c.restore) << c.type;
  }
}

TEST_F(ScheduleProgressTest, DetailedTypesOfDrivesAndLocalBackupsShowOneElapsedFieldAndNoCounts) {
  for (int detailed : {1, 8, 9, 0, 2}) {
    ScheduleProgress progress(options(), host, scheduler, preferences);
    auto& w = progress.window();
    progress.operationStartedWithData(message(0, 1, json::object(), detailed));
    progress.operationReceivedProgressDataWithData(message(1, 1, figures({{"elapsedtime", "00:00:09"}}), detailed));
    const bool drive = detailed == 1 || detailed == 8 || detailed == 9;
    EXPECT_EQ(shown(w.scElapsedTime_NetworkDrive), drive) << detailed;
    EXPECT_EQ(shown(w.scElapsedTime_Dedup), !drive) << detailed;
    EXPECT_EQ(shown(w.scRemaingFiles_Dedup), !drive) << detailed;
    EXPECT_EQ(shown(w.scCompletedFiles_Dedup), !drive) << detailed;
    EXPECT_EQ(textOf(drive ? w.scElapsedTime_NetworkDrive : w.scElapsedTime_Dedup), "Elapsed Time: 00:00:09");
    EXPECT_EQ(textOf(w.scElapsedTime), "Elapsed Time: 00:00:09");
  }
}

TEST_F(ScheduleProgressTest, FiguresFollowTheirRulesForPercentageModeAndMissingTimes) {
  ScheduleProgress progress(options(), host, scheduler, preferences);
  auto& w = progress.window();
  // The monitor started during the job: the first progress builds the window.
  progress.operationReceivedProgressDataWithData(message(1, 0, figures({{"percentage", "30"}})));
  EXPECT_TRUE(progress.scheduleBackupRunning());
  // Without the file list complete or "showPercentage" no percentage shows yet.
  EXPECT_EQ(textOf(w.scPercentageText), "");
  // A missing elapsed time is an unknown time, never a placeholder word.
  EXPECT_EQ(textOf(w.scElapsedTime_Dedup), "Elapsed Time: --:--:--");

  json withPercentage = figures({{"percentage", "55"}, {"elapsedtime", "00:00:01"}});
  withPercentage["showPercentage"] = "Yes";
  progress.setUIForScheduleProgressWithData(message(1, 0, withPercentage));
  EXPECT_TRUE(progress.progressStarted());
  EXPECT_TRUE(shown(w.scLevelIndicator));
  progress.showProgressForScheduleOperationWithData(message(1, 0, withPercentage));
  EXPECT_EQ(textOf(w.scPercentageText), "55 %");
  // Zero sets the bar but keeps the text.
  progress.showProgressForScheduleOperationWithData(message(1, 0, figures({{"percentage", "0"}})));
  EXPECT_EQ(w.scLevelIndicator->value(), 0);
  EXPECT_EQ(textOf(w.scPercentageText), "55 %");
  // A sync transfer mode gives no mode word.
  progress.showProgressForScheduleOperationWithData(
      message(1, 0, figures({{"filename", "b.txt"}, {"filesize", "2 KB"}, {"tansferMode", "Rsync Sync"}})));
  EXPECT_EQ(textOf(w.scFilePath), " b.txt  (2 KB)");
  // A long path keeps its beginning and its file name on the line, and shows whole in the tooltip.
  const std::string folder = "/home/ann/" + std::string(300, 'f');
  progress.showProgressForScheduleOperationWithData(message(
      1, 0, figures({{"filename", folder + "/last.txt"}, {"filesize", "3 KB"}, {"tansferMode", "Uploading"}})));
  const QString line = w.scFilePath->text();
  EXPECT_TRUE(line.startsWith("Uploading /home/ann/")) << line.toStdString();
  EXPECT_TRUE(line.endsWith("last.txt  (3 KB)")) << line.toStdString();
  EXPECT_LE(w.scFilePath->fontMetrics().horizontalAdvance(line), w.scFilePath->maximumWidth());
  EXPECT_EQ(w.scFilePath->toolTip().toStdString(), "Uploading " + folder + "/last.txt  (3 KB)");
  progress.showRetrying();
  EXPECT_EQ(textOf(w.scProceesStatus), "Retrying...");
}

TEST_F(ScheduleProgressTest, PauseAndResumeShowEverywhereAndTheEndUndoesOnlyAPause) {
  ScheduleProgress progress(options(), host, scheduler, preferences);
  auto& w = progress.window();
  progress.operationStartedWithData(message(0, 0));
  progress.operationEnumCompletedWithData(message(2, 0));
  progress.operationReceivedProgressDataWithData(
      message(1, 0, figures({{"elapsedtime", "00:03:12"}, {"estimatedTime", "00:07:40"}, {"percentage", "61"},
                             {"dedupRemainingFiles", 14}, {"dedupCompletedFiles", 22}})));
  // The pause button: the daemon is asked and the view follows at once.
  w.scPauseButton->click();
  EXPECT_EQ(host.actions, (std::vector<int>{1}));
  EXPECT_TRUE(progress.isSchedulePaused());
  EXPECT_EQ(w.pauseButtonTag(), 0);
  EXPECT_EQ(w.pauseButtonImage(), "VD_resume");
  EXPECT_EQ(w.scPauseButton->toolTip().toStdString(), "Resume backup operation");
  EXPECT_EQ(host.titles[9122013], "Resume the scheduled job");
  EXPECT_EQ(host.iconState, 2);
  EXPECT_EQ(host.toolTip, "Your scheduled job is paused.");
  EXPECT_EQ(state(), "2");
  progress.showSchedulerProgress();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(w, "monitor-progress-paused", "monitor").empty());

  // The daemon's own resumed message.
  progress.resetViewAfterPauseForScheduleOperationWithData();
  EXPECT_FALSE(progress.isSchedulePaused());
  EXPECT_EQ(w.pauseButtonTag(), 1);
  EXPECT_EQ(host.titles[9122013], "Pause the scheduled job");
  EXPECT_EQ(host.toolTip, "Scheduled Backup is in progress.");
  EXPECT_EQ(state(), "1");
  // Paused again by the daemon, then the job ends: the pause is undone in the file.
  progress.receivedPauseForScheduleOperationWithData();
  progress.didReceiveCompleteOperationProgress(message(6, 0));
  EXPECT_EQ(state(), "1");
  // The person's "all off" outlives the end of a job.
  dir.write("cfg/SchedulesState.txt", "0");
  progress.operationStartedWithData(message(0, 0));
  progress.didReceiveCompleteOperationProgress(message(6, 0));
  EXPECT_EQ(state(), "0");
  // A started message with the job already paused shows the pause.
  progress.operationStartedWithData(message(0, 0, json{{"pauseState", true}}));
  EXPECT_TRUE(progress.isSchedulePaused());
  w.scStopButton->click();
  EXPECT_EQ(host.stops, 1);
}

TEST_F(ScheduleProgressTest, AClickThatDoesNotReachTheDaemonLeavesTheViewAsItWas) {
  ScheduleProgress progress(options(), host, scheduler, preferences);
  progress.operationStartedWithData(message(0, 0));
  host.linkTakesRequests = false;
  progress.SCpauseresume(1);
  EXPECT_FALSE(progress.isSchedulePaused());
  EXPECT_EQ(progress.window().pauseButtonTag(), 1);
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("cfg/SchedulesState.txt")));
  ASSERT_FALSE(traces.empty());
  EXPECT_NE(traces.back().find("not sent"), std::string::npos);
}

TEST_F(ScheduleProgressTest, ARestoreWithoutAPauseButtonIsDrawn) {
  ScheduleProgress progress(options(), host, scheduler, preferences);
  auto& w = progress.window();
  json withPercentage = figures({{"percentage", "12"}, {"elapsedtime", "00:02:00"}, {"estimatedTime", "00:09:00"},
                                 {"transferSpeed", "1 MB out of 8 MB"}, {"filename", "/home/ann/Photos/c.jpg"},
                                 {"filesize", "3 MB"}, {"tansferMode", "Downloading"}});
  withPercentage["showPercentage"] = "Yes";
  progress.operationStartedWithData(message(0, 2, withPercentage));
  progress.operationReceivedProgressDataWithData(message(1, 2, withPercentage));
  EXPECT_EQ(textOf(w.scProceesStatus), "Schedule Restore progress");
  EXPECT_FALSE(shown(w.scPauseButton));
  progress.showSchedulerProgress();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(w, "monitor-progress-restore", "monitor").empty());
}

TEST_F(ScheduleProgressTest, ShowOngoingProgressPicksTheWindowOrTheApplicationAndTheAccountsLayout) {
  ScheduleProgress progress(options(), host, scheduler, preferences);
  auto& w = progress.window();
  writeJobs("ann", 0, 0);
  progress.showOngoingProgress();
  EXPECT_EQ(host.applicationLaunches, 1);
  EXPECT_FALSE(w.isVisible());
  writeJobs("bob", 1, 0);
  dedup = true;
  progress.showOngoingProgress();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(host.applicationLaunches, 1);
  EXPECT_TRUE(shown(w.scProgressStatusView_Dedup));
  EXPECT_FALSE(shown(w.scEstimatedTime));
  // The dedup layout with figures.
  progress.operationStartedWithData(message(0, 0));
  progress.operationEnumCompletedWithData(message(2, 0));
  progress.operationReceivedProgressDataWithData(message(
      1, 0,
      figures({{"elapsedtime", "00:04:10"}, {"estimatedTime", "00:20:00"}, {"percentage", "18"},
               {"transferSpeed", "9 MB out of 50 MB"}, {"dedupRemainingFiles", 120}, {"dedupCompletedFiles", 26},
               {"filename", "/home/ann/Documents/report.odt"}, {"filesize", "220 KB"}, {"tansferMode", "Uploading"}})));
  progress.showOngoingProgress();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(w, "monitor-progress-dedup", "monitor").empty());
}

TEST_F(ScheduleProgressTest, TheComputerNameFieldIsDisabledWhileABackupOfTheAccountRuns) {
  ScheduleProgress progress(options(), host, scheduler, preferences);
  const struct {
    std::optional<std::int64_t> operationType;
    bool followingOwnJob;
    bool disabled;
  } cases[] = {
      {0, false, true}, {1, false, true}, {2, false, false}, {std::nullopt, false, false}, {std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.file("CurrentJobs.plist"));
    if (c.operationType) writeJobs("ann", 0, *c.operationType);
    writeDetails("ann@example.com", c.followingOwnJob ? "ann@example.com" : "ann");
    if (c.followingOwnJob) progress.operationStartedWithData(message(0, 0));
    progress.checkToDisableMpc();
    EXPECT_EQ(preferences.mpcDisabled, c.disabled) << c.operationType.value_or(-1) << c.followingOwnJob;
  }
}

}  // namespace
