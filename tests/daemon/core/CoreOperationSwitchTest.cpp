// The core-operation switch on a real coordinator with fake controllers: actions reach the coordinator, what
// must stop first stops and the request follows once it has ended, backup-set changes restart the profile's
// interactive backup and always the enumeration, and bandwidth, progress and the update hand-over's question
// reach the right operations.
#include <gtest/gtest.h>

#include <optional>

#include "daemon/core/CoreOperationSwitch.h"
#include "tests/support/CoordinatorTestRig.h"

namespace velmor::daemon {
namespace {

using testsupport::CoordinatorTestRig;
using testsupport::FakeCoreOperationController;
using Json = nlohmann::json;

// Drives CoreOperationSwitch with requests and reads the effect from fake controllers, which
// record each cancel, pause, bandwidth change and resend, and from the trace. A running operation
// is first started through the rig, then the switch gets its message. Where a request has to wait
// for a running operation, the test completes that controller and runs the main queue, and only
// then does the follower appear as the factory's last. Tests over a table of running operations
// build a rig for each row, because an operation left running would keep its slot busy.
class CoreOperationSwitchTest : public ::testing::Test {
 protected:
  // Takes the request by value, so the caller's own stays without the action.
  CoreOperationRequest withAction(CoreOperationRequest request, std::int64_t action) {
    request.set("actionType", action);
    return request;
  }
  // Starts an operation straight on the coordinator, past the switch, so that what the switch does
  // later is the only thing the fake records. A refused start prints the trace.
  std::shared_ptr<FakeCoreOperationController> run(const CoreOperationRequest& request) {
    auto controller = rig_.start(request);
    EXPECT_TRUE(controller) << rig_.trace().text();
    return controller;
  }

  // The switch is built from the rig's coordinator and host, so the rig has to be declared first.
  CoordinatorTestRig rig_;
  CoreOperationSwitch switch_{rig_.coordinator(), rig_.host()};
};

// The two large values guard against narrowing to 32 bits: 4294967296 is 2^32 and would turn into
// 0, a start, while 4294967299 would turn into 3, a stop. Both must do nothing.
TEST_F(CoreOperationSwitchTest, ActionsZeroToThreeReachTheCoordinatorAndOthersDoNothing) {
  const auto backup = run(rig_.request(0, 0));
  const struct {
    std::int64_t action;
    const char* trace;  // nullptr: nothing happens
  } cases[] = {
      {0, "Perform action: Start for operation"},
      {1, "Perform action: Pause for operation"},
      {2, "Perform action: Resume for operation"},
      {3, "Perform action: Stop for operation"},
      {7, nullptr},
      {-1, nullptr},
      {4294967296LL, nullptr},
      {4294967299LL, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    rig_.trace().clear();
    // Counted anew for each row, since the start row adds a controller that the later rows must
    // not be blamed for.
    const std::size_t made = rig_.factory().made().size();
    // A start asks for a restore (the backup slot is busy); the others name the running backup.
    auto request = withAction(c.action == 0 ? rig_.request(2, 2) : rig_.request(0, 0), c.action);
    // Present in every row's request, yet only the stop may hand it to the backup, which the
    // single 0 in cancelTypes shows at the end.
    request.setOperationDataValue("cancelType", 0);
    switch_.receivedCoreOperationMessageWithDetails(request);
    EXPECT_TRUE(rig_.trace().has("Received Message related top core operation from client With details "));
    if (!c.trace) {
      // The one line is the receipt itself; an unknown action leaves no other trace and makes no
      // controller.
      EXPECT_EQ(rig_.trace().lines().size(), 1u) << rig_.trace().text();
      EXPECT_EQ(rig_.factory().made().size(), made);
      continue;
    }
    EXPECT_TRUE(rig_.trace().has(c.trace));
  }
  // The backup started at the top and the restore from action 0 are the only controllers made.
  EXPECT_EQ(rig_.factory().made().size(), 2u);
  EXPECT_TRUE(rig_.factory().last()->isRestore());
  // True from the pause and then false from the resume, one entry for each.
  EXPECT_EQ(backup->pauseStates(), (std::vector<bool>{true, false}));
  EXPECT_EQ(backup->cancelTypes(), std::vector<std::int64_t>{0});
}

// The setting holds two zeros among its three values, but the local backup gets a single cancel,
// of type 6.
TEST_F(CoreOperationSwitchTest, ExtraSettingZeroStopsARunningLocalBackupOnceAndStartsAfterIt) {
  const auto local = run(rig_.request(1, 8));
  auto request = rig_.request(0, 0);
  request.setOperationDataValue("extraOperationSetting", Json::array({3, 0, 0}));
  switch_.receivedCoreOperationMessageWithDetails(request);
  EXPECT_EQ(local->cancelTypes(), std::vector<std::int64_t>{6});
  EXPECT_TRUE(rig_.trace().has("Stop Local Backup And Start Online Backup"));
  // The local backup has been told to stop but has not ended, so the online backup must not exist
  // yet.
  EXPECT_EQ(rig_.factory().made().size(), 1u);

  // Completion alone is not enough: the waiting request is started from the main queue, which has
  // to be run by hand here.
  local->complete();
  rig_.runMainQueue();
  ASSERT_EQ(rig_.factory().made().size(), 2u);
  // The whole request is compared, so nothing is lost or changed while it waits, the extra setting
  // included.
  EXPECT_EQ(rig_.factory().last()->begun()->json(), request.json());
}

// Setting 0 makes way only by stopping a local backup. With an online backup in the slot the new
// request is kept as the account's pending one and starts when the running backup ends by itself.
TEST_F(CoreOperationSwitchTest, ExtraSettingZeroLeavesAnOnlineBackupRunningAndWaitsForIt) {
  const auto online = run(rig_.request(0, 0));
  auto request = rig_.request(0, 1);
  request.setOperationDataValue("extraOperationSetting", Json::array({0}));
  switch_.receivedCoreOperationMessageWithDetails(request);
  EXPECT_TRUE(online->untouched());
  EXPECT_EQ(rig_.coordinator().pendingOperationForUser("acct", "Backup")->json(), request.json());
  online->complete();
  rig_.runMainQueue();
  EXPECT_EQ(rig_.factory().last()->begun()->json(), request.json());
}

// Start type 2 marks the backup of continuous protection, which gives way to a backup that a
// client asks for, online or local. A restore does not need its slot, and a backup of another
// profile may not stop it.
TEST_F(CoreOperationSwitchTest, ABackupOfTheProfileStopsItsContinuousProtectionBackupAndFollowsIt) {
  const std::optional<std::string> other = CoordinatorTestRig::otherProfile();
  const struct {
    const char* what;
    int type, detailed;
    bool sameProfile;
    bool stops;
  } cases[] = {
      {"online backup", 0, 0, true, true},
      {"local backup", 1, 8, true, true},
      {"restore", 2, 2, true, false},
      {"another profile's backup", 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.sameProfile && !other) continue;  // needs a second local profile: root only
    CoordinatorTestRig rig;
    CoreOperationSwitch sw(rig.coordinator(), rig.host());
    // With login details of its own the other profile could run a backup of this account, so the
    // busy slot is the only thing in its way.
    if (!c.sameProfile) rig.giveLoginDetails("acct", *other);
    const auto protection = rig.start(rig.request(0, 0, 2));
    ASSERT_TRUE(protection);
    const auto request = rig.request(c.type, c.detailed, 0, "acct", c.sameProfile ? rig.profile() : *other);
    sw.receivedCoreOperationMessageWithDetails(request);

    if (c.stops) {
      EXPECT_EQ(protection->cancelTypes(), std::vector<std::int64_t>{6});
      EXPECT_TRUE(rig.trace().has("Stopping ZTS CDP backup operation"));
      EXPECT_TRUE(rig.trace().has("Stopped ZTS CDP backup operation"));
      // Still just the protection's controller: the new backup is made only after the old one has
      // ended.
      EXPECT_EQ(rig.factory().made().size(), 1u);
      protection->complete();
      rig.runMainQueue();
      ASSERT_EQ(rig.factory().made().size(), 2u);
      EXPECT_EQ(rig.factory().last()->begun()->json(), request.json());
    } else {
      EXPECT_TRUE(protection->untouched());
      // A restore has a slot of its own; another profile's backup finds the slot busy.
      EXPECT_EQ(rig.factory().made().size(), c.type >= 2 ? 2u : 1u);
    }
  }
}

// Detailed type 12 does not go with operation type 0. The admission check has to come before the
// stop that setting 0 asks for, or the user would lose a running local backup to a request that
// never starts. Nothing is left pending either.
TEST_F(CoreOperationSwitchTest, ARefusedStartStopsNothingToMakeRoom) {
  const auto local = run(rig_.request(1, 8));
  auto request = rig_.request(0, 12);
  request.setOperationDataValue("extraOperationSetting", Json::array({0}));
  switch_.receivedCoreOperationMessageWithDetails(request);
  EXPECT_TRUE(local->untouched());
  EXPECT_TRUE(rig_.trace().has(", as the detailed type does not belong to the operation type"));
  EXPECT_FALSE(rig_.coordinator().pendingOperationForUser("acct", "Backup"));
}

// The answer and the factory must agree: a start that was taken makes exactly one more controller,
// and one turned down by a busy slot or by the admission checks makes none.
TEST(CoreOperationSwitchCDPTest, TheContinuousProtectionStartAnswersWhetherItWasTaken) {
  const struct {
    const char* what;
    bool busy;
    int detailed;
    bool taken;
  } cases[] = {
      {"a free slot", false, 0, true},
      {"the profile's online backup runs", true, 0, false},
      {"refused by the admission checks", false, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CoordinatorTestRig rig;
    CoreOperationSwitch sw(rig.coordinator(), rig.host());
    if (c.busy) {
      ASSERT_TRUE(rig.start(rig.request(0, 0)));
    }
    // Read after the busy row's backup was started, so that backup does not count as the new
    // start.
    const std::size_t made = rig.factory().made().size();
    EXPECT_EQ(sw.startCDPBackupOperationWithDetails(rig.request(0, c.detailed, 2)), c.taken);
    EXPECT_EQ(rig.factory().made().size(), made + (c.taken ? 1u : 0u));
  }
}

// Stopping and restarting are separate outcomes: a scheduled backup is stopped but not started
// again, while interactive and dedup protection backups are both. The enumeration is asked for in
// every row, even when nothing runs or the running backup belongs to another profile.
TEST(CoreOperationSwitchRestartTest,
     ABackupSetChangeRestartsTheProfilesInteractiveBackupAndAlwaysTheEnumeration) {
  const struct {
    const char* what;
    std::optional<std::tuple<int, int, int>> running;  // type, detailed, start type
    bool otherProfile;
    bool stopped, restarted;
  } cases[] = {
      {"interactive online backup", std::tuple{0, 0, 0}, false, true, true},
      {"dedup protection backup", std::tuple{0, 0, 3}, false, true, true},
      {"scheduled backup", std::tuple{0, 0, 1}, false, true, false},
      {"continuous protection backup", std::tuple{0, 0, 2}, false, false, false},
      {"network-drive backup", std::tuple{0, 1, 0}, false, false, false},
      {"local backup", std::tuple{1, 8, 0}, false, false, false},
      {"another profile's backup", std::tuple{0, 0, 0}, true, false, false},
      {"none", std::nullopt, false, false, false},
  };
  const std::optional<std::string> other = CoordinatorTestRig::otherProfile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherProfile && !other) continue;  // needs a second local profile: root only
    CoordinatorTestRig rig;
    CoreOperationSwitch sw(rig.coordinator(), rig.host());
    // The other profile could start a backup of the account itself.
    if (c.otherProfile) rig.giveLoginDetails("acct", *other);
    std::shared_ptr<FakeCoreOperationController> running;
    if (c.running) {
      auto [type, detailed, start] = *c.running;
      Json json = rig.request(type, detailed, start).json();
      // Set on the running backup only; the message to the switch does not carry it, so finding 1
      // in the restarted request shows that the restart is built from the running operation.
      json["serverType"] = 1;
      running = rig.start(CoreOperationRequest(json));
      ASSERT_TRUE(running);
    }
    const std::string profile = c.otherProfile ? *other : rig.profile();
    // Cancel type 4 differs from the 6 used when making room, so the check below shows that the
    // message's own value reaches the backup.
    sw.stopBackupAndRestartEnumerationAndBackupWithDetails(
        {{"userName", "acct"}, {"profileName", profile}, {"cancelType", 4}});

    // Comparing the full list proves there was exactly one enumeration request, for the profile in
    // the message and not for the owner of the running backup.
    EXPECT_EQ(
        rig.host().arguments("startEnumeration"),
        std::vector<Json>{Json({{"Username", "acct"}, {"Profile", profile}, {"BackupsetType", "Online"}})});
    if (running) {
      EXPECT_EQ(running->cancelTypes(),
                c.stopped ? std::vector<std::int64_t>{4} : std::vector<std::int64_t>{});
    }
    // Checked before the running backup completes, as the restart exists only as a pending request
    // until then.
    EXPECT_EQ(rig.coordinator().pendingOperationForUser("acct", "Backup").has_value(), c.restarted);
    if (!c.restarted) continue;
    running->complete();
    rig.runMainQueue();
    // The inequality below guards the checks after it: without a restart, the last controller
    // would still be the old one and its own values would match.
    const auto again = rig.factory().last();
    ASSERT_NE(again, running);
    const auto& [type, detailed, start] = *c.running;
    EXPECT_EQ(type, 0);
    EXPECT_EQ(again->begun()->operationType(), 0);
    EXPECT_EQ(again->begun()->operationDetailedType(), detailed);
    EXPECT_EQ(again->begun()->operationStartType(), start);
    EXPECT_EQ(again->begun()->serverType(), 1);
    EXPECT_EQ(again->begun()->profileName(), profile);
  }
}

// Names and types are copied only if present, so an empty object gives just the action and the
// cancel type. The second row shows the limits: restoreLocation is dropped, and an actionType of 0
// in the details is replaced by 3, the stop.
TEST(CoreOperationSwitchStopRequestTest, CopiesTheNamesAndTypesItIsGiven) {
  const struct {
    Json details;
    Json expected;
  } cases[] = {
      {{{"profileName", "p"}, {"userName", "u"}, {"operationType", 1}},
       {{"profileName", "p"},
        {"userName", "u"},
        {"operationType", 1},
        {"actionType", 3},
        {"operationData", {{"cancelType", 6}}}}},
      {{{"profileName", "p"},
        {"userName", "u"},
        {"operationType", 0},
        {"operationStartType", 1},
        {"serverType", 3},
        {"operationDetailedType", 1},
        {"restoreLocation", "/x"},
        {"actionType", 0}},
       {{"profileName", "p"},
        {"userName", "u"},
        {"operationType", 0},
        {"operationStartType", 1},
        {"serverType", 3},
        {"operationDetailedType", 1},
        {"actionType", 3},
        {"operationData", {{"cancelType", 6}}}}},
      {Json::object(), {{"actionType", 3}, {"operationData", {{"cancelType", 6}}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CoreOperationSwitch::stopRequestForOpDetails(c.details, 6).json(), c.expected)
        << c.details.dump();
}

// The start type decides for backups only. Start types 2 and 3 let the update go ahead during an
// online backup, but the local restore in the last row has start type 2 and still holds it up.
TEST(CoreOperationSwitchQueryTest, ARestoreOrABackupNotStartedByContinuousProtectionHoldsUpTheUpdate) {
  const struct {
    const char* what;
    std::optional<std::tuple<int, int, int>> running;  // type, detailed, start type
    bool forTheProfile, forAnother;
  } cases[] = {
      {"nothing", std::nullopt, false, false},
      {"interactive online backup", std::tuple{0, 0, 0}, true, false},
      {"scheduled online backup", std::tuple{0, 0, 1}, true, false},
      {"continuous protection backup", std::tuple{0, 0, 2}, false, false},
      {"dedup protection backup", std::tuple{0, 0, 3}, false, false},
      {"local backup", std::tuple{1, 8, 0}, true, false},
      {"online restore", std::tuple{2, 2, 0}, true, false},
      {"local restore", std::tuple{3, 10, 2}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CoordinatorTestRig rig;
    CoreOperationSwitch sw(rig.coordinator(), rig.host());
    if (c.running) {
      auto [type, detailed, start] = *c.running;
      ASSERT_TRUE(rig.start(rig.request(type, detailed, start)));
    }
    EXPECT_EQ(sw.doesBackupRestoreOperationExistForUser("acct", rig.profile()), c.forTheProfile);
    // Both names have to match: the same account under another profile, and another account under
    // the same profile, find nothing.
    EXPECT_EQ(sw.doesBackupRestoreOperationExistForUser("acct", "someoneelse"), c.forAnother);
    EXPECT_FALSE(sw.doesBackupRestoreOperationExistForUser("acct2", rig.profile()));
  }
}

// The second backup belongs to another account, so the two can run side by side, and the restore
// runs next to them in its own slot.
TEST_F(CoreOperationSwitchTest, BandwidthReachesOnlyTheNamedProfilesBackupAndTheIdleChangeReachesAll) {
  const auto backup = run(rig_.request(0, 0));
  const auto other = run(rig_.request(1, 8, 0, "acct2"));
  const auto restore = run(rig_.request(2, 2));
  switch_.receivedBandwidthThrottleChangedMessageWithDetails(
      {{"userName", "acct"}, {"profileName", rig_.profile()}});
  switch_.receivedBandwidthThrottleChangedMessageWithDetails(
      {{"userName", "acct"}, {"profileName", "someoneelse"}});
  switch_.receivedBandwidthThrottleChangedMessageWithDetails(
      {{"userName", "acct3"}, {"profileName", rig_.profile()}});
  // Three messages were sent but only the first names both the account and the profile of a
  // running backup, so the count is 1.
  EXPECT_EQ(backup->bandwidthChanges(), 1);
  EXPECT_EQ(other->bandwidthChanges(), 0);
  switch_.updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
  // One change from the named message plus one from the idle change makes 2; the other account's
  // backup has only the idle change. The restore stays at 0, as neither path touches restores.
  EXPECT_EQ(backup->bandwidthChanges(), 2);
  EXPECT_EQ(other->bandwidthChanges(), 1);
  EXPECT_EQ(restore->bandwidthChanges(), 0);
}

// A backup and a restore run together in each round, so one call has to reach both when they are
// online and neither when they are local.
TEST(CoreOperationSwitchProgressTest, OnlyOnlineOperationsOfTheProfileResendTheirProgress) {
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "online" : "local");
    CoordinatorTestRig rig;
    CoreOperationSwitch sw(rig.coordinator(), rig.host());
    const auto backup = rig.start(online ? rig.request(0, 0) : rig.request(1, 8));
    const auto restore = rig.start(online ? rig.request(2, 2) : rig.request(3, 10));
    ASSERT_TRUE(backup && restore);
    sw.sendProgressForOngoingCoreOperationToUser("acct", rig.profile());
    EXPECT_EQ(backup->resends(), online ? 1 : 0);
    EXPECT_EQ(restore->resends(), online ? 1 : 0);
    // Another profile's client of the account, or a client of another account, hears nothing of them.
    sw.sendProgressForOngoingCoreOperationToUser("acct", "someoneelse");
    sw.sendProgressForOngoingCoreOperationToUser("acct2", rig.profile());
    // Resends add up, so an unchanged count of 1 means that the two foreign requests added
    // nothing.
    EXPECT_EQ(backup->resends(), online ? 1 : 0);
    EXPECT_EQ(restore->resends(), online ? 1 : 0);
  }
}

}  // namespace
}  // namespace velmor::daemon
