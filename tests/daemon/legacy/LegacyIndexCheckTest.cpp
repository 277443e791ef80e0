/*
 * Drives the index check through its blocking call with a scripted utility and a recording clock,
 * so the minute-long waits between runs cost no real time. The constructor fills one shared input
 * and set of hooks, and the hooks only count or store what the check reports. A test then changes
 * the script, a flag or one input field and compares the result with the number of runs, the waits
 * asked for and the hook counters. The cancel test alone calls the check on a second thread,
 * because there the wait has to be broken from outside.
 */
#include "daemon/legacy/LegacyIndexCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/RecordingClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace index_check_run_test {

using Result = LegacyIndexCheck::Result;
using testsupport::RecordingClock;
using testsupport::TempDir;

// The storage-utility stand-in answers from the account's change history; a script fails runs on standard
// error or in the error file.
class LegacyIndexCheckTest : public ::testing::Test {
 protected:
  LegacyIndexCheckTest() {
    input_.executable = testsupport::StandInUtility::program();
    input_.port = "--port=443";
    input_.fileIndex = "0";
    input_.deviceId = "dev-7";
    input_.outputPath = dir_.file("indexCheck_OutData-0.txt");
    input_.errorPath = dir_.file("indexCheck_ErrorData-0.txt");
    input_.userName = "ann";
    input_.server = "store.example";
    input_.passwordFile = dir_.write("P", "pw");
    input_.keyFile = dir_.write("K", "key");
    // The user name and device id given here match those in input_.
    utility_.setServerIndexFacts("ann", "1700000000000000000", "dev-7");
    hooks_.parseAnswer = [this](const std::string&) { ++parsed_; };
    hooks_.markAll = [this] {
      ++marked_;
      return true;
    };
    hooks_.critical = [this](const LegacySyncChecks::Critical& c) { critical_.push_back(c.message); };
  }
  Result run(std::shared_ptr<platform::Clock> clock, bool continuous = false) {
    // The check takes the input and hooks as they stand now, so a test has to change input_ or
    // hooks_ before it calls run().
    LegacyIndexCheck check(input_, hooks_, continuous, LegacyAccountFailure::Job::onlineBackup, std::move(clock));
    return check.performSyncCheckWithIndexCommand();
  }

  TempDir dir_;
  testsupport::StandInUtility utility_;
  DedupSyncCheck::Input input_;
  LegacyIndexCheck::Hooks hooks_;
  int parsed_ = 0;
  int marked_ = 0;
  std::vector<std::string> critical_;
};

TEST_F(LegacyIndexCheckTest, FailedRunsAreTriedAgainAMinuteApartThenEveryFileIsMarked) {
  struct Case {
    const char* what;
    const char* script;
    int runs, waits, parsed, marked;
  };
  // A wait lies only between two runs: three failures give 3 runs but 2 waits, and then markAll is
  // called once in place of parseAnswer. A script line that starts with "1:" applies to the first
  // run alone, one without a number to each run.
  const Case cases[] = {
      {"a clean run", "", 1, 0, 1, 0},
      {"one failure, then success", "1: stderr connection reset by peer\n", 2, 1, 1, 0},
      {"an error file, then success", "1: error connection reset by peer\n", 2, 1, 1, 0},
      {"three failures", "stderr connection reset by peer\n", 3, 2, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::StandInUtility utility;
    utility.setServerIndexFacts("ann", "1700000000000000000", "dev-7");
    utility.setScript(c.script);
    // The counters belong to the fixture and would otherwise carry over from the case before.
    parsed_ = marked_ = 0;
    auto clock = std::make_shared<RecordingClock>();
    // goOn is expected even after three failures: marking the files takes the place of the answer,
    // and the job continues.
    EXPECT_EQ(run(clock), Result::goOn);
    EXPECT_EQ(utility.callCount(), c.runs);
    EXPECT_EQ(clock->asked().size(), static_cast<std::size_t>(c.waits));
    for (const auto wait : clock->asked()) EXPECT_EQ(wait, std::chrono::seconds(60));
    EXPECT_EQ(parsed_, c.parsed);
    EXPECT_EQ(marked_, c.marked);
  }
}

TEST_F(LegacyIndexCheckTest, AFatalAccountTextEndsTheRunWithoutARetry) {
  struct Case {
    bool continuous;
    std::string message;
  };
  // Both cases get the same error text; only the opening words of the message follow the
  // continuous flag.
  for (const Case& c : {Case{false, "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator."},
                        Case{true, "The Continuous Backup has failed. Reason: Your account has been blocked. Contact your Administrator."}}) {
    testsupport::StandInUtility utility;
    utility.setScript("error @ERROR: account has been blocked\n");
    critical_.clear();
    auto clock = std::make_shared<RecordingClock>();
    EXPECT_EQ(run(clock, c.continuous), Result::ended);
    EXPECT_EQ(utility.callCount(), 1);
    EXPECT_TRUE(clock->asked().empty());
    EXPECT_EQ(critical_, std::vector<std::string>{c.message});
  }
}

TEST_F(LegacyIndexCheckTest, ACancelEndsTheWaitAtOnce) {
  utility_.setScript("stderr connection reset by peer\n");
  std::atomic<bool> cancelled{false};
  hooks_.cancelled = [&] { return cancelled.load(); };
  auto clock = std::make_shared<RecordingClock>(RecordingClock::Mode::hold);
  LegacyIndexCheck check(input_, hooks_, false, LegacyAccountFailure::Job::onlineBackup, clock);
  // Holds -1 until the worker has stored the outcome of the check.
  std::atomic<int> result{-1};
  std::thread worker([&] { result = static_cast<int>(check.performSyncCheckWithIndexCommand()); });
  // The wait is asked for once the first run failed; the clock never fires it.
  while (clock->asked().empty()) std::this_thread::yield();
  // The flag is set before wake(), so that a wait woken by it already finds the job cancelled.
  cancelled = true;
  check.wake();
  // Joining first makes the worker's writes visible, including the plain int marked_ read below.
  worker.join();
  EXPECT_EQ(result.load(), static_cast<int>(Result::ended));
  EXPECT_EQ(utility_.callCount(), 1);
  EXPECT_EQ(marked_, 0);
}

TEST_F(LegacyIndexCheckTest, NoDeviceIdRunsNothing) {
  input_.deviceId.clear();
  EXPECT_EQ(run(std::make_shared<RecordingClock>()), Result::goOn);
  EXPECT_EQ(utility_.callCount(), 0);
}

}  // namespace index_check_run_test
}  // namespace velmor::daemon
