#include "common/widgets/WindowLook.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPalette>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWindow>
#include <cmath>

#include "common/widgets/VDImageFromColor.h"

namespace velmor::widgets {

namespace WindowLook {

QColor groundColor() { return QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1.0f); }
QColor panelColor() { return QColor::fromRgbF(0.98f, 0.98f, 0.98f, 0.98f); }
QColor borderColor() { return QColor::fromRgbF(0.3922f, 0.5569f, 0.6457f, 1.0f); }
QColor bandColor() { return QColor::fromRgbF(0.4039f, 0.4784f, 0.5294f, 1.0f); }
QColor bandLineColor() { return QColor::fromRgbF(0.4549f, 0.5529f, 0.6196f, 1.0f); }
QColor selectionColor() { return QColor::fromRgbF(0.3922f, 0.5569f, 0.6157f, 1.0f); }
QColor redBoxHoverColor() { return QColor(252, 102, 103); }
QColor redBoxColor() { return QColor(206, 74, 74); }

QRectF selectionMarkRect(long long row) {
  // Measured from the bottom of the drawn area, the mark's foot stands at its height less the row's offset
  // plus 1; from the top that puts the mark's top at the offset less 39.
  const double offset = row == 0 ? 87 : row == 1 ? 128 : row == 2 ? 169 : 210;
  return QRectF(0, offset - 39, 5, 38);
}

QRectF groundBandRect(const QRectF& bounds) { return QRectF(bounds.x() + 2, bounds.y(), bounds.width() - 4, 42); }

QRectF tabBandRect(const QRectF& bounds) { return QRectF(bounds.x(), bounds.y(), bounds.width(), 35); }

double tabBandLineY(const QRectF& bounds) { return bounds.y() + 33; }

QRectF insetPanelRect(const QRectF& bounds) { return bounds.adjusted(1, 4, -1, -4); }

QRectF selectedRowRect(const QRectF& row) { return row.adjusted(1, 1.5, 1, -1.5); }

QRectF resizeRect(const std::optional<QRect>& viewInContent, const QSize& contentSize) {
  if (!viewInContent) return QRectF(5.5, -21.5, 16, 16);
  return QRectF(contentSize.width() - 16 - viewInContent->x(), contentSize.height() - 16 - viewInContent->y(), 16,
                16);
}

QRect draggedFrame(const QRect& startFrame, const QPoint& travel, bool resize, const QSize& minimum,
                   const QSize& maximum) {
  if (!resize) return startFrame.translated(travel);
  int width = startFrame.width() + travel.x();
  int height = startFrame.height() + travel.y();
  if (width > maximum.width()) {
    width = maximum.width();
  } else if (width < minimum.width()) {
    width = minimum.width();
  }
  if (height > maximum.height()) {
    height = maximum.height();
  } else if (height < minimum.height()) {
    height = minimum.height();
  }
  return QRect(startFrame.topLeft(), QSize(width, height));
}

TitleBarPlacement titleBarPlacement(const QSizeF& contentSize, double viewWidth, double titleBarHeight,
                                    double askedX, double windowWidth) {
  // The view's foot stands 1 inside the content's top edge, in the band of the title bar above it.
  return {QRectF(contentSize.width() - (viewWidth + 20), 1, viewWidth, titleBarHeight), askedX > windowWidth / 2};
}

double verticallyCentredTitleY(double by, double bh, double th) { return (bh - th) * 0.5 + by - 0.5; }

double centredFieldTitleY(double bh, double th) { return std::ceil(bh * 0.5 - th * 0.5 - 5); }

double secureFieldTitleY(double bh, double th) { return bh * 0.5 - th * 0.5 - 5; }

double buttonTitleY(double by, double bh, double ty, double th, const QString& title) {
  const double lift = title == QStringLiteral("Cancel") ? 1 : -2;
  return std::ceil((by + bh) - (ty - by + th) + lift);
}

}  // namespace WindowLook

namespace {

QPainterPath rounded(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace

// ---- the ground ----

VDGroundView::VDGroundView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
}

void VDGroundView::setItemSelected(long long index) {
  mSelectedItem_ = index;
  update();
}

QRectF VDGroundView::resizeRect() const {
  const QWidget* top = window();
  if (top == this || !top) return WindowLook::resizeRect(std::nullopt, QSize());
  return WindowLook::resizeRect(QRect(mapTo(top, QPoint(0, 0)), size()), top->size());
}

void VDGroundView::paintEvent(QPaintEvent*) {
  using namespace WindowLook;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  painter.fillRect(bounds, groundColor());
  const QRectF inset = insetPanelRect(bounds);
  const QPainterPath panel = rounded(inset, 4.5);
  painter.setClipPath(panel);
  painter.fillPath(panel, panelColor());
  painter.fillRect(inset, panelColor());
  // The border's outer half falls outside the clip: it is drawn inside the panel's edge.
  painter.strokePath(panel, QPen(borderColor(), 2.5));
  // The mark covers the border beside the selected row.
  painter.fillRect(selectionMarkRect(mSelectedItem_), panelColor());
  const QRectF band = groundBandRect(bounds);
  painter.fillRect(band, bandColor());
  painter.setPen(QPen(bandLineColor(), 0.25));
  painter.drawLine(QPointF(band.left(), band.bottom() - 2), QPointF(band.right(), band.bottom() - 2));
}

void VDGroundView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  QWidget* top = window();
  const bool resize = resizeRect().contains(event->position());
  // Where the platform does not let a program place its windows, the window manager drags.
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")) && top->windowHandle()) {
    if (resize) {
      top->windowHandle()->startSystemResize(Qt::RightEdge | Qt::BottomEdge);
    } else {
      top->windowHandle()->startSystemMove();
    }
    return;
  }
  drag_ = Drag{event->globalPosition().toPoint(), QRect(top->pos(), top->size()), resize};
  event->accept();
}

void VDGroundView::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  QWidget* top = window();
  // Always from the press, not from the previous step.
  const QRect frame = WindowLook::draggedFrame(drag_->frame, event->globalPosition().toPoint() - drag_->start,
                                               drag_->resize, top->minimumSize(), top->maximumSize());
  if (drag_->resize) {
    top->resize(frame.size());
  } else {
    top->move(frame.topLeft());
  }
  event->accept();
}

void VDGroundView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && drag_) {
    drag_.reset();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

// ---- the tab view and the white panel ----

VDTabView::VDTabView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void VDTabView::paintEvent(QPaintEvent* event) {
  using namespace WindowLook;
  QPainter painter(this);
  // Nothing is cleared under an opaque view: the translucent panel goes over the ground, never over what a
  // screen or panel left here before (a tab left, a login window closed).
  painter.fillRect(event->rect(), groundColor());
  painter.fillRect(event->rect(), panelColor());
  const QRectF bounds(rect());
  painter.fillRect(tabBandRect(bounds), bandColor());
  painter.setPen(QPen(bandLineColor(), 0.25));
  painter.drawLine(QPointF(bounds.x(), tabBandLineY(bounds)), QPointF(bounds.width(), tabBandLineY(bounds)));
}

// Not opaque: the rounded corners show what lies behind the panel.
WhiteView::WhiteView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::ClickFocus); }

void WhiteView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(rounded(WindowLook::insetPanelRect(QRectF(rect())), 4.5), QColor::fromRgbF(0.98f, 0.98f, 0.98f, 1.0f));
}

void WhiteView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void WhiteView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

// ---- the left list ----

VDMainTableView::VDMainTableView(QWidget* parent) : QListWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  viewport()->setAutoFillBackground(false);
  // The list paints its selection itself: the style's highlight stays out of the way.
  QPalette colours = palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    colours.setColor(group, QPalette::Highlight, Qt::transparent);
    colours.setColor(group, QPalette::HighlightedText, colours.color(group, QPalette::Text));
  }
  setPalette(colours);
}

void VDMainTableView::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QModelIndex& index : selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList()) {
      const QRectF row = WindowLook::selectedRowRect(QRectF(visualRect(index)));
      if (!row.intersects(QRectF(event->rect()))) continue;
      painter.setPen(QPen(WindowLook::selectionColor(), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(row);
      // The fill covers the stroke's inner half.
      painter.fillRect(row, WindowLook::panelColor());
    }
  }
  QListWidget::paintEvent(event);
}

// ---- the red box button ----

NSRedBoxButtonHover::NSRedBoxButtonHover(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  resetCursor();
}

void NSRedBoxButtonHover::setTag(int tag) {
  tag_ = tag;
  resetCursor();
}

void NSRedBoxButtonHover::enterEvent(QEnterEvent* event) {
  showSwatch(WindowLook::redBoxHoverColor());
  QPushButton::enterEvent(event);
}

void NSRedBoxButtonHover::leaveEvent(QEvent* event) {
  showSwatch(WindowLook::redBoxColor());
  QPushButton::leaveEvent(event);
}

void NSRedBoxButtonHover::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) resetCursor();
  QPushButton::changeEvent(event);
}

void NSRedBoxButtonHover::showSwatch(const QColor& color) {
  swatch_ = color;
  setIcon(QIcon(QPixmap::fromImage(VDImageFromColor::swatchWithColor(color, size(), 0))));
  setIconSize(size());
}

void NSRedBoxButtonHover::resetCursor() {
  if (!isEnabled() && tag_ == kNoPointerTag) {
    setCursor(Qt::ArrowCursor);
  } else {
    setCursor(Qt::PointingHandCursor);
  }
}

}  // namespace velmor::widgets
