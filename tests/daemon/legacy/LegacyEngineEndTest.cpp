// The older job's end rules: the waits between retries, the end state a finished job reaches and the texts
// of each end.
#include <gtest/gtest.h>

#include "daemon/legacy/LegacyEngineEnd.h"

namespace velmor::daemon {
namespace {

TEST(LegacyEngineEndTest, RetriesOneToSixAndTwentyOnWaitTenSecondsTheOthersTwoMinutes) {
  for (int count = 1; count <= 21; ++count) {
    const int expected = count >= 7 && count <= 19 ? 120 : 10;
    EXPECT_EQ(LegacyEngineEnd::retryDelay(count).count(), expected) << count;
  }
  // The other engine's count on a first retry.
  const std::pair<int, int> others[] = {{0, 0}, {9, 9}, {10, 5}, {12, 5}, {20, 5}};
  for (const auto& [before, after] : others) EXPECT_EQ(LegacyEngineEnd::otherCountOnFirstRetry(before), after) << before;
}

TEST(LegacyEngineEndTest, AFinishedJobReachesTheFirstMatchingEndState) {
  const struct {
    const char* name;
    LegacyEndInput in;
    LegacyEndState state;
  } cases[] = {
      {"lists done", {}, LegacyEndState::normal},
      {"stopped wins over used-up retries", {true, false, 21, 21, true, true}, LegacyEndState::stopped},
      {"both at 20", {false, false, 20, 21, true, true}, LegacyEndState::connection},
      {"cut-off over both at 20", {false, true, 20, 20, true, true}, LegacyEndState::cutoff},
      {"one used up while the other retried", {false, false, 21, 3, true, false}, LegacyEndState::stopping},
      {"one at 19, both flags", {false, false, 19, 21, true, true}, LegacyEndState::stopping},
      {"counts high but no flags", {false, false, 20, 5, false, false}, LegacyEndState::normal},
  };
  for (const auto& c : cases) EXPECT_EQ(LegacyEngineEnd::choose(c.in), c.state) << c.name;
}

TEST(LegacyEngineEndTest, EachEndHasItsTexts) {
  const struct {
    LegacyEndState state;
    bool restore;
    int failures;
    std::string log, session;
  } cases[] = {
      {LegacyEndState::normal, false, 0, "Backup completed successfully", "\nBackup completed successfully"},
      {LegacyEndState::normal, true, 0, "Restore completed successfully", "\nRestore completed successfully"},
      {LegacyEndState::normal, false, 2, "", ""},
      {LegacyEndState::connection, false, 0,
       "Unable to continue backup operation. Reason: Connection to the server failed. Try later.",
       "Unable to continue backup operation. Reason: Connection to the server failed. Try later."},
      {LegacyEndState::stopping, true, 0,
       "Unable to continue restore operation. Reason: Connection to the server failed. Try later.",
       "Unable to continue restore operation. Reason: Connection to the server failed. Try later."},
      {LegacyEndState::cutoff, false, 0, " Backup stopped due to cut-off time (09:05:00 PM) set by you",
       " Backup stopped due to cut-off time (09:05:00 PM) set by you"},
      {LegacyEndState::stopped, false, 0, "the reason", "the reason"},
  };
  for (const auto& c : cases) {
    const auto texts = LegacyEngineEnd::texts(c.state, c.restore, "the reason", c.failures, "09:05:00 PM");
    EXPECT_EQ(texts.log, c.log) << static_cast<int>(c.state);
    EXPECT_EQ(texts.session, c.session) << static_cast<int>(c.state);
  }
}

}  // namespace
}  // namespace velmor::daemon
