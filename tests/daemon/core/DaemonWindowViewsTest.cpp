// The models of the older progress window's two views: the percentage bar's value, text, fill and colours,
// and the panel's colour and border.
#include <gtest/gtest.h>

#include "daemon/core/CustomBackgroundView.h"
#include "daemon/core/VDLevelIndicator.h"

namespace velmor::daemon {
namespace {

TEST(VDLevelIndicatorTest, ThePercentageIsCappedNegativeValuesChangeNothingAndZeroReadsAsOne) {
  VDLevelIndicator bar;
  // A new bar already stands at 1 but has no text until a value is set.
  EXPECT_EQ(bar.percentage(), 1);
  EXPECT_EQ(bar.percentText(), std::nullopt);
  bar.setPercentage(250);
  EXPECT_EQ(bar.percentage(), 100);
  EXPECT_EQ(bar.percentText(), std::optional<std::string>("100 %"));
  // A negative value is ignored, not clamped to 0, so both the number and the text stay at 100.
  bar.setPercentage(-5);
  EXPECT_EQ(bar.percentage(), 100);
  EXPECT_EQ(bar.percentText(), std::optional<std::string>("100 %"));
  // Number and text part here: the bar keeps a minimum of 1 while the text still says "0 %".
  bar.setPercentage(0);
  EXPECT_EQ(bar.percentage(), 1);
  EXPECT_EQ(bar.percentText(), std::optional<std::string>("0 %"));
  // Only the leading number counts, so "42 files" gives 42; "-7" is then ignored like any negative
  // value.
  bar.takeIntValueFrom("42 files");
  EXPECT_EQ(bar.percentText(), std::optional<std::string>("42 %"));
  bar.takeIntValueFrom("-7");
  EXPECT_EQ(bar.percentage(), 42);
}

TEST(VDLevelIndicatorTest, TheBarFillsItsShareAndTurnsRedAt99) {
  const ViewRect bounds{10, 5, 200, 16};
  struct Case {
    std::int64_t percent;
    double width;
    bool red;
  };
  // The width is the bar's 200 times the percentage over 100: 98 gives 196. Zero gives 2, not 0,
  // because it is held as 1. The colour changes between 98 and 99.
  for (const Case c : {Case{0, 2, false}, Case{50, 100, false}, Case{98, 196, false}, Case{99, 198, true},
                       Case{100, 200, true}}) {
    SCOPED_TRACE(c.percent);
    VDLevelIndicator bar;
    bar.setPercentage(c.percent);
    const auto fill = bar.filledPart(bounds);
    EXPECT_EQ(fill.rect, (ViewRect{10, 5, c.width, 16}));
    EXPECT_EQ(fill.gradientEnd, c.red ? (ViewColor{0.96, 0.19, 0.19, 1}) : (ViewColor{0.27, 0.60, 0.25, 1}));
    EXPECT_EQ(fill.text, c.red ? (ViewColor{1, 1, 1, 1}) : (ViewColor{0.2, 0.2, 0.2, 1}));
  }
}

TEST(CustomBackgroundViewTest, OnlyANewColourAsksForARedraw) {
  CustomBackgroundView view({0, 0, 300, 40});
  EXPECT_TRUE(view.setBackground(CustomBackgroundView::syncViewColor()));
  EXPECT_FALSE(view.setBackground(CustomBackgroundView::syncViewColor()));
  EXPECT_TRUE(view.setBackground(ViewColor{1, 0, 0, 1}));
  // Clearing the colour is a change as well, but clearing it twice is not.
  EXPECT_TRUE(view.setBackground(std::nullopt));
  EXPECT_FALSE(view.setBackground(std::nullopt));
}

TEST(CustomBackgroundViewTest, TheBorderIsDrawnOnlyForADirtyRectangleAsTallAsTheView) {
  CustomBackgroundView view({50, 60, 300, 40});
  // The border follows the dirty rectangle, not the view's origin of 50, 60: it starts 2 further
  // in and is 3 smaller each way, so 300 by 40 becomes 297 by 37.
  EXPECT_EQ(view.drawBorder({0, 0, 300, 40}),
            (CustomBackgroundView::Border{{2, 2, 297, 37}, 1, 0.25, {0, 0, 0, 1}}));
  // A narrower rectangle still gets a border: x is 10 + 2 = 12 and the width 100 - 3 = 97.
  EXPECT_EQ(view.drawBorder({10, 0, 100, 40}),
            (CustomBackgroundView::Border{{12, 2, 97, 37}, 1, 0.25, {0, 0, 0, 1}}));
  // Half a unit short of the view's height of 40 is enough to draw nothing.
  EXPECT_EQ(view.drawBorder({0, 0, 300, 39.5}), std::nullopt);
}

}  // namespace
}  // namespace velmor::daemon
