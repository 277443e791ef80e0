/*
 * Asks the desktop portal over D-Bus for the colour scheme, falls back on the Qt palette, and
 * passes changes from both sources to one callback. The answer is not cached, and the callback
 * carries no value, so its receiver calls isDark() again. The connection named by busName_ serves
 * both the question and the subscription. No change is reported until onChange() has been called.
 */
#include "monitor/status/DesktopAppearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QPalette>

namespace velmor::monitor {
namespace appearance_detail {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Looking a connection up by name does not open it: the constructor must have connected it first,
// otherwise the result is not connected.
QDBusConnection bus(const QString& name) {
  return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

// The portal wraps its value in one or two variants.
QVariant unwrapped(QVariant value) {
  // The limit stops after three layers. A value nested deeper stays wrapped, and its conversion to
  // a number then fails.
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
       ++depth)
    value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace appearance_detail

using namespace appearance_detail;

DesktopAppearance::DesktopAppearance(QString busAddress) {
  if (!busAddress.isEmpty()) {
    busName_ = QStringLiteral("velmor-appearance");
    QDBusConnection::connectToBus(busAddress, busName_);
  }
  if (qApp) qApp->installEventFilter(this);
}

DesktopAppearance::~DesktopAppearance() {
  if (qApp) qApp->removeEventFilter(this);
  // An empty name stands for the shared session bus, which other code in the process may use, so
  // only the object's own connection is closed.
  if (!busName_.isEmpty()) QDBusConnection::disconnectFromBus(busName_);
}

std::optional<bool> DesktopAppearance::portalPrefersDark() const {
  QDBusConnection connection = bus(busName_);
  if (!connection.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  call << kNamespace << kKey;
  // The call blocks for up to 1000 ms; a timeout yields an error message, which counts as no
  // answer.
  const QDBusMessage reply = connection.call(call, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  bool ok = false;
  const uint scheme = unwrapped(reply.arguments().first()).toUInt(&ok);
  if (!ok) return std::nullopt;
  // A 0 or 2 is an answer too: it gives false, and isDark() does not go on to the palette.
  return scheme == 1;
}

bool DesktopAppearance::paletteIsDark() {
  // Lightness runs from 0 to 255, so 127 is dark and 128 is not.
  return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool DesktopAppearance::isDark() const {
  if (const auto portal = portalPrefersDark()) return *portal;
  return paletteIsDark();
}

void DesktopAppearance::onChange(std::function<void()> changed) {
  changed_ = std::move(changed);
  QDBusConnection connection = bus(busName_);
  if (connection.isConnected())
    connection.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(settingChanged(QDBusMessage)));
}

void DesktopAppearance::settingChanged(const QDBusMessage& message) {
  const auto arguments = message.arguments();
  // The signal covers the portal's other settings as well, so the namespace and key are compared
  // before the owner is called.
  if (arguments.size() >= 2 && arguments.at(0).toString() == kNamespace && arguments.at(1).toString() == kKey &&
      changed_)
    changed_();
}

bool DesktopAppearance::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && changed_) changed_();
  return QObject::eventFilter(watched, event);
}

}  // namespace velmor::monitor
