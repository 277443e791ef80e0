/*
 * Paints a percentage as a ring: a pie of the outer radius goes down first and a smaller disc over
 * it, which leaves a band 3 units wide. setProgress clamps and stores the value and asks for a
 * repaint; paintEvent works from that value and the widget's current centre.
 */
#include "common/widgets/ProgressBarView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace velmor::widgets {

ProgressBarView::ProgressBarView(QWidget* parent) : QWidget(parent) {
  QFont font(QStringLiteral("Helvetica"));
  font.setPixelSize(15);
  setFont(font);
}

void ProgressBarView::setProgress(long value) {
  progress_ = std::clamp(value, 0L, 100L);
  update();
}

void ProgressBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const QRectF outer(centre.x() - kOuterRadius, centre.y() - kOuterRadius, 2 * kOuterRadius, 2 * kOuterRadius);
  const QRectF inner(centre.x() - kInnerRadius, centre.y() - kInnerRadius, 2 * kInnerRadius, 2 * kInnerRadius);
  painter.setPen(Qt::NoPen);
  if (progress_ > 0) {
    // Qt's angles run counter-clockwise from 3 o'clock in 1/16 degree: start at 12 and go clockwise.
    painter.setBrush(ringColor());
    // Multiplying before the integer division keeps fractions of a degree: 1 gives 576 / 10 = 57
    // sixteenths, about 3.6 degrees.
    painter.drawPie(outer, 90 * 16, -static_cast<int>(progress_ * 36 * 16 / 10));
  }
  painter.setBrush(discColor());
  painter.drawEllipse(inner);
  painter.setPen(ringColor());
  painter.drawText(outer, Qt::AlignCenter, QStringLiteral("%1%").arg(progress_));
}

}  // namespace velmor::widgets
