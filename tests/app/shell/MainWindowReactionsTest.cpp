#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <string>
#include <vector>

#include "app/shell/MainWindowReactions.h"
#include "app/shell/VDMainWindow.h"
#include "common/foundation/User.h"
#include "tests/support/TestResource.h"

namespace {

using velmor::app::MainWindowReactions;

// Records calls in the order they arrive and answers the visibility questions from plain flags,
// which a test may change between calls. The tabs pointer must be set before the first
// control-status call, since record() reads the tab list through it.
struct RecordingWindowScreens : velmor::app::MainWindowScreens {
  const velmor::app::VDTabViewController* tabs = nullptr;
  bool signInVisible = false, disconnectVisible = false, twoStep = false;
  std::vector<std::string> calls;
  // Writes for example "backup off", and adds " before the tab list" when the list's state does
  // not match yet. A wrong order then shows up as a different string in the comparison.
  void record(const char* name, bool enabled) {
    // The tab list has been switched already when the first screen hears of it.
    calls.push_back(std::string(name) + (enabled ? " on" : " off") +
                    (tabs->getTabTableView()->isEnabled() == enabled ? "" : " before the tab list"));
  }
  void setBackupControlsStatus(bool enabled) override { record("backup", enabled); }
  void setLocalBackupControlsStatus(bool enabled) override { record("local backup", enabled); }
  void setBackupContainerControlsStatus(bool enabled) override { record("container", enabled); }
  void setNetworkDriveBackupSetControlsStatus(bool enabled) override { record("network drive set", enabled); }
  void changeAttachedWindowFrame() override { calls.push_back("changeAttachedWindowFrame"); }
  bool signInWindowVisible() const override { return signInVisible; }
  void displayFloatingWindow() override { calls.push_back("displayFloatingWindow"); }
  bool disconnectWindowVisible() const override { return disconnectVisible; }
  void showDisconnectWindow() override { calls.push_back("showDisconnectWindow"); }
  void setMainUI() override { calls.push_back("setMainUI"); }
  bool twoStepWindowVisible() const override { return twoStep; }
};

class WindowReactions : public ::testing::Test {
 protected:
  // Runs after all members are built, so the window declared below the recorder can already supply
  // its tab list. Every tab gets a plain widget, which is enough for enabling and for recording
  // frames.
  WindowReactions() {
    screens_.tabs = window_.mTabViewController();
    std::array<QWidget*, velmor::app::VDTabViewController::kTabItemCount> pages{};
    for (auto& page : pages) page = new QWidget;
    window_.mTabViewController()->setControllers(pages, &window_);
  }
  // The user is a process-wide singleton; without the reset, a name set by one test would still be
  // there in the next.
  ~WindowReactions() override { velmor::User::sharedUser().resetForTesting(); }
  // Declared first so that the resource values are in place while the window is built. VolumesRoot
  // is the start of the expected backup paths.
  testsupport::TestResource resource_{platform::PlistDict{{"ApplicationName", platform::PlistValue("Velmor")},
                                                          {"VolumesRoot", platform::PlistValue("/media")}}};
  velmor::app::TabListScreens tabScreens_;
  RecordingWindowScreens screens_;
  velmor::app::VDMainWindow window_{tabScreens_};
  std::string drive_ = "Backup";
  // The drive is fetched through a callback at each use, so changing drive_ later would take
  // effect without rebuilding the reactions.
  MainWindowReactions reactions_{*window_.mTabViewController(), screens_, [this] { return drive_; }};
};

TEST_F(WindowReactions, EnablingTheViewsSwitchesTheTabListFirstThenEachScreenInOrder) {
  // Switched off first and then on, so both directions are real changes; the recorder collects the
  // eight calls of both rounds in one list.
  reactions_.setEnableViews(false);
  EXPECT_FALSE(window_.mTabViewController()->getTabTableView()->isEnabled());
  reactions_.setEnableViews(true);
  EXPECT_EQ(screens_.calls, (std::vector<std::string>{"backup off", "local backup off", "container off",
                                                      "network drive set off", "backup on", "local backup on",
                                                      "container on", "network drive set on"}));
  EXPECT_TRUE(window_.mTabViewController()->getTabTableView()->isEnabled());
}

// Goes through the four combinations of the two login windows. When both show, the sign-in window
// is handled before the disconnect window.
TEST_F(WindowReactions, AResizeReattachesOnlyTheLoginWindowsThatShow) {
  struct Case {
    bool signIn, disconnect;
    std::vector<std::string> calls;
  } cases[] = {{false, false, {}},
               {true, false, {"displayFloatingWindow"}},
               {false, true, {"showDisconnectWindow"}},
               {true, true, {"displayFloatingWindow", "showDisconnectWindow"}}};
  for (const auto& c : cases) {
    // The recorder keeps its calls across iterations, so each case starts from an empty list.
    screens_.calls.clear();
    screens_.signInVisible = c.signIn;
    screens_.disconnectVisible = c.disconnect;
    reactions_.windowDidResize();
    EXPECT_EQ(screens_.calls, c.calls);
    // The tab list always records its screens' frames.
    EXPECT_EQ(window_.mTabViewController()->defaultFrames().size(), 7u);
  }
  // The move gives the first of the two calls and the end of the live resize the second; neither
  // asks for the login windows, although both are still marked visible from the last case.
  screens_.calls.clear();
  reactions_.windowDidMove();
  reactions_.windowDidEndLiveResize();
  EXPECT_EQ(screens_.calls, (std::vector<std::string>{"changeAttachedWindowFrame", "setMainUI"}));
}

// The only test here in which Qt's own move and resize events lead to the reactions.
TEST_F(WindowReactions, TheWindowTellsItsMovesAndResizes) {
  window_.setReactions(&reactions_);
  window_.show();
  // Showing the window brings events of its own; they are handled here and cleared below, so that
  // they cannot satisfy the checks.
  QApplication::processEvents();
  screens_.calls.clear();
  screens_.signInVisible = true;
  window_.move(window_.pos() + QPoint(30, 20));
  window_.resize(window_.size() + QSize(40, 10));
  QApplication::processEvents();
  // Looks for the call anywhere in the list, because the number and order of events for one move
  // or resize depend on the platform.
  EXPECT_NE(std::find(screens_.calls.begin(), screens_.calls.end(), "changeAttachedWindowFrame"),
            screens_.calls.end());
  EXPECT_NE(std::find(screens_.calls.begin(), screens_.calls.end(), "displayFloatingWindow"),
            screens_.calls.end());
  // reactions_ is declared after window_ and so destroyed first; detaching keeps the window from
  // calling it while both are torn down.
  window_.setReactions(nullptr);
}

// The member function joins the shared user's name with the fixture's drive, while the static one
// takes both as arguments, which lets the table run without touching the shared user.
TEST_F(WindowReactions, TheLocalBackupFolderLiesOnTheDestinationVolume) {
  velmor::User::sharedUser().setUserName("jdoe");
  EXPECT_EQ(reactions_.currentBackupPath(), "/media/Backup/VelmorLocal/jdoe");
  // Spaces and an @ pass unchanged. An empty name or one that climbs out of its folder gives an
  // empty path, for the drive and for the user alike, so a caller must expect an empty string.
  struct Case {
    const char* drive;
    const char* user;
    std::string path;
  } cases[] = {
      {"My Passport", "ann@example.com", "/media/My Passport/VelmorLocal/ann@example.com"},
      {"", "jdoe", ""},
      {"..", "jdoe", ""},
      {"../../etc", "jdoe", ""},
      {"Backup", "", ""},
      {"Backup", "../root", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MainWindowReactions::currentBackupPathFor(c.drive, c.user), c.path)
        << c.drive << " / " << c.user;
}

// The refresh is only noted as a flag on the tab controller. The authentication state is asked of
// the screens at each call, so it follows the two-step window's flag at once.
TEST_F(WindowReactions, TheRestoreScreenRefreshesWhenShownNext) {
  EXPECT_FALSE(window_.mTabViewController()->restoreRefresh());
  reactions_.refreshRestoreOnlineView();
  EXPECT_TRUE(window_.mTabViewController()->restoreRefresh());
  EXPECT_FALSE(reactions_.restoreAuthenticationInProgress());
  screens_.twoStep = true;
  EXPECT_TRUE(reactions_.restoreAuthenticationInProgress());
}

}  // namespace
