// The cells and table views shared by the trees and set tables: where a click toggles a check box, which
// keys and right clicks reach the owner, the "Archive Cleanup" item by plan, and the progress drawings
// sampled from rendered images.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include "common/widgets/DraggableTableView.h"
#include "common/widgets/ImageAndTextAndCheckBox.h"
#include "common/widgets/ProgressBarView.h"
#include "common/widgets/ProgressIndicatorCell.h"
#include "common/widgets/VDProgressIndicator.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::widgets::DraggableTableView;
using velmor::widgets::ImageAndTextAndCheckBox;
using velmor::widgets::KeyDownInTableView;

// Rows "a", "b", "c" (checkable, unchecked) with a second column.
void fill(QStandardItemModel& model) {
  for (const char* name : {"a", "b", "c"}) {
    // appendRow hands both items to the model, which deletes them, so the raw pointers need no
    // cleanup.
    auto* item = new QStandardItem(QString::fromLatin1(name));
    item->setCheckable(true);
    item->setCheckState(Qt::Unchecked);
    model.appendRow({item, new QStandardItem(QStringLiteral("1 KB"))});
  }
}

// A tree view indents its first column: the distance counts from the cell's own left edge, not the view's.
TEST(ImageAndTextAndCheckBox, OnlyAClickWithin21PixelsOfTheCellsLeftEdgeToggles) {
  struct Case {
    int fromLeft;
    Qt::CheckState after;
  };
  for (bool tree : {false, true}) {
    // The distances bracket the edge of the toggle zone: 21 pixels still counts as a click on the
    // box, 22 no longer does.
    for (const Case& c : {Case{2, Qt::Checked}, Case{21, Qt::Checked}, Case{22, Qt::Unchecked},
                          Case{60, Qt::Unchecked}}) {
      SCOPED_TRACE(std::string(tree ? "tree " : "table ") + std::to_string(c.fromLeft));
      QStandardItemModel model;
      fill(model);
      std::unique_ptr<QAbstractItemView> view;
      if (tree) {
        // The child hangs under row "a", so its cell starts further right than a top-level row. A
        // zone measured from the view's edge would give different results here than in the table.
        auto* parent = model.item(0);
        auto* child = new QStandardItem(QStringLiteral("inner"));
        child->setCheckable(true);
        child->setCheckState(Qt::Unchecked);
        parent->appendRow(child);
        auto* treeView = new QTreeView;
        treeView->setModel(&model);
        // A child of a collapsed parent has no visual rectangle, and the isValid assertion below
        // would fail.
        treeView->expandAll();
        view.reset(treeView);
      } else {
        auto* table = new QTableView;
        table->setModel(&model);
        view.reset(table);
      }
      // Views do not own their delegates. This one lives on the stack and is destroyed before the
      // view, which is why the loop detaches it again at its end.
      ImageAndTextAndCheckBox cell;
      view->setItemDelegateForColumn(0, &cell);
      view->resize(400, 300);
      view->show();
      const QModelIndex index = tree ? model.index(0, 0, model.index(0, 0)) : model.index(1, 0);
      const QRect rect = view->visualRect(index);
      ASSERT_TRUE(rect.isValid());
      // The rectangle is in viewport coordinates, the same system the click uses. With a left edge
      // at 40, for instance, a distance of 21 clicks at x = 61.
      const QPoint at(rect.left() + c.fromLeft, rect.center().y());
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
      EXPECT_EQ(static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt()), c.after);
      // A second click on the box unticks it again; one further right changes nothing.
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
      EXPECT_EQ(static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt()), Qt::Unchecked);
      view->setItemDelegateForColumn(0, nullptr);
    }
  }
}

TEST(ImageAndTextAndCheckBox, AMixedBoxIsTickedAndADisabledRowIsLeftAlone) {
  QStandardItemModel model;
  fill(model);
  // Row 0 starts mixed and row 1 starts unchecked but disabled, so one pass of clicks covers both
  // special cases. The mixed box must become fully checked, not unchecked.
  model.item(0)->setCheckState(Qt::PartiallyChecked);
  model.item(1)->setEnabled(false);
  QTableView view;
  view.setModel(&model);
  ImageAndTextAndCheckBox cell;
  view.setItemDelegateForColumn(0, &cell);
  view.show();
  for (int row : {0, 1}) {
    const QRect rect = view.visualRect(model.index(row, 0));
    // Ten pixels lies well inside the 21 pixel zone, so only the row's state can decide the
    // outcome.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 10, rect.center().y()));
  }
  EXPECT_EQ(model.item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(model.item(1)->checkState(), Qt::Unchecked);
}

// Shows a table over the three filled rows and records what the delete callback receives. The
// model is declared before the view so that it outlives it.
class DraggableTableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fill(model);
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Each call adds one entry holding its rows, so comparing the whole of removed checks both how
    // often the owner was called and with what.
    view.setDeleteIndexes([this](const std::vector<int>& rows) { removed.push_back(rows); });
    view.resize(400, 300);
    view.show();
    QApplication::setActiveWindow(&view);
  }
  // Uses the second column, whose items are not checkable, so a press there cannot land on a check
  // box. The point is in viewport coordinates.
  QPoint centreOf(int row) const { return view.visualRect(model.index(row, 1)).center(); }

  QStandardItemModel model;
  DraggableTableView view;
  std::vector<std::vector<int>> removed;
};

// The standard handling runs first (Delete does not clear the selection), then the owner gets the rows.
TEST_F(DraggableTableViewTest, DeleteAndBackspaceHandTheSelectedRowsToTheOwner) {
  for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
    SCOPED_TRACE(key);
    removed.clear();
    view.selectionModel()->clearSelection();
    // Row 2 is selected before row 0 on purpose: the expected {0, 2} shows that the owner gets the
    // rows in ascending order, not in the order of selection.
    view.selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(&view, key);
    EXPECT_EQ(removed, (std::vector<std::vector<int>>{{0, 2}}));
  }
  removed.clear();
  // An ordinary key must not reach the delete callback, while Ctrl+A below must still get the
  // standard select-all.
  QTest::keyClick(&view, Qt::Key_X);
  EXPECT_TRUE(removed.empty());
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view.selectedRowIndexes(), (std::vector<int>{0, 1, 2}));
}

TEST_F(DraggableTableViewTest, ARightClickSelectsAnUnselectedRowOnlyAndKeepsASelection) {
  QMenu menu;
  menu.addAction(QStringLiteral("Remove"));
  view.setRowMenu(&menu);
  // Two rows are selected first, so that the press on row 1 can tell keeping the selection apart
  // from reducing it to the clicked row.
  view.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // On a selected row: the selection stays.
  QTest::mousePress(view.viewport(), Qt::RightButton, {}, centreOf(1));
  EXPECT_EQ(view.selectedRowIndexes(), (std::vector<int>{0, 1}));
  // Hidden again so that the later isVisible check can only succeed if the second press opens the
  // menu itself.
  menu.hide();
  // On another row: only that one.
  QTest::mousePress(view.viewport(), Qt::RightButton, {}, centreOf(2));
  EXPECT_EQ(view.selectedRowIndexes(), (std::vector<int>{2}));
  EXPECT_TRUE(menu.isVisible());
  menu.hide();
  // A disabled table changes nothing and opens nothing.
  view.setEnabled(false);
  // Row 0 is unselected, so an enabled table would move the selection there. Row 2 staying
  // selected shows that the press was ignored.
  QTest::mousePress(view.viewport(), Qt::RightButton, {}, centreOf(0));
  EXPECT_EQ(view.selectedRowIndexes(), (std::vector<int>{2}));
  EXPECT_FALSE(menu.isVisible());
}

TEST(DraggableTableView, TheArchiveCleanupItemIsHiddenOnlyForUnlimitedPlans) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    const char* plan;  // nullptr: no login-details file
    const char* fourth;
    int items;
    bool visible;
  };
  // The first case meets every condition for hiding: the plan, the title and a menu of four items.
  // The others each change one of them and expect the item to stay visible.
  const Case cases[] = {
      {"Unlimited", "Unlimited", "Archive Cleanup", 4, false},
      {"Unlimited, another fourth item", "Unlimited", "Refresh", 4, true},
      {"another plan", "Personal", "Archive Cleanup", 4, true},
      {"no login details", nullptr, "Archive Cleanup", 4, true},
      {"three items", "Unlimited", "Archive Cleanup", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case has its own path, so the one without a plan really points at a file that was
    // never written instead of one left by an earlier case.
    const std::string file = dir.file(std::string(c.what) + ".plist");
    if (c.plan) {
      ASSERT_TRUE(platform::PropertyList::writeFile(
          file, platform::PlistValue(platform::PlistDict{{"AccountPlanType", std::string(c.plan)}})));
    }
    QMenu menu;
    // Adds one filler fewer than the wanted count, and the tested title then comes last. Four
    // items give three fillers and put it at index 3; three items give two and put it at index 2.
    for (int i = 0; i + 1 < c.items; ++i) menu.addAction(QStringLiteral("item %1").arg(i));
    QAction* last = menu.addAction(QString::fromLatin1(c.fourth));
    DraggableTableView::hideArchiveCleanup(menu, file);
    EXPECT_EQ(last->isVisible(), c.visible);
  }
  // Another plan shows an item an earlier Unlimited account hid.
  const std::string personal = dir.file("personal.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      personal, platform::PlistValue(platform::PlistDict{{"AccountPlanType", std::string("Personal")}})));
  QMenu menu;
  for (const char* title : {"Remove", "Remove All", "Exclude", "Archive Cleanup"}) menu.addAction(QString::fromLatin1(title));
  // Starts from the hidden state, because a call that only ever hides items would pass the table
  // above but leave this one invisible.
  menu.actions()[3]->setVisible(false);
  DraggableTableView::hideArchiveCleanup(menu, personal);
  EXPECT_TRUE(menu.actions()[3]->isVisible());
}

TEST(KeyDownInTableView, DeleteKeysGoToTheOwnerAndNoFurther) {
  QStandardItemModel model;
  fill(model);
  KeyDownInTableView view;
  view.setModel(&model);
  // Starting on row 1 leaves a row below, so the Down key has somewhere to go.
  view.setCurrentIndex(model.index(1, 0));
  int asked = 0;
  view.setDeleteItem([&](KeyDownInTableView& table) {
    // The callback must receive the very table that got the key, which lets one handler serve
    // several tables.
    EXPECT_EQ(&table, &view);
    ++asked;
  });
  QTest::keyClick(&view, Qt::Key_Backspace);
  QTest::keyClick(&view, Qt::Key_Delete);
  EXPECT_EQ(asked, 2);
  QTest::keyClick(&view, Qt::Key_Down);  // other keys keep their standard meaning
  // Moving from row 1 to row 2 shows that Down kept its meaning and also that the two delete keys
  // left the current row where it was.
  EXPECT_EQ(view.currentIndex().row(), 2);
  EXPECT_EQ(asked, 2);
}

// Draws the widget into an image of the same size without showing it, so a pixel position in the
// image equals a position in the widget.
QImage render(QWidget& widget, QSize size) {
  widget.resize(size);
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::white);
  widget.render(&image);
  return image;
}

// Compares red, green and blue separately and ignores alpha. A difference of 29 passes and 30
// fails, which leaves room for smoothed edges.
bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 30 && std::abs(a.green() - b.green()) < 30 && std::abs(a.blue() - b.blue()) < 30;
}

// At 50 the ring covers the right half (clockwise from 12 o'clock) and the left half stays the disc's grey.
TEST(ProgressDrawings, TheRoundPercentageAtFiftyFillsTheRightHalfOfItsRing) {
  velmor::widgets::ProgressBarView view;
  view.setProgress(50);
  const QImage image = render(view, {60, 60});
  const QPoint centre(30, 30);
  // Halfway between the two radii is the middle of the ring, the point furthest from both of its
  // edges.
  const int ring = (velmor::widgets::ProgressBarView::kOuterRadius + velmor::widgets::ProgressBarView::kInnerRadius) / 2;
  EXPECT_TRUE(near(image.pixelColor(centre + QPoint(ring, 0)), velmor::widgets::ProgressBarView::ringColor()));
  EXPECT_TRUE(near(image.pixelColor(centre + QPoint(0, ring - 1)), velmor::widgets::ProgressBarView::ringColor()));
  EXPECT_TRUE(near(image.pixelColor(centre + QPoint(-ring, 0)), Qt::white));
  // The disc is sampled away from the ring's middle, 10 left and 12 down, about 15.6 pixels from
  // the centre. The unfilled part of the ring itself reads white, as checked just above.
  EXPECT_TRUE(near(image.pixelColor(centre + QPoint(-10, 12)), velmor::widgets::ProgressBarView::discColor()));
  // Values above the range are clamped, so 250 is stored as 100.
  view.setProgress(250);
  EXPECT_EQ(view.progress(), 100);
}

TEST(ProgressDrawings, TheTabListIndicatorAtFiveOfTenFillsTheRightHalf) {
  velmor::widgets::VDProgressIndicator indicator;
  indicator.setRange(0, 10);
  indicator.setValue(5);
  // Five of ten is half the range, and half of 360 degrees is 180.
  EXPECT_DOUBLE_EQ(indicator.angle(), 180.0);
  const QImage half = render(indicator, {40, 40});
  // The centre is at (20, 20), so the samples lie 8 pixels to its right, below it and to its left.
  // The lower one sits on the edge of the filled half, so a point 4 pixels further right is
  // accepted too.
  EXPECT_TRUE(near(half.pixelColor(28, 20), Qt::red));
  EXPECT_TRUE(near(half.pixelColor(20, 28), Qt::red) || near(half.pixelColor(24, 28), Qt::red));
  EXPECT_TRUE(near(half.pixelColor(12, 20), Qt::white));
  // Below the minimum only the circle; at the maximum the whole disc.
  indicator.setValue(-1);
  EXPECT_TRUE(near(render(indicator, {40, 40}).pixelColor(28, 20), Qt::white));
  indicator.setValue(10);
  EXPECT_TRUE(near(render(indicator, {40, 40}).pixelColor(12, 20), Qt::red));
  EXPECT_NEAR(velmor::widgets::VDProgressIndicator::degreesToRadians(180), 3.14159, 1e-4);
}

TEST(ProgressDrawings, TheProgressCellFillsItsShareOfTheWidth) {
  QStandardItemModel model(1, 1);
  // setData writes the edit role by default, and a standard item returns the same value for the
  // display role.
  model.setData(model.index(0, 0), 25.0);
  velmor::widgets::ProgressIndicatorCell cell;
  QImage image(100, 20, QImage::Format_ARGB32);
  // Black appears in neither expected colour, so the white found at x = 40 proves that the cell
  // paints its own background.
  image.fill(Qt::black);
  QPainter painter(&image);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 100, 20);
  cell.paint(&painter, option, model.index(0, 0));
  // The painter must let go of the image before its pixels are read.
  painter.end();
  // A value of 25 in a cell 100 pixels wide ends the bar near x = 25, so x = 10 is inside it and x
  // = 40 is beyond it.
  EXPECT_TRUE(near(image.pixelColor(10, 10), velmor::widgets::ProgressIndicatorCell::barColor()));
  EXPECT_TRUE(near(image.pixelColor(40, 10), Qt::white));
}

}  // namespace
