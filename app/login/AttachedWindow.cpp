#include "app/login/AttachedWindow.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/login/LoginColors.h"

namespace velmor::app {

AttachedWindow::AttachedWindow(QWidget* mainWindow, QWidget* anchor, QWidget* view, bool isAccountPanel)
    : QWidget(mainWindow), mainWindow_(mainWindow), anchor_(anchor), view_(view), isAccountPanel_(isAccountPanel) {
  setObjectName(isAccountPanel ? QStringLiteral("AccountPanel") : QStringLiteral("FloatingLoginWindow"));
  setAttribute(Qt::WA_TranslucentBackground);
  view_->setParent(this);
  view_->move(0, kArrowHeight);
  view_->setAttribute(Qt::WA_TranslucentBackground);
  view_->show();
  if (mainWindow_) mainWindow_->installEventFilter(this);
  place();
}

AttachedWindow::~AttachedWindow() {
  if (mainWindow_) mainWindow_->removeEventFilter(this);
  // The view belongs to whoever gave it: it leaves before this window's children are deleted, also when the
  // main window goes first and takes this window with it.
  if (view_ && view_->parent() == this) {
    view_->hide();
    view_->setParent(nullptr);
  }
}

QRect AttachedWindow::frameFor(QPoint anchorCentre, QSize viewSize, int mainWidth) {
  const int width = viewSize.width();
  const int height = viewSize.height() + kArrowHeight;
  int x = anchorCentre.x() + kArrowInset - width;
  x = std::clamp(x, 0, std::max(0, mainWidth - width));
  return QRect(x, anchorCentre.y() + kDistance, width, height);
}

void AttachedWindow::place() {
  view_->adjustSize();
  // Wrapped texts need the height their width gives them.
  if (QLayout* layout = view_->layout(); layout && layout->hasHeightForWidth() && view_->minimumHeight() != view_->maximumHeight())
    view_->resize(view_->width(), std::max(view_->height(), layout->totalHeightForWidth(view_->width())));
  QPoint centre(mainWindow_ ? mainWindow_->width() - kArrowInset : kArrowInset, 0);
  if (anchor_ && mainWindow_) centre = anchor_->mapTo(mainWindow_.data(), anchor_->rect().center());
  const QRect frame = frameFor(centre, view_->size(), mainWindow_ ? mainWindow_->width() : view_->width());
  setGeometry(frame);
  arrowX_ = std::clamp(centre.x() - frame.x(), kArrowWidth, frame.width() - kArrowWidth);
  raise();
  update();
}

bool AttachedWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mainWindow_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    place();
  return QWidget::eventFilter(watched, event);
}

bool AttachedWindow::focusNextPrevChild(bool next) {
  QWidget* from = QApplication::focusWidget();
  if (!from || !isAncestorOf(from)) from = this;
  QWidget* candidate = from;
  // The focus chain is a ring through the whole main window: walk it once, taking the next of ours.
  do {
    candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
    if (candidate != this && isAncestorOf(candidate) && candidate->isVisible() && candidate->isEnabled() &&
        (candidate->focusPolicy() & Qt::TabFocus)) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  } while (candidate && candidate != from);
  return true;
}

void AttachedWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body = QRectF(rect()).adjusted(kBorderWidth, kArrowHeight + kBorderWidth, -kBorderWidth,
                                              -kBorderWidth);
  QPainterPath shape;
  shape.addRoundedRect(body, kCornerRadius, kCornerRadius);
  QPainterPath arrow;
  arrow.moveTo(arrowX_ - kArrowWidth / 2.0, body.top() + 1);
  arrow.lineTo(arrowX_, kBorderWidth);
  arrow.lineTo(arrowX_ + kArrowWidth / 2.0, body.top() + 1);
  arrow.closeSubpath();
  shape = shape.united(arrow);
  painter.setPen(QPen(attachedWindowBorderColor(), kBorderWidth * 2));
  painter.setBrush(attachedWindowBackgroundColor());
  painter.drawPath(shape);
}

}  // namespace velmor::app
