/*
 * Checks how far the divider of a VDSplitView may travel and whether it may be dragged at all. The
 * limits are first asked for directly at several sizes, then met again through mouse events sent
 * to the real handle. Dragging is off until a test enables it, so a drag without that step must
 * leave the sizes alone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "common/widgets/VDSplitView.h"

namespace {

using velmor::widgets::VDSplitView;

TEST(SplitViewLimits, KeepBothPanesAboveTheirShare) {
  struct Case {
    Qt::Orientation orientation;
    QSize size;
    double proposedMin, min, proposedMax, max;
  } cases[] = {
      // Panes side by side: a vertical divider, shares of the width.
      {Qt::Horizontal, {1000, 300}, 0, 500, 1000, 550},
      // Panes stacked: a horizontal divider, shares of the height.
      {Qt::Vertical, {300, 600}, 0, 160, 600, 480},
      {Qt::Horizontal, {200, 50}, 10, 190, 200, 110},
  };
  for (const auto& c : cases) {
    VDSplitView view(c.orientation);
    view.resize(c.size);
    EXPECT_DOUBLE_EQ(view.constrainMinCoordinate(c.proposedMin, 0), c.min);
    EXPECT_DOUBLE_EQ(view.constrainMaxCoordinate(c.proposedMax, 0), c.max);
  }
}

class SplitViewDrag : public ::testing::Test {
 protected:
  SplitViewDrag() : view_(Qt::Horizontal) {
    view_.addWidget(new QWidget);
    view_.addWidget(new QWidget);
    view_.resize(1000, 300);
    // The two panes add up to 996, leaving 4 of the 1000 pixels for the divider, which matches the
    // 4 pixel rectangle used in the tests.
    view_.setSizes({520, 476});
    view_.show();
    QApplication::processEvents();
  }

  // Presses the divider at a point along its length and drags it by dx.
  void drag(int alongY, int dx) {
    // QSplitter keeps a hidden handle at index 0; the one between the two panes is index 1.
    QWidget* handle = view_.handle(1);
    const QPointF start(handle->width() / 2.0, alongY);
    const QPointF end = start + QPointF(dx, 0);
    QMouseEvent press(QEvent::MouseButtonPress, start, handle->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    // A move names no button of its own but lists the left one as held, which is what makes it a
    // drag.
    QMouseEvent move(QEvent::MouseMove, end, handle->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, handle->mapToGlobal(end), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
  }

  VDSplitView view_;
};

TEST_F(SplitViewDrag, TheDividerCannotBeGrabbedAnywhereUntilAllowed) {
  EXPECT_FALSE(view_.mShouldDrag());
  EXPECT_TRUE(view_.effectiveRectForDrawnRect(QRect(520, 0, 4, 300), 0).isEmpty());
  const QList<int> before = view_.sizes();
  // Tries the top, the middle and the last pixel of the 300 pixel divider.
  for (int along : {0, 150, 299}) drag(along, 20);
  EXPECT_EQ(view_.sizes(), before);

  view_.setShouldDrag(true);
  EXPECT_EQ(view_.effectiveRectForDrawnRect(QRect(520, 0, 4, 300), 0), QRect(520, 0, 4, 300));
  drag(150, 20);
  // 520 plus 20 is 540, inside the limits of 500 and 550, so the drag is applied in full.
  EXPECT_EQ(view_.sizes().first(), 540);
}

TEST_F(SplitViewDrag, ADragStopsAtEitherLimit) {
  view_.setMShouldDrag(true);
  // 520 minus 400 would be 120, so the divider stops at 500. The next drag would reach 900 and
  // stops at 550.
  drag(150, -400);
  EXPECT_EQ(view_.sizes().first(), 500);
  drag(150, 400);
  EXPECT_EQ(view_.sizes().first(), 550);
}

}  // namespace
