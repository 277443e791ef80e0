/*
 * Lets a splitter's divider be dragged within limits worked out from the view's size. The view
 * supplies its own handles through createHandle; a handle asks it on hover and press whether the
 * divider can be grabbed, and on each move of a drag for the lowest and highest position. A drag
 * lasts from the press that sets dragging_ and grabOffset_ to the release that clears dragging_.
 */
#include "common/widgets/VDSplitView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>

namespace velmor::widgets {

VDSplitView::VDSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
  setHandleWidth(4);
  setChildrenCollapsible(false);
}

QRect VDSplitView::effectiveRectForDrawnRect(const QRect& proposed, int /*dividerIndex*/) const {
  // An empty rectangle contains no point, so the handle then refuses the press and shows the plain
  // arrow.
  return mShouldDrag_ ? proposed : QRect();
}

double VDSplitView::constrainMinCoordinate(double proposed, int /*dividerIndex*/) const {
  // In a view 1000 wide, a proposed 0 gives 400 + 100 = 500, while the maximum for a proposed 1000
  // is 550.
  return isVertical() ? proposed + width() * 0.40 + 100 : proposed + height() * 0.10 + 100;
}

double VDSplitView::constrainMaxCoordinate(double proposed, int /*dividerIndex*/) const {
  return isVertical() ? proposed - width() * 0.45 : proposed - height() * 0.20;
}

QSplitterHandle* VDSplitView::createHandle() { return new VDSplitViewHandle(orientation(), this); }

VDSplitViewHandle::VDSplitViewHandle(Qt::Orientation orientation, VDSplitView* parent)
    : QSplitterHandle(orientation, parent), view_(parent) {}

int VDSplitViewHandle::dividerIndex() const {
  // Handle 0 stands before the first pane and is never shown; the first divider is handle 1.
  for (int i = 1; i < view_->count(); ++i)
    if (view_->handle(i) == this) return i - 1;
  return 0;
}

void VDSplitViewHandle::paintEvent(QPaintEvent* /*event*/) {}

bool VDSplitViewHandle::event(QEvent* event) {
  // The resize pointer shows only where the divider can be grabbed.
  if (event->type() == QEvent::Enter || event->type() == QEvent::HoverMove) {
    const bool grabbable = !view_->effectiveRectForDrawnRect(rect(), dividerIndex()).isEmpty();
    if (grabbable)
      setCursor(orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    else
      setCursor(Qt::ArrowCursor);
  }
  return QSplitterHandle::event(event);
}

void VDSplitViewHandle::mousePressEvent(QMouseEvent* event) {
  const QRect area = view_->effectiveRectForDrawnRect(rect(), dividerIndex());
  if (event->button() != Qt::LeftButton || !area.contains(event->position().toPoint())) {
    event->ignore();
    return;
  }
  dragging_ = true;
  // Where in the handle the press landed; subtracting it from later positions keeps the divider
  // from jumping to the pointer.
  grabOffset_ =
      orientation() == Qt::Horizontal ? event->position().toPoint().x() : event->position().toPoint().y();
  event->accept();
}

void VDSplitViewHandle::mouseMoveEvent(QMouseEvent* event) {
  // The permission is read again on each move, so withdrawing it stops a drag already under way.
  if (!dragging_ || !view_->mShouldDrag()) return;
  // Taken in the view's coordinates, because the handle itself moves during the drag.
  const QPoint inView = mapToParent(event->position().toPoint());
  const bool across = orientation() == Qt::Horizontal;
  const int extent = across ? view_->width() : view_->height();
  const double low = view_->constrainMinCoordinate(0, dividerIndex());
  const double high = view_->constrainMaxCoordinate(extent, dividerIndex());
  double wanted = (across ? inView.x() : inView.y()) - grabOffset_;
  // Limits that cross (a view too small for both shares) leave the divider where it is.
  if (low > high) return;
  // std::clamp needs low <= high, hence the return above: a width of 600 gives 340 and 330.
  wanted = std::clamp(wanted, low, high);
  moveSplitter(static_cast<int>(std::lround(wanted)));
}

void VDSplitViewHandle::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  event->accept();
}

}  // namespace velmor::widgets
