// The cancel of the older job ends with the job-end message through the daemon's own send paths: the
// monitors hear the resume state, the job's last progress, "Terminate" and the resume state again; an
// application of another account hears nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/legacy/OlderAccountChecks.h"
#include "platform/RunLoop.h"
#include "tests/support/FakeClientLinkConnection.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/FakeRegistryEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using testsupport::FakeClientLinkConnection;

class OlderJobEndWiringTest : public ::testing::Test {
 protected:
  OlderJobEndWiringTest()
      : resource_(platform::PlistDict{{"RSyncCancelFilePath", dir_.file("rsync-cancel.txt")},
                                      {"RootUserFolder", dir_.file("users/%@")}}) {
    console_->setUser("alice", 1500);
    velmor::DKUtility::setConsoleUserForTesting(console_);
  }
  ~OlderJobEndWiringTest() override { velmor::DKUtility::setConsoleUserForTesting(nullptr); }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<testsupport::FakeConsoleUser> console_ = std::make_shared<testsupport::FakeConsoleUser>();
  platform::RunLoop loop_;
  UserDS registry_{testsupport::fakeRegistryEnvironment()};
  VelmorDaemonController controller_{loop_, registry_};
};

TEST_F(OlderJobEndWiringTest, TheCancelEndsWithTheJobEndMessagesToEveryMonitor) {
  const auto monitor = std::make_shared<FakeClientLinkConnection>(1500, "alice");
  const auto application = std::make_shared<FakeClientLinkConnection>(1500, "alice");
  registry_.addEntryForUser("acct", "alice", monitor, false);
  registry_.addEntryForUser("acct", "alice", application, true);
  controller_.cancelBackupProcess(std::nullopt);
  EXPECT_EQ(monitor->types(),
            (std::vector<std::string>{"SetResumeState", "Progress", "ScheduledBackupStatus", "SetResumeState"}));
  const auto messages = monitor->messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1].value("State", ""), "Success");
  EXPECT_EQ(messages[2]["data"], (nlohmann::json{{"message", "Terminate"}}));
  // No older job of this account ran: its applications are not told.
  EXPECT_TRUE(application->types().empty());
}

TEST_F(OlderJobEndWiringTest, AnOlderJobsStartLetsTheCancelResetItsChecksumRecordsOnceMoreAndForgetsAnEjectedDisk) {
  controller_.olderJobStops().stopExecutionAndResetDBForBackupCancellation();
  ASSERT_TRUE(controller_.olderJobStops().state().mResetDBFlagsCalledOnce);
  // An earlier job's, or a refused one's, ejected disk: this job's end must not be worded as one.
  controller_.setDiskEjectedWhileBackupIsInprogress(true);
  controller_.olderJobStarts({"acct", "alice", true});
  EXPECT_FALSE(controller_.isDiskEjectedWhileBackupIsInprogress());
  const OlderJobState state = controller_.olderJobStops().state();
  EXPECT_FALSE(state.mResetDBFlagsCalledOnce);
  EXPECT_EQ(state.currentScheduleProfile, "alice");
  EXPECT_TRUE(state.isRestore);
  EXPECT_TRUE(state.mIsBackupRunning);
}

TEST_F(OlderJobEndWiringTest, EachOlderJobDecidesOnTheAccountDetailsRequestOnceMore) {
  AccountDetailsScript& script = controller_.olderAccountChecks().detailsScript();
  OlderAccountFields fields;
  // The decision of one job: later asks of the same job answer without a request.
  script.makeScriptCallPerDay(fields, "acct", "alice");
  ASSERT_TRUE(script.isDecisionMade());
  controller_.olderJobStarts({"acct", "alice"});
  EXPECT_FALSE(script.isDecisionMade());
  script.makeScriptCall(fields, "acct", "alice");
  ASSERT_TRUE(script.isDecisionMade());
  controller_.olderJobStarts({"acct", "alice", true});
  EXPECT_FALSE(script.isDecisionMade());
}

TEST_F(OlderJobEndWiringTest, TheCancelEntryStopsTheRunningOlderJobUntilItEnds) {
  controller_.olderJobStarts({"acct", "alice"});
  EXPECT_FALSE(controller_.isOlderJobCancelled());
  controller_.cancelBackupProcess(std::nullopt);
  EXPECT_TRUE(controller_.isOlderJobCancelled());
  controller_.olderJobEnds();
  EXPECT_FALSE(controller_.isOlderJobCancelled());
  EXPECT_FALSE(controller_.olderJobStops().state().mIsBackupRunning);
  // The next job starts uncancelled.
  controller_.olderJobStarts({"acct", "alice"});
  EXPECT_FALSE(controller_.isOlderJobCancelled());
}


TEST_F(OlderJobEndWiringTest, TheCancelEntryKnowsTheRunningJobsAccountAndWhetherItGoesToADrive) {
  controller_.olderJobStarts({"bob", "alice", false, false, true});
  OlderJobState state = controller_.olderJobStops().state();
  EXPECT_TRUE(state.mIsLocalBackup);
  EXPECT_EQ(controller_.olderJobStops().accountOfJob(), "bob");
  controller_.olderJobEnds();
  EXPECT_EQ(controller_.olderJobStops().accountOfJob(), controller_.gVelmorUserName());
  // A restore never counts as a drive's backup.
  controller_.olderJobStarts({"bob", "alice", true, false, true});
  EXPECT_FALSE(controller_.olderJobStops().state().mIsLocalBackup);
}


TEST_F(OlderJobEndWiringTest, TheCancelOfARunningJobEndsItWithItsOwnOperationAndAccount) {
  const auto monitor = std::make_shared<FakeClientLinkConnection>(1500, "alice");
  const auto application = std::make_shared<FakeClientLinkConnection>(1500, "alice");
  registry_.addEntryForUser("acct", "alice", monitor, false);
  registry_.addEntryForUser("acct", "alice", application, true);
  controller_.olderJobStarts({"acct", "alice", false, false, false, "SchOnlineBackup"});
  controller_.cancelBackupProcess(std::nullopt);
  const auto messages = monitor->messages();
  ASSERT_EQ(monitor->types(),
            (std::vector<std::string>{"SetResumeState", "Progress", "ScheduledBackupStatus", "SetResumeState"}));
  EXPECT_EQ(messages[1].value("operation", ""), "SchOnlineBackup");
  EXPECT_EQ(messages[1].value("UserName", ""), "acct");
  // The console user's profile is signed in to the job's account: its application hears the end too.
  const auto heard = application->messages();
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const nlohmann::json& m) {
    return m.value("type", "") == "Progress" && m.value("State", "") == "Success" && m.value("UserName", "") == "acct";
  })) << application->types().size();
}

}  // namespace
}  // namespace velmor::daemon
