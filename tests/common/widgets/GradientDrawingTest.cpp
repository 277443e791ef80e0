// The drawing helpers of the gradient views: the rounded-rectangle radius, the fill's colours, which rows
// get a selection image, the drag images by count, an expand that leaves the children collapsed, and the
// window background that keeps the monitor's clicks.
#include "common/widgets/GradientDrawing.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>

namespace velmor::widgets {
namespace {

using namespace GradientDrawing;

TEST(GradientDrawingTest, RoundedRectangles) {
  // The shorter side is 10, so the wanted radius of 8 is cut to 5. A negative radius becomes 0.
  EXPECT_DOUBLE_EQ(cornerRadius(QRectF(0, 0, 10, 40), 8), 5) << "at most half the shorter side";
  EXPECT_DOUBLE_EQ(cornerRadius(QRectF(0, 0, 100, 40), 8), 8);
  EXPECT_DOUBLE_EQ(cornerRadius(QRectF(0, 0, 100, 40), -1), 0);
  const QPainterPath plain = roundedRect(QRectF(2, 3, 10, 40), 0);
  EXPECT_EQ(plain.boundingRect(), QRectF(2, 3, 10, 40));
  EXPECT_EQ(plain.elementCount(), 5) << "a plain rectangle: four corners and the close";
  const QPainterPath rounded = roundedRect(QRectF(2, 3, 10, 40), 8);
  EXPECT_GT(rounded.elementCount(), 5);
  // The radius is 5 here, so the corner's arc is centred on (7, 8). The point lies about 6.4 from
  // that centre and so outside the shape, though inside the plain rectangle.
  EXPECT_FALSE(rounded.contains(QPointF(2.5, 3.5))) << "the corner is cut";
  EXPECT_TRUE(roundedRect(QRectF(0, 0, 0, 40), 8).isEmpty());
}

TEST(GradientDrawingTest, TheFillRunsFromLightToDarkBlueGrey) {
  struct Case {
    double t;
    double r, g, b;
  };
  // The colour runs in a straight line between the two ends: halfway the red is (0.75 + 0.34) / 2
  // = 0.545. A position beyond 1 is held at the dark end.
  for (const Case& c : {Case{0, 0.75, 0.80, 0.85}, Case{0.5, 0.545, 0.605, 0.68}, Case{1, 0.34, 0.41, 0.51},
                        Case{2, 0.34, 0.41, 0.51}}) {
    const QColor color = shadingColor(c.t);
    EXPECT_NEAR(color.redF(), c.r, 0.005) << c.t;
    EXPECT_NEAR(color.greenF(), c.g, 0.005) << c.t;
    EXPECT_NEAR(color.blueF(), c.b, 0.005) << c.t;
    EXPECT_DOUBLE_EQ(color.alphaF(), 1.0);
  }
  QImage image(20, 20, QImage::Format_ARGB32);
  QPainter painter(&image);
  linearGradientFill(painter, QRectF(0, 0, 20, 20), true);
  // The fill leaves its pen on the painter, so whatever is drawn next with the same painter gets
  // the width of 3.
  EXPECT_DOUBLE_EQ(painter.pen().widthF(), 3.0);
  // The painter has to be finished before the image's pixels are read.
  painter.end();
  EXPECT_GT(QColor(image.pixel(10, 0)).lightness(), QColor(image.pixel(10, 19)).lightness()) << "light at the top";
}

TEST(GradientDrawingTest, SelectionRowsAndDragImages) {
  // The painted area is two lower than the row, so a height of 2 leaves nothing and gives no
  // rectangle, as does a width of 0.
  EXPECT_EQ(selectionRect(QRectF(0, 10, 100, 20)), QRectF(0, 10, 100, 18));
  EXPECT_FALSE(selectionRect(QRectF(0, 10, 100, 2))) << "a row of height 2 is not painted";
  EXPECT_FALSE(selectionRect(QRectF(0, 10, 0, 20)));
  struct Case {
    int rows;
    const char* image;
    QPointF at;
  };
  // The cases sit at the edges where the number gets longer. At 10 rows the image stays and the
  // count moves left from 10 to 7; at 100 another image takes over and the count is back at 10.
  for (const Case& c : {Case{2, "drag1", {10, 7}}, Case{9, "drag1", {10, 7}}, Case{10, "drag1", {7, 7}},
                        Case{99, "drag1", {7, 7}}, Case{100, "drag2", {10, 7}}, Case{9999, "drag3", {10, 7}},
                        Case{10000, "drag4", {10, 7}}}) {
    EXPECT_EQ(dragImageName(c.rows), c.image) << c.rows;
    EXPECT_EQ(dragCountPosition(c.rows), c.at) << c.rows;
  }
}

TEST(GradientDrawingTest, AnExpandLeavesTheChildrenCollapsed) {
  QStandardItemModel model;
  auto* top = new QStandardItem("top");
  auto* child = new QStandardItem("child");
  // The child needs a row of its own, or there would be nothing in it to expand and the last check
  // would say little.
  child->appendRow(new QStandardItem("grandchild"));
  top->appendRow(child);
  model.appendRow(top);
  GradientSelectionOutlineView view;
  view.setModel(&model);
  view.expandItem(model.indexFromItem(top), true);
  EXPECT_TRUE(view.isExpanded(model.indexFromItem(top)));
  EXPECT_FALSE(view.isExpanded(model.indexFromItem(child)));
}

// Qt passes a mouse press that a widget ignores on to its parent, so the counter shows which
// background let the press through.
class CountingParent : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(GradientDrawingTest, TheMonitorsBackgroundKeepsItsClicks) {
  CountingParent parent;
  parent.resize(100, 50);
  WinBGView monitor(WinBGView::Program::monitor, &parent);
  WinBGView application(WinBGView::Program::application, &parent);
  monitor.setGeometry(0, 0, 40, 40);
  // The two backgrounds lie side by side, so neither covers the point that is clicked on the
  // other.
  application.setGeometry(50, 0, 40, 40);
  parent.show();
  QTest::mouseClick(&monitor, Qt::LeftButton);
  EXPECT_EQ(parent.presses, 0) << "the monitor's background swallows the press";
  QTest::mouseClick(&application, Qt::LeftButton);
  EXPECT_EQ(parent.presses, 1);
  EXPECT_EQ(application.focusPolicy(), Qt::StrongFocus);
  const QColor painted(monitor.grab().toImage().pixel(20, 20));
  EXPECT_NEAR(painted.redF(), 0.97, 0.005);
  EXPECT_NEAR(painted.greenF(), 0.99, 0.005);
  EXPECT_NEAR(painted.blueF(), 0.99, 0.005);
}

}  // namespace
}  // namespace velmor::widgets
