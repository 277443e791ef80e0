// The message window: what a message fills in, its place at the top-right of the screen, the quota
// message's upgrade button, one window at a time, its close after 120 seconds, and its view-log and
// upgrade requests.
#include "monitor/display/DisplayWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScreen>

#include "common/widgets/QtMainQueue.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::monitor::DisplayMessages;
using velmor::monitor::DisplayWindow;
using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;

// Work put on the main queue runs only while Qt handles events. Several passes are made because
// handling one event may post another; each pass ends early when nothing is pending, or after
// about 20 ms.
void runMainQueue() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The quota is a PlistValue so that callers can pass it as text or as a number. Subtitle3 is left
// out, and a test that needs it adds it.
PlistDict message(const std::string& text, PlistValue used) {
  return {{"Title", PlistValue(std::string("Backup completed"))},
          {"Message", PlistValue(text)},
          {"Subtitle1", PlistValue(std::string("Files backed up: 40"))},
          {"Subtitle2", PlistValue(std::string("95 MB of 100 MB used"))},
          {"UsedQuota", std::move(used)}};
}

// Member order matters: the binding and the clock must exist before messages is built, and they
// are destroyed after it.
class DisplayWindowTest : public ::testing::Test {
 protected:
  // The two requests only count, so a test can tell that a click reached the owner exactly once.
  DisplayWindowTest()
      : messages(clock, DisplayWindow::Requests{[this] { ++viewLogs; }, [this] { ++upgrades; }}) {}
  velmor::QtMainQueueBinding binding;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  int viewLogs = 0, upgrades = 0;
  DisplayMessages messages;
};

TEST_F(DisplayWindowTest, AMessageFillsTheWindowAtTheTopRightAndItsButtonsAskTheOwner) {
  PlistDict shown = message("Your backup finished.", PlistValue(std::string("95")));
  shown["Subtitle3"] = PlistValue(std::string("Next run: tomorrow 20:00"));
  messages.displayMessage(shown, "Velmor", QPixmap());
  DisplayWindow* window = messages.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->titleField()->text().toStdString(), "Backup completed");
  EXPECT_EQ(window->messageField()->text().toStdString(), "Your backup finished.");
  EXPECT_EQ(window->subField(1)->text().toStdString(), "Files backed up: 40");
  EXPECT_EQ(window->subField(3)->text().toStdString(), "Next run: tomorrow 20:00");
  EXPECT_EQ(window->progressView()->progressValue(), 95) << "a quota given as text";
  EXPECT_FALSE(window->upgradeButton()->isVisible());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // QRect::right() is one less than the real edge, hence the 1. 448 is the window's width of 428
  // plus a gap of 20: on a screen 1920 wide starting at 0, the window runs from 1472 to 1900.
  EXPECT_EQ(window->geometry().topLeft(), QPoint(screen.right() + 1 - 448, screen.top() + 40));
  EXPECT_EQ(window->size(), QSize(428, 264));
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window, "monitor-message-card", "monitor").empty());

  window->viewLogButton()->click();
  EXPECT_EQ(viewLogs, 1);
  window->closeButton()->click();
  EXPECT_FALSE(window->isVisible());

  // An exceeded quota: the message centred and the upgrade button, which asks the owner.
  messages.displayMessage(message("You have exceeded your storage quota.", PlistValue(std::int64_t{250})), "Velmor",
                          QPixmap());
  // Fetched again, because the earlier pointer may belong to a window that the new message
  // replaced.
  window = messages.window();
  EXPECT_TRUE(window->upgradeButton()->isVisible());
  // Alignment is a set of flags, so the horizontal one is masked out instead of comparing the
  // whole value.
  EXPECT_TRUE(window->messageField()->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(window->progressView()->progressValue(), 100) << "held to the bar's end";
  window->upgradeButton()->click();
  EXPECT_EQ(upgrades, 1);
}

TEST_F(DisplayWindowTest, OneWindowAtATimeClosedAfterTwoMinutes) {
  messages.displayMessage(message("First", PlistValue(std::int64_t{10})), "Velmor", QPixmap());
  // A QPointer turns null when its window is deleted, so the check below can accept either a
  // deleted or a hidden window.
  QPointer<DisplayWindow> first = messages.window();
  // Stays below 120 seconds, so the first window is still due to close when the second message
  // arrives.
  clock->advance(100s);
  runMainQueue();
  messages.displayMessage(message("Second", PlistValue(std::int64_t{20})), "Velmor", QPixmap());
  runMainQueue();
  EXPECT_TRUE(first.isNull() || !first->isVisible()) << "a new message puts the old window away";
  ASSERT_NE(messages.window(), nullptr);
  EXPECT_EQ(messages.window()->messageField()->text().toStdString(), "Second");

  // The second window has its own two minutes: the first one's timer went with it.
  clock->advance(30s);
  runMainQueue();
  ASSERT_NE(messages.window(), nullptr);
  EXPECT_TRUE(messages.window()->isVisible());
  // Brings the second window to 119 seconds, one short of its limit; the next step reaches 120
  // exactly.
  clock->advance(89s);
  runMainQueue();
  ASSERT_NE(messages.window(), nullptr);
  clock->advance(1s);
  runMainQueue();
  EXPECT_EQ(messages.window(), nullptr);
}

}  // namespace
