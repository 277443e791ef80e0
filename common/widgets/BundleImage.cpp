/*
 * Resolves an image name to a file in the bundle's resource folder and loads it; the padlock is
 * painted in code when that gives no usable pixmap.
 */
#include "common/widgets/BundleImage.h"

#include <QFileInfo>
#include <QPainter>
#include <QString>

#include "common/foundation/DKLocalizedString.h"
#include "platform/Bundle.h"

namespace velmor::widgets {

QString bundleImagePath(std::string_view name) {
  const std::string file = DKLocalizedString(name);
  // A slash is refused so that a looked-up name cannot lead into another folder.
  if (file.empty() || file.find('/') != std::string::npos) return {};
  const QString folder = QString::fromStdString(platform::Bundle::main().resourceDirectory());
  for (const QString& candidate : {QString::fromStdString(file), QString::fromStdString(file) + ".png"}) {
    const QString path = folder + "/" + candidate;
    if (QFileInfo(path).isFile()) return path;
  }
  return {};
}

QPixmap bundleImage(std::string_view name) {
  const QString path = bundleImagePath(name);
  return path.isEmpty() ? QPixmap() : QPixmap(path);
}

QPixmap lockPixmap(std::string_view name) {
  QPixmap image = bundleImage(name);
  if (!image.isNull()) return image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPixmap drawn(16, 16);
  drawn.fill(Qt::transparent);
  QPainter painter(&drawn);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(90, 90, 90), 2));
  // Qt counts arc angles in sixteenths of a degree, so 180 * 16 spans the upper half circle; the
  // two lines below carry its ends down to the body.
  painter.drawArc(QRectF(4, 1, 8, 9), 0, 180 * 16);
  painter.drawLine(4, 5, 4, 7);
  painter.drawLine(12, 5, 12, 7);
  painter.setBrush(QColor(200, 150, 40));
  painter.setPen(QPen(QColor(90, 90, 90), 1));
  painter.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
  return drawn;
}

}  // namespace velmor::widgets
