#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <string>
#include <vector>

#include "app/shell/ScreenPlaceholderPage.h"
#include "app/shell/ToolTipDelayStyle.h"
#include "app/shell/VDMainWindow.h"
#include "common/widgets/DKUtilityDrawing.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using velmor::app::VDMainWindow;

std::array<QWidget*, velmor::app::VDTabViewController::kTabItemCount> placeholderPages() {
  std::array<QWidget*, velmor::app::VDTabViewController::kTabItemCount> pages{};
  for (auto& page : pages) page = new velmor::app::ScreenPlaceholderPage("Backup");
  return pages;
}

class MainWindowFrame : public ::testing::Test {
 protected:
  MainWindowFrame() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.path()));
    QSettings().clear();
  }
  ~MainWindowFrame() override { QSettings().clear(); }
  testsupport::TempDir dir_;
  testsupport::TestResource resource_{
      platform::PlistDict{{"ApplicationFullName", platform::PlistValue("Velmor")}}};
  velmor::app::TabListScreens screens_;
};

TEST_F(MainWindowFrame, ASavedFrameIsTakenAsItIsAndNotCentredAgain) {
  QRect saved;
  {
    VDMainWindow first(screens_);
    first.showWithScreens(placeholderPages());
    EXPECT_FALSE(first.restoredSavedFrame());
    EXPECT_EQ(first.windowTitle(), "Velmor");
    EXPECT_EQ(first.mTabViewController()->mTabView()->count(), 7);
    first.setGeometry(40, 50, 900, 600);
    QApplication::processEvents();
    saved = first.geometry();
    first.close();
  }
  // Panels centre on the frame the window left.
  const QString frameText = QSettings().value(velmor::widgets::DKUtility::kMainWindowFrameKey).toString();
  EXPECT_EQ(
      frameText,
      QStringLiteral("%1 %2 %3 %4").arg(saved.x()).arg(saved.y()).arg(saved.width()).arg(saved.height()));

  VDMainWindow second(screens_);
  second.showWithScreens(placeholderPages());
  EXPECT_TRUE(second.restoredSavedFrame());
  EXPECT_EQ(second.geometry().size(), saved.size());
  EXPECT_EQ(second.geometry().topLeft(), saved.topLeft());
}

// The first menu names the product in each of its items, and its Quit asks the close dialog like the
// window's close button.
TEST_F(MainWindowFrame, TheMenuNamesTheProductAndItsQuitAsksTheCloseDialog) {
  VDMainWindow window(screens_);
  window.showWithScreens(placeholderPages());
  EXPECT_EQ(window.aboutAction()->text(), "About Velmor");
  EXPECT_EQ(window.hideAction()->text(), "Hide Velmor");
  EXPECT_EQ(window.quitAction()->text(), "Quit Velmor");

  int asked = 0;
  bool answer = false;
  window.setShouldClose([&] {
    ++asked;
    return answer;
  });
  window.quitAction()->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(window.isVisible());
  answer = true;
  window.quitAction()->trigger();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(window.isVisible());
}

// Tool tips follow the delay kept in the user defaults; without one, or with nonsense, the start-up's 50 ms.
TEST_F(MainWindowFrame, ToolTipsComeAfterTheDelayTheUserDefaultsKeep) {
  velmor::app::ToolTipDelayStyle style;
  EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay), 50);
  QSettings().setValue("NSInitialToolTipDelay", 700);
  EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay), 700);
  QSettings().setValue("NSInitialToolTipDelay", "soon");
  EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay), 50);
}

}  // namespace

namespace {

struct RecordingPresses : velmor::app::VDMainWindowDelegate {
  void hideDisconnectView(QPoint) override { calls.push_back("disconnect"); }
  void hideVisualHelp(QPoint at) override { calls.push_back("help"), points.push_back(at); }
  void hideDisableSyncButton(QPoint) override { calls.push_back("sync"); }
  void hideEnableAllScheduleJobsButton(QPoint) override { calls.push_back("enable all"); }
  std::vector<std::string> calls;
  std::vector<QPoint> points;
};

// Left and right presses anywhere in the window reach the four operations in order, once per press even
// when a widget passes the press on to its parent, and still take effect; releases, moves, drags, keys and
// presses in other windows do not.
TEST_F(MainWindowFrame, PressesTellTheDelegateFirstAndOtherEventsDoNot) {
  VDMainWindow window(screens_);
  window.showWithScreens(placeholderPages());
  RecordingPresses presses;
  window.setDelegate(&presses);
  QWidget* label = window.mTabViewController()->versionLabel();
  const std::vector<std::string> four{"disconnect", "help", "sync", "enable all"};
  QTest::mousePress(label, Qt::RightButton, {}, QPoint(3, 4));
  EXPECT_EQ(presses.calls, four);
  ASSERT_EQ(presses.points.size(), 1u);
  EXPECT_EQ(presses.points[0], label->mapTo(&window, QPoint(3, 4)));
  presses.calls.clear();
  QTest::mouseRelease(label, Qt::RightButton, {}, QPoint(3, 4));
  QTest::mouseMove(label, QPoint(5, 5));
  QTest::keyClick(window.mTabViewController()->mSearchField(), Qt::Key_A);
  QTest::mousePress(label, Qt::MiddleButton, {}, QPoint(3, 4));
  QTest::mouseRelease(label, Qt::MiddleButton, {}, QPoint(3, 4));
  QWidget elsewhere;
  elsewhere.show();
  QTest::mouseClick(&elsewhere, Qt::LeftButton);
  EXPECT_TRUE(presses.calls.empty());
  // The press still works: the search field takes the focus from a left click.
  QTest::mouseClick(window.mTabViewController()->mSearchField(), Qt::LeftButton);
  EXPECT_EQ(presses.calls, four);
  EXPECT_EQ(window.mTabViewController()->mSearchField()->text(), "a");
  window.setDelegate(nullptr);
}

}  // namespace
