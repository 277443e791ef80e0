/*
 * Checks what the monitor shows at its tray icon: a help picture that appears while a marker file
 * exists, and short messages in a popover or, when the icon's place is not known, in a desktop
 * notification. Time comes from a ManualClock, so a test advances it and then calls runMainQueue
 * to let the work that fell due run in the Qt event loop; no test waits ten or twenty real
 * seconds. The notification tests at the end go over a private session bus instead of recording
 * callbacks.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <filesystem>

#include "common/widgets/QtMainQueue.h"
#include "monitor/hints/TrayHelp.h"
#include "monitor/hints/TrayPopover.h"
#include "tests/support/NotificationsStandIn.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::monitor::TrayHelp;
using velmor::monitor::TrayPopover;
using namespace std::chrono_literals;

// GoogleTest takes ownership of the environment and sets it up before the first test, so it must
// not be deleted here. Registering it from a static initializer puts it in place before the tests
// are started.
const auto* const sessionBus = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateSessionBus);

// Several short rounds instead of one, because an event may post another that is picked up in a
// later round. A round ends when nothing is pending or after 20 ms.
void runMainQueue() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The language must match as a whole: "fr" has a picture of its own, but "fr-CA" gets the default
// one, just like "it".
TEST(TrayHelp, ThePictureOfTheFirstLanguage) {
  const std::pair<const char*, const char*> cases[] = {{"en", "AppTrayHelp"},        {"fr", "AppTrayHelp_french"},
                                                       {"fr-CA", "AppTrayHelp"},     {"de", "AppTrayHelp_german"},
                                                       {"es", "AppTrayHelp_spanish"}, {"it", "AppTrayHelp"}};
  for (const auto& [language, picture] : cases) EXPECT_EQ(TrayHelp::pictureFor(language), picture) << language;
}

// The picture is 307 by 99 pixels. For the icon at 1250 the centre is column 1261, so the left
// edge would be 1261 - 153 = 1108 and the picture would run past 1280; it is moved back to 973.
// For the tray at the bottom the top edge is 776 - 99 - 6 = 671.
TEST(TrayHelp, UnderTheIconOrAtTheTopRightWithoutIt) {
  const QRect screen(0, 0, 1280, 800);
  // 6 pixels under the icon (rows 0 to 23), centred on it (column 611), kept on the screen.
  EXPECT_EQ(TrayHelp::placement(QRect(1250, 0, 24, 24), screen), QPoint(1280 - 307, 29));
  EXPECT_EQ(TrayHelp::placement(QRect(600, 0, 24, 24), screen), QPoint(611 - 153, 29));
  // A tray at the bottom: over the icon.
  EXPECT_EQ(TrayHelp::placement(QRect(600, 776, 24, 24), screen), QPoint(611 - 153, 776 - 99 - 6));
  EXPECT_EQ(TrayHelp::placement(std::nullopt, screen), QPoint(1280 - 307, 0));
}

TEST(TrayHelp, ShownOnceWhileTheMarkerIsThereForTwentySecondsOrUntilClicked) {
  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  auto clock = std::make_shared<platform::ManualClock>();
  TrayHelp help(clock);
  const std::string marker = dir.file("InstallForTrayInfo");
  // Without the marker the call reports false and shows nothing, which is the normal case on later
  // starts.
  EXPECT_FALSE(help.showTrayHelp(marker, std::nullopt, "en"));
  EXPECT_FALSE(help.isVisible());

  dir.write("InstallForTrayInfo", "");
  // Showing the help uses up the marker: the file is gone right away and not only when the picture
  // closes. The second half of the test therefore has to write it again.
  ASSERT_TRUE(help.showTrayHelp(marker, QRect(1250, 0, 24, 24), "de"));
  EXPECT_TRUE(help.isVisible());
  EXPECT_EQ(help.pictureName(), "AppTrayHelp_german");
  EXPECT_FALSE(std::filesystem::exists(marker));
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(help, "monitor-tray-help", "monitor").empty());
  // One second short of the twenty, so the pair of steps pins the limit itself: still there at 19,
  // gone at 20.
  clock->advance(19s);
  runMainQueue();
  EXPECT_TRUE(help.isVisible());
  clock->advance(1s);
  runMainQueue();
  EXPECT_FALSE(help.isVisible());

  // A click dismisses it before its time.
  dir.write("InstallForTrayInfo", "");
  ASSERT_TRUE(help.showTrayHelp(marker, std::nullopt, "en"));
  QTest::mouseClick(&help, Qt::LeftButton);
  EXPECT_FALSE(help.isVisible());
}

// Gives the popover recording callbacks in place of the desktop. They hold a pointer to the
// fixture, so a popover must not outlive its test; the tests keep it as a local variable.
class TrayPopoverTest : public ::testing::Test {
 protected:
  TrayPopover make(std::optional<QRect> icon) {
    TrayPopover::Options o;
    o.clock = clock;
    o.iconGeometry = [icon] { return icon; };
    o.notify = [this](const std::string& text, int expiry) {
      sent.emplace_back(text, expiry);
      // Ids start at 1, because the entry is added before the size is read. 0 is what
      // notifyDesktop returns when there is no notification.
      return static_cast<std::uint32_t>(sent.size());
    };
    o.closeNotification = [this](std::uint32_t id) { closed.push_back(id); };
    return TrayPopover(std::move(o));
  }
  velmor::QtMainQueueBinding binding;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<std::pair<std::string, int>> sent;
  std::vector<std::uint32_t> closed;
};

TEST_F(TrayPopoverTest, WithoutTheIconsPlaceTheMessageIsADesktopNotificationOfTenSeconds) {
  auto popover = make(std::nullopt);
  popover.showPopoverMessage("Velmor is up-to-date");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], std::make_pair(std::string("Velmor is up-to-date"), 10000));
  EXPECT_EQ(popover.window(), nullptr);
  clock->advance(10s);
  runMainQueue();
  // The popover asks for the close itself when the time is up, with the id that notify returned,
  // and does not leave it to the expiry of 10000 ms it passed along.
  EXPECT_EQ(closed, (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(popover.isShown());
}

TEST_F(TrayPopoverTest, ASecondMessageReplacesTheFirstAndGoesWhenTheFirstOnesTimeIsUp) {
  auto popover = make(QRect(1250, 0, 24, 24));
  popover.showPopoverMessage("Velmor is updating");
  ASSERT_NE(popover.window(), nullptr);
  EXPECT_TRUE(popover.window()->isVisible());
  clock->advance(4s);
  runMainQueue();
  popover.showPopoverMessage("A longer message that does not fit on one line of three hundred and fifteen points "
                             "wraps, and the window grows to its height");
  ASSERT_NE(popover.window(), nullptr);
  // Taller than two lines of text proves that the message wrapped and that the window grew with
  // it.
  EXPECT_GT(popover.window()->height(), 2 * popover.label()->fontMetrics().height());
  EXPECT_LE(popover.label()->width(), TrayPopover::kTextWidth);
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*popover.window(), "monitor-tray-popover", "monitor").empty());
  // The first message's close, 10 seconds after it, closes the second.
  clock->advance(6s);
  runMainQueue();
  EXPECT_FALSE(popover.isShown());
  // The second one's own close finds nothing to close.
  clock->advance(4s);
  runMainQueue();
  EXPECT_FALSE(popover.isShown());
  EXPECT_TRUE(sent.empty());
}

// A monitor that runs for months tells many messages: each one's close is let go once it ran.
TEST_F(TrayPopoverTest, TheClosesOfPastMessagesAreNotKept) {
  auto popover = make(QRect(1250, 0, 24, 24));
  for (int i = 0; i < 50; ++i) {
    popover.showPopoverMessage("Your change to the settings was not saved.");
    // Eleven seconds are past the ten of a message, so its close has run before the next message
    // is shown.
    clock->advance(11s);
    runMainQueue();
    EXPECT_FALSE(popover.isShown());
  }
  EXPECT_LE(popover.keptCloses(), 1u);
  // Two messages within ten seconds both keep theirs until they run.
  popover.showPopoverMessage("first");
  popover.showPopoverMessage("second");
  // The two new closes are both waiting, and one that has already run may still be held: at least
  // 2, at most 3.
  EXPECT_LE(popover.keptCloses(), 3u);
  EXPECT_GE(popover.keptCloses(), 2u);
}

// An icon in a corner of the screen: the message keeps inside the screen, beside the icon.
TEST_F(TrayPopoverTest, AMessageOfAnIconInACornerStaysOnTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // QRect::right() is the last column inside the rectangle, so an icon 24 wide that begins at
  // right - 23 ends exactly at the edge of the screen.
  for (const QRect& icon : {QRect(screen.right() - 23, screen.top(), 24, 24), QRect(screen.left(), screen.top(), 24, 24)}) {
    auto popover = make(icon);
    popover.showPopoverMessage("Your change to the settings was not saved. The backup service could not save the setting.");
    ASSERT_NE(popover.window(), nullptr);
    const QRect shown = popover.window()->geometry();
    EXPECT_GE(shown.left(), screen.left()) << icon.x();
    EXPECT_LE(shown.right(), screen.right()) << icon.x();
    EXPECT_GT(shown.top(), icon.bottom());
  }
}

TEST_F(TrayPopoverTest, TheDesktopServiceGetsTheTextForTenSecondsAndIsToldToCloseIt) {
  testsupport::NotificationsStandIn service(testsupport::PrivateSessionBus::address);
  ASSERT_TRUE(service.registered());
  const QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromStdString(testsupport::PrivateSessionBus::address), "popover-bus");
  ASSERT_TRUE(bus.isConnected());
  TrayPopover::Options o;
  // iconGeometry is left unset, which sends the messages to the notification service and not to a
  // popover window.
  o.clock = clock;
  o.notify = [bus](const std::string& text, int expiry) {
    return TrayPopover::notifyDesktop("Velmor", text, expiry, bus);
  };
  o.closeNotification = [bus](std::uint32_t id) { TrayPopover::closeDesktopNotification(id, bus); };
  TrayPopover popover(std::move(o));

  popover.showPopoverMessage("Velmor is updating");
  popover.showPopoverMessage("Velmor is up-to-date");
  const auto sent = service.notifications();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].summary, "Velmor");
  EXPECT_EQ(sent[1].body, "Velmor is up-to-date");
  EXPECT_EQ(sent[1].expiryMs, 10000);
  EXPECT_EQ(sent[1].replacesId, 0u);
  // The second message closed the first at once; the first one's time closes the second.
  EXPECT_EQ(service.closed(), (std::vector<std::uint32_t>{sent[0].id}));
  // The clock has not moved since the first message, so the closes of both messages fall due in
  // this step. Each id is still expected only once.
  clock->advance(10s);
  runMainQueue();
  EXPECT_EQ(service.closed(), (std::vector<std::uint32_t>{sent[0].id, sent[1].id}));
  EXPECT_FALSE(popover.isShown());
}

TEST(TrayPopoverDesktop, WithoutANotificationServiceTheMessageGetsNoId) {
  // This test puts no notification service on the private bus, so the call finds nobody to answer
  // it.
  const QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromStdString(testsupport::PrivateSessionBus::address), "empty-bus");
  ASSERT_TRUE(bus.isConnected());
  EXPECT_EQ(TrayPopover::notifyDesktop("Velmor", "Velmor is up-to-date", 10000, bus), 0u);
}

}  // namespace
