/*
 * Calls the delegate, if set, then QWidget's handler, which ignores the press so the parent can
 * get it.
 */
#include "common/widgets/EventCatcherView.h"

namespace velmor::widgets {

EventCatcherView::EventCatcherView(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

void EventCatcherView::mousePressEvent(QMouseEvent* event) {
  if (delegate_) delegate_->viewWasClicked(event);
  QWidget::mousePressEvent(event);
}

}  // namespace velmor::widgets
