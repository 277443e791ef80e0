#include "daemon/managers/DedupSyncCheck.h"

#include <gtest/gtest.h>

#include "tests/support/RecordingClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace sync_check_test {

using Result = DedupSyncCheck::Result;
using testsupport::TempDir;

// The storage-utility stand-in answers the check from the account's change history on its server; a script
// makes runs fail on standard error or in the error file.
class SyncCheckTest : public ::testing::Test {
 protected:
  // The input describes a complete request, and each test changes just the part it is about. The
  // hooks only record, and the answer file is read inside the hook, before a later run could write
  // it again.
  SyncCheckTest() {
    input_.executable = testsupport::StandInUtility::program();
    input_.port = "--port=2222";
    input_.fileIndex = "41";
    input_.deviceId = "dev-7";
    input_.outputPath = dir_.file("indexCheck_OutData-0.txt");
    input_.errorPath = dir_.file("indexCheck_ErrorData-0.txt");
    // Written in mixed case; the command line must carry it in lower case, as the expected
    // arguments show.
    input_.userName = "Ann@Example.com";
    input_.server = "backup.example.net";
    input_.passwordFile = dir_.file("P");
    input_.keyFile = dir_.file("K");
    hooks_.parseAnswer = [this](const std::string& path) { parsed_.push_back(TempDir::read(path)); };
    hooks_.markAll = [this] {
      ++markAll_;
      return true;
    };
  }

  // Builds the check from the present input, hooks and clock, so a test may change them between
  // two calls. The error text is copied because the check ends with this function.
  Result run() {
    DedupSyncCheck check(input_, hooks_, clock_);
    const Result result = check.performSyncCheckWithIndexCommand();
    description_ = check.error().errorDescription();
    return result;
  }
  int calls() const { return utility_.callCount(); }

  TempDir dir_;
  testsupport::StandInUtility utility_;
  DedupSyncCheck::Input input_;
  DedupSyncCheck::Hooks hooks_;
  std::shared_ptr<testsupport::RecordingClock> clock_ = std::make_shared<testsupport::RecordingClock>();
  std::vector<std::string> parsed_;
  int markAll_ = 0;
  std::string description_;
};

TEST_F(SyncCheckTest, ACleanRunPassesTheAnswerOnWithTheSecretsAsFilePaths) {
  utility_.setServerIndexFacts("ann@example.com", "1700000000000000000", "dev-7");
  // The change has index 42, one above the index 41 that is asked for, so it belongs in the
  // answer.
  utility_.addServerChange("ann@example.com", 42, "F", "/d/a");
  EXPECT_EQ(run(), Result::goOn);
  ASSERT_EQ(calls(), 1);
  // The order of the arguments is compared too. The password and the key appear as file paths and
  // never as values, because other processes can read a command line.
  EXPECT_EQ(utility_.call(1)->arguments,
            (std::vector<std::string>{"--encode", "--xml-output", "--port=2222", "--search", "--file-index64=41",
                                      "--app-index64", "--device-id=dev-7", "--o=" + input_.outputPath,
                                      "--e=" + input_.errorPath, "ann@example.com@backup.example.net::home/",
                                      "--password-file=" + input_.passwordFile, "--pvt-key=" + input_.keyFile}));
  EXPECT_EQ(parsed_, std::vector<std::string>{
                         "<item index=\"42\" restype=\"F\" fname=\"/d/a\" last_recreate_time=\"1700000000000000000\" />\n"});
  EXPECT_EQ(markAll_, 0);
  EXPECT_TRUE(clock_->waits().empty());
}

TEST_F(SyncCheckTest, FailedRunsAreRetriedTwiceAMinuteApartThenTheWholeSetIsMarked) {
  struct Case {
    const char* what;
    const char* script;
  };
  for (const Case c : {Case{"standard error", "stderr connection reset by peer\n"},
                       Case{"error file", "error connection reset by peer\n"}}) {
    SCOPED_TRACE(c.what);
    // A utility for each case starts its call count at zero and takes its own script.
    testsupport::StandInUtility utility;
    utility.setScript(c.script);
    markAll_ = 0;
    clock_ = std::make_shared<testsupport::RecordingClock>();
    EXPECT_EQ(run(), Result::goOn);
    EXPECT_EQ(utility.callCount(), 3);
    // Three runs have two gaps between them, and no wait follows the last failure.
    EXPECT_EQ(clock_->waits(), (std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(60))));
    // After the last failure the check cannot tell what changed, so everything is marked and the
    // backup still goes on.
    EXPECT_EQ(markAll_, 1);
    EXPECT_TRUE(parsed_.empty());
  }
}

TEST_F(SyncCheckTest, ADeviceFaultFailsAtOnceWithItsDescription) {
  // The server knows the account under another device.
  utility_.setServerIndexFacts("ann@example.com", "1700000000000000000", "dev-8");
  EXPECT_EQ(run(), Result::failed);
  EXPECT_EQ(description_, "Reason: Failed to get the device information.");
  // A device fault is not retried, as another run would meet the same answer, and it does not mark
  // the set.
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(markAll_, 0);
}

TEST_F(SyncCheckTest, NoDeviceIdRunsNothingAndACancelBetweenRetriesStops) {
  input_.deviceId.clear();
  EXPECT_EQ(run(), Result::goOn);
  // Without a device id the check is skipped and the backup goes on, with nothing run.
  EXPECT_EQ(calls(), 0);

  input_.deviceId = "dev-7";
  utility_.setScript("error temporary failure\n");
  int asked = 0;
  // Says yes the first time and no the second, so one run takes place and the cancel is found
  // before a retry.
  hooks_.mayContinue = [&] { return ++asked < 2; };
  EXPECT_EQ(run(), Result::stop);
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(markAll_, 0);
}

}  // namespace sync_check_test
}  // namespace velmor::daemon
