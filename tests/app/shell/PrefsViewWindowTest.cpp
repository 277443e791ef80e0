// A settings view lent to a window comes back to its place in the settings tab, at its position, whichever
// button closed the window; Save saves and Close drops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/PrefsViewWindow.h"

namespace velmor::app {
namespace {

TEST(PrefsViewWindowTest, TheViewGoesBackToItsPlaceAfterSaveOrClose) {
  QWidget settingsGroup;
  auto* layout = new QVBoxLayout(&settingsGroup);
  auto* above = new QLabel("above", &settingsGroup);
  auto* view = new QLabel("the bandwidth view", &settingsGroup);
  auto* below = new QLabel("below", &settingsGroup);
  for (QWidget* part : std::initializer_list<QWidget*>{above, view, below}) layout->addWidget(part);

  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "Save" : "Close");
    int saved = 0, dropped = 0;
    {
      PrefsViewWindow window(view, "Bandwidth throttle");
      EXPECT_EQ(view->window(), &window);
      EXPECT_EQ(layout->indexOf(view), -1);
      QTimer::singleShot(0, &window, [&window, save] {
        for (QPushButton* button : window.findChildren<QPushButton*>())
          if (button->text() == (save ? "&Save" : "&Close")) button->click();
      });
      window.run([&] { ++saved; }, [&] { ++dropped; });
    }
    EXPECT_EQ(saved, save ? 1 : 0);
    EXPECT_EQ(dropped, save ? 0 : 1);
    EXPECT_EQ(view->parentWidget(), &settingsGroup);
    EXPECT_EQ(layout->indexOf(view), 1);
  }
}

}  // namespace
}  // namespace velmor::app
