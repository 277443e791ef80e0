/*
 * Checks button titles cut to a length, panel frames centred from a saved frame string, and the
 * button colour, each by comparing returned values.
 */
#include "common/apphelpers/DKUtilityWindows.h"

#include <gtest/gtest.h>

namespace velmor::app {
namespace {

namespace U = app::DKUtility;

TEST(AppControlsTest, TitlesAreCutAfterTheirLengthAndExplainedInTheToolTip) {
  const struct {
    const char* title;
    std::size_t length;
    const char* shown;
    const char* tip;
  } cases[] = {
      {"Backup", 6, "Backup", "Backup"},
      {"Backups", 6, "Backup...", "Backups"},
      {"", 0, "", ""},
      {"Caf\u00e9s", 4, "Caf\u00e9...", "Caf\u00e9s"},  // counted by characters, not bytes
      {"Move", 10, "Move", "Contents of the current Sync folder will be moved to the new location\u00a0"},
  };
  // The tool tip is the full title, except that Move gets a sentence of its own.
  for (const auto& c : cases) {
    const auto result = U::setButtonTitle(c.title, c.length);
    EXPECT_EQ(result.title, c.shown) << c.title;
    EXPECT_EQ(result.toolTip, c.tip) << c.title;
  }
}

TEST(AppControlsTest, PanelsAreCentredOnTheSavedMainWindowFrame) {
  // x is 100 + (800 - 400) / 2 = 300 and y is 100 + (600 - 300) / 2 = 250; the numbers after the
  // first four do not count.
  EXPECT_EQ(U::centerFrameForWindow(400, 300, "100 100 800 600 0 0 1440 900"), (U::Rect{300, 250, 400, 300}));
  EXPECT_EQ(U::centerFrameForWindow(400, 300, "100.5 100 801 600"), (U::Rect{300.5 + 0.5, 250, 400, 300}));
  // Fewer than four numbers give an empty rectangle.
  EXPECT_EQ(U::centerFrameForWindow(400, 300, "100 100 800"), U::Rect{});
  EXPECT_EQ(U::centerFrameForWindow(400, 300, ""), U::Rect{});
  const auto color = U::backgroundColorForButtons();
  EXPECT_EQ(color.red, 0);
  EXPECT_DOUBLE_EQ(color.green * 255, 113);
  EXPECT_DOUBLE_EQ(color.blue * 255, 188);
}

}  // namespace
}  // namespace velmor::app
