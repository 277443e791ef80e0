#include "monitor/hints/TrayPopover.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "platform/DispatchQueue.h"

namespace velmor::monitor {

TrayPopover::TrayPopover(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = platform::Clock::real();
}

TrayPopover::~TrayPopover() {
  for (auto& close : closes_) close->cancel();
}

void TrayPopover::showPopoverMessage(const std::string& text) {
  closePopoverMessage();
  // The closes that ran are done with: only the messages of the last ten seconds keep one.
  std::erase_if(closes_, [](const std::unique_ptr<platform::DispatchTimer>& close) { return close->isCancelled(); });
  const auto icon = options_.iconGeometry ? options_.iconGeometry() : std::nullopt;
  if (icon) {
    window_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::ToolTip);
    window_->setStyleSheet("background: #fbfbfb; border: 1px solid #b0b0b0; border-radius: 6px;");
    label_ = new QLabel(QString::fromStdString(text), window_.get());
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    label_->setStyleSheet("border: none;");
    // Wrapped at 315 points; the window is the text's size plus its margins.
    const QRect fits = label_->fontMetrics().boundingRect(QRect(0, 0, kTextWidth, 10000),
                                                          Qt::AlignCenter | Qt::TextWordWrap, label_->text());
    label_->resize(fits.size());
    window_->resize(fits.width() + 60, fits.height() + 20);
    label_->move((window_->width() - label_->width()) / 2, (window_->height() - label_->height()) / 2);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const bool trayAtTop = icon->center().y() < available.center().y();
    // Centred under the icon, but never past the screen's edge: a tray in a corner would cut the text off.
    const int centred = icon->center().x() - window_->width() / 2;
    const int x = std::max(available.left(), std::min(centred, available.right() + 1 - window_->width()));
    window_->move(x, trayAtTop ? icon->bottom() + 4 : icon->top() - window_->height() - 4);
    window_->show();
  } else if (options_.notify) {
    notification_ = options_.notify(text, static_cast<int>(std::chrono::milliseconds(kShownFor).count()));
  }
  auto close = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  close->setEventHandler([this, done = close.get()] {
    closePopoverMessage();
    done->cancel();
  });
  close->setTimer(kShownFor);
  close->resume();
  closes_.push_back(std::move(close));
}

void TrayPopover::closePopoverMessage() {
  if (window_) {
    window_->hide();
    window_.reset();
    label_ = nullptr;
  }
  if (notification_ != 0) {
    if (options_.closeNotification) options_.closeNotification(notification_);
    notification_ = 0;
  }
}

std::uint32_t TrayPopover::notifyDesktop(const std::string& title, const std::string& text, int expiryMs,
                                         const QDBusConnection& bus) {
  QDBusInterface service("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", bus);
  if (!service.isValid()) return 0;
  const QDBusReply<std::uint32_t> id =
      service.call("Notify", QString::fromStdString(title), 0u, QString(), QString::fromStdString(title),
                   QString::fromStdString(text), QStringList(), QVariantMap(), expiryMs);
  return id.isValid() ? id.value() : 0;
}

void TrayPopover::closeDesktopNotification(std::uint32_t id, const QDBusConnection& bus) {
  QDBusInterface service("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", bus);
  if (service.isValid()) service.call("CloseNotification", id);
}

}  // namespace velmor::monitor
