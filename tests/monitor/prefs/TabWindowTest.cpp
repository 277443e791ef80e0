#include <gtest/gtest.h>

#include "monitor/prefs/VDTabViewController.h"

namespace {

using velmor::monitor::TabWindowView;
using velmor::monitor::VDTabViewController;

struct RecordingWindow : TabWindowView {
  int shown = -1, selected = -1, height = 500, top = 100, changePasswordX = 300, saves = 0;
  bool upgrade = true;
  void showTab(int row) override { shown = row; }
  void selectRow(int row) override { selected = row; }
  int windowHeight() const override { return height; }
  void resizeWindow(int dy, int dh, int) override {
    top += dy;
    height += dh;
  }
  bool upgradeVisible() const override { return upgrade; }
  void setUpgradeVisible(bool v) override { upgrade = v; }
  int upgradeWidth() const override { return 70; }
  void moveChangePassword(int dx) override { changePasswordX += dx; }
};

TEST(TabWindowTest, HeaderTitlesAreCutAfterTheirLimit) {
  EXPECT_EQ(VDTabViewController::truncatedTitle(std::string(22, 'a'), 22), std::string(22, 'a'));
  EXPECT_EQ(VDTabViewController::truncatedTitle(std::string(23, 'a'), 22), std::string(22, 'a') + "\u2026");
  // Characters, not bytes: an accented title is not cut inside a character.
  EXPECT_EQ(VDTabViewController::truncatedTitle("Vérifier", 2), "Vé\u2026");
}

TEST(TabWindowTest, TheUpgradeButtonMovesChangePasswordOnlyWhenItsVisibilityChanges) {
  RecordingWindow window;
  VDTabViewController controller({}, window);
  controller.hideUpgradeButton();
  controller.hideUpgradeButton();
  EXPECT_EQ(window.changePasswordX, 380);
  controller.showUpgradeButton();
  controller.showUpgradeButton();
  EXPECT_EQ(window.changePasswordX, 300);
  EXPECT_TRUE(window.upgrade);
}

TEST(TabWindowTest, AnOlderAccountsGeneralTabIsShorterAndEverySwitchSavesTheProxy) {
  const struct {
    bool zts;
    int row;
    int height;
  } cases[] = {{false, 0, 404}, {false, 1, 500}, {false, 3, 500}, {true, 0, 500}, {true, 2, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + (c.zts ? " storage service" : " older"));
    RecordingWindow window;
    int saves = 0;
    VDTabViewController controller({[&] { return c.zts; }, [&] { ++saves; }, 500, 600}, window);
    // From the other height too: General first, then the row.
    controller.tableViewSelectionChanged(0);
    controller.tableViewSelectionChanged(c.row);
    EXPECT_EQ(window.height, c.height);
    EXPECT_EQ(window.top, 100 + 500 - c.height);
    EXPECT_EQ(window.shown, c.row);
    EXPECT_EQ(saves, 2);
  }
  RecordingWindow window;
  VDTabViewController controller({}, window);
  controller.tableViewSelectionChanged(-1);
  EXPECT_EQ(window.selected, 0);
  EXPECT_EQ(window.shown, 0);
}

TEST(TabWindowTest, LogoLanguageAndVersionTexts) {
  EXPECT_EQ(VDTabViewController::logoUrl("www.example.com", "vlm", "Velmor"), "https://www.example.com/vlm/index.html");
  EXPECT_EQ(VDTabViewController::logoUrl("www.example.com", "", "Velmor"), "https://www.example.com/velmor/index.html");
  EXPECT_EQ(VDTabViewController::logoUrl("www.example.com", "ApplicationURLShortName", "Velmor"),
            "https://www.example.com/velmor/index.html");
  EXPECT_EQ(VDTabViewController::languageIndex("it"), 0);
  EXPECT_EQ(VDTabViewController::languageName("it"), "English");
  EXPECT_EQ(VDTabViewController::languageName("de"), "German");
  EXPECT_EQ(VDTabViewController::versionText("3.1", "2026-12-01"), "Version 3.1  Date: 2026-12-01");
  EXPECT_EQ(VDTabViewController::versionText("0.1", ""), "Version 0.1");
}

}  // namespace
