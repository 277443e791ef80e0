/*
 * Makes single-colour images in memory: one overload clips the fill to a rounded rectangle, the
 * other fills the whole image directly. Both return a null image for an empty size before
 * allocating any pixels.
 */
#include "common/widgets/VDImageFromColor.h"

#include <QPainter>
#include <QPainterPath>

namespace velmor::widgets::VDImageFromColor {

QImage swatchWithColor(const QColor& color, const QSize& size, int cornerRadius) {
  if (size.width() <= 0 || size.height() <= 0) return {};
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage starts with uninitialised pixels; without this the corners outside the clip would
  // show garbage.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
  painter.setClipPath(clip);
  painter.fillRect(image.rect(), color);
  return image;
}

QImage swatchWithColor(const QColor& color, const QSize& size) {
  if (size.width() <= 0 || size.height() <= 0) return {};
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

}  // namespace velmor::widgets::VDImageFromColor
