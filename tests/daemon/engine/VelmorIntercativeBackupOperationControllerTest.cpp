// The backup main controller: which manager runs which backup and what it is given, the dedup status, the
// completion message, and the end of a backup in its order: scheduler hand-back, quota, local usage report,
// the logs, the older route's notice, the scheduler's completion and the coordinator's removal.
#include <gtest/gtest.h>

#include <string>

#include "common/foundation/StringExtensions.h"
#include "daemon/engine/VelmorIntercativeBackupOperationController.h"
#include "tests/daemon/engine/MainControllerFixture.h"

namespace velmor::daemon::controllertest {
namespace {

using BackupControllerTest = MainControllerFixture;
using Kind = OperationManagerKind;

// Account type 3 moves an online backup to the rsync manager; the other three rows use the
// enumerating one. The runs are held so that the setup can be compared with the live controller
// before it ends.
TEST_F(BackupControllerTest, EachBackupRunsItsManagerWhichGetsTheOperationsRecordAndModel) {
  struct Row {
    const char* name;
    Json request;
    Kind kind;
    const char* traceName;
  };
  const Row rows[] = {
      {"online backup", request(0, 0), Kind::EnumerateBackup, "OnlineBackup"},
      {"online backup of an rsync account", request(0, 0, 0, Json::object(), 3), Kind::RsyncBackup,
       "OnlineBackup"},
      {"network-drive backup", request(0, 1), Kind::EnumerateBackup, "OnlineBackup"},
      {"local backup", request(1, 8, 0, {{"localBackupDestination", "/media/Disk"}}), Kind::EnumerateBackup,
       "LocalBackup"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    trace_.clear();
    host_.clear();
    std::shared_ptr<VelmorCoreOperationMainController> controller;
    const auto manager = startHeld(row.request, &controller);
    ASSERT_TRUE(manager && controller);
    EXPECT_EQ(manager->kind(), row.kind);
    // The same text whichever manager it is.
    EXPECT_EQ(
        trace_.count(std::string("[") + row.traceName + "] Initializing Enumerate type Backup Manager "), 1u);
    const OperationManagerSetup& setup = manager->setup();
    EXPECT_EQ(setup.profile, profile_);
    EXPECT_EQ(setup.userObject.userName(), "acct");
    EXPECT_EQ(setup.userObject.zTSServerIP(), "store.example");
    // Compares pointers, not contents: manager and controller work on the same model, so what one
    // writes there the other reads. A copy would fail here even with equal values.
    EXPECT_EQ(setup.operationData, controller->opModelDataPointer());
    EXPECT_TRUE(setup.notifySpecialFailureState);
    // The manager holds its delegate weakly and so does not keep the controller alive; lock()
    // succeeds here because the controller still exists.
    EXPECT_EQ(setup.controllerDelegate.lock(), std::dynamic_pointer_cast<Protocols>(controller));
    ASSERT_TRUE(manager->request());
    EXPECT_EQ(manager->request()->json(), row.request);
    // The test drops its own reference before the run ends, so that from here on it is not what
    // keeps the controller alive.
    controller.reset();
    manager->release(Ending{});
    ASSERT_TRUE(waitForEnds());
  }
}

TEST_F(BackupControllerTest, ABackupOfNoKnownKindEndsAtOnceAsAFailureWithoutAManager) {
  // The coordinator admits no such request; a controller that still gets one ends it.
  const auto controller = factory_->makeBackupController(*coordinator_);
  // Type 0 is an online backup, while detailed type 2 goes with a restore, so no manager fits the
  // pair. The request is handed straight to a controller because the coordinator would turn it
  // away first.
  controller->beginOperationWithDetails(CoreOperationRequest(request(0, 2)));
  // This controller was not started through the coordinator, so the wait watches for the log's
  // completion call.
  ASSERT_TRUE(waitUntil([&] { return host_.count("logs:complete") == 1; }));
  EXPECT_TRUE(managers_->made().empty());
  const Json data = completion()["operationData"];
  EXPECT_EQ(data["completionStatus"], 1);
  EXPECT_EQ(data["errorData"]["errorDescription"], VelmorCoreOperationMainController::kUnknownOperationError);
}

// Enumeration is asked for only when the file says "0" and the backup is an online one of detailed
// type 0. A missing file counts as already enumerated, and the network-drive row shows that "0"
// alone is not enough.
TEST_F(BackupControllerTest, TheDedupStatusFileAsksAnOnlineBackupToEnumerateFirst) {
  struct Row {
    const char* name;
    std::optional<std::string> enumerationStatus;
    int detailedType;
    bool enumerate;
  };
  const Row rows[] = {
      {"full enumeration still needed", "0", 0, true},
      {"enumerated", "1", 0, false},
      {"no status file", std::nullopt, 0, false},
      {"a network-drive backup", "0", 1, false},
  };
  const std::string status = profileFile(".local/share/velmor/%@/UserStatusForDedup.plist");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one path. Without the removal, the row that expects no file would read the
    // "1" written by the row before it.
    std::filesystem::remove(status);
    if (row.enumerationStatus)
      writePlist(status, platform::PlistDict{{"EnumerationStatus", *row.enumerationStatus}});
    host_.clear();
    // Managers pile up over the rows, so each row checks that exactly one was added and then looks
    // at the last.
    const std::size_t before = managers_->made().size();
    start(request(0, row.detailedType));
    ASSERT_TRUE(waitForEnds());
    ASSERT_EQ(managers_->made().size(), before + 1);
    EXPECT_EQ(managers_->made().back()->setup().operationData->shouldEnumerateForOnlineBackup(),
              row.enumerate);
  }
}

// The client's number follows the ending: completed is 0, failed 1, cancelled 2. It is added
// together with the counters, so a failure without any status data sends an empty object with no
// completionStatus in it.
TEST_F(BackupControllerTest, TheCompletionMessageCarriesTheStatusDataAndTheClientsCompletionStatus) {
  struct Row {
    int status;
    Json statusData;
    Json operationData;
  };
  const Json stats = {{"fileCountSuccessForEngine", 3}, {"totalQuotaSize", 0.0}};
  const Json error = {{"errorDescription", "Reason: quota"}, {"FailureType", 1}};
  const Row rows[] = {
      {Protocols::kStatusCompleted, {{"statsData", stats}}, {{"statsData", stats}, {"completionStatus", 0}}},
      {Protocols::kStatusFailed,
       {{"statsData", stats}, {"errorData", error}},
       {{"statsData", stats}, {"errorData", error}, {"completionStatus", 1}}},
      {Protocols::kStatusCancelled, {{"statsData", stats}}, {{"statsData", stats}, {"completionStatus", 2}}},
      // Without counters the message keeps the start's data.
      {Protocols::kStatusFailed, Json::object(), Json::object()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.statusData.dump());
    host_.clear();
    managers_->endRunsWith(Ending{row.status, row.statusData, true, false});
    start(request(0, 1));
    ASSERT_TRUE(waitForEnds());
    const Json message = completion();
    EXPECT_EQ(message["type"], "operationProgress");
    EXPECT_EQ(message["progressType"], 6);
    EXPECT_EQ(message["userName"], "acct");
    EXPECT_EQ(message["profileName"], profile_);
    EXPECT_EQ(message["operationType"], 0);
    EXPECT_EQ(message["operationDetailedType"], 1);
    EXPECT_EQ(message["operationData"], row.operationData);
    // The log receives the status as the manager reported it, while the client's message carries
    // its own number for the same ending.
    EXPECT_EQ(host_.arguments("logs:complete")[0]["status"], row.status);
  }
}

// Reasons 3, 4 and 5 mean that the backup should run again, so the schedule is restarted and the
// machine stays on. A normal end and a stop with reason 0 let the power-off from the user's
// settings go ahead.
TEST_F(BackupControllerTest,
       AScheduledBackupHandsBackToTheSchedulerAndPowersOffOnlyWhenNotStoppedForAChange) {
  setUserDefaults({{"PowerAfterScheduledJob ", true}});
  struct Row {
    const char* name;
    // Empty means that the run is let go to its normal end; a number stops it with that reason,
    // including 0, which is why 0 can't stand for "not stopped".
    std::optional<int> stopReason;
    Json schedule;
    bool powerOff;
  };
  const Row rows[] = {
      {"completed", std::nullopt, Json::object(), true},
      {"stopped by the user", 0, Json::object(), true},
      {"stopped for Verify Now", 3, {{"shouldRestartSchedule", 1}}, false},
      {"stopped as the exclusions changed", 4, {{"shouldRestartSchedule", 1}}, false},
      {"stopped as the backup set changed", 5, {{"shouldRestartSchedule", 1}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host_.clear();
    const Json backup =
        request(0, 0, 1, row.stopReason ? Json{{"cancelType", *row.stopReason}} : Json::object());
    const auto manager = startHeld(backup);
    ASSERT_TRUE(manager);
    if (row.stopReason) {
      stop(backup);
    } else {
      manager->release(Ending{});
    }
    ASSERT_TRUE(waitForEnds());
    // The order is part of the check. The power-off choice and the scheduler's plist come before
    // the log is completed, and the scheduler hears of the completion, with the shutdown flag,
    // only after the notice. Its own flag is reset last.
    std::vector<std::string> steps = {"logs:powerOff", "resetSchedulerPlist", "logs:complete",
                                      "notifyDaemon",  "scheduleCompleted",   "resetSchedulerFlag"};
    if (row.stopReason) steps.insert(steps.begin(), "manager:cancel");
    EXPECT_EQ(callsWithout({"logs:initialize", "logs:specialFailures", "logs:start"}), steps);
    EXPECT_EQ(host_.arguments("logs:powerOff")[0], row.powerOff);
    EXPECT_EQ(host_.arguments("resetSchedulerPlist")[0], row.schedule);
    EXPECT_EQ(host_.arguments("scheduleCompleted")[0], (Json{{"shouldShutDown", row.powerOff}}));
  }
}

TEST_F(BackupControllerTest, AnOnlineBackupAddsWhatItStoredToTheQuotaHoweverItEnded) {
  const std::string quota = dir_.file("state/users/acct/UserDetails.plist");
  // The stored amount is encrypted text and has to be decrypted before comparing. A missing file
  // or key gives "(none)", so a quota that was not written shows up as a plain mismatch.
  auto used = [&] {
    const auto file = platform::PropertyList::readDictionary(quota);
    return file && file->count("USEDQUOTASIZE") ? decryptedString(file->at("USEDQUOTASIZE").stringValue())
                                                : std::string("(none)");
  };
  // The counter is in bytes and the quota file in units of 1048576 bytes, so 2097152.0 adds
  // 2.000000 for each run.
  const Json stored = {{"statsData", {{"totalQuotaSize", 2097152.0}}}};
  struct Row {
    const char* name;
    Json request;
    Ending ending;
    std::string used;
    const char* traced;
  };
  // All rows add to one quota file, so their order matters: 2, 4 and 6 after the completed, failed
  // and cancelled runs, then still 6 after a run without counters and after the local backup. The
  // run without counters does go through the update, adding 0.
  const Row rows[] = {
      {"completed", request(0, 0), Ending{Protocols::kStatusCompleted, stored, true, false}, "2.000000",
       "Added quota details with size:2097152.000000"},
      {"failed", request(0, 1), Ending{Protocols::kStatusFailed, stored, true, false}, "4.000000",
       "Added quota details with size:2097152.000000"},
      {"cancelled", request(0, 0), Ending{Protocols::kStatusCancelled, stored, true, false}, "6.000000",
       "Added quota details with size:2097152.000000"},
      {"no counters", request(0, 0), Ending{Protocols::kStatusFailed, Json::object(), true, false},
       "6.000000", "Added quota details with size:0.000000"},
      {"a local backup keeps no quota", request(1, 8, 0, {{"localBackupDestination", "/media/Disk"}}),
       Ending{Protocols::kStatusCompleted, stored, true, false}, "6.000000", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host_.clear();
    trace_.clear();
    managers_->endRunsWith(row.ending);
    start(row.request);
    ASSERT_TRUE(waitForEnds());
    EXPECT_EQ(used(), row.used);
    EXPECT_EQ(trace_.count("Added quota details with size:"), row.traced ? 1u : 0u);
    // A null pointer marks a row that expects no trace line at all. The count above has checked
    // that already, and the text search must not be given null.
    if (row.traced) {
      EXPECT_TRUE(trace_.has(row.traced)) << trace_.text();
    }
  }
}

// The local usage upload happens only for a local backup while the application is not running, and
// then before the log is completed. The notice to the older route follows the log and is sent for
// the online backup of the backup set alone.
TEST_F(BackupControllerTest,
       LocalUsageIsReportedWithoutTheApplicationAndTheOlderRouteHearsOfBackupSetBackups) {
  const std::vector<std::string> set = {"/home/u/Docs", "/home/u/Photos"};
  struct Row {
    const char* name;
    Json request;
    bool applicationRunning;
    std::vector<std::string> steps;
  };
  const Json local = request(1, 8, 0, {{"localBackupDestination", "/media/Disk"}});
  const Row rows[] = {
      {"local backup, application not running", local, false, {"localQuotaUpload", "logs:complete"}},
      {"local backup, application running", local, true, {"logs:complete"}},
      {"online backup of the backup set", request(0, 0), false, {"logs:complete", "notifyDaemon"}},
      {"network-drive backup", request(0, 1), false, {"logs:complete"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host_.clear();
    applicationRunning_ = row.applicationRunning;
    std::shared_ptr<VelmorCoreOperationMainController> controller;
    const auto manager = startHeld(row.request, &controller);
    ASSERT_TRUE(manager && controller);
    // The set is put on the controller's model while the manager is held. The notice is built from
    // the model at the end of the run, so it has to be there before the release.
    controller->opModelData().setOperationSet(set);
    controller.reset();
    manager->release(Ending{});
    ASSERT_TRUE(waitForEnds());
    // The network-drive row carries the same set and still sends no notice, so it is the kind of
    // backup that decides, not whether a set is present.
    EXPECT_EQ(callsWithout({"logs:initialize", "logs:specialFailures", "logs:start"}), row.steps);
    if (host_.count("localQuotaUpload")) {
      EXPECT_EQ(host_.arguments("localQuotaUpload")[0], (Json{{"user", "acct"}, {"profile", profile_}}));
    }
    if (host_.count("notifyDaemon")) {
      // The notice has to carry the paths placed on the model above, together with the account and
      // the profile. Rows without a notice have no arguments to read, hence the count check first.
      EXPECT_EQ(host_.arguments("notifyDaemon")[0],
                (Json{{"opCode", "bckp"}, {"backupSet", set}, {"user", "acct"}, {"profile", profile_}}));
    }
  }
}

}  // namespace
}  // namespace velmor::daemon::controllertest
