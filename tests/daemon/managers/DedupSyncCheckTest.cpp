#include "daemon/managers/DedupSyncCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/RecordingClock.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace sync_check_test {

using Result = DedupSyncCheck::Result;
using testsupport::TempDir;

// A utility that records each argument list (one line a run) and answers from files the test leaves in
// its folder: "stderr" goes to standard error, "errtext" into the error file, "answer" into the output.
class SyncCheckTest : public ::testing::Test {
 protected:
  SyncCheckTest() {
    const std::string d = dir_.path();
    utility_ = dir_.write("utility.sh",
                          "#!/bin/sh\n"
                          "echo \"$*\" >> " + d + "/calls\n"
                          "for a; do case \"$a\" in --o=*) out=\"${a#--o=}\";; --e=*) err=\"${a#--e=}\";; esac; done\n"
                          "[ -f " + d + "/stderr ] && cat " + d + "/stderr >&2\n"
                          "if [ -f " + d + "/errtext ]; then cat " + d + "/errtext > \"$err\"; else : > \"$err\"; fi\n"
                          "[ -f " + d + "/answer ] && cp " + d + "/answer \"$out\"\n"
                          "exit 0\n");
    ::chmod(utility_.c_str(), 0755);
    input_.executable = utility_;
    input_.port = "--port=2222";
    input_.fileIndex = "41";
    input_.deviceId = "dev-7";
    input_.outputPath = dir_.file("indexCheck_OutData-0.txt");
    input_.errorPath = dir_.file("indexCheck_ErrorData-0.txt");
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

  Result run() {
    DedupSyncCheck check(input_, hooks_, clock_);
    const Result result = check.performSyncCheckWithIndexCommand();
    description_ = check.error().errorDescription();
    return result;
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::string text = TempDir::read(dir_.file("calls"));
    for (std::size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1))
      out.push_back(text.substr(0, at));
    return out;
  }

  TempDir dir_;
  std::string utility_;
  DedupSyncCheck::Input input_;
  DedupSyncCheck::Hooks hooks_;
  std::shared_ptr<testsupport::RecordingClock> clock_ = std::make_shared<testsupport::RecordingClock>();
  std::vector<std::string> parsed_;
  int markAll_ = 0;
  std::string description_;
};

TEST_F(SyncCheckTest, ACleanRunPassesTheAnswerOnWithTheSecretsAsFilePaths) {
  dir_.write("answer", "<item restype=\"F\" fname=\"/d/a\" index=\"42\" />\n");
  EXPECT_EQ(run(), Result::goOn);
  EXPECT_EQ(calls(), std::vector<std::string>{
                         "--encode --xml-output --port=2222 --search --file-index64=41 --app-index64 --device-id=dev-7 "
                         "--o=" + input_.outputPath + " --e=" + input_.errorPath +
                         " ann@example.com@backup.example.net::home/ --password-file=" + input_.passwordFile +
                         " --pvt-key=" + input_.keyFile});
  EXPECT_EQ(parsed_, std::vector<std::string>{"<item restype=\"F\" fname=\"/d/a\" index=\"42\" />\n"});
  EXPECT_EQ(markAll_, 0);
  EXPECT_TRUE(clock_->waits().empty());
}

TEST_F(SyncCheckTest, FailedRunsAreRetriedTwiceAMinuteApartThenTheWholeSetIsMarked) {
  struct Case {
    const char* what;
    const char* file;
  };
  for (const Case c : {Case{"standard error", "stderr"}, Case{"error file", "errtext"}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.file("calls"));
    std::filesystem::remove(dir_.file("stderr"));
    std::filesystem::remove(dir_.file("errtext"));
    markAll_ = 0;
    clock_ = std::make_shared<testsupport::RecordingClock>();
    dir_.write(c.file, "connection reset by peer\n");
    EXPECT_EQ(run(), Result::goOn);
    EXPECT_EQ(calls().size(), 3u);
    EXPECT_EQ(clock_->waits(), (std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(60))));
    EXPECT_EQ(markAll_, 1);
    EXPECT_TRUE(parsed_.empty());
  }
}

TEST_F(SyncCheckTest, ADeviceFaultFailsAtOnceWithItsDescription) {
  dir_.write("errtext", "  INVALID DEVICE ID\n");
  EXPECT_EQ(run(), Result::failed);
  EXPECT_EQ(description_, "Reason: Failed to get the device information.");
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(markAll_, 0);
}

TEST_F(SyncCheckTest, NoDeviceIdRunsNothingAndACancelBetweenRetriesStops) {
  input_.deviceId.clear();
  EXPECT_EQ(run(), Result::goOn);
  EXPECT_TRUE(calls().empty());

  input_.deviceId = "dev-7";
  dir_.write("errtext", "temporary failure\n");
  int asked = 0;
  hooks_.mayContinue = [&] { return ++asked < 2; };
  EXPECT_EQ(run(), Result::stop);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(markAll_, 0);
}

}  // namespace sync_check_test
}  // namespace velmor::daemon
