// Error text of an older run's engine as it arrives: each class ends the run with its own outcome (the
// quota as over quota, account errors by name, a critical error told once), per-file reasons reach the
// session log with their paths, and an online backup's vanished files fail nothing.
#include <gtest/gtest.h>

#include <thread>

#include "daemon/legacy/ZTSLiveErrors.h"
#include "tests/daemon/legacy/ZTSEngineTestFixture.h"

namespace velmor::daemon::legacytest {
namespace {

TEST(ZTSLiveErrorsReasonsTest, ReasonsPerFileKeyFromEachKindOfLine) {
  const std::vector<std::pair<std::string, ZTSLiveErrors::ReasonMap>> cases = {
      {"IOERROR [/a/b.txt], : read error", {{"/a/b.txt", "Reason: read error"}}},
      {"SFERROR [/a/c] (in dunmeer), Reason: busy", {{"/a/c", "Reason: busy"}}},
      {"IOERROR [/a/d], Reason:gone", {{"/a/d", "Reason:gone"}}},
      {"mkstemp \"/a/e\" failed: File name too long", {{"\"/a/e\"", "Reason: file name too long"}}},
      {"delete_file: rmdir [/a/dir] failed: Directory not empty", {{"[/a/dir]", "Reason: Directory not empty"}}},
      // Neither a split mark nor an IOERROR or SFERROR start: no entry.
      {"mkstemp [/a/f] failed", {}},
      {"IOERROR without a path, : x", {}},
      {"IOERROR [/a/g], : first\nIOERROR [/a/g], : second", {{"/a/g", "Reason: second"}}},
  };
  for (const auto& [text, reasons] : cases) EXPECT_EQ(ZTSLiveErrors::reasonMap(text), reasons) << text;
  EXPECT_EQ(ZTSLiveErrors::withoutTransferSummary("IOERROR [/a]\nvdzts error: some files could not be transferred (x)"),
            "IOERROR [/a]\n");
  EXPECT_EQ(ZTSLiveErrors::withoutTransferSummary("vdzts error: some files could not be transferred"), "");
  EXPECT_EQ(ZTSLiveErrors::trimLines("\r\n\n"), "");
}

class ZTSLiveErrorsRunTest : public ZTSEngineTestFixture {};

TEST_F(ZTSLiveErrorsRunTest, EachErrorClassEndsTheRunWithItsOutcome) {
  struct Case {
    std::string script;
    std::string outcome;
    std::string text;
    std::int32_t failures;
    // A session-log line that holds this (empty: none is sent).
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"error-text rsync: send_files failed to open\n", "failure", "send_files failed to open", 1,
       "rsync: send_files failed to open"},
      {"error-text vdzts error: some files could not be transferred due to quota over limit\n", "overQuota",
       "Quota Exceeded", 0, ""},
      {"error-text @ERROR: account is under maintenance\n", "failure", "Account is under maintenance", 0, ""},
      {"error-text @ERROR: account has been blocked\n", "failure", "Account has been blocked", 0, ""},
      {"error-text write: No space left on device\n", "failure", "No space left on device", 0, ""},
      {"error-text @ERROR: account has been expired\n", "failure", "Error: Account has been expired", 0, ""},
      {"error-text encryption verification failed\n", "failure", std::string(ZTSErrorState::kWrongKeyMessage), 1, ""},
      {"error-text IOERROR [/docs/a.txt], : read error\n", "failure", "IOERROR", 1, "/docs/a.txt Reason: read error"},
      // An online backup's vanished file is reported but fails nothing.
      {"error-text rsync: link_stat \"/gone\" failed: No such file or directory\n", "success", "", 0,
       "Reason : No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    makeFile("cls/a.txt", "a");
    standIn_.setScript(c.script);
    auto manager = makeManager();
    manager->setFileFolderSetForOperation({dir_.file("tree/cls")});
    manager->startBackup();
    ASSERT_TRUE(controller_->waitForOutcome());
    queue_->sync([] {});
    const auto outcomes = controller_->outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].name, c.outcome) << outcomes[0].text;
    EXPECT_NE(outcomes[0].text.find(c.text), std::string::npos) << outcomes[0].text;
    EXPECT_EQ(manager->mFailureCount(), c.failures);
    const auto logged = controller_->named("error");
    if (c.logged.empty()) {
      EXPECT_TRUE(logged.empty()) << (logged.empty() ? "" : logged[0]);
    } else {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(logged[0].find(c.logged), std::string::npos) << logged[0];
    }
    EXPECT_FALSE(manager->engine(1).isRunning());
    EXPECT_FALSE(manager->engine(2).isRunning());
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest

namespace velmor::daemon::legacytest {
namespace {

using namespace std::chrono_literals;

class ZTSLiveErrorsRetryTest : public ZTSEngineTestFixture {
 protected:
  int calls() const {
    int n = 0;
    while (standIn_.call(n + 1)) ++n;
    return n;
  }
  // Runs a backup of one file on a clock moved a second at a time until the outcome.
  void runOnClock(const std::string& script) {
    makeFile("retry/a.txt", "again");
    standIn_.setScript(script);
    auto clock = std::make_shared<platform::ManualClock>();
    manager_ = makeManager(clock);
    manager_->setFileFolderSetForOperation({dir_.file("tree/retry")});
    manager_->startBackup();
    for (int seconds = 0; seconds < 200 && controller_->outcomes().empty(); ++seconds) {
      std::this_thread::sleep_for(20ms);
      queue_->sync([&] { clock->advance(1s); });
    }
    ASSERT_TRUE(controller_->waitForOutcome(5s));
    queue_->sync([] {});
  }
  std::shared_ptr<ZTSOperationManager> manager_;
};

TEST_F(ZTSLiveErrorsRetryTest, ATransientTextRetriesTheEngineEvenAfterAGoodExit) {
  runOnClock("1: error-text rsync: connect: Operation timed out\n");
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(controller_->named("retrying").size(), 1u);
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success") << controller_->outcomes()[0].text;
  EXPECT_EQ(manager_->mFailureCount(), 0);
}

// The first run's error file is kept when it ends, so the retried run repeating the same file error does
// not put that file's reason in the session log a second time.
TEST_F(ZTSLiveErrorsRetryTest, ARetriedEngineRepeatingItsFileErrorLogsItOnce) {
  runOnClock("error-text IOERROR [/retry/a.txt], : read error\n1: error-text rsync: connect: Operation timed out\n");
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(controller_->named("retrying").size(), 1u);
  std::vector<std::string> fileLines;
  for (const std::string& line : controller_->named("error"))
    if (line.find("/retry/a.txt") != std::string::npos) fileLines.push_back(line);
  ASSERT_EQ(fileLines.size(), 1u);
  EXPECT_NE(fileLines[0].find("Reason: read error"), std::string::npos) << fileLines[0];
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "failure");
}

TEST_F(ZTSLiveErrorsRetryTest, AFailedExitWhoseTextFailedAFileIsNotRetried) {
  runOnClock("error-text IOERROR [/retry/a.txt], : read error\nexit 3\n");
  EXPECT_EQ(calls(), 1);
  EXPECT_TRUE(controller_->named("retrying").empty());
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "failure");
  EXPECT_EQ(manager_->mFailureCount(), 1);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
