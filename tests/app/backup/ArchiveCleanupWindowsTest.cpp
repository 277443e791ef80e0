/*
 * Drives archive cleanup through real Qt widgets on top of a recording host, so that a click can
 * be followed to the settings file, the sent request or the deleted files. The host forwards
 * window calls to the widgets, and the widgets hand the user's actions back to the cleanup, a loop
 * that the fixture closes by hand. Each test saves settings first, calls onSync to open the
 * cleanup window, then fetches lists to move on to the delete list. The screenshot test runs in
 * two processes, the outer one providing the X server.
 */
#include "app/backup/ArchiveCleanupWindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <filesystem>

#include "tests/app/backup/RecordingArchiveCleanupHost.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace velmor::app {
namespace {

using Window = ArchiveCleanupHost::Window;

// The scripted tab with the real windows.
class WindowsHost : public test::RecordingArchiveCleanupHost {
 public:
  bool isWindowVisible(Window window) const override { return windows.isVisible(window); }
  void showWindow(Window window) override {
    // This override adds its own log entry, since it replaces the base method; the other
    // forwarding overrides leave no entry.
    log("show " + name(window));
    windows.show(window);
  }
  void bringToFront(Window window) override { windows.bringToFront(window); }
  void closeWindow(Window window) override { windows.close(window); }
  void setPreparing(Window window, bool shown) override { windows.setPreparing(window, shown); }
  void setDeleteListText(const std::string& text, bool clipped, const std::string& file) override {
    windows.setDeleteListText(text, clipped, file);
  }
  std::string deleteListText() const override { return windows.deleteListText(); }
  void setDeleteStage(DeleteStage stage) override { windows.setDeleteStage(stage); }
  void showSettings(bool automatic, long long days, long long periodic, long long total, bool box, bool details,
                    bool lock) override {
    windows.showSettings(automatic, days, periodic, total, box, details, lock);
  }

  ArchiveCleanupWindows windows;
};

class ArchiveCleanupWindowsTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the address of cleanup is valid here although it
  // is declared after host. The opener only records paths, so a clicked link starts no outside
  // program.
  ArchiveCleanupWindowsTest() {
    host.windows.setCleanup(&cleanup);
    host.windows.setOpener([this](const std::string& path) { opened.push_back(path); });
  }
  // Cleanup Now, and the daemon's lists: considered, and a delete list of lines of this length.
  void listFiles(int lines, int length) {
    std::string considered, deleted;
    // Each path gives one delete line and two considered lines, the second ending in .kept:
    // listFiles(3, 0) makes 3 files to delete out of 6 considered.
    for (int i = 0; i < lines; ++i) {
      std::string path = "/Backup Machine/home/ann/Pictures/2026/holiday-" + std::to_string(i) + ".jpg";
      // Pads with x but never shortens, so a length of 0 keeps the path whole. A length of 120
      // makes 121 bytes per line with its line feed.
      path.resize(std::max<std::size_t>(path.size(), length), 'x');
      deleted += path + "\n";
      considered += path + "\n" + path + ".kept\n";
    }
    host.dir.write("ArchiveCleanupFileList.txt", considered);
    host.dir.write("ArchiveCleanupNewDBDeletedFileList.txt", deleted);
    host.windows.cleanupNowButton()->click();
    cleanup.fetchFilesAndDisplayForArchiveCleanup();
  }

  WindowsHost host;
  // Declared after host because its constructor takes host; members are destroyed in reverse
  // order, so host also outlives it.
  ArchiveCleanup cleanup{host};
  std::vector<std::string> opened;
};

TEST_F(ArchiveCleanupWindowsTest, ThePersonsActionsReachTheCleanup) {
  ArchiveCleanupSettings::save(host.settingsFilePath(), "ann@example.com", {false, 30, 5, 50});
  cleanup.onSync();
  ASSERT_TRUE(host.windows.isVisible(Window::cleanup));
  EXPECT_FALSE(host.windows.daysBox()->isEnabled());
  host.windows.automaticBox()->click();
  EXPECT_TRUE(host.windows.daysBox()->isEnabled());
  EXPECT_TRUE(host.called("details archivecleanup"));
  // No save step follows: the change of value must itself write the settings file, which the next
  // line reads back.
  host.windows.daysBox()->setValue(12);
  EXPECT_EQ(ArchiveCleanupSettings::load(host.settingsFilePath(), "ann@example.com").numberOfDays, 12);

  listFiles(3, 0);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_FALSE(host.windows.isVisible(Window::cleanup));
  ASSERT_TRUE(host.windows.isVisible(Window::deleteList));
  EXPECT_TRUE(host.windows.listView()->toPlainText().startsWith("/Backup Machine/home/ann/Pictures/2026/holiday-0.jpg"));
  // The button stays disabled while the delete is outstanding, so the same list cannot be sent
  // twice. The success message then closes the window and enables the button for the next list.
  host.windows.deleteButton()->click();
  EXPECT_EQ(host.deleted.size(), 3u);
  EXPECT_FALSE(host.windows.deleteButton()->isEnabled());
  cleanup.deleteDidFinishSuccessfully();
  EXPECT_FALSE(host.windows.isVisible(Window::deleteList));
  EXPECT_TRUE(host.windows.deleteButton()->isEnabled());
}

TEST_F(ArchiveCleanupWindowsTest, ALongListIsCutWithALinkToTheWholeList) {
  ArchiveCleanupSettings::save(host.settingsFilePath(), "ann@example.com", {false, 30, 5, 50});
  cleanup.onSync();
  listFiles(4000, 120);  // 484,000 bytes
  const QString shown = host.windows.listView()->toPlainText();
  EXPECT_TRUE(shown.endsWith(QString(ArchiveCleanupWindows::kClipNote) + ArchiveCleanupWindows::kLinkText));
  const std::string list = host.listFilePath(ArchiveCleanup::kDeleteListKey);
  // Emitting the signal directly avoids having to find the link's position on the screen for a
  // mouse click.
  emit host.windows.listView()->anchorClicked(QUrl::fromLocalFile(QString::fromStdString(list)));
  EXPECT_EQ(opened, std::vector<std::string>{list});
  // Closing the window drops the delete list.
  host.windows.window(Window::deleteList)->close();
  EXPECT_FALSE(testsupport::TempDir::exists(list));
}

// The cleanup window and a cut delete list, drawn by a real X server.
TEST_F(ArchiveCleanupWindowsTest, Screenshots) {
  // The first run takes this branch and starts a display, then runs this same test again in a
  // child process, which skips the branch and does the drawing.
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("archive-cleanup-window");
    // An old picture would satisfy the exists check below even if the child drew nothing.
    std::filesystem::remove(path);
    // The filter must spell the suite and test name exactly; renaming the test means changing this
    // string too.
    ASSERT_EQ(display->rerunSelf("ArchiveCleanupWindowsTest.Screenshots"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ArchiveCleanupSettings::save(host.settingsFilePath(), "ann@example.com", {true, 30, 5, 50});
  cleanup.onSync();
  // Pending layout and paint events have to run before the capture, or the picture could show an
  // unfinished window.
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*host.windows.window(Window::cleanup), "archive-cleanup-window").empty());
  listFiles(4000, 120);
  QApplication::processEvents();
  // Scrolls to the end, where the clip note and its link stand, so that the picture includes them.
  host.windows.listView()->moveCursor(QTextCursor::End);
  QApplication::processEvents();
  EXPECT_FALSE(
      testsupport::saveWidgetScreenshot(*host.windows.window(Window::deleteList), "archive-cleanup-delete-list").empty());
}

}  // namespace
}  // namespace velmor::app
