// The coordinator's slots, parked requests and completions: one backup and one restore per account, a
// request parked behind a cancelled run and started on the main queue once that run is over, the CurrentJobs
// entry of every admitted operation, and stops, pauses and resumes that reach only the profile's own run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "common/foundation/ClientLogText.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "tests/support/CoordinatorTestRig.h"

namespace velmor::daemon {
namespace {

using testsupport::CoordinatorTestRig;
using Json = nlohmann::json;

// One request of each operation type: online backup, local backup, online restore, local restore.
constexpr std::pair<int, int> kKinds[] = {{0, 0}, {1, 8}, {2, 2}, {3, 10}};

// A missing account and a value that is not an array both count as 0, so this helper can't tell a
// removed key from an empty list. Tests that need the difference ask the dictionary itself with
// count("acct").
std::size_t entriesOf(const platform::PlistDict& jobs, const std::string& account) {
  auto it = jobs.find(account);
  return it != jobs.end() && it->second.isArray() ? it->second.asArray()->size() : 0;
}

// Runs 5 states of the account (idle, or one of the four kinds running) against 4 requested kinds,
// 20 pairs in all, each in a rig of its own so that no slot or job entry carries over. Kinds 0 and
// 1 compete for the backup slot, 2 and 3 for the restore slot, whether online or local.
TEST(CoordinatorSlotsTest, AnAccountRunsOneBackupAndOneRestoreAtATime) {
  for (const std::optional<int> running : {std::optional<int>(), std::optional<int>(0), std::optional<int>(1),
                                           std::optional<int>(2), std::optional<int>(3)}) {
    for (int requested = 0; requested < 4; ++requested) {
      SCOPED_TRACE(testing::Message() << "running " << (running ? std::to_string(*running) : "none")
                                      << ", requested " << requested);
      CoordinatorTestRig rig;
      std::shared_ptr<testsupport::FakeCoreOperationController> first;
      if (running) {
        first = rig.start(rig.request(kKinds[*running].first, kKinds[*running].second));
        ASSERT_TRUE(first);
      }
      // The first start leaves trace lines too. Clearing them here makes the refusal and start
      // lines searched for below belong to the second request.
      rig.trace().clear();
      const auto request = rig.request(kKinds[requested].first, kKinds[requested].second);
      const auto second = rig.start(request);

      // Kinds below 2 are backups, the others restores. Running 1 with 0 requested compares false
      // with false, so the slot is shared and the request refused; running 1 with 2 requested
      // compares false with true, so both run. With nothing running the left side of && is false
      // and the empty optional is not read.
      const bool sameSlot = running && (*running >= 2) == (requested >= 2);
      EXPECT_EQ(second == nullptr, sameSlot);
      EXPECT_EQ(
          rig.trace().has("Cannot start operation with details : " +
                          velmor::ClientLogText::json(request.json()) + " , as already an operation exist"),
          sameSlot)
          << rig.trace().text();
      // A refused start is dropped: nothing waits, the running operation runs on, the file lists what runs.
      EXPECT_FALSE(rig.coordinator().pendingOperationForUser("acct", "Backup"));
      EXPECT_FALSE(rig.coordinator().pendingOperationForUser("acct", "Restore"));
      if (first) {
        EXPECT_TRUE(first->untouched());
      }
      // Running 0 and requested 2 gives 1 + 1 = 2 entries; running 0 and requested 1 gives 1 + 0 =
      // 1, as the refused request must not be listed; an idle account gives 0 + 1 = 1.
      EXPECT_EQ(entriesOf(rig.jobs(), "acct"), (running ? 1u : 0u) + (sameSlot ? 0u : 1u));
      if (second) {
        EXPECT_EQ(second->begun()->json(), request.json());
        EXPECT_EQ(second->isRestore(), requested >= 2);
        // The lookup goes by operation type, so with a backup and a restore both running it has to
        // return the one in the requested type's slot.
        EXPECT_EQ(rig.coordinator().getOperationControllerForUser("acct", requested), second);
        EXPECT_TRUE(rig.trace().has("------------------Starting Operation With type " +
                                    *VelmorOperationDataModel::detailedTypeName(kKinds[requested].second) +
                                    "-----------------------"));
      }
    }
  }
}

// Slots are keyed by account as well as by backup or restore: the same request for a second
// account is admitted while the first one's backup still runs.
TEST(CoordinatorSlotsTest, AnotherAccountHasSlotsOfItsOwn) {
  CoordinatorTestRig rig;
  ASSERT_TRUE(rig.start(rig.request(0, 0)));
  ASSERT_TRUE(rig.start(rig.request(0, 0, 0, "acct2")));
  EXPECT_EQ(rig.coordinator().getAllBackupOperationController().size(), 2u);
}

// Sends one request down each of three routes, a plain start, a start of type 3 and a restart, and
// expects each to be refused with its own trace line, hence the count of 3.
TEST(CoordinatorSlotsTest, WithoutMainControllersAStartIsRefusedAndNothingIsAdmitted) {
  CoordinatorTestRig rig;
  rig.factory().setMakesControllers(false);
  rig.start(rig.request(0, 0));
  rig.start(rig.request(0, 0, 3));
  rig.coordinator().startOperationOncePreviousCancelledOperationCompletesWithDetails(rig.request(2, 2));
  EXPECT_EQ(rig.trace().count(", as the main controllers are not available in this build"), 3u)
      << rig.trace().text();
  // The names are kept as a set, so three refusals still leave a single element.
  EXPECT_EQ(rig.host().unavailable(), std::set<std::string>{"main controllers"});
  // The jobs file must not even have been created: a refused request is turned away without an
  // entry being written for it.
  EXPECT_FALSE(rig.jobsFileExists());
  // The slots are free again: a build with controllers starts at once.
  rig.factory().setMakesControllers(true);
  // Both slots are tried because the refusals above went to both. A slot still held by one of them
  // would make its start return null.
  EXPECT_TRUE(rig.start(rig.request(0, 0)));
  EXPECT_TRUE(rig.start(rig.request(2, 2)));
}

// Covers a failure later than the refusals: the controller is made, but its begin throws. The
// coordinator then has to take back both the slot and the CurrentJobs entry, or the account could
// start no further backup.
TEST(CoordinatorSlotsTest, AnOperationThatCannotBeginLeavesNeitherSlotNorEntry) {
  CoordinatorTestRig rig;
  rig.factory().setNextThrowsOnBegin();
  // A controller comes back here although its begin threw, so a non-null result says that one was
  // made, not that the operation runs. The coordinator is asked for that separately below.
  ASSERT_TRUE(rig.start(rig.request(0, 0)));
  EXPECT_FALSE(rig.coordinator().doesOperationExistForUser("acct", 0));
  EXPECT_EQ(entriesOf(rig.jobs(), "acct"), 0u);
  EXPECT_TRUE(rig.trace().has("could not begin")) << rig.trace().text();
  EXPECT_TRUE(rig.start(rig.request(0, 0)));
}

// The restart route does not need an earlier run to wait for. With the backup slot free it starts
// within the call, without the main queue being run, and leaves nothing parked.
TEST(CoordinatorParkingTest, ARestartOnAFreeSlotStartsAtOnce) {
  CoordinatorTestRig rig;
  const auto request = rig.request(0, 0, 1);
  rig.coordinator().startOperationOncePreviousCancelledOperationCompletesWithDetails(request);
  ASSERT_TRUE(rig.factory().last());
  EXPECT_EQ(rig.factory().last()->begun()->json(), request.json());
  EXPECT_TRUE(rig.trace().has("Restarting Intercative backup operation as previous one cancelled with data"));
  EXPECT_FALSE(rig.coordinator().pendingOperationForUser("acct", "Backup"));
}

// Follows a parked restart through its three states: held while the slot is busy, taken out of the
// pending requests when the running backup completes, and begun once the main queue runs.
TEST(CoordinatorParkingTest, ARestartBehindABusySlotStartsOnTheMainQueueRightAfterThatSlotCompletes) {
  CoordinatorTestRig rig;
  const auto running = rig.start(rig.request(0, 0));
  ASSERT_TRUE(running);
  auto restart = rig.request(0, 0);
  // Without this extra value the restart would have the same JSON as the running request, and the
  // comparisons below could not show which of the two was parked and begun.
  restart.setOperationDataValue("isRemoteAction", true);
  rig.coordinator().startOperationOncePreviousCancelledOperationCompletesWithDetails(restart);
  EXPECT_EQ(rig.factory().made().size(), 1u);
  EXPECT_EQ(rig.coordinator().pendingOperationForUser("acct", "Backup")->json(), restart.json());
  EXPECT_TRUE(
      rig.trace().has("Cannot restart Intercative backup operation as previous backup still not "
                      "complemeted So adding into pending operation with data"));

  running->complete();
  // Its entry goes with the completion; the start itself waits for the main queue.
  EXPECT_FALSE(rig.coordinator().pendingOperationForUser("acct", "Backup"));
  EXPECT_EQ(rig.factory().made().size(), 1u);
  EXPECT_TRUE(
      rig.trace().has("check For Any Pending Operation Fo rUser : Starting Intercative Backup as previous "
                      "Intercative backup stopped  for detail : "));
  // The completion only queued the start, so the new controller is made here, outside the finished
  // controller's completion call. A caller that does not let the main queue run would see no
  // second operation.
  rig.runMainQueue();
  ASSERT_EQ(rig.factory().made().size(), 2u);
  EXPECT_EQ(rig.factory().last()->begun()->json(), restart.json());
  // One entry, not two: the first backup's entry left with its completion and the restarted one
  // added its own.
  EXPECT_EQ(entriesOf(rig.jobs(), "acct"), 1u);
}

// Pending requests are kept per account and per slot. A single place per account would let the
// parked restore push out the parked backup, or the other way round.
TEST(CoordinatorParkingTest, AParkedBackupAndAParkedRestoreOfOneAccountAreBothKept) {
  CoordinatorTestRig rig;
  const auto backup = rig.start(rig.request(0, 0));
  const auto restore = rig.start(rig.request(2, 2));
  // Both slots must be busy before the restarts are sent, as a restart on a free slot starts at
  // once and would not be parked.
  ASSERT_TRUE(backup && restore);
  auto& coordinator = rig.coordinator();
  coordinator.startOperationOncePreviousCancelledOperationCompletesWithDetails(rig.request(1, 8));
  coordinator.startOperationOncePreviousCancelledOperationCompletesWithDetails(rig.request(3, 10));
  // A later restart replaces only its own slot's request.
  coordinator.startOperationOncePreviousCancelledOperationCompletesWithDetails(rig.request(0, 1));
  EXPECT_EQ(coordinator.pendingOperationForUser("acct", "Backup")->operationDetailedType(), 1);
  EXPECT_EQ(coordinator.pendingOperationForUser("acct", "Restore")->operationDetailedType(), 10);

  // Completing the backup releases the backup slot's request alone. The restore stays parked,
  // although the main queue has run, until the running restore completes too.
  backup->complete();
  rig.runMainQueue();
  EXPECT_EQ(rig.factory().last()->begun()->operationDetailedType(), 1);
  EXPECT_EQ(coordinator.pendingOperationForUser("acct", "Restore")->operationDetailedType(), 10);
  restore->complete();
  rig.runMainQueue();
  EXPECT_EQ(rig.factory().last()->begun()->operationDetailedType(), 10);
  EXPECT_FALSE(coordinator.pendingOperationForUser("acct", "Restore"));
}

// A parked request is checked for admission again when its turn comes, since the conditions may
// have changed while it waited. If it is refused then, it is dropped; putting it back would leave
// it pending with no run left to release it.
TEST(CoordinatorParkingTest, AParkedRequestRefusedWhenItsTurnComesIsNotParkedAgain) {
  CoordinatorTestRig rig;
  const auto running = rig.start(rig.request(0, 0));
  ASSERT_TRUE(running);
  rig.coordinator().startOperationOncePreviousCancelledOperationCompletesWithDetails(rig.request(0, 0));
  // The login details are deleted after the request was parked and before the slot is freed, so
  // the refusal can come only from the check made when the main queue starts it.
  std::filesystem::remove(rig.loginDetailsPath("acct", rig.profile()));
  running->complete();
  rig.runMainQueue();
  EXPECT_EQ(rig.factory().made().size(), 1u);
  EXPECT_FALSE(rig.coordinator().pendingOperationForUser("acct", "Backup"));
  EXPECT_TRUE(rig.trace().has(", as the profile has no login details for the account"));
}

// Start type 3 takes a route of its own with its own trace lines, but on a free slot it ends like
// any other backup: a controller in the backup slot and one CurrentJobs entry.
TEST(CoordinatorCDPDedupStartTest, StartsAtOnceOnAFreeSlot) {
  CoordinatorTestRig rig;
  const auto started = rig.start(rig.request(0, 0, 3));
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->isRestore());
  EXPECT_TRUE(rig.trace().has(
      "--------------------Initate CDP Timer backup for user: acct---------------------------"));
  EXPECT_TRUE(rig.trace().has("Start Core Operation with type: CDPDedupStartType"));
  EXPECT_EQ(entriesOf(rig.jobs(), "acct"), 1u);
}

// Here the first parked request wins, unlike a restart, where a later request replaces the parked
// one. A second start of type 3 behind the same busy slot is dropped with a trace line.
TEST(CoordinatorCDPDedupStartTest, ParksOnceBehindABusySlotAndDropsASecondThenStartsTheFirst) {
  CoordinatorTestRig rig;
  const auto running = rig.start(rig.request(0, 0));
  ASSERT_TRUE(running);
  auto first = rig.request(0, 0, 3);
  // Marks the first request, as the second is otherwise the same. The JSON comparison after the
  // second start then proves that the first one was kept.
  first.setOperationDataValue("isRemoteAction", true);
  rig.start(first);
  EXPECT_TRUE(
      rig.trace().has("Cannot start dedup cdp operation as already an operation for same user going"));
  EXPECT_TRUE(rig.trace().has("Added dedup cdp operation in pending operation"));
  rig.trace().clear();

  rig.start(rig.request(0, 0, 3));
  EXPECT_TRUE(
      rig.trace().has("Not adding dedup cdp operation in pending operation as already an operation exist "
                      "with same user operation details "))
      << rig.trace().text();
  EXPECT_EQ(rig.coordinator().pendingOperationForUser("acct", "Backup")->json(), first.json());

  running->complete();
  rig.runMainQueue();
  ASSERT_EQ(rig.factory().made().size(), 2u);
  EXPECT_EQ(rig.factory().last()->begun()->json(), first.json());
  EXPECT_TRUE(rig.trace().has("Initate CDP Timer backup for user: acct"));
}

// The check for an already parked request has to look at the backup slot only. If it looked at the
// account as a whole, the restore parked here would cause the new backup to be dropped.
TEST(CoordinatorCDPDedupStartTest, ARestoreParkedForTheAccountDoesNotKeepItFromParking) {
  CoordinatorTestRig rig;
  ASSERT_TRUE(rig.start(rig.request(0, 0)));
  ASSERT_TRUE(rig.start(rig.request(2, 2)));
  rig.coordinator().startOperationOncePreviousCancelledOperationCompletesWithDetails(rig.request(2, 3));
  rig.start(rig.request(0, 0, 3));
  EXPECT_EQ(rig.coordinator().pendingOperationForUser("acct", "Backup")->operationStartType(), 3);
  EXPECT_EQ(rig.coordinator().pendingOperationForUser("acct", "Restore")->operationDetailedType(), 3);
}

TEST(CoordinatorCompletionTest, RemovesTheSlotAndTheEntry) {
  CoordinatorTestRig rig;
  const auto backup = rig.start(rig.request(0, 0));
  const auto restore = rig.start(rig.request(2, 2));
  ASSERT_TRUE(backup && restore);
  EXPECT_EQ(entriesOf(rig.jobs(), "acct"), 2u);
  backup->complete();
  EXPECT_FALSE(rig.coordinator().doesOperationExistForUser("acct", 0));
  EXPECT_TRUE(rig.coordinator().doesOperationExistForUser("acct", 2));
  EXPECT_EQ(entriesOf(rig.jobs(), "acct"), 1u);
  EXPECT_TRUE(rig.trace().has(
      "---------Operation: Backup Completed and removed from controller for user: acct----------"));
  restore->complete();
  // With the last entry gone the account's key goes too, rather than staying with an empty array.
  // entriesOf would return 0 for both, so the key itself is counted.
  EXPECT_EQ(rig.jobs().count("acct"), 0u);
  EXPECT_TRUE(rig.coordinator().getAllOperationController().empty());
}

// Start type 1 is the scheduled one. Completions of types 0 and 2 must leave the scheduler's flag
// alone, as the scheduler did not start those runs.
TEST(CoordinatorCompletionTest, OnlyAScheduledOperationResetsTheSchedulersFlag) {
  for (const int startType : {0, 1, 2}) {
    SCOPED_TRACE(startType);
    CoordinatorTestRig rig;
    const auto running = rig.start(rig.request(0, 0, startType));
    ASSERT_TRUE(running);
    running->complete();
    EXPECT_EQ(rig.host().count("resetSchedulerFlag"), startType == 1 ? 1u : 0u);
  }
}

// Three conditions must meet for the step: an account type other than 0, an online backup, and
// detailed type 0. Each row without the step breaks one or more of them; account type 2 with 0/1,
// for instance, fails on the detailed type alone.
TEST(CoordinatorCompletionTest, AnOnlineBackupOfADedupOrRsyncAccountTakesTheEnumeratorsStep) {
  const struct {
    int accountType;
    int type, detailed;
    bool step;
  } cases[] = {
      {0, 0, 0, false},                                                      // storage-service account
      {1, 0, 0, true},  {2, 0, 0, true}, {3, 0, 0, true}, {2, 0, 1, false},  // network drive
      {2, 1, 8, false},                                                      // local backup
      {2, 2, 2, false},                                                      // restore
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "account type " << c.accountType << ", " << c.type << "/"
                                    << c.detailed);
    CoordinatorTestRig rig;
    rig.services().setTypeOfUser("acct", c.accountType);
    const auto running = rig.start(rig.request(c.type, c.detailed));
    ASSERT_TRUE(running);
    running->complete();
    const auto steps = rig.host().arguments("enumeratorStep");
    ASSERT_EQ(steps.size(), c.step ? 1u : 0u);
    if (c.step) {
      EXPECT_EQ(steps[0], (Json{{"profile", rig.profile()}, {"account", "acct"}}));
    }
  }
}

// The controller's model reports detailed type 9 while the request was entered as 8. Removal has
// to go by what was entered: a search for 9 would find nothing and leave the account listed as
// busy after its backup ended.
TEST(CoordinatorCompletionTest, AWifiDiskBackupRemovesTheEntryItWasEnteredWith) {
  CoordinatorTestRig rig;
  rig.factory().setNextModelDetailedType(9);
  const auto running = rig.start(rig.request(1, 8));
  ASSERT_TRUE(running);
  EXPECT_EQ(entriesOf(rig.jobs(), "acct"), 1u);
  running->complete();
  EXPECT_EQ(rig.jobs().count("acct"), 0u);
}

// The account and slot match in all six runs and only the profile differs, so a run is found each
// time and the profile check alone decides whether the action reaches it.
TEST(CoordinatorProfileCheckTest, StopPauseAndResumeReachOnlyTheRunningProfilesOperation) {
  enum Action { Stop, Pause, Resume };
  for (const Action action : {Stop, Pause, Resume}) {
    for (const bool sameProfile : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "action " << action << (sameProfile ? ", same" : ", other") << " profile");
      CoordinatorTestRig rig;
      const auto running = rig.start(rig.request(0, 0));
      ASSERT_TRUE(running);
      auto request = rig.request(0, 0, 0, "acct", sameProfile ? rig.profile() : "someoneelse");
      // The reason travels inside the request, and the stop must hand it to the controller
      // unchanged: the check below expects exactly one cancel, with the value 5.
      request.setOperationDataValue("cancelType", 5);
      if (action == Stop)
        rig.coordinator().stopCoreOperationWithDetails(request);
      else
        rig.coordinator().pauseResumeCoreOperationWithPauseState(action == Pause, request, 0);

      if (!sameProfile) {
        EXPECT_TRUE(running->untouched());
        EXPECT_TRUE(rig.trace().has(", as the running operation belongs to another profile"))
            << rig.trace().text();
      } else if (action == Stop) {
        EXPECT_EQ(running->cancelTypes(), std::vector<std::int64_t>{5});
      } else {
        // One method serves both actions, so the recorded state tells them apart: true for a
        // pause, false for a resume. The single element also shows that the call was passed on
        // once.
        EXPECT_EQ(running->pauseStates(), std::vector<bool>{action == Pause});
      }
    }
  }
}

// A restore is running on purpose. Both requests name the backup slot, one as an online and one as
// a local backup, so a lookup by account alone would wrongly reach the restore.
TEST(CoordinatorProfileCheckTest, StopAndPauseWithNothingRunningDoNothingButSaySo) {
  CoordinatorTestRig rig;
  const auto restore = rig.start(rig.request(2, 2));
  ASSERT_TRUE(restore);
  rig.coordinator().stopCoreOperationWithDetails(rig.request(0, 0));
  rig.coordinator().pauseResumeCoreOperationWithPauseState(true, rig.request(1, 8), 0);
  EXPECT_TRUE(rig.trace().has("Cannot stop operation with details : "));
  EXPECT_TRUE(rig.trace().has("Cannot pause operation with details : "));
  EXPECT_EQ(rig.trace().count(", as no operation runs in its slot"), 2u);
  EXPECT_TRUE(restore->untouched());
}

}  // namespace
}  // namespace velmor::daemon

namespace velmor::daemon {
namespace {

// The returned bool means that the request was taken, either begun or parked. It is false for a
// busy slot on the plain route, for missing controllers, and also when a controller was made but
// could not begin.
TEST(CoordinatorSlotsTest, AStartAnswersWhetherItWasTaken) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorTestRig&)> arrange;
    // Chooses the route: true sends the request as a restart, which may be parked, false as a
    // plain start. The two busy-slot rows differ in this alone, and their answers are opposite.
    bool parkedStart;
    bool taken;
  };
  const Case cases[] = {
      {"free slot", [](CoordinatorTestRig&) {}, false, true},
      {"busy slot", [](CoordinatorTestRig& rig) { rig.start(rig.request(0, 0)); }, false, false},
      {"no main controllers", [](CoordinatorTestRig& rig) { rig.factory().setMakesControllers(false); }, false,
       false},
      {"cannot begin", [](CoordinatorTestRig& rig) { rig.factory().setNextThrowsOnBegin(); }, false, false},
      {"parked behind a busy slot", [](CoordinatorTestRig& rig) { rig.start(rig.request(0, 0)); }, true,
       true},
  };
  for (const Case& c : cases) {
    CoordinatorTestRig rig;
    c.arrange(rig);
    const auto request = rig.request(0, 0, 1);
    auto& coordinator = rig.coordinator();
    const bool taken = c.parkedStart
                           ? coordinator.startOperationOncePreviousCancelledOperationCompletesWithDetails(request)
                           : coordinator.startCoreOperationWithDetails(request, 1);
    EXPECT_EQ(taken, c.taken) << c.name;
  }
  // A new rig has a free slot and working controllers, so the profile name is the one thing left
  // that can make this start answer false.
  CoordinatorTestRig rig;
  auto refused = rig.request(0, 0, 1);
  refused.set("profileName", "../x");
  EXPECT_FALSE(rig.coordinator().startCoreOperationWithDetails(refused, 1));
}

}  // namespace
}  // namespace velmor::daemon
