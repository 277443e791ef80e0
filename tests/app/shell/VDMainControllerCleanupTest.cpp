// The main controller's archive cleanup: after the sign-in the Backup tab's Cleanup Now opens the cleanup
// window over the main window, and the window's Cleanup Now asks the daemon to start listing the account's
// deleted files; an empty online set opens nothing.
#include "app/backup/ArchiveCleanupWindows.h"
#include "app/shell/ArchiveCleanupShellHost.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;
using Window = velmor::app::ArchiveCleanupHost::Window;

std::vector<json> cleanupRequests(const testsupport::ClientLinkStandIn& standIn) {
  std::vector<json> requests;
  for (const json& message : standIn.received())
    if (message.value("type", "") == "ArchiveCleanup") requests.push_back(message);
  return requests;
}

class VDMainControllerCleanupTest : public VDMainControllerTest {
 protected:
  std::unique_ptr<VDMainController> signedIn() {
    storeSignIn("off");
    auto controller = makeController(true, true);
    controller->awakeFromNib();
    EXPECT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
    return controller;
  }
};

TEST_F(VDMainControllerCleanupTest, CleanupNowOpensTheCleanupWindowAndItsStartReachesTheDaemon) {
  auto controller = signedIn();
  velmor::app::BackupTabWidget& tab = *controller->backupPage()->tab();
  ASSERT_TRUE(tab.cleanupButton()->isVisibleTo(&tab));
  velmor::app::ArchiveCleanupWindows* windows = controller->archiveCleanupHost()->windows();
  ASSERT_NE(windows, nullptr);

  tab.cleanupButton()->click();
  QDialog* cleanup = windows->window(Window::cleanup);
  ASSERT_TRUE(spinUntil([&] { return cleanup->isVisible(); }));
  EXPECT_EQ(cleanup->parentWidget(), controller->mainWindow());
  EXPECT_FALSE(windows->window(Window::selective)->isVisible());
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(cleanupRequests(standIn).empty());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*cleanup, "shell-archive-cleanup-window").empty());

  windows->cleanupNowButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !cleanupRequests(standIn).empty(); }));
  EXPECT_EQ(cleanupRequests(standIn).front()["data"],
            (json{{"Profile", "ann"}, {"UserName", "ann@example.com"}, {"state", "start"}}));
  EXPECT_TRUE(controller->backupController()->isArchiveCleanupRunning());

  // A second press while the list is prepared starts nothing more.
  windows->cleanupNowButton()->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(cleanupRequests(standIn).size(), 1u);

  // The daemon's error ends the run and closes the window.
  ASSERT_TRUE(standIn.send(json{{"type", "archiveCleanup"}, {"data", {{"state", "Error"}}}}));
  ASSERT_TRUE(spinUntil([&] { return !cleanup->isVisible(); }));
  EXPECT_FALSE(controller->backupController()->isArchiveCleanupRunning());
}

TEST_F(VDMainControllerCleanupTest, AnEmptyOnlineSetOpensNoCleanupWindow) {
  auto controller = signedIn();
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("BackupSet.plist"), PlistValue(platform::PlistArray{})));
  controller->backupPage()->tab()->cleanupButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !questions.empty(); }));
  EXPECT_EQ(questions.front(), "Unable to proceed as your backup set is empty");
  EXPECT_FALSE(controller->archiveCleanupHost()->windows()->window(Window::cleanup)->isVisible());
  EXPECT_TRUE(cleanupRequests(standIn).empty());
}

// The daemon writes its three lists where its resources say; the application must read them there.
TEST_F(VDMainControllerCleanupTest, TheDaemonsListsAreReadWhereTheDaemonWritesThem) {
  auto controller = signedIn();
  const auto resources = platform::PropertyList::readFile(std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) +
                                                          "/resources/daemon/Localizable.plist");
  ASSERT_TRUE(resources && resources->asDict());
  for (const char* key : {"ArchiveCleanupFileList", "ArchiveCleanupNewDBDeletedFileList",
                          "ArchiveCleanupNewDbThumbnailList"}) {
    SCOPED_TRACE(key);
    const PlistValue* form = resources->asDict()->count(key) ? &resources->asDict()->at(key) : nullptr;
    ASSERT_TRUE(form && form->isString());
    EXPECT_EQ(controller->archiveCleanupHost()->listFilePath(key),
              platform::format(*form->asString(), platform::Paths::homeDirectory(), "ann@example.com"));
  }
}

}  // namespace
