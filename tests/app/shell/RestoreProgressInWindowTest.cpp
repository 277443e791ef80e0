// A running restore as the signed-in main window follows it over the daemon link: the shell's active flag
// and the Restore button of a disconnected account at its end, the pane's Pause and Resume reaching the
// daemon, a computer the account does not know, and the end of a restore started from the search or the
// trash tree told to that view as it happened (done, failed, cancelled, or dropped at the code window).
#include <QLineEdit>
#include <QPushButton>

#include "app/restore/SearchViewWidget.h"
#include "app/restore/TrashDeduplicationViewController.h"
#include "app/restore/TrustedDeviceWindow.h"
#include "common/foundation/User.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;
using velmor::app::RestoreTabScreen;

class RestoreProgressInWindow : public RestoreTabInWindow {
 protected:
  RestoreProgressInWindow() { extraKeys.insert_or_assign("DisconnectFilePath", dir.file("%@/Disconnected.txt")); }

  // A restore progress message of the signed-in account, sent by the daemon's end of the link; returns once
  // the window acted on it.
  void progress(int detailedType, const json& fields, const std::function<bool()>& handled) {
    json message = {{"type", "operationProgress"}, {"userName", "ann@example.com"}, {"profileName", "ann"},
                    {"operationType", 2}, {"operationDetailedType", detailedType}, {"operationStartType", 0}};
    message.update(fields);
    ASSERT_TRUE(standIn.send(message));
    ASSERT_TRUE(spinUntil(handled)) << message.dump();
  }
  // The messages of a type the window sent after the first `from`.
  std::vector<json> sentOfType(const std::string& type, std::size_t from) const {
    std::vector<json> found;
    const auto received = standIn.received();
    for (std::size_t i = from; i < received.size(); ++i)
      if (received[i].value("type", "") == type) found.push_back(received[i]);
    return found;
  }
  bool traced(const std::string& line) const { return std::find(traces.begin(), traces.end(), line) != traces.end(); }
};

// The shell knows a restore is under way from its first message to its end; at the end the Restore button
// comes back only while the account's disconnect marker does not hold "1".
TEST_F(RestoreProgressInWindow, TheActiveFlagFollowsTheRestoreAndADisconnectedAccountGetsNoRestoreButtonBack) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  QPushButton* restore = tab->widget().mRestoreButton();
  std::filesystem::create_directories(dir.file("ann@example.com"));
  for (const bool disconnected : {true, false}) {
    SCOPED_TRACE(disconnected ? "disconnected" : "connected");
    std::filesystem::remove(dir.file("ann@example.com/Disconnected.txt"));
    if (disconnected) std::ofstream(dir.file("ann@example.com/Disconnected.txt")) << "1";
    else std::ofstream(dir.file("ann@example.com/Disconnected.txt")) << "0";
    ASSERT_NO_FATAL_FAILURE(progress(2, {{"progressType", 0}, {"operationData", json::object()}},
                                     [&] { return tab->state().isRestoreRunning; }));
    EXPECT_TRUE(controller->state().mBackupOrRestoreOperationIsActive);
    EXPECT_FALSE(restore->isEnabled());
    ASSERT_NO_FATAL_FAILURE(progress(2, {{"progressType", 6}, {"operationData", {{"completionStatus", 0}}}},
                                     [&] { return !tab->state().isRestoreRunning; }));
    EXPECT_FALSE(controller->state().mBackupOrRestoreOperationIsActive);
    EXPECT_EQ(restore->isEnabled(), !disconnected);
  }
}

// A restore that ended while the account was disconnected leaves the Restore button off; the next sign-in,
// which connects the account again, gives it back.
TEST_F(RestoreProgressInWindow, TheSignInAfterADisconnectionGivesTheRestoreButtonBack) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  QPushButton* restore = tab->widget().mRestoreButton();
  std::filesystem::create_directories(dir.file("ann@example.com"));
  std::ofstream(dir.file("ann@example.com/Disconnected.txt")) << "1";
  ASSERT_NO_FATAL_FAILURE(progress(2, {{"progressType", 0}, {"operationData", json::object()}},
                                   [&] { return tab->state().isRestoreRunning; }));
  ASSERT_NO_FATAL_FAILURE(progress(2, {{"progressType", 6}, {"operationData", {{"completionStatus", 0}}}},
                                   [&] { return !tab->state().isRestoreRunning; }));
  ASSERT_FALSE(restore->isEnabled());

  // Signed in again, as after a sign-out.
  controller->state().isPvtKeyValidatedcalledOnce = false;
  controller->loginSuccessfulWithDetails(
      {{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}, {"dedup", "off"}},
      {{"IsZTS", true}, {"dedup", "off"}});
  EXPECT_FALSE(std::filesystem::exists(dir.file("ann@example.com/Disconnected.txt")));
  EXPECT_TRUE(spinUntil([&] { return restore->isEnabled(); })) << testing::PrintToString(traces);
}

// The pane's Pause pauses the running restore at the daemon, its next click resumes it, each for the
// signed-in account. (The pane shows the button only between another client's set-up and the next figures.)
TEST_F(RestoreProgressInWindow, PauseAndResumeOfTheRunningRestoreReachTheDaemon) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  ASSERT_NO_FATAL_FAILURE(progress(2, {{"progressType", 0}, {"operationData", json::object()}},
                                   [&] { return tab->state().isRestoreRunning; }));
  QPushButton* pause = screenOf(*controller)->progressPane().panel().mPauseButton();
  const std::size_t before = standIn.received().size();
  pause->click();
  ASSERT_TRUE(spinUntil([&] { return sentOfType("BackupRestore", before).size() == 1; }));
  pause->click();
  ASSERT_TRUE(spinUntil([&] { return sentOfType("BackupRestore", before).size() == 2; }));
  const auto sent = sentOfType("BackupRestore", before);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const json& data = sent[i]["data"];
    EXPECT_EQ(data["State"], i == 0 ? "Pause" : "Resume");
    EXPECT_EQ(data["JobType"], "IntRestore");
    EXPECT_EQ(data["UserName"], "ann@example.com");
    EXPECT_TRUE(data.contains("Profile") && data.contains("mpcName"));
    EXPECT_EQ(data["isLocalRestore"], false);
  }
}

// A restore that fails on a computer the account does not know tells the person so, as does the daemon's
// own word of it.
TEST_F(RestoreProgressInWindow, AComputerTheAccountDoesNotKnowIsToldToThePerson) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  ASSERT_NO_FATAL_FAILURE(progress(2, {{"progressType", 0}, {"operationData", json::object()}},
                                   [&] { return tab->state().isRestoreRunning; }));
  questions.clear();
  ASSERT_NO_FATAL_FAILURE(progress(2,
                                   {{"progressType", 6},
                                    {"operationData",
                                     {{"completionStatus", 1}, {"statsData", {{"errorString", "Invalid device id"}}}}}},
                                   [&] { return !tab->state().isRestoreRunning; }));
  // The shell's alerts are its questions with one button.
  ASSERT_TRUE(spinUntil([&] { return !questions.empty(); })) << testing::PrintToString(traces);
  EXPECT_EQ(questions, std::vector<std::string>{RestoreTabScreen::kUnknownComputer});

  ASSERT_TRUE(standIn.send(json{{"type", "InvalidDeviceId"}, {"data", ""}}));
  ASSERT_TRUE(spinUntil([&] { return questions.size() == 2; }));
  EXPECT_EQ(questions.back(), RestoreTabScreen::kUnknownComputer);
}

// The tree trash's restore that the daemon cancels is no success there; a search restore that waited for
// the mailed code and whose code window was closed gives the search view its Restore back.
TEST_F(RestoreProgressInWindow, ACancelledOrDroppedRestoreIsToldToTheViewThatStartedIt) {
  {
    const std::string stored = utility.trashed("ann@example.com", "/Documents/notes.txt");
    std::filesystem::create_directories(std::filesystem::path(stored).parent_path());
    std::ofstream(stored) << "trashed text";
  }
  storeFiles({"/Documents/report.odt"});
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  velmor::User::sharedUser().setIsNewDBZTSUser(true);
  auto* tree = dynamic_cast<velmor::app::TrashDeduplicationViewController*>(controller->dedupTrashController());
  ASSERT_NE(tree, nullptr);
  controller->mainWindow()->mTabViewController()->displayTrashView();
  ASSERT_TRUE(spinUntil([&] { return tree->tree().nodeForPath("Documents") != nullptr; }));
  tree->expandFolder("Documents");
  ASSERT_TRUE(spinUntil([&] { return tree->tree().nodeForPath("Documents/notes.txt") != nullptr; }));
  tree->toggleCheckBox("Documents/notes.txt");
  std::size_t before = standIn.received().size();
  tree->restoreTrashSet();
  ASSERT_TRUE(spinUntil([&] { return !sentOfType("clientCoreOperation", before).empty(); }));
  ASSERT_NO_FATAL_FAILURE(progress(3, {{"progressType", 0}, {"operationData", json::object()}},
                                   [&] { return tree->progressPaneShown(); }));
  traces.clear();
  ASSERT_NO_FATAL_FAILURE(progress(3, {{"progressType", 6}, {"operationData", {{"completionStatus", 2}}}},
                                   [&] { return !tree->progressPaneShown(); }));
  EXPECT_FALSE(traced("Restore completed successfully")) << testing::PrintToString(traces);
  velmor::User::sharedUser().setIsNewDBZTSUser(false);

  // This computer is no longer trusted: the search restore waits for the mailed code.
  testsupport::AccountServiceStandIn::Account account{"pw-ann", "ann@example.com", "DKSYNC", "A",
                                                      {{"dedup", "off"}, {"cnfgstat", "SET"}, {"enctype", "DEFAULT"},
                                                       {"plan_type", "Personal"}}};
  account.trustedDevice = false;
  service.addAccount("ann@example.com", account);
  auto* search = dynamic_cast<velmor::app::SearchViewWidget*>(controller->searchController());
  ASSERT_NE(search, nullptr);
  QLineEdit* field = controller->mainWindow()->mTabViewController()->mSearchField();
  field->setText("report");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return !search->isBusy() && !search->rows().empty(); }));
  search->toggleCheckBoxState(0);
  before = standIn.received().size();
  search->restoreButton()->click();
  velmor::app::TrustedDeviceWindow* window = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    window = screenOf(*controller)->trustGate().window();
    return window && window->isVisible();
  })) << testing::PrintToString(alerts);
  EXPECT_FALSE(search->restoreButton()->isEnabled());
  window->reject();  // the window's close box
  EXPECT_TRUE(spinUntil([&] { return search->restoreButton()->isEnabled(); }));
  EXPECT_TRUE(sentOfType("clientCoreOperation", before).empty());
}

}  // namespace
