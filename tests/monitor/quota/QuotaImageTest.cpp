/*
 * Plays the quota tick of QuotaImage against a host made of callbacks, a clock moved by hand and a
 * pumped main queue. A test sets the figures in file, calls tick, and reads the icon states and
 * tooltips the callbacks collected. Blinking needs two steps, moving the clock and then running
 * the queue.
 */
#include "monitor/quota/QuotaImage.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/foundation/QuotaCache.h"
#include "tests/support/MainQueuePump.h"

namespace {

using velmor::QuotaCache;
using velmor::monitor::QuotaImage;

class QuotaImageTest : public ::testing::Test {
 protected:
  QuotaImage make() {
    QuotaImage::Host host;
    // Reads the member at each call, so a test can change the figures between two ticks of the
    // same image.
    host.quotaFile = [this] { return file; };
    host.scheduledJobInProgress = [] { return true; };
    host.setIconState = [this](int state) { states.push_back(state); };
    host.setToolTip = [this](const std::string& text) { toolTips.push_back(text); };
    host.applicationFullName = "Velmor Backup";
    return QuotaImage(std::move(host), clock);
  }
  void setFigures(double total, double used) {
    file = platform::PlistDict{{QuotaCache::kTotalKey, QuotaCache::scrambled(total)},
                               {QuotaCache::kUsedKey, QuotaCache::scrambled(used)}};
  }

  testsupport::MainQueuePump pump;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::optional<platform::PlistDict> file;
  std::vector<int> states;
  std::vector<std::string> toolTips;
};

TEST_F(QuotaImageTest, OverQuotaBlinksUntilTheMenuOpensThenTheUpgradeImageIsSetDirectly) {
  auto image = make();
  // 5 MB are left of 100, which is over quota; the 10 used later leave 90.
  setFigures(100, 95);
  image.tick();
  ASSERT_TRUE(image.blinking());
  // Starting to blink sets no image by itself; the first one comes with the timer.
  EXPECT_TRUE(states.empty());
  ASSERT_EQ(toolTips.size(), 1u);
  EXPECT_NE(toolTips[0].find("exceeded the allocated quota"), std::string::npos);
  // The timer sets the upgrade image every half second.
  clock->advance(std::chrono::milliseconds(500));
  // Moving the clock just makes the timer due; its callback arrives through the main queue, so the
  // state must be awaited.
  ASSERT_TRUE(pump.runUntil([&] { return states.size() == 1; }));
  clock->advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(pump.runUntil([&] { return states.size() == 2; }));
  EXPECT_EQ(states, (std::vector<int>{3, 3}));
  // A second tick starts no second timer.
  image.tick();
  EXPECT_TRUE(image.blinking());

  image.menuOpened();
  EXPECT_FALSE(image.blinking());
  // Still over quota, but the opened menu is remembered, so this tick must not start the blinking
  // again.
  image.tick();
  EXPECT_FALSE(image.blinking());
  EXPECT_EQ(states.back(), 3);

  // Within quota again: the application image; a new sign-in forgets the opening.
  setFigures(100, 10);
  image.tick();
  EXPECT_EQ(states.back(), 0);
  EXPECT_EQ(toolTips.back(), "Scheduled Backup is in progress.");
  image.signedIn();
  setFigures(100, 95);
  image.tick();
  EXPECT_TRUE(image.blinking());
}

TEST_F(QuotaImageTest, NoFileOrAnUnknownTotalLeavesImageAndToolTipAlone) {
  auto image = make();
  image.tick();
  // A plain "0", not scrambled, stands for a total that isn't known, unlike a real quota of zero
  // bytes used.
  file = platform::PlistDict{{QuotaCache::kTotalKey, std::string("0")}};
  image.tick();
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(toolTips.empty());
  EXPECT_FALSE(image.blinking());
}

}  // namespace
