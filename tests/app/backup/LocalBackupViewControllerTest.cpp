/*
 * Exercises the controller of the local backup tab without widgets. A test calls an action or
 * passes in a progress message, then reads the controller's flags, its screen state and the calls
 * recorded by the host. The host also supplies the paths of the files that steer the controller,
 * so tests prepare those files before calling it.
 */
#include "app/backup/LocalBackupViewController.h"

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingLocalBackupHost.h"

namespace velmor::app {
namespace {

using Names = std::vector<std::string>;
using nlohmann::json;
using test::RecordingLocalBackupHost;

class LocalBackupViewControllerTest : public ::testing::Test {
 protected:
  // The host is set before a test acts, and it is declared before the tab so that it outlives it.
  LocalBackupViewControllerTest() { tab.setTabHost(&host); }
  RecordingLocalBackupHost host;
  LocalBackupViewController tab;
};

TEST_F(LocalBackupViewControllerTest, AtSignInBackupNowImmediatelyFollowsTheDisconnectFile) {
  struct Case {
    std::optional<std::string> text;
    bool enabled;
  };
  // Only the text "1" disables the two controls. "0", an empty file and no file at all leave them
  // enabled.
  for (const Case& c : {Case{"1", false}, Case{"0", true}, Case{"", true}, Case{std::nullopt, true}}) {
    SCOPED_TRACE(c.text.value_or("no file"));
    // Removes the file of the case before; otherwise the case without a file would read the empty
    // one.
    std::remove(host.disconnectFilePath().c_str());
    if (c.text) host.files.write("disconnect.txt", *c.text);
    tab.resetView();
    EXPECT_EQ(tab.screenState().startImmediatelyEnabled, c.enabled);
    EXPECT_EQ(tab.screenState().backupNowEnabled, c.enabled);
    EXPECT_FALSE(tab.mBackupRunning());
    EXPECT_TRUE(tab.mInteractiveOperation());
    EXPECT_TRUE(tab.screenState().progressBoxFolded);
    EXPECT_EQ(host.miniHidden.back(), true);
  }
}

TEST_F(LocalBackupViewControllerTest, TheProgressBoxFoldsAndUnfolds) {
  tab.customProgressBtnAction();
  EXPECT_TRUE(tab.isCustomBtnTap());
  EXPECT_TRUE(tab.screenState().progressAreaShown);
  EXPECT_FALSE(tab.screenState().progressBoxFolded);
  EXPECT_EQ(host.miniHidden.back(), true);
  // The shell's fold keeps the mark; a click clears it.
  tab.hideAndShowProgressBar(false);
  // The argument tells who folds: false is the shell and keeps the mark, true is a click and
  // clears it.
  EXPECT_TRUE(tab.isCustomBtnTap());
  tab.hideAndShowProgressBar(true);
  tab.hideAndShowProgressBar(true);
  EXPECT_FALSE(tab.isCustomBtnTap());
  EXPECT_FALSE(tab.screenState().progressAreaShown);
  EXPECT_TRUE(tab.screenState().progressBoxFolded);
  // Unfolding told the host to hide its mini view; with the box folded again the host is told to
  // show it.
  EXPECT_EQ(host.miniHidden.back(), false);
}

TEST_F(LocalBackupViewControllerTest, SwitchingTabs) {
  tab.changeBackupType(1);
  EXPECT_EQ(host.calls, Names{"dismissSaveChanges"});
  host.calls.clear();
  // With a backup marked as running on both sides, the switch to the online tab also collapses the
  // backup tab. The whole list is compared, so the order and the repeated call are fixed too.
  host.onlineRunning = true;
  tab.setMBackupRunning(true);
  tab.changeBackupType(0);
  EXPECT_EQ(host.calls, (Names{"onlineTab", "dismissSaveChanges", "collapseBackupTab", "collapseBackupTab"}));
}

TEST_F(LocalBackupViewControllerTest, ExpandingTheOnlinePaneKeepsTheLayoutFilesOtherKeys) {
  const std::string file = host.applicationFilePath(LocalBackupViewController::kExpendCollapseFileId);
  platform::PropertyList::writeFile(file, platform::PlistValue(platform::PlistDict{
                                              {"IsExpanded", platform::PlistValue("NO")},
                                              {"Pane", platform::PlistValue("Local")}}));
  tab.expendCollapseBtnAction();
  auto layout = platform::PropertyList::readDictionary(file);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->at("IsExpanded").stringValue(), "YES");
  EXPECT_EQ(layout->at("Pane").stringValue(), "Local");

  // Overwrites the same layout file with text that cannot be parsed. The controller then starts
  // from an empty dictionary, so "Pane" is gone and only the key it sets remains.
  host.files.write("file115.plist", "not a property list");
  tab.expendCollapseBtnAction();
  layout = platform::PropertyList::readDictionary(file);
  ASSERT_TRUE(layout);
  EXPECT_EQ(*layout, (platform::PlistDict{{"IsExpanded", platform::PlistValue("YES")}}));
}

TEST_F(LocalBackupViewControllerTest, SmallActions) {
  // The argument is the label's whole text; the part "Backup Path: " has to be cut off before the
  // folder is opened.
  tab.openLocalBkpDirectory("Backup Path: /media/USB/Velmor");
  tab.onlineHelp();
  tab.restoreNow();
  tab.scheduleNow();
  tab.viewLogClicked();
  EXPECT_EQ(host.calls, (Names{"open /media/USB/Velmor", "open https://help.example.com/local", "restore",
                               "scheduleEditor", "viewLogs"}));
  EXPECT_FALSE(tab.screenState().summaryShown);
}

TEST_F(LocalBackupViewControllerTest, ADaemonStartAndEndReachTheTabThroughTheController) {
  int redraws = 0;
  tab.setStateChanged([&] { ++redraws; });
  tab.didReceiveOperationProgress({{"progressType", 0}, {"operationDetailedType", 8}});
  EXPECT_TRUE(tab.mBackupRunning());
  tab.didReceiveOperationProgress(
      {{"progressType", 6}, {"operationDetailedType", 8}, {"operationData", {{"completionStatus", 0}}}});
  EXPECT_FALSE(tab.mBackupRunning());
  // The end of a run also removes its job, and the detailed type 8 in the message leads to this
  // job name.
  EXPECT_EQ(host.removedJobs, Names{"LocalBackupOp"});
  // At least one redraw for each of the two messages; further redraws are allowed.
  EXPECT_GE(redraws, 2);
}

}  // namespace
}  // namespace velmor::app
