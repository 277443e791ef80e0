/*
 * Drives the restore tab's code window and context menu through their accessors, then draws both
 * and the calendar on a real X server. Time comes from a ManualClock that moves only when a test
 * advances it, and the tests call updateTimer themselves, so no countdown is waited for. The menu
 * is checked as a list of texts, with the chosen entry reported through the callback given to
 * build. The screenshot test runs in two processes: the outer one starts Xvfb and reruns the test
 * inside it, and the inner one does the drawing.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/restore/RemoteContextMenuWidget.h"
#include "app/restore/SnapshotCalendarDialog.h"
#include "app/restore/TrustedDeviceWindow.h"
#include "platform/Clock.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace {

using velmor::app::RemoteContextMenu;
using velmor::app::RemoteContextMenuWidget;
using velmor::app::RemoteTreeNode;
using velmor::app::RestoreTabState;
using velmor::app::SnapshotCalendarDialog;
using velmor::app::TrustedDeviceWindow;

// Separators are left out of the result, so an index into this list matches one into
// menu.actions() only as long as no separator comes earlier in the menu.
QStringList titles(const QMenu& menu) {
  QStringList out;
  for (QAction* action : menu.actions()) {
    if (!action->isSeparator()) out << action->text() + (action->isEnabled() ? "" : " (off)");
  }
  return out;
}

TEST(TrustedDeviceWindow, DigitsOnlyTheCountdownAndTheEmptyCode) {
  auto clock = std::make_shared<platform::ManualClock>();
  TrustedDeviceWindow window(clock);
  window.setupTwoFactorComponents();
  EXPECT_EQ(window.timerLabel()->text(), "Your verification code will expire in 05:00 minutes");
  // The code goes in as key events because that is the path on which the field filters input: the
  // "a" is dropped and "123" remains.
  QTest::keyClicks(window.codeField(), "12a3");
  EXPECT_EQ(window.codeField()->text(), "123");

  // The spy is set up before both clicks. The empty code must leave the count at 0, so the later
  // count of 1 belongs to "4711" alone.
  QSignalSpy trust(&window, &TrustedDeviceWindow::trustRequested);
  window.codeField()->clear();
  window.trustButton()->click();
  EXPECT_EQ(trust.count(), 0);
  EXPECT_EQ(window.errorLabel()->text(), "Verification code cannot be empty");
  QTest::keyClicks(window.codeField(), "4711");
  window.trustButton()->click();
  ASSERT_EQ(trust.count(), 1);
  EXPECT_EQ(trust.front().front().toString(), "4711");

  // 299 of the 300 seconds are gone, which leaves 00:01 on the label.
  clock->advance(std::chrono::seconds(299));
  window.updateTimer();
  EXPECT_EQ(window.timerLabel()->text(), "Your verification code will expire in 00:01 minutes");
  // Now 299.2 s have passed. The 0.8 s still left is less than a whole second and already counts
  // as expired.
  clock->advance(std::chrono::milliseconds(200));
  window.updateTimer();
  EXPECT_TRUE(window.isExpired());
  EXPECT_FALSE(window.trustButton()->isEnabled());
  window.setControlsEnabled(true);  // a failed resend from the link: still no trusting an expired code
  EXPECT_FALSE(window.trustButton()->isEnabled());
  QSignalSpy resend(&window, &TrustedDeviceWindow::resendRequested);
  window.resendNowButton()->click();
  ASSERT_EQ(resend.count(), 1);
  EXPECT_TRUE(resend.front().front().toBool());
  // Setting the components up again starts a fresh code period, which is what brings the trust
  // button back after expiry.
  window.setupTwoFactorComponents();
  EXPECT_TRUE(window.trustButton()->isEnabled());
}

TEST(RemoteContextMenuWidget, ItemsFollowTheTables) {
  RestoreTabState state;
  RemoteTreeNode folder;
  folder.fullPath = "Documents";
  // Starts at a value no check expects, so a callback that never runs is noticed.
  int chosenTag = -2;
  auto menu = RemoteContextMenuWidget::build(state, &folder, false, false,
                                             [&](RemoteContextMenu::Action, int tag) { chosenTag = tag; });
  EXPECT_EQ(titles(*menu), (QStringList{"Refresh", "Get Folder Size", "Search", "Restore Versions", "Rename",
                                        "View Trash", "Share"}));
  QMenu* versions = menu->actions()[3]->menu();
  ASSERT_NE(versions, nullptr);
  EXPECT_EQ(titles(*versions), (QStringList{"Most Recent", "2nd Most Recent", "3rd Most Recent", "More ..."}));
  QMenu* more = versions->actions()[3]->menu();
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->actions().size(), 7);
  // Three entries stand before this submenu, so tag 3 on its first item fits a count from 0 that
  // runs on from the outer menu.
  more->actions()[0]->trigger();
  EXPECT_EQ(chosenTag, 3);

  RemoteTreeNode file;
  file.fullPath = "Documents/a.txt";
  file.isAFile = true;
  file.fileVersion = "1";
  state.isDefaultKey = false;
  // Restore Versions is absent here rather than switched off, unlike the other unavailable items.
  // The empty callback is enough because nothing is triggered.
  auto fileMenu = RemoteContextMenuWidget::build(state, &file, true, false, {});
  EXPECT_EQ(titles(*fileMenu), (QStringList{"Refresh (off)", "Get Folder Size (off)", "Search (off)", "Rename",
                                            "View Trash (off)", "Share (off)"}));
}

// The code window, the calendar and the context menu, drawn by a real X server.
TEST(RestoreWindowsScreenshot, CodeWindowCalendarAndMenu) {
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    // Pictures left by an earlier run are removed first; otherwise the existence check below could
    // pass without anything having been drawn.
    for (const char* name : {"restore-code-window", "restore-snapshot-calendar", "restore-context-menu"}) {
      std::filesystem::remove(testsupport::XvfbSession::screenshotPath(name));
    }
    ASSERT_EQ(display->rerunSelf("RestoreWindowsScreenshot.*"), 0);
    for (const char* name : {"restore-code-window", "restore-snapshot-calendar", "restore-context-menu"}) {
      EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath(name))) << name;
    }
    return;
  }
  // Only the inner process gets here, and it must really be using the X11 platform plugin for the
  // pictures to mean anything.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  auto clock = std::make_shared<platform::ManualClock>();
  TrustedDeviceWindow window(clock);
  window.updateTitleWithEmail("a***@example.com");
  window.setupTwoFactorComponents();
  // 83 s of the 300 are used up, so the picture shows 03:37.
  clock->advance(std::chrono::seconds(83));
  window.updateTimer();
  window.verificationCodeError("Entered verification code is invalid");
  window.show();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, "restore-code-window").empty());

  SnapshotCalendarDialog calendar(QDateTime(QDate(2026, 12, 17), QTime(14, 5, 30)));
  calendar.show();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(calendar, "restore-snapshot-calendar").empty());

  RestoreTabState state;
  RemoteTreeNode folder;
  folder.fullPath = "Documents";
  auto menu = RemoteContextMenuWidget::build(state, &folder, false, true, {});
  // popup returns at once, whereas exec would sit in its own event loop and the screenshot would
  // never be taken.
  menu->popup(QPoint(100, 100));
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*menu, "restore-context-menu").empty());
}

}  // namespace
