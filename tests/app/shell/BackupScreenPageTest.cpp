// The Backup page over a scripted tab host: the widgets draw the tab's state, the progress panel follows the
// daemon's progress, the circular progress opens the progress view and the panel's collapse closes it, and
// the summary panel shows the end. Pictures of the tab at rest, running, with its progress view and its
// summary, drawn by a real X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <filesystem>

#include "app/shell/BackupScreenPage.h"
#include "tests/app/backup/RecordingBackupTabHost.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace velmor::app {
namespace {

using nlohmann::json;

class PageHost : public test::RecordingBackupTabHost {
 public:
  std::string mpcName() const override { return machineFolder; }
  std::string onlineSetFilePath() const override { return "online-set"; }
  std::string machineFolder = "/Studio Workstation";
};

json progress(int type, json data = json::object()) {
  return {{"type", "operationProgress"},     {"operationType", 0},   {"operationDetailedType", 0},
          {"operationStartType", 0},         {"progressType", type}, {"profileName", "ann"},
          {"operationData", std::move(data)}};
}

json figures(const std::string& percentage) {
  return {{"enumCompleted", 1},
          {"progressData",
           {{"percentage", percentage},
            {"estimatedTime", "00:03:10"},
            {"elapsedtime", "00:01:55"},
            {"transferSpeed", "8.2 MB/s"},
            {"filename", "/home/ann/Documents/report.odt"},
            {"filesize", "1.2 MB"},
            {"tansferMode", "Uploading"},
            {"totalFileCount", 200},
            {"dedupCompletedFiles", "84"},
            {"dedupRemainingFiles", "116"}}}};
}

json completion() {
  return progress(6, {{"completionStatus", 0},
                      {"shouldShowDisplaySummary", true},
                      {"statsData",
                       {{"startTime", "Dec 17 2026 09:10:02 pm"},
                        {"endTime", "Dec 17 2026 09:14:40 pm"},
                        {"fileCountConsideredForEngine", "200"},
                        {"fileCountSuccessForEngine", "200"},
                        {"fileCountSyncForEngine", "0"},
                        {"fileCountFailureForEngine", "0"},
                        {"totalBackedUpFileSizeForEngine", "52428800"}}}});
}

class BackupScreenPageTest : public ::testing::Test {
 protected:
  BackupScreenPageTest() {
    host.onlineSet = std::vector<std::string>{"/home/ann/Documents", "/home/ann/Pictures"};
    tab.setTabHost(&host);
    tab.initializers();
  }
  ~BackupScreenPageTest() override { tab.setTabHost(nullptr); }

  PageHost host;
  BackupViewController tab;
};

TEST_F(BackupScreenPageTest, TheWidgetsFollowTheBackupFromTheStartToTheSummary) {
  host.machineFolder = "/A very long computer folder name that cannot fit";
  tab.backupInitialise();
  BackupScreenPage page(tab);
  BackupTabWidget& widgets = *page.tab();
  // The name is cut in the middle: both ends stay readable.
  const QString shown = widgets.nameLabel()->text();
  EXPECT_TRUE(shown.startsWith("A very")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("fit")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(widgets.nameLabelBefore()->text(), "Application is configured to backup to '");
  EXPECT_EQ(widgets.setList()->count(), 2);
  EXPECT_TRUE(widgets.setView()->isVisibleTo(&page));
  EXPECT_FALSE(widgets.progressBox()->isVisibleTo(&page));

  // The next backup's countdown in the set's status line and the info button's tool tip.
  tab.updateTimerDetails(json{{"timerCount", 5}});
  EXPECT_EQ(widgets.statusLine()->text(), "Backup will start within 5 minutes");
  EXPECT_TRUE(widgets.statusLine()->isVisibleTo(&page));
  EXPECT_EQ(widgets.timerInfoButton()->toolTip(), "Backup will start within 5 minutes");

  widgets.backupNowButton()->click();
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0]["actionType"], 0);
  tab.didReceiveOperationProgress(progress(0));
  // The running online backup takes the line away.
  EXPECT_FALSE(widgets.statusLine()->isVisibleTo(&page));
  EXPECT_FALSE(widgets.timerInfoButton()->isVisibleTo(&page));
  ProgressViewController& panel = *page.progressPanel();
  EXPECT_EQ(panel.mProceesStatus()->text(), "Preparing file list...");
  EXPECT_FALSE(widgets.backupNowButton()->isEnabled());
  EXPECT_FALSE(widgets.circularProgress()->isVisibleTo(&page));

  tab.didReceiveOperationProgress(progress(2));
  tab.didReceiveOperationProgress(progress(1, figures("42")));
  EXPECT_TRUE(widgets.circularProgress()->isVisibleTo(&page));
  EXPECT_EQ(widgets.circularProgress()->value(), 42);

  // The circular progress opens the progress view; the panel's collapse brings the set back.
  QTest::mouseClick(widgets.circularButton(), Qt::LeftButton);
  EXPECT_TRUE(widgets.progressBox()->isVisibleTo(&page));
  EXPECT_FALSE(widgets.setView()->isVisibleTo(&page));
  EXPECT_TRUE(tab.isCustomBtnTap());
  EXPECT_EQ(panel.mPercentageText()->text(), "42 %");
  EXPECT_EQ(panel.mFilePath()->text(), "Uploading /home/ann/Documents/report.odt  (1.2 MB)");
  EXPECT_EQ(panel.mProceesStatus()->text(), "Backup progress");
  // Said once: the view's frame carries no title of the same words.
  int said = 0;
  for (QWidget* shown : page.findChildren<QWidget*>()) {
    if (!shown->isVisibleTo(&page)) continue;
    if (auto* label = qobject_cast<QLabel*>(shown); label && label->text() == "Backup progress") ++said;
    if (auto* box = qobject_cast<QGroupBox*>(shown); box && box->title() == "Backup progress") ++said;
  }
  EXPECT_EQ(said, 1);

  // Pause: the button turns to resume when the daemon says the backup is paused, not before.
  panel.mPauseButton()->click();
  EXPECT_EQ(host.requests.back()["actionType"], 1);
  EXPECT_EQ(panel.pauseImageName(), ProgressViewController::kPauseImage);
  tab.didReceiveOperationProgress(progress(4));
  EXPECT_EQ(panel.pauseImageName(), ProgressViewController::kResumeImage);
  EXPECT_EQ(panel.mProceesStatus()->text(), "Paused");
  // The resume button keeps the pause button's shortcut.
  EXPECT_EQ(panel.mPauseButton()->shortcut(), QKeySequence("Alt+U"));
  panel.mPauseButton()->click();
  EXPECT_EQ(host.requests.back()["actionType"], 2);
  tab.didReceiveOperationProgress(progress(5));
  EXPECT_EQ(panel.pauseImageName(), ProgressViewController::kPauseImage);
  EXPECT_EQ(panel.mProceesStatus()->text(), "Backup progress");

  panel.mHideButton()->click();
  EXPECT_FALSE(tab.isCustomBtnTap());
  EXPECT_TRUE(widgets.setView()->isVisibleTo(&page));
  EXPECT_FALSE(widgets.progressBox()->isVisibleTo(&page));

  tab.didReceiveOperationProgress(completion());
  EXPECT_TRUE(widgets.backupNowButton()->isEnabled());
  EXPECT_FALSE(widgets.circularProgress()->isVisibleTo(&page));
  ASSERT_TRUE(widgets.summaryPanel()->isVisible());
  const std::string summary = widgets.summaryText()->toPlainText().toStdString();
  EXPECT_NE(summary.find("Files considered for backup: 200"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Files backed up now: 200"), std::string::npos) << summary;
  widgets.summaryPanel()->findChildren<QPushButton*>().back()->click();  // Close
  EXPECT_FALSE(widgets.summaryPanel()->isVisible());
}

// The tab at rest, running, with its progress view, and its summary, drawn by a real X server.
TEST_F(BackupScreenPageTest, Screenshots) {
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("backup-tab-summary");
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("BackupScreenPageTest.Screenshots"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  BackupScreenPage page(tab);
  page.resize(760, 520);
  page.show();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(page, "backup-tab").empty());
  tab.updateTimerDetails(json{{"timerCount", 5}});
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(page, "backup-tab-countdown").empty());

  page.tab()->backupNowButton()->click();
  tab.didReceiveOperationProgress(progress(0));
  tab.didReceiveOperationProgress(progress(2));
  tab.didReceiveOperationProgress(progress(1, figures("42")));
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(page, "backup-tab-running").empty());

  tab.customProgressBtnAction();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(page, "backup-tab-progress-view").empty());

  tab.didReceiveOperationProgress(completion());
  QApplication::processEvents();
  ASSERT_TRUE(page.tab()->summaryPanel()->isVisible());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*page.tab()->summaryPanel(), "backup-tab-summary").empty());
}

}  // namespace
}  // namespace velmor::app
