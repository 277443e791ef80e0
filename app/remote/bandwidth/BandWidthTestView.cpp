#include "app/remote/bandwidth/BandWidthTestView.h"

#include <QPainter>

#include "common/widgets/BundleImage.h"

namespace velmor::app {

BandWidthTestView::BandWidthTestView(QWidget* parent) : QWidget(parent) {}

void BandWidthTestView::paintEvent(QPaintEvent* event) {
  // Looked up when first drawn, so a bundle set up after the window was made still counts.
  if (image_.isNull()) image_ = widgets::bundleImage("bandwidthtest");
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setOpacity(1.0);
  if (!image_.isNull()) painter.drawPixmap(rect(), image_);
  painter.end();
  QWidget::paintEvent(event);
}

}  // namespace velmor::app
