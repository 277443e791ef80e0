// The end of an older job as the monitors and applications hear it, the records it flushes, the failure it
// survives, the logout line, and the job's quota file.
#include "daemon/legacy/JobEndMessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;

// Runs JobEndMessage against a Host built from lambdas, so a job's end can be checked without
// sockets or a real daemon. The lambdas write monitor and application messages into one ordered
// list, and flushes, traces and session lines into lists of their own. They read the fixture's
// fields at the moment of each call, so a test can change the job or the console's account between
// two calls on the same object. The pause file and the quota file are real files under a temporary
// folder.
class JobEndMessageTest : public ::testing::Test {
 protected:
  // The resource values are built from dir_, so dir_ has to be declared before resource_. The
  // account name takes the place of %@, which gives users/ann for this job.
  JobEndMessageTest()
      : resource_(PlistDict{{"RootUserFolder", dir_.file("users/%@")},
                            {"UserDetailsPath", dir_.file("users/%@/UserDetails.plist")}}) {
    std::filesystem::create_directories(dir_.file("users/ann"));
    job_.CurrentSchedulerUser = "ann";
    job_.ScheduleOpType = "IntBackup";
    job_.gVelmorUserName = "ann";
    // Differs from the other names on purpose, so that a lookup under this name can be told from
    // one under "ann".
    job_.guserName = "ann_older";
  }

  JobEndMessage::Host host() {
    JobEndMessage::Host h;
    // Hands out a copy of job_ as it is at the call, so later edits to the fixture's job reach a
    // JobEndMessage that already exists.
    h.job = [this] { return job_; };
    h.sendToAllMonitors = [this](const Json& m, int tag) {
      // Throws before anything is recorded, so a failed send leaves sent_ as it was.
      if (throwOnSend_) throw std::runtime_error("socket closed");
      sent_.push_back("monitors " + std::to_string(tag) + " " + m.dump());
    };
    h.sendToApplicationsOfAccount = [this](const Json& m, int tag, std::string_view account) {
      sent_.push_back("apps:" + std::string(account) + " " + std::to_string(tag) + " " + m.dump());
    };
    h.consoleUserName = [] { return std::string("console"); };
    // Answers only for the name that consoleUserName returns. Any other profile has no account
    // signed in, shown by an empty string.
    h.userLoggedInProfile = [this](std::string_view profile) {
      return profile == "console" ? consoleAccount_ : std::string();
    };
    h.isDedupServerForUserName = [this](std::string_view account) { return account == dedupAccount_; };
    h.flushLocalRecords = [this] { flushes_.push_back("local"); };
    h.flushEngineRecords = [this](JobEndMessage::Engine e) {
      flushes_.push_back(e == JobEndMessage::Engine::one ? "engine1" : "engine2");
    };
    h.stopBandwidthThrottle = [this] { ++throttleStops_; };
    h.trace = [this](const std::string& line) { traces_.push_back(line); };
    h.daemonSession = [this](const std::string& line) { session_.push_back(line); };
    return h;
  }
  std::string pauseFile() const { return dir_.file("users/ann/pause.txt"); }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  JobEndMessage::Job job_;
  std::string consoleAccount_ = "ann";
  std::string dedupAccount_;
  bool throwOnSend_ = false;
  std::vector<std::string> sent_, flushes_, traces_, session_;
  int throttleStops_ = 0;
};

// The recipient is left out because the same text goes to monitors and applications; each expected
// list puts "monitors " or "apps:ann " in front. The JSON library sorts object keys, so the fields
// stand in alphabetical order here.
const std::string kProgress =
    R"(100 {"State":"Success","UserName":"ann","data":"","operation":"IntBackup","type":"Progress"})";
const std::string kTerminate = R"(monitors 4 {"data":{"message":"Terminate"},"type":"ScheduledBackupStatus"})";
const std::string kResume = R"(monitors 8 {"data":{"message":""},"type":"SetResumeState"})";

TEST_F(JobEndMessageTest, TheMessagesFollowTheJobKindAndTheConsolesAccount) {
  struct Case {
    const char* what;
    bool cdp;
    std::string consoleAccount;
    bool flagSet;
    std::vector<std::string> expected;
    bool pauseWritten;
  };
  // The applications hear the progress message when the console's account is the job's own or the
  // flag was set beforehand. With "bob" at the console and the flag clear, only the three monitor
  // messages remain. A continuous backup sends the Terminate message alone and writes no pause
  // file.
  const Case cases[] = {
      {"console signed in to the job's account", false, "ann", false,
       {"monitors " + kProgress, "apps:ann " + kProgress, kTerminate, kResume}, true},
      {"console on another account", false, "bob", false, {"monitors " + kProgress, kTerminate, kResume}, true},
      {"flag already set", false, "bob", true, {"monitors " + kProgress, "apps:ann " + kProgress, kTerminate, kResume},
       true},
      {"continuous backup", true, "ann", false, {kTerminate}, false},
  };
  for (const auto& c : cases) {
    // Removed before each case, so a file found afterwards was written by that case and not by an
    // earlier one.
    std::filesystem::remove(pauseFile());
    sent_.clear();
    job_.mISCDPBackupRunning = c.cdp;
    consoleAccount_ = c.consoleAccount;
    JobEndMessage end(host());
    end.setShouldSendScheduleProgress(c.flagSet);
    end.closeBackupProgressWindow();
    EXPECT_EQ(sent_, c.expected) << c.what;
    EXPECT_EQ(std::filesystem::exists(pauseFile()), c.pauseWritten) << c.what;
    if (c.pauseWritten) { EXPECT_EQ(testsupport::TempDir::read(pauseFile()), "0") << c.what; }
  }
  // One stop for each of the four cases, the continuous backup included.
  EXPECT_EQ(throttleStops_, 4);
}

TEST_F(JobEndMessageTest, OnceTheConsolesAccountMatchedLaterEndsReachTheApplicationsUntilTheNextJob) {
  JobEndMessage end(host());
  end.closeBackupProgressWindow();
  EXPECT_TRUE(end.shouldSendScheduleProgress());
  // The console moves to another account after the match. The flag stays set, so the second end
  // still sends four messages, the one to the applications among them.
  consoleAccount_ = "bob";
  sent_.clear();
  end.closeBackupProgressWindow();
  EXPECT_EQ(sent_.size(), 4u);
  // Starting a job clears the flag. With "bob" still at the console, the application message drops
  // out and three are left.
  end.jobStarted();
  sent_.clear();
  end.closeBackupProgressWindow();
  EXPECT_EQ(sent_.size(), 3u);
}

TEST_F(JobEndMessageTest, OnlyALocalBackupOfADedupAccountFlushesItsLocalRecords) {
  struct Case {
    bool local;
    std::string dedupAccount;
    bool flushed;
  };
  // Both conditions are needed: the second row fails on the account and the third on the kind of
  // backup.
  for (const Case& c : {Case{true, "ann", true}, Case{true, "bob", false}, Case{false, "ann", false}}) {
    flushes_.clear();
    job_.mIsLocalBackup = c.local;
    dedupAccount_ = c.dedupAccount;
    JobEndMessage(host()).closeBackupProgressWindow();
    EXPECT_EQ(flushes_, c.flushed ? std::vector<std::string>{"local"} : std::vector<std::string>{})
        << c.local << " " << c.dedupAccount;
  }
}

TEST_F(JobEndMessageTest, AFailureInsideIsTracedAndBothEnginesFlushedWithoutEndingTheProcess) {
  job_.mIsBackupRunning = true;
  throwOnSend_ = true;
  JobEndMessage end(host());
  end.closeBackupProgressWindow();
  // Both lines are compared to the letter, and the exception's own text ends the first one.
  EXPECT_EQ(traces_, (std::vector<std::string>{"Close backupwindow  Exception rasied socket closed",
                                               "[LMode]: Statement 1"}));
  EXPECT_EQ(flushes_, (std::vector<std::string>{"engine1", "engine2"}));

  // A restore flushes no engine records; the process is still here to run it.
  traces_.clear();
  flushes_.clear();
  // Sending still throws, so the two traces return; only the flushes depend on the job being a
  // restore.
  job_.isRestore = true;
  end.closeBackupProgressWindow();
  EXPECT_EQ(traces_.size(), 2u);
  EXPECT_TRUE(flushes_.empty());
}

TEST_F(JobEndMessageTest, TheLogoutLineIsWrittenOncePerJobAndOnlyWithAName) {
  JobEndMessage end(host());
  end.logoutStr();
  end.logoutStr();
  EXPECT_EQ(session_, (std::vector<std::string>{"ann has logged out"}));
  // Allows the line again for the new job, so the empty name is the only reason nothing is added
  // below.
  end.jobStarted();
  job_.gVelmorUserName.clear();
  end.logoutStr();
  EXPECT_EQ(session_.size(), 1u);
}

TEST_F(JobEndMessageTest, TheQuotaFileOfTheJobsAccountIsReadAndWrittenInItsStoredForm) {
  JobEndMessage end(host());
  EXPECT_EQ(end.getQuotaDetails(), (QuotaCache::Figures{0, 0})) << "missing file";
  // The negative figure is stored as zero. Figures are written as text with six decimals and then
  // passed through encryptedString, so 1024 becomes "1024.000000" before scrambling.
  ASSERT_TRUE(end.updateQuotaDetails({1024, -5}));
  const auto root = platform::PropertyList::readDictionary(dir_.file("users/ann/UserDetails.plist"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->at("TOTALQUOTASIZE"), PlistValue(encryptedString("1024.000000")));
  EXPECT_EQ(root->at("USEDQUOTASIZE"), PlistValue(encryptedString("0.000000")));
  EXPECT_EQ(end.getQuotaDetails(), (QuotaCache::Figures{1024, 0}));

  // The current item's account is read; during a continuous backup the older name.
  dir_.write("users/carl/UserDetails.plist",
             platform::PropertyList::toXml(PlistValue(PlistDict{{"TOTALQUOTASIZE", 2.0}, {"USEDQUOTASIZE", "1.00"}})));
  // Carl's file holds a bare number and an unscrambled string, and both are accepted: 2.0 reads as
  // 2 and "1.00" as 1.
  job_.scheduleVelmorUserName = "carl";
  EXPECT_EQ(end.getQuotaDetails(), (QuotaCache::Figures{2, 1}));
  // The lookup moves to "ann_older", which has no file, so the figures are zero although ann's
  // file holds 1024 and carl's holds 2.
  job_.mISCDPBackupRunning = true;
  EXPECT_EQ(end.getQuotaDetails(), (QuotaCache::Figures{0, 0}));
}

}  // namespace
}  // namespace velmor::daemon
