/*
 * Draws a value's share of a range as a pie inside an outlined circle. The setters store their
 * numbers and ask for a repaint; angle() turns them into degrees, by which paintEvent chooses the
 * outline alone, a full disc or a clipped pie.
 */
#include "common/widgets/VDProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>

namespace velmor::widgets {

void VDProgressIndicator::setRange(double minimum, double maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
  update();
}

void VDProgressIndicator::setValue(double value) {
  value_ = value;
  update();
}

double VDProgressIndicator::angle() const {
  // An empty range would divide by zero, so it is either full or unfilled: with 0 to 0, a value of
  // 0 gives 360.
  if (maximum_ <= minimum_) return value_ >= maximum_ ? 360.0 : -1.0;
  return (value_ - minimum_) / (maximum_ - minimum_) * 360.0;
}

void VDProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(QPen(Qt::red, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(circle);
  const double degrees = angle();
  if (degrees < 0) return;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::red);
  if (degrees >= 360) {
    painter.drawEllipse(circle);
    return;
  }
  QPainterPath clip;
  clip.addEllipse(circle);
  // In a 16 by 16 widget the pie is 16 across and the circle 14, so the clip trims the pie to the
  // outline.
  painter.setClipPath(clip);
  const double radius = height() / 2.0;
  const QPointF centre = QRectF(rect()).center();
  painter.drawPie(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 90 * 16,
                  -static_cast<int>(degrees * 16));
}

}  // namespace velmor::widgets
