// The main window's own look: where the selection mark, the bands, the resize square, a title-bar view and
// the cells' titles go; the window dragged and resized by its ground; what the ground and the list paint;
// the white panel keeping its presses; the red box button's colours and pointer.
#include "common/widgets/WindowLook.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

namespace velmor::widgets {
namespace {

using namespace WindowLook;

bool near(const QColor& painted, const QColor& expected) {
  return std::abs(painted.red() - expected.red()) <= 3 && std::abs(painted.green() - expected.green()) <= 3 &&
         std::abs(painted.blue() - expected.blue()) <= 3;
}

TEST(WindowLookTest, WhereTheMarksBandsAndSquaresGo) {
  const struct {
    long long row;
    double top;
  } marks[] = {{0, 48}, {1, 89}, {2, 130}, {3, 171}, {5, 171}, {-1, 171}};
  for (const auto& m : marks) EXPECT_EQ(selectionMarkRect(m.row), QRectF(0, m.top, 5, 38)) << m.row;
  EXPECT_GT(selectionMarkRect(0).top(), groundBandRect(QRectF(0, 0, 280, 600)).bottom()) << "below the band";

  EXPECT_EQ(groundBandRect(QRectF(0, 0, 280, 600)), QRectF(2, 0, 276, 42));
  EXPECT_EQ(tabBandRect(QRectF(0, 0, 700, 600)), QRectF(0, 0, 700, 35));
  EXPECT_EQ(tabBandLineY(QRectF(0, 0, 700, 600)), 33);
  EXPECT_EQ(insetPanelRect(QRectF(0, 0, 280, 600)), QRectF(1, 4, 278, 592));
  EXPECT_EQ(selectedRowRect(QRectF(0, 40, 200, 41)), QRectF(1, 41.5, 200, 38));

  // The square sits inside the content's bottom-right corner, whichever part of the window the view covers.
  EXPECT_EQ(resizeRect(QRect(0, 0, 280, 600), QSize(900, 600)), QRectF(884, 584, 16, 16));
  EXPECT_EQ(resizeRect(QRect(620, 100, 280, 500), QSize(900, 600)), QRectF(264, 484, 16, 16));
  EXPECT_EQ(resizeRect(std::nullopt, QSize()), QRectF(5.5, -21.5, 16, 16));
}

TEST(WindowLookTest, ATitleBarViewAndTheCellsTitles) {
  for (const double askedX : {0.0, 300.0, 900.0}) {
    const auto placed = titleBarPlacement(QSizeF(900, 600), 100, 22, askedX, 900);
    EXPECT_EQ(placed.frame, QRectF(780, 1, 100, 22)) << "at content width - 120 whatever x is asked: " << askedX;
    EXPECT_EQ(placed.keepsToTheRight, askedX > 450) << askedX;
  }

  EXPECT_EQ(buttonTitleY(0, 30, 8, 14, "Cancel") - buttonTitleY(0, 30, 8, 14, "OK"), 3);
  EXPECT_EQ(buttonTitleY(0, 30, 8, 14, "OK"), 6);
  EXPECT_EQ(centredFieldTitleY(30, 17), 2) << "6.5 - 5 rounded up";
  EXPECT_DOUBLE_EQ(secureFieldTitleY(30, 17), 1.5);
  EXPECT_DOUBLE_EQ(verticallyCentredTitleY(10, 30, 16), 16.5);
}

TEST(WindowLookTest, TheFrameWhileTheGroundIsDragged) {
  const QRect start(100, 50, 800, 600);
  const QSize minimum(600, 400), maximum(1000, 700);
  const struct {
    const char* name;
    QPoint travel;
    bool resize;
    QRect frame;
  } cases[] = {
      {"a move takes the whole travel", {30, -20}, false, {130, 30, 800, 600}},
      {"a resize moves the bottom-right corner", {50, 40}, true, {100, 50, 850, 640}},
      {"no larger than the largest", {500, 500}, true, {100, 50, 1000, 700}},
      {"no smaller than the smallest", {-500, -500}, true, {100, 50, 600, 400}},
  };
  for (const auto& c : cases) EXPECT_EQ(draggedFrame(start, c.travel, c.resize, minimum, maximum), c.frame) << c.name;
}

TEST(WindowLookTest, DraggingTheGroundMovesTheWindowFromWhereThePressWas) {
  QWidget window;
  window.resize(400, 300);
  VDGroundView ground(&window);
  ground.setGeometry(0, 0, 200, 300);
  window.move(100, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QPoint startPos = window.pos();
  const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(ground.mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&ground, &event);
  };
  send(QEvent::MouseButtonPress, {50, 100}, Qt::LeftButton);
  send(QEvent::MouseMove, {60, 105}, Qt::LeftButton);
  // The window has moved under the pointer; the travel still counts from the press.
  send(QEvent::MouseMove, QPoint(80, 130) - (window.pos() - startPos), Qt::LeftButton);
  EXPECT_EQ(window.pos(), startPos + QPoint(30, 30));
  send(QEvent::MouseButtonRelease, {80, 130}, Qt::NoButton);
  send(QEvent::MouseMove, {90, 140}, Qt::NoButton);
  EXPECT_EQ(window.pos(), startPos + QPoint(30, 30)) << "nothing after the release";
  EXPECT_EQ(window.size(), QSize(400, 300));
}

TEST(WindowLookTest, TheGroundMarksTheSelectedRowAndTheListPaintsItsSelection) {
  VDGroundView ground;
  ground.resize(280, 600);
  EXPECT_EQ(ground.selectedItem(), 0);
  const QImage first = ground.grab().toImage();
  EXPECT_TRUE(near(first.pixel(140, 20), bandColor())) << "the band";
  EXPECT_TRUE(near(first.pixel(140, 300), panelColor()));
  EXPECT_TRUE(near(first.pixel(1, 60), panelColor())) << "row 0, chosen at the start, is marked";
  EXPECT_TRUE(near(first.pixel(1, 100), borderColor())) << "beside row 1: the border";
  ground.setItemSelected(1);
  const QImage second = ground.grab().toImage();
  EXPECT_TRUE(near(second.pixel(1, 60), borderColor())) << "row 0's place shows the border again";
  EXPECT_TRUE(near(second.pixel(1, 100), panelColor())) << "row 1's mark covers the border";

  VDMainTableView list;
  list.resize(200, 200);
  list.addItems({"Backup", "Restore"});
  list.setCurrentRow(1);
  const QImage painted = list.grab().toImage();
  // Rows in the list's own coordinates (its frame around the viewport).
  const QPoint viewport = list.viewport()->pos();
  const QRect row = list.visualRect(list.model()->index(1, 0)).translated(viewport);
  EXPECT_TRUE(near(painted.pixel(row.left(), row.center().y()), selectionColor())) << "the stroke";
  EXPECT_TRUE(near(painted.pixel(row.left() + 1, row.top() + 4), panelColor()))
      << "the fill" << QColor(painted.pixel(row.left() + 1, row.top() + 4)).name().toStdString();
  EXPECT_FALSE(near(painted.pixel(row.left(), list.visualRect(list.model()->index(0, 0)).translated(viewport).center().y()),
                    selectionColor()))
      << "the other row";
}

// What the window shows, as the window system gets it: the backing store of the top-level window.
QImage shown(QWidget& window) {
  QApplication::processEvents();
  return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
}

// A screen or panel drawn in the tab view and then hidden leaves no trace: where it was, the view shows the
// same colour as where nothing ever was, also after it was painted over several times.
TEST(WindowLookTest, TheTabViewKeepsNoTraceOfWhatItHeldBefore) {
  VDTabView view;
  view.resize(400, 300);
  auto* panel = new QWidget(&view);
  panel->setAutoFillBackground(true);
  QPalette black = panel->palette();
  black.setColor(QPalette::Window, Qt::black);
  panel->setPalette(black);
  panel->setGeometry(20, 60, 200, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage before = shown(view);
  ASSERT_EQ(QColor(before.pixel(100, 150)), QColor(Qt::black));
  panel->hide();
  const QImage after = shown(view);
  const QColor untouched = after.pixel(300, 150);
  EXPECT_TRUE(near(untouched, panelColor())) << untouched.name().toStdString();
  EXPECT_EQ(QColor(after.pixel(100, 150)), untouched) << QColor(after.pixel(100, 150)).name().toStdString();
  view.update();
  EXPECT_EQ(QColor(shown(view).pixel(100, 150)), untouched);
}

class CountingParent : public QWidget {
 public:
  int presses = 0;
  int releases = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

TEST(WindowLookTest, TheWhitePanelKeepsItsClicksAndTheRedBoxChangesColourAndPointer) {
  CountingParent parent;
  parent.resize(100, 100);
  WhiteView white(&parent);
  white.setGeometry(0, 0, 60, 60);
  parent.show();
  QTest::mouseClick(&white, Qt::LeftButton);
  EXPECT_EQ(parent.presses + parent.releases, 0);
  EXPECT_TRUE(near(white.grab().toImage().pixel(30, 30), QColor(250, 250, 250)));

  NSRedBoxButtonHover button;
  button.resize(80, 24);
  EXPECT_FALSE(button.swatchColor());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&button, &enter);
  EXPECT_EQ(button.swatchColor(), QColor(252, 102, 103));
  EXPECT_TRUE(near(button.icon().pixmap(QSize(80, 24)).toImage().pixel(40, 12), QColor(252, 102, 103)));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(button.swatchColor(), QColor(206, 74, 74));

  const struct {
    int tag;
    bool enabled;
    Qt::CursorShape cursor;
  } pointers[] = {{567, false, Qt::ArrowCursor},
                  {567, true, Qt::PointingHandCursor},
                  {12, false, Qt::PointingHandCursor},
                  {0, true, Qt::PointingHandCursor}};
  for (const auto& p : pointers) {
    button.setTag(p.tag);
    button.setEnabled(p.enabled);
    EXPECT_EQ(button.cursor().shape(), p.cursor) << p.tag << (p.enabled ? " enabled" : " disabled");
  }
  button.setEnabled(false);
  button.setTag(567);
  EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor) << "the tag set after the button was disabled";
}

}  // namespace
}  // namespace velmor::widgets
