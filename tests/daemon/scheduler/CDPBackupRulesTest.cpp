/*
 * Checks three decisions of continuous protection that need no files and no running controller:
 * the tick period for a frequency, membership of a path in a backup set, and whether a scheduled
 * job holds a backup back. The current time is passed in, so the results don't depend on when the
 * tests run.
 */
#include "daemon/scheduler/CDPBackupRules.h"

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::daemon;
using namespace std::chrono_literals;

TEST(CDPBackupRulesTest, FrequencyGivesTheTickPeriod) {
  struct {
    long long frequency;
    // Frequencies from 1 to 60 have a period, and others have none. 10 gives 10 * 60 = 600 s, but
    // 1 gives 30 s and not 60.
    std::optional<std::chrono::seconds> period;
  } cases[] = {
      {1, 30s}, {10, 600s}, {30, 1800s}, {60, 3600s}, {0, std::nullopt}, {-5, std::nullopt}, {61, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CDPBackupRules::tickPeriod(c.frequency), c.period) << c.frequency;
}

TEST(CDPBackupRulesTest, BackupSetMembershipFollowsComponents) {
  const std::vector<std::string> set = {"/a/Doc", "/b/file.txt"};
  // "/a/Docs/x" begins with the text "/a/Doc", yet is no member because the match must end at a
  // slash or at the path's end. Case counts too.
  struct {
    const char* path;
    bool member;
  } cases[] = {
      {"/a/Doc", true},  {"/a/Doc/x", true},       {"/a/Docs/x", false}, {"/a/doc/x", false},
      {"/b/file.txt", true}, {"/b/file.txt2", false}, {"/c/Doc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CDPBackupRules::doesExistInBackupSet(c.path, set), c.member) << c.path;
}

TEST(CDPBackupRulesTest, ABackupDueInOneToFourMinutesPostpones) {
  const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
  struct {
    // The distance matters for a scheduled job only; one in progress postpones even at 3600 s.
    std::chrono::seconds ahead;
    uint32_t type;
    uint32_t status;
    bool postpones;
  } cases[] = {
      {180s, 0, VelmorScheduleItem::kScheduled, true},
      {300s, 0, VelmorScheduleItem::kScheduled, false},
      {0s, 0, VelmorScheduleItem::kScheduled, false},
      {30s, 0, VelmorScheduleItem::kScheduled, false},
      {-120s, 0, VelmorScheduleItem::kScheduled, false},
      {180s, 1, VelmorScheduleItem::kScheduled, false},  // not a backup
      {3600s, 0, VelmorScheduleItem::kInProgress, true},
  };
  for (const auto& c : cases) {
    VelmorScheduleItem item;
    item.setScheduleType(c.type);
    item.setStatus(c.status);
    item.setScheduleTime(now + c.ahead);
    EXPECT_EQ(CDPBackupRules::checkAnyScheduleJobNow({item}, now), c.postpones) << c.ahead.count() << "s";
  }
  EXPECT_FALSE(CDPBackupRules::checkAnyScheduleJobNow({}, now));
}
