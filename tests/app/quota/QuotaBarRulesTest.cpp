#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/quota/QuotaBarLabels.h"
#include "app/quota/QuotaBarLayout.h"

namespace {

using velmor::app::QuotaAccountKind;
using velmor::app::QuotaBarLabels;
using velmor::app::QuotaBarLayout;
using velmor::app::QuotaDrawing;
using velmor::app::QuotaFrames;

constexpr double kMB = 1048576.0;
constexpr double kGB = 1024 * kMB;

std::string usedOf(double used, double total) { return QuotaBarLabels::usedOf(used, total); }

// The label has a row of its own, up to the upgrade button; each kind hides what it has no use for, and the
// label takes the room a hidden button leaves.
TEST(QuotaBarLayoutTest, EachKindHidesItsControlsAndTheLabelKeepsItsRow) {
  const QuotaFrames d = QuotaBarLayout::defaultFrames();
  EXPECT_LE(d.label.x + d.label.width, d.upgrade.x);
  EXPECT_LE(d.label.y + d.label.height, d.indicator.y) << "the indicator stands on the row below";
  EXPECT_GE(d.label.width, 150) << "room for \"51.53 MB of 1 GB used\"";
  // Older account: no upgrade button; the label to the area's edge.
  auto older = QuotaBarLayout::forAccount(d, "", false, false);
  EXPECT_TRUE(older.changed);
  EXPECT_TRUE(older.frames.upgrade.hidden);
  EXPECT_FALSE(older.frames.indicator.hidden);
  EXPECT_EQ(older.frames.label.x + older.frames.label.width, QuotaBarLayout::kAreaWidth - 8);
  // Sub-account and unlimited: no indicator, percentage nor button; the label in the middle of the area.
  for (const char* kind : {"SubAccount", "Unlimited"}) {
    auto r = QuotaBarLayout::forAccount(d, kind, true, false);
    EXPECT_TRUE(r.frames.indicator.hidden && r.frames.percentage.hidden && r.frames.upgrade.hidden) << kind;
    EXPECT_EQ(r.frames.label.x + r.frames.label.width, QuotaBarLayout::kAreaWidth - 8) << kind;
    EXPECT_GT(r.frames.label.y, d.label.y) << kind;
    EXPECT_EQ(r.frames.clickArea.x, r.frames.label.x) << kind;
  }
  // Private cloud, whatever its kind: the click area 8 points into the label.
  auto cloud = QuotaBarLayout::forAccount(d, "MobileOnly", true, true);
  EXPECT_EQ(cloud.frames.clickArea.x, cloud.frames.label.x + 8);
  EXPECT_TRUE(cloud.frames.indicator.hidden);
  // Mobile only: the indicator goes, the button and the percentage stay.
  auto mobile = QuotaBarLayout::forAccount(d, "MobileOnly", true, false);
  EXPECT_TRUE(mobile.frames.indicator.hidden);
  EXPECT_FALSE(mobile.frames.upgrade.hidden || mobile.frames.percentage.hidden);
  // Any other storage-service plan keeps the defaults.
  auto personal = QuotaBarLayout::forAccount(d, "", true, false);
  EXPECT_FALSE(personal.changed);
  EXPECT_EQ(personal.frames, d);
}

TEST(QuotaBarLayoutTest, EveryLayoutStaysInsideTheArea) {
  const QuotaFrames d = QuotaBarLayout::defaultFrames();
  for (const char* kind : {"", "SubAccount", "Unlimited", "MobileOnly"})
    for (bool storage : {false, true})
      for (bool cloud : {false, true}) {
        const QuotaFrames f = QuotaBarLayout::forAccount(d, kind, storage, cloud).frames;
        for (const auto* frame : {&f.label, &f.clickArea, &f.spinner, &f.indicator, &f.percentage, &f.upgrade}) {
          if (frame->hidden) continue;
          EXPECT_GE(frame->x, 0) << kind << storage << cloud;
          EXPECT_LE(frame->x + frame->width, QuotaBarLayout::kAreaWidth + 8) << kind << storage << cloud;
        }
      }
}

TEST(QuotaBarLabelsTest, TheQuotaScriptsAnswerFollowsThePlanAndTheFigures) {
  const QuotaAccountKind personal{"Personal", false, true, false};
  const QuotaAccountKind unlimited{"Unlimited", false, true, false};
  const QuotaAccountKind zsub{"", true, true, false};
  const QuotaAccountKind oldSub{"", true, false, false};
  struct Case {
    const char* name;
    QuotaAccountKind account;
    double replyUsed, replyTotal;
    std::string label;
  };
  const double storedUsed = 2 * kGB, storedTotal = 8 * kGB;
  const std::vector<Case> cases = {
      {"ordinary", personal, 1 * kGB, 4 * kGB, usedOf(1 * kGB, 4 * kGB)},
      {"ordinary, used 0", personal, 0, 4 * kGB, QuotaBarLabels::quotaOnly(storedTotal)},
      {"ordinary, total 0", personal, 1 * kGB, 0, usedOf(storedUsed, storedTotal)},
      {"older sub-account, total 0", oldSub, 1 * kGB, 0, usedOf(1 * kGB, 0)},
      {"unlimited", unlimited, 1 * kGB, 0, QuotaBarLabels::usedSpace(1 * kGB)},
      {"unlimited, used 0", unlimited, 0, 0, "Calculating Quota..."},
      {"storage sub-account", zsub, 3 * kGB, 4 * kGB, QuotaBarLabels::usedSpace(3 * kGB)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QuotaBarLabels::fromQuotaReply(c.account, c.replyUsed, c.replyTotal, storedUsed, storedTotal).label,
              c.label)
        << c.name;
  // A zero figure of the reply is taken from the stored ones for the indicator.
  EXPECT_EQ(QuotaBarLabels::fromQuotaReply(personal, 0, 4 * kGB, storedUsed, storedTotal).percent, 50);
}

TEST(QuotaBarLabelsTest, AFullQuotaWarnsPersonalAccountsOnlyAndAZeroTotalGivesZero) {
  const QuotaAccountKind personal{"Personal", false, true, false};
  const QuotaAccountKind sub{"", true, true, false};
  const QuotaAccountKind business{"", false, true, true};
  EXPECT_TRUE(QuotaBarLabels::fromQuotaReply(personal, 4 * kGB, 4 * kGB, 0, 0).quotaExceeded);
  EXPECT_FALSE(QuotaBarLabels::fromQuotaReply(personal, 2 * kGB, 4 * kGB, 0, 0).quotaExceeded);
  EXPECT_FALSE(QuotaBarLabels::fromQuotaReply(sub, 4 * kGB, 4 * kGB, 0, 0).quotaExceeded);
  EXPECT_FALSE(QuotaBarLabels::fromQuotaReply(business, 5 * kGB, 4 * kGB, 0, 0).quotaExceeded);
  EXPECT_TRUE(QuotaBarLabels::fromCache(personal, 6000 * kMB, 5120 * kMB).quotaExceeded);
  EXPECT_EQ(QuotaBarLabels::percentage(5 * kGB, 0), 0);
  EXPECT_EQ(QuotaBarLabels::percentage(5 * kGB, -1), 0);
  EXPECT_EQ(QuotaBarLabels::fromQuotaReply(personal, 1 * kGB, 0, 0, 0).percent, 0);
}

TEST(QuotaBarLabelsTest, StoredFiguresAndTheCacheStandInForAFailedRequest) {
  const QuotaAccountKind personal{"Personal", false, true, false};
  const QuotaAccountKind mobile{"MobileOnly", false, true, false};
  const QuotaAccountKind oldSub{"", true, false, false};
  EXPECT_FALSE(QuotaBarLabels::fromStoredFigures(personal, 0, 0));
  EXPECT_EQ(*QuotaBarLabels::fromStoredFigures(personal, 1 * kGB, 4 * kGB),
            (QuotaDrawing{usedOf(1 * kGB, 4 * kGB), 25, false}));
  EXPECT_EQ(QuotaBarLabels::fromStoredFigures(personal, 0, 4 * kGB)->label, QuotaBarLabels::quotaOnly(4 * kGB));
  // The used-space plans leave the indicator as it is.
  EXPECT_EQ(*QuotaBarLabels::fromStoredFigures(mobile, 0, 4 * kGB), (QuotaDrawing{"Calculating Quota...", {}, false}));
  // The cache: a negative used value counts as 0; every sub-account calculates on 0.
  EXPECT_EQ(QuotaBarLabels::fromCache(personal, -5, 4 * kGB).label, QuotaBarLabels::quotaOnly(4 * kGB));
  EXPECT_EQ(QuotaBarLabels::fromCache(oldSub, 0, 4 * kGB).label, "Calculating Quota...");
  EXPECT_EQ(QuotaBarLabels::fromCache(oldSub, 1 * kGB, 4 * kGB).label, usedOf(1 * kGB, 4 * kGB));
  EXPECT_EQ(QuotaBarLabels::fromCache(mobile, 1 * kGB, 4 * kGB).label, QuotaBarLabels::usedSpace(1 * kGB));
}

}  // namespace
