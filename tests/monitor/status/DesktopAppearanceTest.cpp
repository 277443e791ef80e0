/*
 * Checks how DesktopAppearance tells dark from light over a real session bus. The first test puts
 * a portal on that bus, on a second connection and thread, so reads and the change signal travel
 * between the two as D-Bus messages. The second test has no portal and drives the application
 * palette instead, so it needs the portal's name to be gone from the bus by then.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QPalette>
#include <QThread>

#include "monitor/status/DesktopAppearance.h"
#include "tests/support/PrivateSessionBus.h"

namespace {

using velmor::monitor::DesktopAppearance;

// GoogleTest owns the environment and deletes it. Its SetUp runs after static initialisation, so
// the bus address is read inside test bodies.
const auto* const sessionBus = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateSessionBus);

// The desktop portal's settings: answers "color-scheme" with the scheme it is given.
class PortalStandIn : public QDBusVirtualObject {
 public:
  explicit PortalStandIn(QDBusConnection connection) : connection_(std::move(connection)) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false leaves the call unhandled, and QtDBus then answers it with an error.
    if (message.member() != QStringLiteral("Read")) return false;
    // The value goes out as a variant inside a variant, so a reader has to unwrap it twice to
    // reach the uint.
    QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme.load())))));
    connection.send(reply);
    return true;
  }
  void change(uint next) {
    // Stored before the signal goes out, so a listener that reads back at once gets the new value.
    scheme = next;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(next));
    connection_.send(signal);
  }
  // Written by the test's thread while the portal's thread reads it.
  std::atomic<uint> scheme{0};

 private:
  QDBusConnection connection_;
};

TEST(DesktopAppearanceTest, ThePortalsColourSchemeDecidesAndItsChangeIsHeard) {
  QDBusConnection portalBus = QDBusConnection::connectToBus(QString::fromStdString(testsupport::PrivateSessionBus::address),
                                                            QStringLiteral("portal-stand-in"));
  ASSERT_TRUE(portalBus.isConnected());
  // The portal answers from a thread of its own, as another process would while the caller waits.
  PortalStandIn portal(portalBus);
  QThread portalThread;
  // QtDBus delivers calls in the thread the object lives in, so the move comes before
  // registration.
  portal.moveToThread(&portalThread);
  portalThread.start();
  ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
  ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

  DesktopAppearance appearance(QString::fromStdString(testsupport::PrivateSessionBus::address));
  int changes = 0;
  appearance.onChange([&] { ++changes; });
  // Set without a signal, so the count checked at the end comes from change(1) alone.
  portal.scheme = 1;
  EXPECT_EQ(appearance.portalPrefersDark(), true);
  EXPECT_TRUE(appearance.isDark());
  // 2 is "prefer light"; 0 "no preference": neither is dark.
  for (uint scheme : {0u, 2u}) {
    portal.scheme = scheme;
    EXPECT_FALSE(appearance.isDark()) << scheme;
  }
  portal.change(1);
  // The signal needs a running event loop to arrive; the loop stops at the first change or after
  // five seconds.
  QDeadlineTimer deadline(5000);
  while (changes == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(changes, 1);
  portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
  portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  QDBusConnection::disconnectFromBus(QStringLiteral("portal-stand-in"));
  // A QThread must have finished before it is destroyed, and both it and the portal are locals.
  portalThread.quit();
  portalThread.wait();
}

TEST(DesktopAppearanceTest, WithoutAPortalThePaletteDecidesAndItsChangeIsHeard) {
  DesktopAppearance appearance(QString::fromStdString(testsupport::PrivateSessionBus::address));
  int changes = 0;
  appearance.onChange([&] { ++changes; });
  // Empty means no answer, as distinct from an answer of "not dark".
  EXPECT_EQ(appearance.portalPrefersDark(), std::nullopt);
  const QPalette original = QApplication::palette();
  QPalette dark = original;
  // 40 and, below, 235 out of 255 lie far from the middle, so neither check hangs on an exact
  // threshold.
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  QApplication::setPalette(dark);
  EXPECT_TRUE(appearance.isDark());
  EXPECT_GE(changes, 1);
  QPalette light = original;
  light.setColor(QPalette::Window, QColor(235, 235, 235));
  QApplication::setPalette(light);
  EXPECT_FALSE(appearance.isDark());
  // The palette is shared by the whole application and would carry over into later tests.
  QApplication::setPalette(original);
}

}  // namespace
