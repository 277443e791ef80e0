#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "monitor/status/StatusItem.h"

namespace {

using velmor::monitor::StatusItem;

class FakeTray : public velmor::monitor::TrayIcon {
 public:
  explicit FakeTray(std::vector<std::string>& log) : log_(log) {}
  void setIcon(const QIcon&) override { log_.push_back("icon"); }
  void setToolTip(const QString& text) override { log_.push_back("tooltip " + text.toStdString()); }
  void setMenu(QMenu* menu) override { log_.push_back(menu ? "menu" : "no menu"); }
  void show() override { log_.push_back("shown"); }
  bool isAvailable() const override { return true; }

 private:
  std::vector<std::string>& log_;
};

class StatusItemTest : public ::testing::Test {
 protected:
  std::unique_ptr<StatusItem> make() {
    StatusItem::Callbacks callbacks;
    callbacks.menuWillOpen = [this](QMenu& menu) { calls.push_back(menuName(menu) + " will open"); };
    callbacks.menuNeedsUpdate = [this](QMenu& menu) { calls.push_back(menuName(menu) + " needs update"); };
    callbacks.picked = [this](int tag, const std::string& title) {
      calls.push_back("picked " + std::to_string(tag) + " " + title);
    };
    auto statusItem = std::make_unique<StatusItem>(std::make_unique<FakeTray>(trayLog), "Velmor", callbacks);
    item = statusItem.get();
    return statusItem;
  }
  std::string menuName(QMenu& menu) const { return &menu == &item->statusMenu() ? "status" : "scheduler"; }

  std::vector<std::string> trayLog;
  std::vector<std::string> calls;
  StatusItem* item = nullptr;
};

TEST_F(StatusItemTest, TheMenusCarryTheirTagsAndTheTitlesOfTheApplication) {
  auto statusItem = make();
  for (int tag : {335, 2013, 310, 320, 400, 100, 102, 9112013, 9122013, 9132013, 9142013})
    EXPECT_NE(statusItem->item(tag), nullptr) << tag;
  EXPECT_EQ(statusItem->item(12345), nullptr);
  EXPECT_EQ(statusItem->item(2013)->menu(), &statusItem->schedulerSubMenu());
  EXPECT_EQ(statusItem->item(velmor::monitor::kStartApplicationItemTag)->text(), "Start Velmor");
  EXPECT_EQ(statusItem->item(velmor::monitor::kQuitItemTag)->text(), "Quit Velmor tray icon");
  EXPECT_EQ(trayLog, (std::vector<std::string>{"menu", "icon", "shown"}));
  EXPECT_EQ(statusItem->imageKey(), "ApplicationIcon");
}

TEST_F(StatusItemTest, OpeningRunsTheRulesInOrderAndAPickReportsTheItem) {
  auto statusItem = make();
  emit statusItem->statusMenu().aboutToShow();
  emit statusItem->schedulerSubMenu().aboutToShow();
  statusItem->item(9122013)->trigger();
  EXPECT_EQ(calls, (std::vector<std::string>{"status will open", "status needs update", "scheduler needs update",
                                             "picked 9122013 Pause the scheduled job"}));
}

TEST_F(StatusItemTest, APausedStateSetsItsTooltipAndTheLeaveAsItIsStateTouchesNothing) {
  auto statusItem = make();
  trayLog.clear();
  statusItem->setStatusMenuIconForState(1, {});
  EXPECT_TRUE(trayLog.empty());
  statusItem->setStatusMenuIconForState(0, {true, true, true, false});
  EXPECT_EQ(statusItem->imageKey(), "BlackAndWhitePauseMenuIcon_alt");
  EXPECT_EQ(trayLog, (std::vector<std::string>{"icon", "tooltip Your Scheduled job is paused."}));
}

}  // namespace

namespace {

TEST(StatusImages, EveryImageTheRulesNameIsInTheMonitorsResource) {
  const std::string folder = std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/resources/monitor/";
  for (int state = 0; state <= 4; ++state) {
    for (int bits = 0; bits < 16; ++bits) {
      const velmor::monitor::StatusMenuRules::IconInputs in{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                                            (bits & 8) != 0};
      const auto icon = velmor::monitor::StatusMenuRules::iconForState(state, in);
      for (const std::string& key : {icon.image, icon.alternateImage}) {
        if (key.empty()) continue;
        EXPECT_FALSE(QPixmap(QString::fromStdString(folder + key + ".png")).isNull()) << key;
      }
    }
  }
}

}  // namespace
