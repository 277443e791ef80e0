#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>

#include "common/widgets/DKUtilityDrawing.h"
#include "common/widgets/EventCatcherView.h"
#include "common/widgets/NSButtonHover.h"
#include "common/widgets/VDImageFromColor.h"
#include "tests/support/TempDir.h"

namespace {

namespace drawing = velmor::widgets::DKUtility;

TEST(ButtonStyling, CutsLongTitlesAndKeepsTheWholeOneAsToolTip) {
  struct Case {
    std::string title;
    std::size_t length;
    QString shown, toolTip;
  } cases[] = {
      {"Apply", 5, "Apply", "Apply"},
      {"Applys", 5, "Apply...", "Applys"},
      {"Move", 10, "Move",
       QString::fromUtf8("Contents of the current Sync folder will be moved to the new location\u00a0")},
  };
  for (const auto& c : cases) {
    QPushButton button;
    drawing::setButton(&button, c.title, Qt::white, "Helvetica", 10, Qt::AlignCenter, c.length);
    EXPECT_EQ(button.text(), c.shown);
    EXPECT_EQ(button.toolTip(), c.toolTip);
    EXPECT_EQ(button.font().family(), "Helvetica");
    EXPECT_DOUBLE_EQ(button.font().pointSizeF(), 10);
  }
  QLabel label;
  drawing::setButton(&label, "Velmor backup", Qt::black, "Helvetica", 15, Qt::AlignRight, 6);
  EXPECT_EQ(label.text(), "Velmor...");
  EXPECT_TRUE(label.toolTip().isEmpty());
  EXPECT_EQ(label.alignment(), Qt::AlignRight);
  drawing::setButton(nullptr, "Apply", Qt::white, "Helvetica", 10, Qt::AlignCenter, 5);
}

class SavedFrame : public ::testing::Test {
 protected:
  SavedFrame() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.path()));
    QSettings().remove(drawing::kMainWindowFrameKey);
  }
  ~SavedFrame() override { QSettings().remove(drawing::kMainWindowFrameKey); }
  testsupport::TempDir dir_;
};

TEST_F(SavedFrame, PanelsAreCentredOnTheMainWindowsSavedFrame) {
  QWidget panel;
  panel.resize(400, 300);
  EXPECT_EQ(drawing::centerFrameForWindow(panel), QRect(0, 0, 0, 0));
  for (const char* tooShort : {"", "100 100 800", "one two three four"}) {
    QSettings().setValue(drawing::kMainWindowFrameKey, tooShort);
    EXPECT_EQ(drawing::centerFrameForWindow(panel), QRect(0, 0, 0, 0)) << tooShort;
  }
  QSettings().setValue(drawing::kMainWindowFrameKey, "100 100 800 600 0 0 1440 900");
  EXPECT_EQ(drawing::centerFrameForWindow(panel), QRect(300, 250, 400, 300));

  QWidget mainWindow;
  mainWindow.setGeometry(40, 60, 1000, 700);
  drawing::saveMainWindowFrame(mainWindow);
  EXPECT_EQ(drawing::centerFrameForWindow(panel).center(), mainWindow.geometry().center());
}

// A window of its own opens in the middle of the screen, and one larger than the screen keeps its top left
// corner on it.
TEST(CentreOnScreen, PlacesAWindowWhollyOnTheScreenOrItsCornerOnIt) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget small;
  small.resize(300, 200);
  velmor::widgets::DKUtility::centreOnScreen(small);
  EXPECT_TRUE(screen.contains(small.frameGeometry()));
  EXPECT_LE(std::abs(small.frameGeometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(small.frameGeometry().center().y() - screen.center().y()), 1);
  QWidget large;
  large.resize(screen.width() + 400, screen.height() + 300);
  velmor::widgets::DKUtility::centreOnScreen(large);
  EXPECT_EQ(large.frameGeometry().topLeft(), screen.topLeft());
}

TEST(ButtonColour, IsTheApplicationsBlue) {
  EXPECT_EQ(drawing::backgroundColorForButtons(), QColor(0, 113, 188));
}

TEST(ColourSwatch, FillsARoundedRectangleAndIsEmptyWithoutArea) {
  using velmor::widgets::VDImageFromColor::swatchWithColor;
  for (QSize empty : {QSize(0, 10), QSize(10, 0)}) {
    EXPECT_TRUE(swatchWithColor(Qt::red, empty, 4).isNull());
    EXPECT_TRUE(swatchWithColor(Qt::red, empty).isNull());
  }
  const QImage rounded = swatchWithColor(QColor(0, 113, 188), QSize(40, 20), 8);
  EXPECT_EQ(rounded.size(), QSize(40, 20));
  EXPECT_EQ(rounded.pixelColor(20, 10), QColor(0, 113, 188));
  EXPECT_EQ(rounded.pixelColor(0, 0).alpha(), 0);  // outside the rounded corner
  const QImage square = swatchWithColor(Qt::green, QSize(5, 5));
  EXPECT_EQ(square.pixelColor(0, 0), QColor(Qt::green));
  EXPECT_EQ(square.pixelColor(4, 4), QColor(Qt::green));
}

struct RecordingClicks : velmor::widgets::EventCatcherViewDelegate {
  std::vector<QPointF> clicks;
  void viewWasClicked(QMouseEvent* event) override { clicks.push_back(event->position()); }
};

TEST(EventCatcher, ReportsEveryPressToItsDelegate) {
  RecordingClicks delegate;
  velmor::widgets::EventCatcherView view;
  view.resize(210, 270);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(6, 12), QPointF(6, 12), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&view, &press);  // no delegate yet: nothing to tell
  view.setDelegate(&delegate);
  QApplication::sendEvent(&view, &press);
  ASSERT_EQ(delegate.clicks.size(), 1u);
  EXPECT_EQ(delegate.clicks[0], QPointF(6, 12));
  EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
}

TEST(HoverButton, SwapsItsImageOnlyWithTheHoverTag) {
  for (int tag : {velmor::widgets::NSButtonHover::kHoverTag, 7}) {
    velmor::widgets::NSButtonHover button;
    button.setTag(tag);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&button, &enter);
    const QString inside = button.imageName();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    if (tag == velmor::widgets::NSButtonHover::kHoverTag) {
      EXPECT_EQ(inside, "ide_btn_small2.png");
      EXPECT_EQ(button.imageName(), "ide_btn_small1.png");
    } else {
      EXPECT_TRUE(inside.isEmpty());
      EXPECT_TRUE(button.imageName().isEmpty());
    }
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  }
}

}  // namespace
