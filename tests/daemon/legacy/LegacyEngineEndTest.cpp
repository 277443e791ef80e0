// The older job's end rules: the waits between retries, the end state a finished job reaches and the texts
// of each end.
#include <gtest/gtest.h>

#include "daemon/legacy/LegacyEngineEnd.h"

namespace velmor::daemon {
namespace {

// Runs one past twenty to show that the short wait holds there too. Over the first twenty retries
// the waits come to 6 x 10 + 13 x 120 + 10 = 1630 seconds.
TEST(LegacyEngineEndTest, RetriesOneToSixAndTwentyOnWaitTenSecondsTheOthersTwoMinutes) {
  for (int count = 1; count <= 21; ++count) {
    // The range 7 to 19 is closed at both ends, so 6 and 20 are the neighbours that still wait ten
    // seconds.
    const int expected = count >= 7 && count <= 19 ? 120 : 10;
    EXPECT_EQ(LegacyEngineEnd::retryDelay(count).count(), expected) << count;
  }
  // The other engine's count on a first retry.
  const std::pair<int, int> others[] = {{0, 0}, {9, 9}, {10, 5}, {12, 5}, {20, 5}};
  // A count below 10 stays as it is and one from 10 up falls back to 5; the pairs 9 to 9 and 10 to
  // 5 mark the border.
  for (const auto& [before, after] : others) EXPECT_EQ(LegacyEngineEnd::otherCountOnFirstRetry(before), after) << before;
}

// The states are tried in a fixed order, and the rows set several conditions at once to show which
// wins. A stop beats used-up retries, and the cut-off beats two counts at 20. The connection end
// needs both counts at 20 or more with both flags set; with a flag set but that not met, the job
// ends as stopping.
TEST(LegacyEngineEndTest, AFinishedJobReachesTheFirstMatchingEndState) {
  const struct {
    const char* name;
    // The values follow the order of the struct's fields: stopped, cut-off, the two retry counts,
    // then the two flags. A new field put in between would shift them all.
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
  // A count means nothing without its flag: 20 and 5 with both flags off is still a normal end,
  // while 19 and 21 with both on is stopping, because 19 is short of the limit.
  for (const auto& c : cases) EXPECT_EQ(LegacyEngineEnd::choose(c.in), c.state) << c.name;
}

// The log and the session text are checked apart because a normal end starts the session text with
// a line break and the log text without one. A normal end with failures gives neither text, so a
// job with 2 failed files is not called completed.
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
    // Every row gets the same reason and cut-off time, but only the stopped row shows the reason
    // and only the cut-off row the time; elsewhere they must leave no trace.
    const auto texts = LegacyEngineEnd::texts(c.state, c.restore, "the reason", c.failures, "09:05:00 PM");
    EXPECT_EQ(texts.log, c.log) << static_cast<int>(c.state);
    EXPECT_EQ(texts.session, c.session) << static_cast<int>(c.state);
  }
}

// The summary is a third text beside log and session. For failed encryption it repeats the session
// text, for a lost connection it reads like the log, and for the cut-off it has its own wording
// with a hint on editing the time. A normal end leaves it empty.
TEST(LegacyEngineEndTest, EndsThatWriteTheSummaryGiveItTheirOwnText) {
  const auto encryption = LegacyEngineEnd::texts(LegacyEndState::encryption, false);
  EXPECT_EQ(encryption.log, "Encryption verification failed");
  EXPECT_EQ(encryption.session, "\n[Unable to continue the backup operation. Reason : encryption verification failed]");
  EXPECT_EQ(encryption.summary, encryption.session);
  EXPECT_EQ(LegacyEngineEnd::texts(LegacyEndState::cutoff, false, "", 0, "09:05:00 PM").summary,
            "Backup stopped due to cut-off time (09:05:00 PM) set by you. Click here to edit the cut-off time.\n");
  EXPECT_EQ(LegacyEngineEnd::texts(LegacyEndState::connection, false).summary,
            "Unable to continue backup operation. Reason: Connection to the server failed. Try later.");
  EXPECT_EQ(LegacyEngineEnd::texts(LegacyEndState::normal, false).summary, "");
}

// The report is one text chosen from counts and flags, or no value at all. Rows that set more than
// one condition fix the order in which the conditions are looked at.
TEST(LegacyEngineEndTest, TheNotificationReportFollowsHowTheFilesFared) {
  // Leaves every flag and the other counts at their defaults, so a row differs from a plain backup
  // only by what it names.
  const auto job = [](int files, int successes, int failures) {
    LegacyOutcomeInput in;
    in.totalFiles = files;
    in.successes = successes;
    in.failures = failures;
    return in;
  };
  // Takes the input by value and returns the changed copy, which lets a row be written as a base
  // job plus its one difference.
  const auto with = [](LegacyOutcomeInput in, auto change) {
    change(in);
    return in;
  };
  // No report at all, which is not the same as the two blanks a job with some failures reports.
  const std::optional<std::string> none;
  // Used-up retries depend on what is left: 6 stored and 4 in sync make the 10 files, so the job
  // counts as completed, while 6 of 10 alone gives no report. Being over quota takes the place of
  // both the success and the failure report, but gives way to maintenance and to used-up retries
  // with files left. Maintenance has a text for a backup and none for a restore.
  const struct {
    const char* name;
    LegacyOutcomeInput in;
    std::optional<std::string> report;
  } cases[] = {
      {"all stored", job(10, 10, 0), "Completed Successfully"},
      {"8 stored, 2 failed", job(10, 8, 2), "  "},
      {"no files", job(0, 0, 0), "\nUnable to perform the Backup operation. \nReason : There are no files to backup"},
      {"20/20 retries, every file accounted for",
       with(job(10, 6, 0), [](auto& in) { in.inSync = 4, in.retryCountOne = 20, in.retryCountTwo = 21; }),
       "Completed Successfully"},
      {"20/20 retries, files left", with(job(10, 6, 0), [](auto& in) { in.retryCountOne = in.retryCountTwo = 20; }),
       none},
      {"encryption", with(job(10, 0, 0), [](auto& in) { in.encryptionFailed = true; }), "encryption verification failed"},
      {"encryption with failures", with(job(10, 0, 3), [](auto& in) { in.encryptionFailed = true; }),
       "encryption verification failed"},
      {"maintenance", with(job(10, 0, 0), [](auto& in) { in.underMaintenance = true; }),
       "Backup operation stopped. Reason: Account is under maintenance"},
      {"restore under maintenance", with(job(3, 0, 0), [](auto& in) { in.underMaintenance = in.restore = true; }), none},
      {"cancelled backup", with(job(10, 2, 0), [](auto& in) { in.cancelled = true; }),
       " The scheduled backup has been cancelled."},
      {"cancelled restore", with(job(10, 2, 0), [](auto& in) { in.cancelled = in.restore = true; }),
       " The scheduled restore has been cancelled."},
      {"cut-off", with(job(10, 2, 0), [](auto& in) { in.cutoff = true; }), "Backup stopped due to cut-off time"},
      {"restore to a missing location", with(job(3, 1, 2), [](auto& in) { in.restore = in.restoreLocationMissing = true; }),
       "Unable to perform the Restore operation, Reason: Restore location does not exist."},
      {"restore all done", with(job(3, 3, 0), [](auto& in) { in.restore = true; }), "Completed Successfully"},
      {"over quota with failures", with(job(10, 4, 6), [](auto& in) { in.quotaExceeded = true; }),
       std::string(LegacyEngineEnd::kQuotaExceeded)},
      {"over quota, nothing failed", with(job(10, 10, 0), [](auto& in) { in.quotaExceeded = true; }),
       std::string(LegacyEngineEnd::kQuotaExceeded)},
      {"over quota under maintenance", with(job(10, 4, 6), [](auto& in) { in.quotaExceeded = in.underMaintenance = true; }),
       "Backup operation stopped. Reason: Account is under maintenance"},
      {"over quota, retries out with files left",
       with(job(10, 4, 0), [](auto& in) { in.quotaExceeded = true, in.retryCountOne = in.retryCountTwo = 20; }), none},
  };
  for (const auto& c : cases) EXPECT_EQ(LegacyEngineEnd::report(c.in), c.report) << c.name;
}

}  // namespace
}  // namespace velmor::daemon
