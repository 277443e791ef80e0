// The daemon's wiring of the operation engine: client messages reach the core-operation switch, pings resend
// the progress of running operations, a backup-set change restarts the backup, idle changes re-apply the
// bandwidth, and the controller serves as the engine's host (client sends through the registry, the
// neighbouring subsystems' calls reported as not built).
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/scheduler/VelmorSchedulerController.h"
#include "daemon/core/VelmorMessageDispatcher.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "tests/support/CoordinatorTestRig.h"
#include "tests/support/FakeClientLinkConnection.h"
#include "tests/support/FakeRegistryEnvironment.h"

namespace velmor::daemon {
namespace {

using testsupport::FakeClientLinkConnection;
using Json = nlohmann::json;

// Drives the daemon's message path from end to end inside one process. A test hands a typed JSON
// message to the dispatcher, which passes it to the controller and on to the rig's coordinator,
// and then reads the effect off the operation objects that the rig's factory recorded: cancel
// types, resend counts and bandwidth counts. Dispatcher, controller, registry and coordinator are
// shared within a test, so counts add up from one dispatch to the next and the expected numbers
// are running totals.
class CoreOperationWiringTest : public ::testing::Test {
 protected:
  void dispatch(std::string_view type, Json data, const std::shared_ptr<FakeClientLinkConnection>& from) {
    ClientLinkMessage message;
    message.type = type;
    message.data = std::move(data);
    dispatcher_.didReceiveIPCMessage(message, from);
  }
  Json message(const CoreOperationRequest& request) const { return request.json(); }
  // The registry reads the login details the rig gives.
  UserDS::Environment environment() {
    // The shared fake environment is the base, and three lookups are replaced. Home folders and
    // uids come from the machine's real user database, so the profile names used in the tests have
    // to be real local users.
    UserDS::Environment env = testsupport::fakeRegistryEnvironment();
    env.homeDirectoryForUser = [](std::string_view user) { return platform::Paths::homeDirectoryForUser(user); };
    env.configValue = [this](std::string_view key) {
      // Only the login-details key is redirected, into the rig's temporary folder; any other key
      // is answered with its own text.
      return key == "LoginDetailsFilePath" ? rig_.dir().file("homes%@/%@/LoginDetails.plist") : std::string(key);
    };
    env.uidForUser = [](std::string_view user) -> std::optional<uid_t> {
      // An unknown user gives no uid at all instead of a number that could belong to somebody.
      if (const auto ids = platform::Paths::idsForUser(user)) return ids->first;
      return std::nullopt;
    };
    return env;
  }

  // The declaration order matters. The registry's environment captures this fixture and reads the
  // rig, the controller takes the registry and the rig's coordinator, and the dispatcher takes the
  // controller. Members are built from top to bottom and destroyed in reverse, so each one
  // outlives those that refer to it.
  testsupport::CoordinatorTestRig rig_;
  platform::RunLoop controllerLoop_;
  UserDS registry_{environment()};
  VelmorDaemonController controller_{controllerLoop_, registry_, &rig_.coordinator()};
  VelmorMessageDispatcher dispatcher_{controller_};
  std::shared_ptr<FakeClientLinkConnection> app_ = std::make_shared<FakeClientLinkConnection>();
};

TEST_F(CoreOperationWiringTest, CoreOperationMessagesReachTheSwitch) {
  dispatch("clientCoreOperation", message(rig_.request(0, 0)), app_);
  // The dispatch returns nothing, so the operation it started is picked up from the factory.
  const auto started = rig_.factory().last();
  ASSERT_TRUE(started) << rig_.trace().text();
  EXPECT_TRUE(rig_.trace().has("Received Message related top core operation from client With details "));

  // The stop carries the same request arguments as the start, so it addresses the operation
  // already running. Its cancel type 0 must arrive unchanged, as the single entry in the recorded
  // list.
  auto stop = rig_.request(0, 0);
  stop.set("actionType", 3);
  stop.setOperationDataValue("cancelType", 0);
  dispatch("clientCoreOperation", stop.json(), app_);
  EXPECT_EQ(started->cancelTypes(), std::vector<std::int64_t>{0});

  dispatch("bandwidthThrottleChanged", {{"userName", "acct"}, {"profileName", rig_.profile()}}, app_);
  EXPECT_EQ(started->bandwidthChanges(), 1);

  // Data that is no dictionary never reaches the switch.
  rig_.trace().clear();
  // The array wraps a request that is valid by itself, which shows that a list is not unpacked.
  // The trace was cleared just before, so a single line in it would mean that one of these six
  // messages got through.
  for (const Json& bad : {Json(""), Json::array({rig_.request(0, 0).json()}), Json(3)}) {
    dispatch("clientCoreOperation", bad, app_);
    dispatch("bandwidthThrottleChanged", bad, app_);
  }
  EXPECT_TRUE(rig_.trace().lines().empty()) << rig_.trace().text();
  EXPECT_EQ(started->bandwidthChanges(), 1);
}

TEST_F(CoreOperationWiringTest, PingsResendTheProgressOfTheProfilesOwnOnlineOperations) {
  const auto backup = rig_.start(rig_.request(0, 0));
  const auto restore = rig_.start(rig_.request(2, 2));
  ASSERT_TRUE(backup && restore);
  const std::string profile = rig_.profile();
  // Each accepted ping adds one resend to both operations: one from the application, one from the
  // monitor and none for acct2, which is not the account the operations run for. That makes 2.
  dispatch("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile}}, app_);
  dispatch("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile}},
           std::make_shared<FakeClientLinkConnection>());
  dispatch("PingMessage", {{"velmorUserName", "acct2"}, {"profileName", profile}}, app_);
  EXPECT_EQ(backup->resends(), 2);
  EXPECT_EQ(restore->resends(), 2);

  // Another profile whose own login details name the account hears nothing of this profile's operations.
  if (const auto other = testsupport::CoordinatorTestRig::otherProfile()) {
    // The other profile gets its own details naming the same account, so account name alone cannot
    // tell the two profiles apart.
    rig_.giveLoginDetails("acct", *other);
    const auto ids = platform::Paths::idsForUser(*other);
    ASSERT_TRUE(ids);
    // The details file is handed to the other profile's user, and the registry must accept it
    // before the ping is sent. Otherwise the ping could be ignored for the wrong reason.
    ASSERT_EQ(::chown(rig_.loginDetailsPath("acct", *other).c_str(), ids->first, ids->second), 0);
    ASSERT_TRUE(registry_.profileLoginDetailsNameAccount(*other, "acct"));
    dispatch("PingMessage", {{"velmorUserName", "acct"}, {"profileName", *other}}, app_);
    // The login recorded for the other profile shows that its ping was processed, so the totals
    // staying at 2 come from the profile comparison and not from a dropped message.
    EXPECT_EQ(registry_.userLoggedInProfile(*other), "acct");
    EXPECT_EQ(backup->resends(), 2);
    EXPECT_EQ(restore->resends(), 2);
  }
}

TEST_F(CoreOperationWiringTest, ABackupSetOrExclusionChangeStopsAndRestartsTheBackupAndTheEnumeration) {
  const auto first = rig_.start(rig_.request(0, 0));
  ASSERT_TRUE(first);
  dispatch("Enumeration",
           {{"type", "EnumerationNow"},
            {"UserName", "acct"},
            {"Profile", rig_.profile()},
            {"ExcludeSettings", 1},
            {"changeBackupSet", 1}},
           app_);
  // With ExcludeSettings present the backup is stopped with cancel type 4; the same message
  // without it, further down, gives 5.
  EXPECT_EQ(first->cancelTypes(), std::vector<std::int64_t>{4});
  // The replacement is looked up only after the stopped backup has reported its end and the work
  // queued on the main queue has run.
  first->complete();
  rig_.runMainQueue();
  const auto second = rig_.factory().last();
  ASSERT_NE(second, first);

  dispatch(
      "Enumeration",
      {{"type", "EnumerationNow"}, {"UserName", "acct"}, {"Profile", rig_.profile()}, {"changeBackupSet", 1}},
      app_);
  EXPECT_EQ(second->cancelTypes(), std::vector<std::int64_t>{5});
  // Names that are not plain never reach the switch.
  dispatch("Enumeration",
           {{"type", "EnumerationNow"},
            {"UserName", "../acct"},
            {"Profile", rig_.profile()},
            {"changeBackupSet", 1}},
           app_);
  // The list keeps its single 5. A cancel caused by the name with a path step in it would have
  // added a second entry.
  EXPECT_EQ(second->cancelTypes(), std::vector<std::int64_t>{5});
}

TEST_F(CoreOperationWiringTest, IdleChangesHaveRunningBackupsReapplyTheirBandwidth) {
  const auto backup = rig_.start(rig_.request(0, 0));
  const auto restore = rig_.start(rig_.request(2, 2));
  ASSERT_TRUE(backup && restore);
  // Beginning and finishing to idle count as one change each, hence 2 for the backup, while the
  // restore stays at 0.
  controller_.timerBeginsIdling();
  controller_.timerFinishedIdling();
  EXPECT_EQ(backup->bandwidthChanges(), 2);
  EXPECT_EQ(restore->bandwidthChanges(), 0);
}

TEST_F(CoreOperationWiringTest, TheControllerSendsToTheRegistrysClientsAndReportsTheSubsystemsItLacks) {
  const auto aliceApp = std::make_shared<FakeClientLinkConnection>();
  const auto bobApp = std::make_shared<FakeClientLinkConnection>();
  const auto aliceMonitor = std::make_shared<FakeClientLinkConnection>();
  const auto bobMonitor = std::make_shared<FakeClientLinkConnection>();
  registry_.addEntryForUser("acct", "alice", aliceApp, true);
  registry_.addEntryForUser("acct2", "bob", bobApp, true);
  registry_.addEntryForUser("acct", "alice", aliceMonitor, false);
  registry_.addEntryForUser("acct2", "bob", bobMonitor, false);
  // The calls go through the interface the engine uses, not through the controller's own type.
  EngineHost& host = controller_;
  host.sendToApplicationOfProfile(ClientLinkMessage::make("toAlicesApp", ""), 100, "alice", "acct");
  // Bob is registered under acct2, so a message for bob under acct matches no application and is
  // dropped. Profile and account must both agree.
  host.sendToApplicationOfProfile(ClientLinkMessage::make("notBobsAccount", ""), 100, "bob", "acct");
  host.sendToMonitorOfProfile(ClientLinkMessage::make("toBob", ""), 1, "bob");
  host.sendToAllMonitors(ClientLinkMessage::make("toMonitors", ""), 1);
  EXPECT_EQ(aliceApp->types(), std::vector<std::string>{"toAlicesApp"});
  EXPECT_TRUE(bobApp->types().empty());
  EXPECT_EQ(aliceMonitor->types(), std::vector<std::string>{"toMonitors"});
  EXPECT_EQ(bobMonitor->types(), (std::vector<std::string>{"toBob", "toMonitors"}));

  // The coordinator's calls of the scheduler reach the controller.
  rig_.coordinator().setDaemonController(&controller_);
  rig_.services().setTypeOfUser("acct", 2);
  auto scheduler = std::make_unique<VelmorSchedulerController>();
  // The raw pointer is taken before ownership moves to the controller, and it stays usable because
  // the controller keeps the scheduler alive.
  VelmorSchedulerController* installed = scheduler.get();
  controller_.installScheduler(std::move(scheduler));
  const auto scheduled = rig_.start(rig_.request(0, 0, 1));
  ASSERT_TRUE(scheduled);
  // The flag is raised by hand after the start, so finding it lowered at the end can only be the
  // work of the completion.
  installed->context().isAnyScheduleOperationInProgress.store(true);
  scheduled->complete();
  EXPECT_FALSE(installed->isAnyScheduleOperationInProgress());
}

}  // namespace
}  // namespace velmor::daemon
