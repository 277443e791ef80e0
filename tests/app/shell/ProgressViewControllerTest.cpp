/*
 * Drives the progress panel through its setters and real button clicks, and checks both what its
 * widgets show and what it tells the screen that owns it. A recording screen stands in for that
 * owner and keeps the calls in order, so a test can compare the whole sequence. Most tests share a
 * fixture that connects panel and screen; one drives the panel through the restore presenter with
 * daemon messages, and the last draws it under an X server. The dedup server state is shared by
 * the process, so the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "app/restore/RestoreProgressPresenter.h"
#include "app/shell/ProgressViewController.h"
#include "app/shell/RestoreProgressPane.h"
#include "common/foundation/DKUtilitySystem.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace {

using velmor::app::ProgressViewController;

// Writes down each notification as one line of text with its argument, so that one comparison
// covers which calls came, how often and in what order.
struct RecordingProgressScreen : velmor::app::ProgressViewDelegateProtocol {
  // The tests change this between clicks, and the panel follows at the next click or layout
  // update.
  bool backupScreen = false;
  std::vector<std::string> calls;
  void toggleProgressView(ProgressViewController*, bool hidden) override {
    calls.push_back(hidden ? "toggleProgressView hidden" : "toggleProgressView shown");
  }
  void pauseProcess(ProgressViewController*) override { calls.push_back("pauseProcess"); }
  void resumeProcess(ProgressViewController*) override { calls.push_back("resumeProcess"); }
  void stopProcess(ProgressViewController*) override { calls.push_back("stopProcess"); }
  void sendBandwidthchaged(long percent) override {
    calls.push_back("sendBandwidthchaged " + std::to_string(percent));
  }
  void setIsCustomBtnTap(bool tapped) override {
    calls.push_back(tapped ? "setIsCustomBtnTap 1" : "setIsCustomBtnTap 0");
  }
  // A question and not a notification, so it leaves no line in calls.
  bool isBackupScreen() const override { return backupScreen; }
};

// The members are built in the order they are declared and destroyed in reverse. The localized
// table is therefore in place before the panel is made, and the screen outlives the panel that
// points to it.
class ProgressPanel : public ::testing::Test {
 protected:
  ProgressPanel() { panel_.setDelegate(&screen_); }
  // The dedup state is global to the process. Resetting it here keeps a test that turned it on
  // from changing the layout in later tests, even when that test ends early.
  ~ProgressPanel() override { velmor::DKUtility::setUserTypeWithDedupServerState(false); }
  // The localized table turns "out of" into another word, so its use shows.
  testsupport::TestResource resource_{platform::PlistDict{{"out of", platform::PlistValue("von")}}};
  RecordingProgressScreen screen_;
  ProgressViewController panel_;
};

// The rows run on one panel, so a text expected to stay is the one left by an earlier row.
TEST_F(ProgressPanel, ThePercentageTextChangesOnlyAboveZeroWhileTheBarAlwaysFollows) {
  EXPECT_TRUE(panel_.mPercentageText()->text().isEmpty());
  // " 0%" moves the bar to 0 and keeps "42.5 %". "0.5" moves the bar to 0.5, but its whole part is
  // 0, so the text stays as well. "ready" holds no number and counts as 0 for the bar.
  struct Case {
    const char* given;
    QString text;
    double bar;
  } cases[] = {
      {"42.5", "42.5 %", 42.5}, {" 0%", "42.5 %", 0},  // left as it was
      {"0.5", "42.5 %", 0.5},                          // no whole per cent yet
      {"7", "7 %", 7},          {"ready", "7 %", 0},
  };
  for (const auto& c : cases) {
    panel_.setPercentage(c.given);
    EXPECT_EQ(panel_.mPercentageText()->text(), c.text) << c.given;
    EXPECT_DOUBLE_EQ(panel_.levelValue(), c.bar) << c.given;
  }
  // More than 100 is accepted, and the indicator stops at its maximum.
  panel_.setPercentage("250");
  EXPECT_EQ(panel_.mLevelIndicator()->value(), panel_.mLevelIndicator()->maximum());
}

TEST_F(ProgressPanel, StatusAndSpeedWaitWhileTheSpinnerRuns) {
  // Set before the spinner starts, so that the check below can tell a kept text from an empty one.
  panel_.setProgressStatus("Backing up");
  panel_.startIndeterminateProgressIndicator();
  // isHidden and not isVisible: the panel is never shown in this test, and a child of a window
  // that is not shown is never visible, whatever its own setting.
  EXPECT_TRUE(panel_.mLevelIndicator()->isHidden());
  panel_.setProgressStatus("Uploading");
  panel_.setSpeedtext("3 out of 10 files");
  EXPECT_EQ(panel_.mProceesStatus()->text(), "Backing up");
  EXPECT_TRUE(panel_.mSpeedText()->text().isEmpty());

  panel_.stopIndeterminateProgressIndicator();
  EXPECT_FALSE(panel_.mLevelIndicator()->isHidden());
  EXPECT_TRUE(panel_.mProgressIndicator()->isHidden());
  panel_.setProgressStatus("Uploading");
  // "out of" occurs twice, so the check fails if only the first one is replaced.
  panel_.setSpeedtext("3 out of 10 files, 2 out of 4 folders");
  EXPECT_EQ(panel_.mProceesStatus()->text(), "Uploading");
  EXPECT_EQ(panel_.mSpeedText()->text(), "3 von 10 files, 2 von 4 folders");
}

// The Restore tab's pane, driven by its presenter as the daemon's messages come: while the daemon is still
// finding the files of a ticked folder (no end of its list yet) the first files are restored, and the pane
// says which and how many instead of the preparation's words.
TEST(RestorePane, FilesRestoredBeforeTheListIsCompleteShowTheirNameAndCount) {
  // The state and the pane are declared before the presenter that works with them, so they outlive
  // it.
  velmor::app::RestoreTabState state;
  velmor::app::RestoreProgressPane pane([] {});
  velmor::app::RestoreProgressPresenter presenter(state, &pane);
  // Builds a daemon message around the given data. Only the progress type changes from call to
  // call: 0 begins the operation, 1 carries a file's progress and 2 ends the list.
  const auto message = [](int type, nlohmann::json data) {
    return nlohmann::json{{"progressType", type}, {"operationType", 2}, {"operationDetailedType", 2},
                          {"operationData", std::move(data)}};
  };
  presenter.didReceiveOperationProgress(message(0, nlohmann::json::object()));
  ProgressViewController& panel = pane.panel();
  EXPECT_EQ(panel.mProceesStatus()->text(), "Preparing file list...");
  presenter.didReceiveOperationProgress(message(
      1, {{"progressData",
           {{"filename", "docs/a.txt"}, {"filesize", "5 bytes"}, {"tansferMode", "[Full Restore]"},
            {"percentage", "100"}, {"totalFileCount", 3}, {"dedupCompletedFiles", "1"}}}}));
  // The total arrives as a number and the completed count as text; the line puts both together.
  EXPECT_EQ(panel.mProceesStatus()->text(), "Restore progress: 1 of 3 files");
  // The name arrives without a leading slash and is shown with one, between the transfer mode and
  // the size in brackets.
  EXPECT_EQ(panel.mFilePath()->text(), "[Full Restore] /docs/a.txt  (5 bytes)");
  // The list's end lets the percentage show.
  presenter.didReceiveOperationProgress(message(2, nlohmann::json::object()));
  presenter.didReceiveOperationProgress(message(
      1, {{"progressData",
           {{"filename", "docs/b.txt"}, {"filesize", "7 bytes"}, {"tansferMode", "[Full Restore]"},
            {"percentage", "66"}, {"totalFileCount", 3}, {"dedupCompletedFiles", "2"}}}}));
  EXPECT_EQ(panel.mProceesStatus()->text(), "Restore progress: 2 of 3 files");
  // This is the message's own "66", not a figure worked out from the counts: 2 of 3 would be
  // 66.67.
  EXPECT_EQ(panel.levelValue(), 66);
}

// What a click does depends on what the button shows at that moment. A pause made elsewhere must
// therefore update the button, or the next click would ask for the wrong thing.
TEST_F(ProgressPanel, PauseClicksAlternateAndFollowAPauseMadeElsewhere) {
  EXPECT_EQ(panel_.mPauseButton()->toolTip(), "Pause");
  EXPECT_EQ(panel_.mStopButton()->toolTip(), "Stop operation");
  panel_.mPauseButton()->click();
  // The image and tool tip change with the click itself; the recording screen gives no answer that
  // could cause it.
  EXPECT_EQ(panel_.pauseImageName(), "VD_resume");
  EXPECT_EQ(panel_.mPauseButton()->toolTip(), "Resume");
  panel_.mPauseButton()->click();
  EXPECT_EQ(panel_.pauseImageName(), "VD_pause.png");
  EXPECT_EQ(panel_.mPauseButton()->toolTip(), "Pause");

  panel_.ongoingpause(true);
  EXPECT_EQ(panel_.pauseImageName(), "VD_resume");
  panel_.mPauseButton()->click();  // shows paused: the click resumes
  // The click has already put the button back to "Pause", so this late report must leave it there
  // instead of flipping it again.
  panel_.ongoingpause(false);
  EXPECT_EQ(panel_.mPauseButton()->toolTip(), "Pause");
  panel_.mStopButton()->click();
  // Four clicks give four calls. The two ongoingpause reports add none, so a pause made elsewhere
  // is not sent back to the screen.
  EXPECT_EQ(screen_.calls,
            (std::vector<std::string>{"pauseProcess", "resumeProcess", "resumeProcess", "stopProcess"}));
}

// The unmarked key comes last, after two that show the marker, so the row also proves that the
// marker is taken away again.
TEST_F(ProgressPanel, TheAutoPauseMarkerShowsOnlyForTheIdleAndAutoPauseSettings) {
  struct Case {
    const char* key;
    bool marked;
  } cases[] = {{"BandwidthThrottleAutoPauseKey", true},
               {"BandwidthThrottleForIdleKey", true},
               {"BandwidthThrottleKey", false}};
  // isVisible is true only when the window is shown too, so the panel has to be on screen for the
  // checks below.
  panel_.show();
  for (const auto& c : cases) {
    panel_.setBandwidthTrottle(60, c.key);
    EXPECT_EQ(panel_.mBandwidthThrottingValue()->text(), "60 %");
    EXPECT_EQ(panel_.mBandwidthThrottlingSlider()->value(), 60);
    EXPECT_EQ(panel_.mCurrentBandWidthKey(), c.key);
    EXPECT_EQ(panel_.mAlertToolTipForAutoPause()->isVisible(), c.marked) << c.key;
    EXPECT_EQ(panel_.mAlertToolTipForAutoPause()->isEnabled(), c.marked) << c.key;
  }
  // Setting the slider tells the screen nothing; the user's move does.
  EXPECT_TRUE(screen_.calls.empty());
  // triggerAction moves the slider as a key press would. The last row left it at 60, so one single
  // step gives 61, which both reaches the screen and updates the label.
  panel_.mBandwidthThrottlingSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(screen_.calls, std::vector<std::string>{"sendBandwidthchaged 61"});
  EXPECT_EQ(panel_.mBandwidthThrottingValue()->text(), "61 %");
}

TEST_F(ProgressPanel, HidingTheBandwidthControlsHidesAndDisablesAllFour) {
  panel_.show();
  panel_.setBandwidthTrottle(30, "BandwidthThrottleAutoPauseKey");
  panel_.displayBandWidthThrottle(false);
  // The controls are of different widget classes, so the list needs its element type spelled out;
  // it could not be deduced.
  for (QWidget* control :
       std::initializer_list<QWidget*>{panel_.mBandwidthThrottlingSlider(), panel_.mBandwidthThrottingValue(),
                                       panel_.mBandwidthLabel(), panel_.mBandwidthHelpButton()}) {
    EXPECT_FALSE(control->isVisible());
    // Disabling is checked apart from hiding, since a hidden widget can still be enabled.
    EXPECT_FALSE(control->isEnabled());
  }
  EXPECT_TRUE(panel_.mAlertToolTipForAutoPause()->isVisible());  // follows the key, not the switch
  panel_.displayBandWidthThrottle(true);
  EXPECT_TRUE(panel_.mBandwidthThrottlingSlider()->isVisible());
  EXPECT_TRUE(panel_.mBandwidthHelpButton()->isEnabled());
}

// Every field is filled first, because an empty label would prove nothing about the clearing.
TEST_F(ProgressPanel, ANewOperationClearsTheLastOnesTexts) {
  panel_.setPercentage("80");
  panel_.setFilePath("/home/ann/a.txt");
  panel_.setSpeedtext("1 MB/s");
  panel_.setElapsedTime("00:01:00");
  panel_.setEstimatedTime("00:02:00");
  panel_.setRemaingFiles("3");
  panel_.setCompletedFiles("9");
  panel_.setMessage("Kept between operations");
  // Leaves the button showing "Resume", so that the return to the pause image below is the new
  // operation's work.
  panel_.mPauseButton()->click();
  panel_.onOperationStart();
  // The list includes the dedup and network drive copies of the times, as a text left there would
  // appear once that layout is shown.
  for (QLabel* field :
       {panel_.mPercentageText(), panel_.mFilePath(), panel_.mSpeedText(), panel_.mElapsedTime(),
        panel_.mEstimatedTime(), panel_.mElapsedTime_Dedup(), panel_.mEstimatedTime_Dedup(),
        panel_.mRemaingFiles(), panel_.mCompletedFiles(), panel_.mElapsedTime_NetworkDrive()})
    EXPECT_TRUE(field->text().isEmpty()) << field->text().toStdString();
  EXPECT_EQ(panel_.mMessage()->text(), "Kept between operations");
  EXPECT_EQ(panel_.mProceesStatus()->text(), "Preparing file list...");
  EXPECT_DOUBLE_EQ(panel_.levelValue(), 0);
  EXPECT_EQ(panel_.pauseImageName(), "VD_pause.png");
  // A new operation starts with both buttons hidden; they stay so until the caller shows them.
  EXPECT_TRUE(panel_.mPauseButton()->isHidden());
  EXPECT_TRUE(panel_.mStopButton()->isHidden());
  // The argument says whether to hide, so false shows the button.
  panel_.setHiddenPauseButton(false);
  panel_.setHiddenStopButton(false);
  EXPECT_FALSE(panel_.mPauseButton()->isHidden());
  EXPECT_FALSE(panel_.mStopButton()->isHidden());
}

// The setters fill the labels of every layout at once, whichever is shown, so a change of layout
// needs no second call. The caption is put in front by the panel; callers pass only the value.
TEST_F(ProgressPanel, TimesAndCountsGoToEveryLayoutsFields) {
  panel_.setElapsedTime("00:10:05");
  panel_.setEstimatedTime("01:00:00");
  panel_.setRemaingFiles("12");
  panel_.setCompletedFiles("30");
  for (QLabel* field :
       {panel_.mElapsedTime(), panel_.mElapsedTime_Dedup(), panel_.mElapsedTime_NetworkDrive()})
    EXPECT_EQ(field->text(), "Elapsed Time: 00:10:05");
  for (QLabel* field : {panel_.mEstimatedTime(), panel_.mEstimatedTime_Dedup()})
    EXPECT_EQ(field->text(), "Estimated Time: 01:00:00");
  EXPECT_EQ(panel_.mRemaingFiles()->text(), "Remaining Files: 12");
  EXPECT_EQ(panel_.mCompletedFiles()->text(), "Completed Files: 30");
}

// The four rows are all combinations of the two conditions. The dedup layout needs both, and in
// each row exactly one of the two layouts is visible.
TEST_F(ProgressPanel, TheDedupLayoutIsTheBackupScreensOnADedupServer) {
  struct Case {
    bool dedup, backupScreen, dedupLayout;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  panel_.show();
  for (const auto& c : cases) {
    velmor::DKUtility::setUserTypeWithDedupServerState(c.dedup);
    screen_.backupScreen = c.backupScreen;
    // Both conditions are set before this call, which picks the layout from them.
    panel_.progressStatuViewHideShow();
    EXPECT_EQ(panel_.mProgressStatusView_Dedup()->isVisible(), c.dedupLayout);
    EXPECT_EQ(panel_.mProgressStatusView()->isVisible(), !c.dedupLayout);
  }
}

// The first click comes from a screen that is not the backup screen and records only the toggle.
// After the switch the second click first sends setIsCustomBtnTap 0 and then the toggle; the
// comparison fixes that order.
TEST_F(ProgressPanel, TheHideButtonTellsTheBackupScreenFirst) {
  panel_.mHideButton()->click();
  screen_.backupScreen = true;
  panel_.mHideButton()->click();
  EXPECT_EQ(screen_.calls, (std::vector<std::string>{"toggleProgressView hidden", "setIsCustomBtnTap 0",
                                                     "toggleProgressView hidden"}));
  // A panel without a delegate must survive its clicks. The pause button still changes its image,
  // since that does not depend on a screen.
  ProgressViewController alone;  // no screen yet: clicks go nowhere
  alone.mHideButton()->click();
  alone.mPauseButton()->click();
  alone.mStopButton()->click();
  EXPECT_EQ(alone.pauseImageName(), "VD_resume");
}

// A panel with fixed values drawn by a real X server.
TEST(ProgressPanelScreenshot, APanelWithFixedValues) {
  // The test runs twice. The outer run starts a display and runs this test binary again on it; the
  // inner run finds itself under Xvfb, skips this block and does the drawing.
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    // A machine without a usable display skips the test, with the reason, instead of failing it.
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("progress-panel");
    // A picture from an earlier run would satisfy the existence check below, so it is removed
    // first.
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("ProgressPanelScreenshot.*"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    // The outer run has no X display of its own and must not go on to the drawing.
    return;
  }
  // Makes sure that Qt draws through the X server and not through another platform plugin.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ProgressViewController panel;
  panel.resize(560, 200);
  panel.onOperationStart();
  // Status and speed texts are not taken while the spinner runs, and the bar is hidden, so it is
  // stopped before the values are set.
  panel.stopIndeterminateProgressIndicator();
  panel.setProgressStatus("Backing up files...");
  panel.setPercentage("42.5");
  panel.setFilePath("/home/ann/Documents/Reports/2026/summary.odt");
  panel.setSpeedtext("1.2 MB/s, 512 out of 1,204 files");
  panel.setElapsedTime("00:04:12");
  panel.setEstimatedTime("00:05:40");
  // onOperationStart hid both buttons, so they have to be shown after it.
  panel.setHiddenPauseButton(false);
  panel.setHiddenStopButton(false);
  panel.setBandwidthTrottle(60, "BandwidthThrottleKey");
  panel.displayBandWidthThrottle(true);
  panel.show();
  // Lets the pending show and paint events run before the picture is taken.
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(panel, "progress-panel").empty());
}

}  // namespace
