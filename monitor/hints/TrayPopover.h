// One short message under the tray icon that goes after 10 seconds: a frameless window under the icon when
// the tray tells where the icon is, else a desktop notification (expiring after 10 seconds). A new message
// replaces the one shown at once; every message's close comes 10 seconds after it and closes whatever is
// shown then, so a second message within 10 seconds goes when the first one's time is up. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QLabel>
#include <QRect>
#include <QWidget>

#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::monitor {

class TrayPopover {
 public:
  static constexpr std::chrono::seconds kShownFor{10};
  static constexpr int kTextWidth = 315;

  struct Options {
    std::shared_ptr<platform::Clock> clock;
    std::function<std::optional<QRect>()> iconGeometry;
    // Sends a desktop notification: the text and its expiry in milliseconds; its id, 0 when not sent.
    std::function<std::uint32_t(const std::string& text, int expiryMs)> notify;
    std::function<void(std::uint32_t id)> closeNotification;
  };
  explicit TrayPopover(Options options);
  ~TrayPopover();

  // `showPopoverMessage:statusItem:`.
  void showPopoverMessage(const std::string& text);
  // `closePopoverMessage`.
  void closePopoverMessage();

  // The message window, while one is shown under the icon.
  QWidget* window() const { return window_.get(); }
  QLabel* label() const { return label_; }
  bool isShown() const { return window_ != nullptr || notification_ != 0; }
  // The delayed closes kept: those of the messages of the last ten seconds, and the one that just ran.
  std::size_t keptCloses() const { return closes_.size(); }

  // The desktop's notification service (org.freedesktop.Notifications on the session bus, or on the bus
  // given): the notification's id, 0 when no service took it.
  static std::uint32_t notifyDesktop(const std::string& title, const std::string& text, int expiryMs,
                                     const QDBusConnection& bus = QDBusConnection::sessionBus());
  static void closeDesktopNotification(std::uint32_t id, const QDBusConnection& bus = QDBusConnection::sessionBus());

 private:
  Options options_;
  std::unique_ptr<QWidget> window_;
  QLabel* label_ = nullptr;
  std::uint32_t notification_ = 0;
  std::vector<std::unique_ptr<platform::DispatchTimer>> closes_;
};

}  // namespace velmor::monitor
