// The Restore tab's versions pane in the main window: a file selected in the tree has its versions listed
// by the storage utility (the stand-in) into the pane; a version chosen there is what the Restore button
// restores, after the trusted-device check, as one request at the daemon's end. Folders list nothing, and a
// file without versions shows the failure.
#include <QLineEdit>
#include <QTableWidget>

#include "app/restore/TrustedDeviceWindow.h"
#include "common/widgets/LocaleTimes.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;
using velmor::app::RestoreTab;
using velmor::app::VersionViewController;

class RestoreVersionsInWindow : public RestoreTabInWindow {
 protected:
  // "/notes.txt" stored with two versions (4 and 9 bytes) beside a folder.
  void storeNotesWithTwoVersions() {
    storeFiles({"/Documents/report.odt", "/notes.txt"});
    for (int n = 1; n <= 2; ++n) {
      const std::string version = utility.version("ann@example.com", "/notes.txt", n);
      std::filesystem::create_directories(std::filesystem::path(version).parent_path());
      std::ofstream(version) << std::string(n == 1 ? 4 : 9, 'v');
    }
  }
  static int rowOf(RestoreTab& tab, const std::string& name) {
    auto& model = tab.widget().model();
    for (int row = 0; row < model.rowCount(); ++row) {
      const auto* node = model.nodeForIndex(model.index(row, 0));
      if (node && node->relativePath == name) return row;
    }
    return -1;
  }
  // Selects a top row of the tree as a person's click does; returns once no version listing runs.
  bool select(RestoreTab& tab, velmor::app::RestoreTabScreen& screen, const std::string& name) {
    const int row = rowOf(tab, name);
    if (row < 0) return false;
    auto& model = tab.widget().model();
    tab.widget().mOutlineView()->setCurrentIndex(model.index(row, velmor::app::RemoteTreeModel::NameColumn));
    return spinUntil([&] { return !screen.versionListing().running(); });
  }
  int versionListings() const {
    int count = 0;
    for (int n = 1; n <= utility.callCount(); ++n) count += utility.call(n)->command == "version-info";
    return count;
  }
  // The pane's row of a version number; -1 when not listed.
  static int versionRow(RestoreTab& tab, const std::string& version) {
    const auto& records = tab.versionView().mVersionsArray();
    for (std::size_t row = 0; row < records.size(); ++row) {
      if (records[row].fileVersion == version) return static_cast<int>(row);
    }
    return -1;
  }
  void distrustThisComputer() {
    testsupport::AccountServiceStandIn::Account account{
        "pw-ann", "ann@example.com", "DKSYNC", "A",
        {{"dedup", "off"}, {"cnfgstat", "SET"}, {"enctype", "DEFAULT"}, {"plan_type", "Personal"}}};
    account.trustedDevice = false;
    service.addAccount("ann@example.com", account);
  }
  // The earlier version chosen in the pane and Restore pressed: on a trusted computer the request goes out
  // at once; on another the code window comes first, and the request after the mailed code.
  void restoreTheEarlierVersion(bool trusted) {
    storeNotesWithTwoVersions();
    window = start();
    auto& controller = window;
    if (!trusted) distrustThisComputer();
    RestoreTab* tab = listedTab(*controller);
    ASSERT_NE(tab, nullptr);
    auto* screen = screenOf(*controller);
    ASSERT_TRUE(select(*tab, *screen, "notes.txt"));
    const int first = versionRow(*tab, "1");
    ASSERT_GE(first, 0);

    // Without a chosen version the Restore button restores the ticked items: none here.
    const std::size_t before = standIn.received().size();
    tab->widget().mRestoreButton()->click();
    EXPECT_EQ(questions, std::vector<std::string>{velmor::app::RestoreRequestBuilder::kNothingSelected});
    questions.clear();
    EXPECT_EQ(standIn.received().size(), before);

    tab->versionPane().table()->selectRow(first);
    tab->widget().mRestoreButton()->click();
    EXPECT_FALSE(tab->versionPaneShown());
    if (!trusted) {
      velmor::app::TrustedDeviceWindow* window = screen->trustGate().window();
      ASSERT_TRUE(window && window->isVisible());
      EXPECT_EQ(standIn.received().size(), before);
      window->codeField()->setText(QString::fromStdString(service.issuedCode("ann@example.com")));
      window->trustButton()->click();
    }
    ASSERT_TRUE(spinUntil([&] { return standIn.received().size() > before; }))
        << testing::PrintToString(questions) << testing::PrintToString(traces);
    EXPECT_EQ(standIn.received().size(), before + 1);
    const json request = standIn.received().back();
    EXPECT_EQ(request["type"], "clientCoreOperation");
    const json& data = request["data"];
    EXPECT_EQ(data["userName"], "ann@example.com");
    EXPECT_EQ(data["operationType"], 2);
    EXPECT_EQ(data["operationDetailedType"], 6);
    const json& operation = data["operationData"];
    EXPECT_EQ(operation["versionRestoreType"], 1);
    EXPECT_EQ(operation["versionForRestore"], 1);
    EXPECT_EQ(operation["versionRestoreFileName"], "/notes.txt");
    EXPECT_EQ(operation["OVersionRestoreFileDispalyName"], "Versions of file: /notes.txt");
    EXPECT_EQ(operation["OVersionRestoreFileSizeInBytes"], 4.0);
    EXPECT_EQ(operation["restoreLocation"], dir.file("home/Velmor Restore"));
    const std::vector<std::string> routes =
        trusted ? std::vector<std::string>{"check/ip"} : std::vector<std::string>{"check/ip", "send/otp", "verify/otp"};
    EXPECT_EQ(service.trustRequests(), routes);
    EXPECT_TRUE(alerts.empty() && questions.empty()) << testing::PrintToString(questions);
  }
  // The daemon's progress message of the version restore.
  void versionProgress(int progressType, const json& operationData = json::object()) {
    json data = operationData;
    data["versionRestoreType"] = 1;
    ASSERT_TRUE(standIn.send({{"type", "operationProgress"}, {"operationType", 2}, {"operationDetailedType", 6},
                              {"operationStartType", 0}, {"userName", "ann@example.com"}, {"profileName", "ann"},
                              {"progressType", progressType}, {"operationData", data}}));
  }

  std::unique_ptr<VDMainController> window;
};

TEST_F(RestoreVersionsInWindow, ASelectedFileListsItsVersionsAndAFolderNone) {
  storeNotesWithTwoVersions();
  auto controller = start();
  RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  auto* screen = screenOf(*controller);

  ASSERT_TRUE(select(*tab, *screen, "Documents"));
  EXPECT_EQ(versionListings(), 0);
  EXPECT_FALSE(tab->versionPaneShown());
  // Nothing is ticked: there is no restore set to stand beside the tree.
  EXPECT_FALSE(tab->widget().restoreSetTable()->isVisibleTo(&tab->widget()));

  ASSERT_TRUE(select(*tab, *screen, "notes.txt"));
  EXPECT_EQ(versionListings(), 1);
  ASSERT_TRUE(tab->versionPaneShown());
  EXPECT_FALSE(tab->widget().restoreSetTable()->isVisibleTo(&tab->widget()));
  EXPECT_EQ(tab->versionView().versionFilePath(), "/notes.txt");
  QTableWidget* table = tab->versionPane().table();
  ASSERT_EQ(table->rowCount(), 2);
  const int first = versionRow(*tab, "1");
  ASSERT_GE(first, 0);
  EXPECT_EQ(tab->versionView().mVersionsArray()[first].sizeInBytes, 4);
  EXPECT_EQ(table->item(first, 0)->text(), "1");
  EXPECT_EQ(table->item(first, 2)->text().toStdString(),
            velmor::widgets::LocaleTimes::shown(tab->versionView().mVersionsArray()[first].modificationDate));
  EXPECT_FALSE(table->item(first, 2)->text().isEmpty());

  // Close takes the pane away; with nothing ticked the tree stands alone.
  tab->versionPane().findChild<QPushButton*>()->click();
  EXPECT_FALSE(tab->versionPaneShown());
  EXPECT_FALSE(tab->widget().restoreSetTable()->isVisibleTo(&tab->widget()));
}

TEST_F(RestoreVersionsInWindow, AFileTheUtilityHasNoVersionsOfShowsTheFailure) {
  storeFiles({"/plain.txt"});
  auto controller = start();
  RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  auto* screen = screenOf(*controller);
  // The file left the account after the listing: the utility answers an error.
  std::filesystem::remove(utility.stored("ann@example.com", "/plain.txt"));
  ASSERT_TRUE(select(*tab, *screen, "plain.txt"));
  EXPECT_EQ(versionListings(), 1);
  ASSERT_TRUE(tab->versionPaneShown());
  EXPECT_EQ(tab->versionPane().table()->rowCount(), 0);
  EXPECT_EQ(tab->versionView().fileLabel(), VersionViewController::kListingFailed);
  EXPECT_NE(testing::PrintToString(traces).find("The versions could not be listed"), std::string::npos);
  // Nothing ticked and no version to restore: the Restore button asks for a selection.
  const std::size_t before = standIn.received().size();
  tab->widget().mRestoreButton()->click();
  EXPECT_EQ(questions, std::vector<std::string>{velmor::app::RestoreRequestBuilder::kNothingSelected});
  EXPECT_EQ(standIn.received().size(), before);
}

TEST_F(RestoreVersionsInWindow, OnATrustedComputerTheChosenVersionGoesToTheDaemonAtOnce) {
  restoreTheEarlierVersion(true);
}

TEST_F(RestoreVersionsInWindow, OnAnotherComputerTheChosenVersionGoesAfterTheMailedCode) {
  restoreTheEarlierVersion(false);
}

// The daemon runs the chosen version's restore: its end gives the Restore button back and, for this
// profile's restore that succeeded, offers to show the restored file; a failed or cancelled one ends
// without asking. The same holds for the older route's version messages.
TEST_F(RestoreVersionsInWindow, TheEndOfTheVersionsRestoreGivesTheRestoreButtonBack) {
  ASSERT_NO_FATAL_FAILURE(restoreTheEarlierVersion(true));
  RestoreTab* tab = screenOf(*window)->tab();
  for (const int status : {0, 1}) {
    SCOPED_TRACE(status);
    questions.clear();
    ASSERT_NO_FATAL_FAILURE(versionProgress(0));
    ASSERT_TRUE(spinUntil([&] { return tab->state().isRestoreRunning; })) << testing::PrintToString(traces);
    EXPECT_FALSE(tab->widget().mRestoreButton()->isEnabled());
    answer = 2;  // Cancel: the folder is not opened
    ASSERT_NO_FATAL_FAILURE(
        versionProgress(6, {{"completionStatus", status}, {"restoreLocation", dir.file("home/Velmor Restore")}}));
    ASSERT_TRUE(spinUntil([&] { return !tab->state().isRestoreRunning; })) << testing::PrintToString(traces);
    EXPECT_TRUE(tab->widget().mRestoreButton()->isEnabled());
    EXPECT_EQ(questions, status == 0 ? std::vector<std::string>{VersionViewController::kCompleted}
                                     : std::vector<std::string>{});
  }
  // The older route's messages of the same restore: a finish offers the restored file, a cancel does not.
  for (const char* ending : {"versionDidFinish", "VersiondidCancel"}) {
    SCOPED_TRACE(ending);
    questions.clear();
    auto older = [&](const char* operation) {
      return standIn.send({{"type", "versionRestore"}, {"data", json::object()}, {"State", "s"},
                           {"UserName", "ann@example.com"}, {"operation", operation},
                           {"destination", dir.file("home/Velmor Restore")}, {"profile", "ann"}});
    };
    ASSERT_TRUE(older("versionWillStart"));
    ASSERT_TRUE(spinUntil([&] { return tab->state().isRestoreRunning; })) << testing::PrintToString(traces);
    EXPECT_FALSE(tab->widget().mRestoreButton()->isEnabled());
    ASSERT_TRUE(older(ending));
    ASSERT_TRUE(spinUntil([&] { return !tab->state().isRestoreRunning; })) << testing::PrintToString(traces);
    EXPECT_TRUE(tab->widget().mRestoreButton()->isEnabled());
    EXPECT_EQ(questions, std::string(ending) == "versionDidFinish"
                             ? std::vector<std::string>{VersionViewController::kCompleted}
                             : std::vector<std::string>{});
  }
}

// The main window with the versions pane of a selected file beside the tree, drawn by a real X server.
TEST_F(RestoreVersionsInWindow, Screenshot) {
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("main-window-restore-versions");
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("RestoreVersionsInWindow.Screenshot"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  storeNotesWithTwoVersions();
  auto controller = start();
  RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(select(*tab, *screenOf(*controller), "notes.txt"));
  tab->versionPane().table()->selectRow(versionRow(*tab, "1"));
  controller->mainWindow()->mTabViewController()->displayRestoreView();
  controller->mainWindow()->resize(1100, 650);
  controller->mainWindow()->show();
  QTest::qWait(50);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*controller->mainWindow(), "main-window-restore-versions").empty());
}

}  // namespace
