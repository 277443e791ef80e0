/*
 * Paints a percentage bar through one routine, paintBar, which serves both the widget's paintEvent
 * and the off-screen render. paintBar does no range check: render clamps its argument to 0 to 100
 * and setProgressValue clamps before it stores.
 */
#include "monitor/display/QuotaBarView.h"

#include <algorithm>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace velmor::monitor {
namespace {

void paintBar(QPainter& painter, int value, const QRectF& bounds) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath outline;
  outline.addRoundedRect(bounds, 0.5, 0.5);
  painter.setClipPath(outline);
  QLinearGradient green(bounds.topLeft(), bounds.topRight());
  green.setColorAt(0, QColor::fromRgbF(0.32f, 0.93f, 0.30f));
  green.setColorAt(1, QColor::fromRgbF(0.27f, 0.60f, 0.25f));
  painter.fillPath(outline, green);
  // Green covers the whole bar first and gray then hides the unused part, so the gradient keeps
  // its full span whatever the value. At 40 in a bar 115 wide, filled is 46 and gray takes the
  // remaining 69.
  const double filled = bounds.width() * value / 100.0;
  painter.fillRect(QRectF(bounds.left() + filled, bounds.top(), bounds.width() - filled, bounds.height()),
                   QColor(Qt::lightGray));
  painter.setClipping(false);
  QPainterPath frame;
  // Moving in by half a pixel keeps the one-pixel pen inside the bounds.
  frame.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 1, 1);
  painter.setPen(QPen(QColor(Qt::lightGray), 1));
  painter.drawPath(frame);
  QFont font = painter.font();
  font.setPixelSize(8);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(bounds, Qt::AlignCenter, QStringLiteral("%1 %").arg(value));
}

}  // namespace

QuotaBarView::QuotaBarView(QWidget* parent) : QWidget(parent) { setFixedSize(115, 12); }

void QuotaBarView::setProgressValue(int value) {
  value_ = std::clamp(value, 0, 100);
  update();
}

QImage QuotaBarView::render(int value, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintBar(painter, std::clamp(value, 0, 100), QRectF(QPointF(0, 0), QSizeF(size)));
  return image;
}

void QuotaBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBar(painter, value_, QRectF(rect()));
}

}  // namespace velmor::monitor
