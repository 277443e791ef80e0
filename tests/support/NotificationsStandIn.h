// The desktop's notification service (org.freedesktop.Notifications) on a test's private session bus: it
// records every Notify and CloseNotification it is sent and answers Notify with ids 1, 2, ... It answers
// from a thread of its own, as the real service in another process would while the caller waits.
// Header-only; needs a QCoreApplication.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

namespace testsupport {

class NotificationsStandIn : public QDBusVirtualObject {
 public:
  struct Notification {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    int expiryMs = 0;
    std::uint32_t id = 0;
  };

  // On the bus at that address under its well-known name; registered() is false when that failed.
  explicit NotificationsStandIn(const std::string& busAddress)
      : connection_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), QStringLiteral("notifications-stand-in"))) {
    moveToThread(&thread_);
    thread_.start();
    registered_ = connection_.isConnected() &&
                  connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~NotificationsStandIn() override {
    connection_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("notifications-stand-in"));
  }

  bool registered() const { return registered_; }
  std::vector<Notification> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  std::vector<std::uint32_t> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"Notify\"><arg name=\"app_name\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"replaces_id\" type=\"u\" direction=\"in\"/><arg name=\"app_icon\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"summary\" type=\"s\" direction=\"in\"/><arg name=\"body\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"actions\" type=\"as\" direction=\"in\"/><arg name=\"hints\" type=\"a{sv}\" direction=\"in\"/>"
        "<arg name=\"expire_timeout\" type=\"i\" direction=\"in\"/><arg name=\"id\" type=\"u\" direction=\"out\"/></method>"
        "<method name=\"CloseNotification\"><arg name=\"id\" type=\"u\" direction=\"in\"/></method>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> args = message.arguments();
    if (message.member() == QStringLiteral("Notify") && message.signature() == QStringLiteral("susssasa{sv}i")) {
      Notification n;
      n.appName = args[0].toString().toStdString();
      n.replacesId = args[1].toUInt();
      n.summary = args[3].toString().toStdString();
      n.body = args[4].toString().toStdString();
      n.expiryMs = args[7].toInt();
      {
        std::lock_guard lock(mutex_);
        n.id = static_cast<std::uint32_t>(notifications_.size() + 1);
        notifications_.push_back(n);
      }
      connection.send(message.createReply(QVariant::fromValue(n.id)));
      return true;
    }
    if (message.member() == QStringLiteral("CloseNotification") && message.signature() == QStringLiteral("u")) {
      {
        std::lock_guard lock(mutex_);
        closed_.push_back(args[0].toUInt());
      }
      connection.send(message.createReply());
      return true;
    }
    // A call of another form is refused, as the real service would.
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("not served here")));
    return true;
  }

 private:
  QDBusConnection connection_;
  QThread thread_;
  bool registered_ = false;
  mutable std::mutex mutex_;
  std::vector<Notification> notifications_;
  std::vector<std::uint32_t> closed_;
};

}  // namespace testsupport
