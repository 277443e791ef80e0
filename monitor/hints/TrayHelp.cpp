#include "monitor/hints/TrayHelp.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <utility>

#include "common/widgets/BundleImage.h"
#include "monitor/status/MonitorUserFiles.h"
#include "platform/DispatchQueue.h"

namespace velmor::monitor {

TrayHelp::TrayHelp(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kSize);
}

TrayHelp::~TrayHelp() {
  if (close_) close_->cancel();
}

std::string TrayHelp::pictureFor(const std::string& firstLanguage) {
  if (firstLanguage == "fr") return "AppTrayHelp_french";
  if (firstLanguage == "de") return "AppTrayHelp_german";
  if (firstLanguage == "es") return "AppTrayHelp_spanish";
  return "AppTrayHelp";
}

QPoint TrayHelp::placement(const std::optional<QRect>& icon, const QRect& available, QSize size) {
  if (!icon) return {available.right() - size.width() + 1, available.top()};
  const int x = icon->center().x() - size.width() / 2;
  const bool trayAtTop = icon->center().y() < available.center().y();
  const int y = trayAtTop ? icon->bottom() + 6 : icon->top() - size.height() - 6;
  return {std::clamp(x, available.left(), std::max(available.left(), available.right() - size.width() + 1)), y};
}

bool TrayHelp::showTrayHelp(const std::string& markerPath, const std::optional<QRect>& icon,
                            const std::string& firstLanguage) {
  if (markerPath.empty() || !MonitorUserFiles::exists(markerPath)) return false;
  picture_ = pictureFor(firstLanguage);
  arrow_ = widgets::bundleImage(picture_);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  move(placement(icon, available));
  show();
  raise();
  close_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
  close_->setEventHandler([this] { closeTrayHelp(); });
  close_->setTimer(kShownFor);
  close_->resume();
  // Shown once per installation.
  MonitorUserFiles::remove(markerPath);
  return true;
}

void TrayHelp::closeTrayHelp() { hide(); }

void TrayHelp::mousePressEvent(QMouseEvent*) { hide(); }

void TrayHelp::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!arrow_.isNull()) {
    painter.drawTiledPixmap(rect(), arrow_);
    return;
  }
  // Without the bundle's picture: an arrow up to the icon over a rounded note.
  QPainterPath arrow;
  arrow.moveTo(width() / 2.0, 2);
  arrow.lineTo(width() / 2.0 + 14, 22);
  arrow.lineTo(width() / 2.0 - 14, 22);
  arrow.closeSubpath();
  QPainterPath note;
  note.addRoundedRect(QRectF(4, 22, width() - 8, height() - 26), 10, 10);
  painter.fillPath(arrow.united(note), QColor(40, 110, 180, 235));
  painter.setPen(Qt::white);
  painter.drawText(QRectF(14, 26, width() - 28, height() - 34), Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("Your backups are watched from here, in the tray."));
}

}  // namespace velmor::monitor
