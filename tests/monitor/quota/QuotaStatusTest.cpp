/*
 * Checks the quota decisions as pure functions, without timers or a host: figuresOf turns the
 * stored file into megabytes, isOverQuota applies the margin, decide picks blinking, image and
 * tooltip, and scheduleToolTip words the schedules. Each call gets its whole state as arguments,
 * so the rows don't influence one another.
 */
#include "monitor/quota/QuotaStatus.h"

#include <gtest/gtest.h>

#include "common/foundation/QuotaCache.h"

namespace {

using velmor::QuotaCache;
using velmor::monitor::QuotaStatus;
using Blinking = QuotaStatus::Blinking;

// Holds the same time text that the rows pass as nextScheduleTime; the two must be changed
// together.
constexpr const char* kSchedule = "Your next scheduled job will start on Mar 5, 2024 10:00 PM";
const std::string kOverQuota =
    "You have exceeded the allocated quota limit. For further backups you have to upgrade your account. Click the "
    "'Upgrade Storage' menu item to upgrade your Velmor Backup account.";

// Stores both figures scrambled, the form figuresOf has to undo.
platform::PlistDict quotaFile(double total, double used) {
  return {{QuotaCache::kTotalKey, QuotaCache::scrambled(total)}, {QuotaCache::kUsedKey, QuotaCache::scrambled(used)}};
}

TEST(QuotaStatus, TheFilesFiguresAndTheTenMegabyteMargin) {
  const auto figures = QuotaStatus::figuresOf(quotaFile(100, 90));
  ASSERT_TRUE(figures);
  EXPECT_DOUBLE_EQ(figures->totalMB, 100);
  EXPECT_DOUBLE_EQ(figures->usedMB, 90);
  EXPECT_TRUE(QuotaStatus::isOverQuota(*figures));                // 10 left
  // The remainder is rounded before it is compared: 100 - 89.4 = 10.6 becomes 11 and is within
  // quota, while 100 - 89.6 = 10.4 becomes 10 and is over. Without the rounding both would count
  // as within.
  EXPECT_FALSE(QuotaStatus::isOverQuota({100, 89.4}));             // rounds to 11 left
  EXPECT_TRUE(QuotaStatus::isOverQuota({100, 89.6}));              // rounds to 10 left
  // No total to go by: the service's "0", a missing total and a scrambled zero leave the tick alone.
  EXPECT_FALSE(QuotaStatus::figuresOf({{QuotaCache::kTotalKey, std::string("0")}, {QuotaCache::kUsedKey, std::string("5")}}));
  EXPECT_FALSE(QuotaStatus::figuresOf({{QuotaCache::kUsedKey, QuotaCache::scrambled(5)}}));
  EXPECT_FALSE(QuotaStatus::figuresOf(quotaFile(0, 5)));
  // Inputs without figures must give the outcome that changes nothing.
  EXPECT_EQ(QuotaStatus::decide({}), QuotaStatus::Outcome{});
}

TEST(QuotaStatus, ImageAndToolTipOverTheTicksCases) {
  // The expected outcome lists blinking, image and tooltip in that order. An empty image or
  // tooltip means that the current one is left alone, which differs from setting image 0.
  struct Case {
    const char* what;
    QuotaStatus::Figures figures;
    bool businessOrPersonal, clicked, blinking, jobRunning;
    // Tells a backup (0) from a restore (1); in these rows it makes a difference just within quota
    // with a job running.
    int type;
    bool pauseImage;
    QuotaStatus::Outcome expected;
  };
  // With 95 of 100 used, 5 are left and the account is over quota; with 50 used it isn't. The
  // over-quota rows then vary one condition at a time: account kind, opened menu, running timer,
  // running job.
  const Case cases[] = {
      {"over quota, job running: blinking starts with the quota tooltip", {100, 95}, false, false, false, true, 0, false,
       {Blinking::kStart, std::nullopt, kOverQuota}},
      {"over quota, no job: the schedule tooltip replaces it at once", {100, 95}, false, false, false, false, 0, false,
       {Blinking::kStart, std::nullopt, kSchedule}},
      {"over quota while blinking: no second timer", {100, 95}, false, false, true, true, 0, false,
       {Blinking::kKeep, std::nullopt, kOverQuota}},
      {"over quota after the menu was opened: the upgrade image at once", {100, 95}, false, true, false, true, 0, false,
       {Blinking::kKeep, 3, kOverQuota}},
      {"a business or personal account does not blink; its tooltip follows the schedules", {100, 95}, true, false, false,
       false, 0, false, {Blinking::kKeep, std::nullopt, kSchedule}},
      {"a business account over quota while its job runs keeps its tooltip", {100, 95}, true, false, false, true, 0, false,
       {Blinking::kKeep, std::nullopt, std::nullopt}},
      {"within quota: the blinking stops, the image comes back", {100, 50}, false, false, true, false, 0, false,
       {Blinking::kStop, 0, kSchedule}},
      {"within quota under the pause image: the image stays", {100, 50}, false, false, false, false, 0, true,
       {Blinking::kKeep, std::nullopt, kSchedule}},
      {"within quota, a scheduled backup runs", {100, 50}, false, false, false, true, 0, false,
       {Blinking::kKeep, 0, "Scheduled Backup is in progress."}},
      {"within quota, a scheduled restore runs", {100, 50}, false, false, false, true, 1, false,
       {Blinking::kKeep, 0, "Scheduled Restore is in progress."}},
  };
  for (const Case& c : cases) {
    QuotaStatus::Inputs in;
    in.figures = c.figures;
    in.businessOrPersonal = c.businessOrPersonal;
    in.clickedAfterExceed = c.clicked;
    in.blinking = c.blinking;
    in.scheduledJobInProgress = c.jobRunning;
    in.scheduleOperationType = c.type;
    in.showsPauseImage = c.pauseImage;
    // "1" selects the tooltip with the next start time, so a row that ends with the schedule text
    // expects kSchedule.
    in.schedulesState = "1";
    in.nextScheduleTime = "Mar 5, 2024 10:00 PM";
    in.applicationFullName = "Velmor Backup";
    EXPECT_EQ(QuotaStatus::decide(in), c.expected) << c.what;
  }
}

TEST(QuotaStatus, TheThreeScheduleToolTips) {
  // The state "0" wins although a next start time is given.
  EXPECT_EQ(QuotaStatus::scheduleToolTip("0", "Mar 5, 2024 10:00 PM"), "You have disabled all your scheduled job(s)");
  EXPECT_EQ(QuotaStatus::scheduleToolTip("1", "Mar 5, 2024 10:00 PM"), kSchedule);
  EXPECT_EQ(QuotaStatus::scheduleToolTip("", std::nullopt), "You have no scheduled jobs");
}

}  // namespace
