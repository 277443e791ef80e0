// The end of an older backup run that a fatal account text stopped: the logs, the clients' notices, the
// schedule and the report of a scheduled run, the day's continuous-backup log a continuous run's session
// log joins, and the idle state left behind.
#include "daemon/legacy/LegacyCriticalEnd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/Clock.h"
#include "tests/daemon/legacy/LegacyFixture.h"

namespace velmor::daemon::legacytest {
namespace {

// Each step hook and each notice is only recorded, so a test can compare which steps ran and in
// which order, while the session logs are real files under the test's home folder.
class LegacyCriticalEndTest : public LegacyFixture {
 protected:
  LegacyCriticalEndTest() { std::filesystem::create_directories(homeFile(".local/share/velmor")); }
  std::string logs() const { return homeFile(".local/share/velmor/SessionLogs"); }
  // A file that can't be opened reads as an empty string.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  LegacyCriticalEnd::Steps steps() {
    LegacyCriticalEnd::Steps s;
    s.closeBackupProgressWindow = [this] { calls_.push_back("close"); };
    s.postScheduleSettings = [this] { calls_.push_back("post"); };
    // The report also records its text, which has to be the same message that goes into the logs.
    s.sendNotificationReports = [this](const std::string& text) { calls_.push_back("report:" + text); };
    s.killFileManagers = [this] { calls_.push_back("kill"); };
    s.deleteProcessFileList = [this] { calls_.push_back("delete"); };
    s.clearEngineState = [this] { calls_.push_back("clear"); };
    s.recordFailure = [this] { calls_.push_back("failed"); };
    return s;
  }
  // The run points at session_ and doesn't own it. A test that ends several sessions sets its own
  // session afterwards, and that session has to outlive the handling.
  LegacyCriticalEnd::Run run(bool continuous, bool running = true) {
    LegacyCriticalEnd::Run r;
    r.account = "acct";
    r.scheduleProfile = profile_.name;
    r.continuous = continuous;
    r.running = running;
    r.desktopNotices = true;
    r.session = &session_;
    r.sessionLogsFolder = logs();
    return r;
  }
  std::vector<std::string> sentTypes() const {
    std::vector<std::string> types;
    for (const auto& sent : host_.sent()) types.push_back(sent.to + " " + sent.message.value("type", ""));
    return types;
  }

  // Declared before path_ because members are initialized in this order and path_ receives the
  // clock.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  LegacyJobPath path_{host_, true, clock_};
  LegacyBackupSessionFiles session_;
  std::vector<std::string> calls_;
};

TEST_F(LegacyCriticalEndTest, ATextThatIsNotCriticalChangesNothing) {
  ASSERT_TRUE(session_.create(profile_, logs(), *clock_));
  // The job is marked as running so that an unwanted end would show in the state.
  path_.withState([](LegacyJobState& s) { s.mIsRunning = true; });
  EXPECT_FALSE(LegacyCriticalEnd::criticalErrorHandling("@ERROR: some file vanished", run(false), host_, path_,
                                                        steps()));
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(host_.sent().empty());
  EXPECT_TRUE(path_.state().mIsRunning);
}

TEST_F(LegacyCriticalEndTest, AScheduledRunEndsWithItsMessageItsNoticesItsScheduleAndItsReport) {
  ASSERT_TRUE(session_.create(profile_, logs(), *clock_));
  path_.withState([](LegacyJobState& s) { s.mIsRunning = true; });
  // The two error lines drive different outputs: the device line gives the returned message and
  // the application's notice, and the password line gives the monitor's text.
  const auto critical = LegacyCriticalEnd::criticalErrorHandling(
      "@ERROR: password mismatch\n@ERROR: Invalid device id", run(false), host_, path_, steps());
  ASSERT_TRUE(critical);
  const std::string message =
      "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information";
  EXPECT_EQ(critical->message, message);
  // The order is part of the check: the schedule moves before the report goes, and the failure is
  // recorded last.
  EXPECT_EQ(calls_, (std::vector<std::string>{"close", "post", "report:" + message, "kill", "delete", "clear",
                                              "failed"}));
  // The monitor still shows the password text; the application hears of the unknown device.
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"monitor:" + profile_.name + " ShowDesktopNotification",
                                                   "app:acct InvalidDeviceId"}));
  EXPECT_EQ(host_.sent()[0].message["data"]["ErrorMessage"],
            "Unable to perform the backup operation. Reason: Password mismatch.");
  // A run that isn't continuous keeps its session log at its own path, and the message goes to
  // both files.
  EXPECT_NE(read(session_.sessionLogPath()).find(message), std::string::npos);
  EXPECT_NE(read(session_.summaryPath()).find(message), std::string::npos);
  const LegacyJobState state = path_.state();
  EXPECT_FALSE(state.mIsRunning);
  // recordFailure only notes its call here, so this count comes from the handling itself.
  EXPECT_EQ(state.mFailureCount, 1);
}

TEST_F(LegacyCriticalEndTest, ARunThatIsNotABackupRunningAnyMoreMovesNoScheduleAndSendsNoReport) {
  ASSERT_TRUE(session_.create(profile_, logs(), *clock_));
  // The second argument clears running. The steps that tidy up still run, and "post" and "report"
  // are the two that drop out.
  const auto critical = LegacyCriticalEnd::criticalErrorHandling("@ERROR: account is under maintenance",
                                                                 run(false, false), host_, path_, steps());
  ASSERT_TRUE(critical);
  EXPECT_EQ(calls_, (std::vector<std::string>{"close", "kill", "delete", "clear", "failed"}));
  // Maintenance is kept as a state of the job; no notice is sent although desktop notices are on.
  EXPECT_TRUE(path_.state().isUnderMaintenance);
  EXPECT_TRUE(host_.sent().empty());
}

TEST_F(LegacyCriticalEndTest, AContinuousRunsSessionLogJoinsTheDaysContinuousLog) {
  // The first blocked run of the day becomes the day's log; the second goes in front of it.
  const std::string dayLog = LegacyCriticalEnd::continuousDayLog(logs(), clock_->systemNow());
  const std::string blocked =
      "The Continuous Backup has failed. Reason: Your account has been blocked. Contact your Administrator.";
  for (int n = 0; n < 2; ++n) {
    LegacyBackupSessionFiles session;
    ASSERT_TRUE(session.create(profile_, logs(), *clock_));
    session.sessionLine("run " + std::to_string(n));
    // The line has to be in the file before the handling joins that file to the day's log.
    session.flush();
    LegacyCriticalEnd::Run r = run(true);
    r.session = &session;
    // Calls of the earlier pass would otherwise be compared too.
    calls_.clear();
    const auto critical =
        LegacyCriticalEnd::criticalErrorHandling("@ERROR: account has been blocked", r, host_, path_, steps());
    ASSERT_TRUE(critical);
    EXPECT_EQ(critical->message, blocked);
    // No schedule moves for a continuous run; the report still goes.
    EXPECT_EQ(calls_, (std::vector<std::string>{"close", "report:" + blocked, "kill", "delete", "clear", "failed"}));
    struct stat st {};
    // lstat fails once nothing is left under the session's own name.
    EXPECT_NE(::lstat(session.sessionLogPath().c_str(), &st), 0) << "the session log joined the day's log";
    EXPECT_EQ(read(session.summaryPath()).find(blocked), std::string::npos) << "a continuous run has no summary line";
    // Gives the next session a different start time from this one.
    clock_->advance(std::chrono::seconds(2));
  }
  const std::string day = read(dayLog);
  const auto first = day.find("run 1"), second = day.find("run 0");
  // Both texts must be found before their places are compared: a missing "run 0" would give the
  // largest position and pass the comparison below.
  ASSERT_NE(first, std::string::npos) << day;
  ASSERT_NE(second, std::string::npos) << day;
  EXPECT_LT(first, second);

  // Maintenance is no text whose session log joins the day's log, and no report goes.
  LegacyBackupSessionFiles session;
  ASSERT_TRUE(session.create(profile_, logs(), *clock_));
  LegacyCriticalEnd::Run r = run(true);
  r.session = &session;
  calls_.clear();
  ASSERT_TRUE(LegacyCriticalEnd::criticalErrorHandling("@ERROR: account is under maintenance", r, host_, path_,
                                                       steps()));
  EXPECT_EQ(calls_, (std::vector<std::string>{"close", "kill", "delete", "clear", "failed"}));
  struct stat st {};
  // Success here means that the log is still under its own name.
  EXPECT_EQ(::lstat(session.sessionLogPath().c_str(), &st), 0);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
