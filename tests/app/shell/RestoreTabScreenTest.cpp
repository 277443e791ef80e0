// The shell's restore screen over the Restore tab and the storage-utility stand-in: no tab before the
// account is known, then the refresh lists the account's root through the utility, a folder opened is
// listed below it, a run that fails leaves its folder listed as failed, and the daemon's restore progress
// reaches the tab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/shell/RestoreTabScreen.h"
#include "app/shell/ScreenPlaceholderPage.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/RecordingCoreOperationSender.h"
#include "tests/support/StandInAccount.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmor::app::RemoteTreeModel;
using velmor::app::RestoreSetFiles;
using velmor::app::RestoreSourceMode;
using velmor::app::RestoreTabScreen;
using velmor::app::RestoreTabState;

using Sender = testsupport::RecordingCoreOperationSender;

class RestoreTabScreenTest : public ::testing::Test {
 protected:
  RestoreTabScreenTest()
      : resource(platform::PlistDict{{"RunCLUCommand", dir.file("clu.plist")},
                                     {"DefaultRestoreLocation", dir.file("home/Velmor Restore")}}) {
    EXPECT_TRUE(platform::PropertyList::writeFile(
        dir.file("clu.plist"), platform::PlistValue(platform::PlistDict{{"shouldRunCLUCommand", 1}})));
    setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);
    fs::create_directories(dir.file("run"));
    fs::create_directories(dir.file("home"));
    testsupport::signInStandInAccount("acct");
    store("/docs/a.txt", "alpha");
    store("/docs/sub/b.txt", "bravo");
    store("/top.txt", "top");
  }
  ~RestoreTabScreenTest() override { unsetenv("XDG_RUNTIME_DIR"); }

  void store(const std::string& path, const std::string& text) {
    const std::string file = utility.stored("acct", path);
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << text;
  }

  std::unique_ptr<RestoreTabScreen> makeScreen() {
    RestoreTabScreen::Shell shell;
    shell.sender = &sender;
    shell.clock = std::make_shared<platform::ManualClock>();
    shell.alert = [this](const std::string& text) { alerts.push_back(text); };
    shell.trace = [this](const std::string& line) { traces.push_back(line); };
    shell.remoteDetailsFolder = [this] { return signedIn ? dir.file("remote") : std::string(); };
    shell.homeFolder = [this] { return dir.file("home"); };
    shell.profileName = [] { return std::string("ann"); };
    shell.accountFacts = [](RestoreTabState& state) {
      state.isZTSUser = true;
      state.userName = "acct";
    };
    shell.utility = testsupport::StandInUtility::program();
    shell.restoreSetFiles = [this](RestoreSourceMode) {
      return RestoreSetFiles{dir.file("Set.plist"), dir.file("List.plist")};
    };
    auto screen = std::make_unique<RestoreTabScreen>(std::move(shell));
    page.reset(screen->makePage());
    return screen;
  }

  // The names of a folder's rows, with "/" after a folder's.
  static std::vector<std::string> rows(RemoteTreeModel& model, const QModelIndex& parent = {}) {
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const auto* node =
          static_cast<const velmor::app::RemoteTreeNode*>(model.index(row, 0, parent).internalPointer());
      names.push_back(node->relativePath + (node->isAFile ? "" : "/"));
    }
    return names;
  }

  testsupport::TempDir dir;
  testsupport::StandInUtility utility;
  testsupport::TestResource resource;
  testsupport::MainQueuePump pump;
  Sender sender;
  std::unique_ptr<QWidget> page;
  std::vector<std::string> alerts;
  std::vector<std::string> traces;
  bool signedIn = false;
};

TEST_F(RestoreTabScreenTest, TheRefreshListsTheAccountThroughTheUtilityAndAnOpenedFolderBelowIt) {
  auto screen = makeScreen();
  screen->refresh("authList");
  // Before the sign-in the account's folder is not known: the page keeps its placeholder.
  EXPECT_EQ(screen->tab(), nullptr);
  EXPECT_NE(page->findChild<velmor::app::ScreenPlaceholderPage*>(), nullptr);

  signedIn = true;
  screen->refresh("authList");
  ASSERT_NE(screen->tab(), nullptr);
  EXPECT_EQ(page->findChild<velmor::app::ScreenPlaceholderPage*>(), nullptr);
  EXPECT_EQ(page->findChild<velmor::app::RestoreTabWidget*>(), &screen->tab()->widget());
  EXPECT_EQ(screen->tab()->widget().restoreDestination(), dir.file("home/Velmor Restore"));

  velmor::app::RestoreTab& tab = *screen->tab();
  RemoteTreeModel& model = tab.widget().model();
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(utility.callCount(), 1);
  EXPECT_EQ(rows(model), (std::vector<std::string>{"docs/", "top.txt"}));
  EXPECT_EQ(tab.tree().nodeForPath("top.txt")->fileSize.empty(), false);

  tab.widget().mOutlineView()->expand(model.index(0, 0));
  ASSERT_EQ(tab.listing().listingsUnderWay(), 1u);
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(rows(model, model.index(0, 0)), (std::vector<std::string>{"sub/", "a.txt"}));
  EXPECT_EQ(tab.tree().nodeForPath("docs/sub")->parent, tab.tree().nodeForPath("docs"));
  EXPECT_EQ(screen->utilityListing().listingsUnderWay(), 0u);
}

TEST_F(RestoreTabScreenTest, AFailedRunEndsItsListingAndTheDaemonsProgressReachesTheTab) {
  utility.setScript("1: error error: the connection was refused");
  signedIn = true;
  auto screen = makeScreen();
  screen->refresh("authList");
  ASSERT_NE(screen->tab(), nullptr);
  velmor::app::RestoreTab& tab = *screen->tab();
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(screen->utilityListing().listingsUnderWay(), 0u);
  EXPECT_EQ(rows(tab.widget().model()), std::vector<std::string>{});
  EXPECT_NE(std::find(traces.begin(), traces.end(), "file Listing Fail With Error"), traces.end());

  screen->didReceiveOperationProgress(
      {{"progressType", 0}, {"operationDetailedType", 2}, {"operationData", json::object()}});
  EXPECT_TRUE(tab.state().isRestoreRunning);
  EXPECT_FALSE(tab.widget().mRestoreButton()->isEnabled());
  screen->didReceiveOperationProgress(
      {{"progressType", 6}, {"operationDetailedType", 2}, {"operationData", {{"completionStatus", 0}}}});
  EXPECT_FALSE(tab.state().isRestoreRunning);
  EXPECT_TRUE(tab.widget().mRestoreButton()->isEnabled());
  EXPECT_EQ(sender.removed, (std::vector<std::string>{"OnlineRestoreOp"}));
}

}  // namespace
