#include "app/link/CoreOperations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/RecordingScreens.h"

namespace {

using velmor::app::CoreOperations;
using nlohmann::json;
using Log = std::vector<std::string>;

// Wires the two directions together: CoreOperations gets the screens when it is built, and the
// constructor body then gives three of the screens a pointer back to it. That second step has to
// wait for the body, because operations is the last member and does not exist before it.
class CoreOperationsTest : public ::testing::Test {
 protected:
  CoreOperationsTest() {
    screens.backup.setMainController(&operations);
    screens.localBackup.setMainController(&operations);
    screens.restore.setMainController(&operations);
  }
  // The user name is taken from the host, so the message passes the account check unless a test
  // overwrites it. A start type of 0 stands for an interactive job and 1 for a scheduled one. The
  // progress type comes back in the log as the number in brackets, as in
  // didReceiveOperationProgress(1).
  json progress(int t, int d, int s, int progressType = 1, json data = json::object()) {
    return {{"type", "operationProgress"}, {"userName", host.account}, {"operationType", t},
            {"operationDetailedType", d}, {"operationStartType", s}, {"progressType", progressType},
            {"operationData", std::move(data)}};
  }

  // Has to stay ahead of screens and host, since both are initialised with it and members are
  // built in the order they are declared. Sharing one log is what lets a test check the order of
  // calls across several screens and the host.
  testsupport::CallLog log;
  testsupport::RecordingScreens screens{log};
  testsupport::RecordingMainController host{log};
  std::vector<json> sent;
  CoreOperations operations{host, screens.screens(),
                            [this](const json& message, int tag) {
                              // Checked inside the sender, so every request sent in a test of this
                              // fixture is held to this tag without the test saying so.
                              EXPECT_EQ(tag, CoreOperations::kCoreOperationTag);
                              sent.push_back(message);
                              return true;
                            },
                            CoreOperations::Options{[] { return std::string("ann"); }}};
};

// The server type is 3 without the storage service, whatever the dedup flag says. With the storage
// service it is 1 for a dedup account and 0 otherwise.
TEST_F(CoreOperationsTest, TheBuilderAddsTheAccountTheProfileTheStartTypeAndTheServerType) {
  struct Case {
    bool storageService, dedup;
    int serverType;
  };
  for (const Case& c : {Case{true, true, 1}, Case{true, false, 0}, Case{false, true, 3}, Case{false, false, 3}}) {
    host.storageService = c.storageService;
    host.dedup = c.dedup;
    // Each round starts from an empty list, so the size check below proves one message per call
    // and sent[0] belongs to the current case.
    sent.clear();
    operations.sendDataToDaemonForCoreOperationWithDetails({{"operationType", 2}, {"operationData", {{"k", "v"}}}});
    ASSERT_EQ(sent.size(), 1u);
    // The whole object is compared, so a key too many fails as surely as a wrong value. The caller
    // gave the operation type and data; the other four keys are added on the way.
    EXPECT_EQ(sent[0], (json{{"type", "clientCoreOperation"},
                             {"data",
                              {{"operationType", 2}, {"operationData", {{"k", "v"}}}, {"profileName", "ann"},
                               {"userName", "ann@example.com"}, {"operationStartType", 0},
                               {"serverType", c.serverType}}}}));
  }
}

// The requests are gathered first and compared at the end, so sent[0] to sent[5] follow the order
// of the six start and stop calls. Setters between them send nothing themselves but change the
// request that comes next.
TEST_F(CoreOperationsTest, EachScreenSendsItsOwnRequest) {
  screens.backup.setStopLocalBackup(true);
  screens.backup.startBackupImmdtly();
  // The stop-local-backup mark goes with one request only.
  screens.backup.startBackupImmdtly();
  // Turns the detailed type of the following stop from 0 into 1, which sent[2] shows as
  // [0,1,3,{}].
  screens.backup.setIsNetworkDriveBackup(true);
  screens.backup.stopProcess();
  screens.localBackup.setMLocalVolume("USB");
  screens.localBackup.startLocalBackup();
  screens.restore.stopProcess();
  // The qualified name picks RemoteViewController's own setter over one the recording screen may
  // declare. After it the same stopProcess call sends type 3 with detailed type 10, where the call
  // before it sent type 2 with detailed type 2.
  screens.restore.RemoteViewController::setMIsLocalDiskRestore(true);
  screens.restore.stopProcess();
  ASSERT_EQ(sent.size(), 6u);
  // Cuts a request down to type, detailed type, action and data, in that order, so that the
  // expectations fit on one line. In the results below action 0 is a start and action 3 a stop.
  // The object is const, so the four keys must be present: operator[] cannot add them.
  const auto shape = [](const json& m) {
    const json& d = m["data"];
    return json{d["operationType"], d["operationDetailedType"], d["actionType"], d["operationData"]};
  };
  EXPECT_EQ(shape(sent[0]), json::parse(R"([0,0,0,{"extraOperationSetting":[0]}])"));
  EXPECT_EQ(shape(sent[1]), json::parse(R"([0,0,0,{}])"));
  EXPECT_EQ(shape(sent[2]), json::parse(R"([0,1,3,{}])"));
  // Built with the same path helpers rather than written as text, because the root folder of the
  // volumes depends on the platform.
  EXPECT_EQ(shape(sent[3]),
            (json{1, 8, 0, {{"localBackupDestination", platform::Paths::join(platform::Paths::volumesRoot(), "USB")}}}));
  EXPECT_EQ(shape(sent[4]), json::parse(R"([2,2,3,{}])"));
  EXPECT_EQ(shape(sent[5]), json::parse(R"([3,10,3,{}])"));
}

// Take an account with dedup but no storage service: its restore and backup stops carry 3, while
// its local backup stop carries 1. Without dedup the same account's local backup stop carries 0.
TEST_F(CoreOperationsTest, ScheduleStopsCarryTheServerTypeOfTheirKind) {
  struct Case {
    bool storageService, dedup;
    int restore, localBackup, backup;
  };
  // A local backup's stop tells only a dedup server apart; the others take the account's kind.
  for (const Case& c : {Case{false, false, 3, 0, 3}, Case{false, true, 3, 1, 3}, Case{true, false, 0, 0, 0},
                        Case{true, true, 1, 1, 1}}) {
    host.storageService = c.storageService;
    host.dedup = c.dedup;
    sent.clear();
    operations.sendScheduleStop(CoreOperations::ScheduleStop::Restore, "ann@example.com");
    operations.sendScheduleStop(CoreOperations::ScheduleStop::LocalBackup, "ann@example.com");
    operations.sendScheduleStop(CoreOperations::ScheduleStop::Backup, "ann@example.com");
    ASSERT_EQ(sent.size(), 3u);
    for (const json& stop : sent) EXPECT_EQ(stop["data"]["actionType"], 3);
    // The two flags are printed after a failure, for example 01 for no storage service with dedup,
    // which names the case of the table that broke.
    EXPECT_EQ(sent[0]["data"]["serverType"], c.restore) << c.storageService << c.dedup;
    EXPECT_EQ(sent[1]["data"]["serverType"], c.localBackup) << c.storageService << c.dedup;
    EXPECT_EQ(sent[1]["data"]["operationDetailedType"], 8);
    EXPECT_EQ(sent[2]["data"]["serverType"], c.backup) << c.storageService << c.dedup;
  }
  // The traces are not cleared between the cases, so entries 1 and 2 come from the local backup
  // and backup stops of the first case.
  EXPECT_EQ(host.traces.at(1), "Sending Schedule Stop For OOperationType = ELocalBackup For User ann@example.com");
  EXPECT_EQ(host.traces.at(2), "Sending Schedule Stop For OOperationType = EOnlineBackup For User ann@example.com");
}

// The mark is read from the backup screen's state at the moment of the stop: the same call sends
// empty data before the mark is set and the extra setting after it.
TEST_F(CoreOperationsTest, ABackupsScheduleStopCarriesTheMarkToStopTheLocalBackup) {
  operations.sendScheduleStop(CoreOperations::ScheduleStop::Backup, "ann@example.com");
  screens.backup.state().isStopLocalBackup = true;
  operations.sendScheduleStop(CoreOperations::ScheduleStop::Backup, "ann@example.com");
  ASSERT_EQ(sent.size(), 2u);
  // Without the mark the key is still sent and holds an empty object, not null.
  EXPECT_EQ(sent[0]["data"]["operationData"], json::object());
  EXPECT_EQ(sent[1]["data"]["operationData"], json::parse(R"({"extraOperationSetting":[0]})"));
}

// One row of the routing table: the type and detailed type of a message, and the complete log it
// has to leave. An empty list means that no screen is touched.
struct Route {
  int t, d;
  Log calls;  // preparation and delivery of a first interactive message
};

// The fixture is already a Test, so only the parameter interface is added to it. Each row runs
// with a fresh fixture, hence with no recorded job, and its message counts as the first.
class CoreOperationsRoutes : public CoreOperationsTest, public ::testing::WithParamInterface<Route> {};

TEST_P(CoreOperationsRoutes, TheFirstMessagePreparesTheScreenAndEveryMessageReachesIt) {
  operations.didReceiveIPCMessageOperationForProgress(progress(GetParam().t, GetParam().d, 0));
  EXPECT_EQ(log, GetParam().calls);
}

// The part every online backup shares. The network drive variant adds its two marks after these
// and before the delivery.
const Log kOnlineBackupPrep = {"backup.setProgressValueWithJobType(Online)", "backup.setMInteractiveOperation(YES)",
                               "backup.setMOtherClient(YES)"};
// Takes the first list by value and extends that copy, so the shared preparation lists stay as
// they are for the other rows.
Log join(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The trash marks are NO here because the host's dedup and new database flags are left as they
// start. Compared with the local list below, an online restore sets the local disk mark to NO and
// has one more call, the running mark.
const Log kOnlineRestorePrep = {"restore.setIsTrashTreeViewRestoreRunning(NO)",
                                "tabs.setMIsTrashTreeViewRestoreProgress(NO)", "restore.setMOtherClient(YES)",
                                "restore.setMIsLocalDiskRestore(NO)", "restore.setIsOnlineRestoreRunning(YES)",
                                "restoreSet.updateRestoreSet"};
const Log kLocalRestorePrep = {"restore.setIsTrashTreeViewRestoreRunning(NO)",
                               "tabs.setMIsTrashTreeViewRestoreProgress(NO)", "restore.setMOtherClient(YES)",
                               "restore.setMIsLocalDiskRestore(YES)", "restoreSet.updateRestoreSet"};

// The rows fall into three groups. Most expect preparation followed by delivery; type 1 with
// detailed type 9 expects preparation alone; detailed types 12 and -1 expect neither.
INSTANTIATE_TEST_SUITE_P(
    DetailedTypes, CoreOperationsRoutes,
    ::testing::Values(
        Route{0, 0, join(kOnlineBackupPrep, {"backup.didReceiveOperationProgress(1)"})},
        Route{0, 1, join(kOnlineBackupPrep, {"backup.setIsNetworkDriveBackup(YES)",
                                             "backup.setIsNetworkDriveBackupRunning(YES)",
                                             "backup.didReceiveOperationProgress(1)"})},
        Route{2, 2, join(kOnlineRestorePrep, {"restore.didReceiveOperationProgress(1)"})},
        Route{2, 3, join(kOnlineRestorePrep, {"restore.didReceiveOperationProgress(1)"})},
        Route{2, 4, join(kOnlineRestorePrep, {"restore.didReceiveOperationProgress(1)"})},
        Route{2, 5, join(kOnlineRestorePrep, {"restore.didReceiveOperationProgress(1)"})},
        Route{2, 6, join(kOnlineRestorePrep, {"restore.didReceiveOperationProgress(1)"})},
        Route{3, 7, join(kLocalRestorePrep, {"restore.didReceiveOperationProgress(1)"})},
        Route{1, 8, {"local.setProgressValueWithJobType(Local)", "local.setMInteractiveOperation(YES)",
                     "local.setMOtherClient(YES)", "local.didReceiveOperationProgress(1)"}},
        // A Wi-Fi local backup is shown nowhere.
        Route{1, 9, {"local.setProgressValueWithJobType(Local)", "local.setMInteractiveOperation(YES)",
                     "local.setMOtherClient(YES)"}},
        Route{3, 10, join(kLocalRestorePrep, {"restore.didReceiveOperationProgress(1)"})},
        Route{3, 11, join(kLocalRestorePrep, {"restore.didReceiveOperationProgress(1)"})},
        Route{2, 12, {}}, Route{0, -1, {}}),
    [](const ::testing::TestParamInfo<Route>& info) {
      // Test names may hold only letters, digits and underscores and must differ from each other,
      // so -1 is spelled out: type 0 with detailed type -1 becomes Type0DetailedMinus1.
      return "Type" + std::to_string(info.param.t) + "Detailed" +
             (info.param.d < 0 ? std::string("Minus1") : std::to_string(info.param.d));
    });

// Start type 1 leaves the usual preparation in place and then corrects it: the interactive mark
// goes to YES first and to NO afterwards, so the order matters for the value that stays. The
// monitor is launched for the online backup; the local backup and the restore below show no such
// call.
TEST_F(CoreOperationsTest, AScheduledBackupStartsTheMonitorAndMarksTheScreenNonInteractive) {
  operations.didReceiveIPCMessageOperationForProgress(progress(0, 0, 1));
  EXPECT_EQ(log, join(kOnlineBackupPrep, {"main.launchMonitor", "backup.setMInteractiveOperation(NO)",
                                          "backup.didReceiveOperationProgress(1)"}));
  // The earlier job stays recorded; the log alone is emptied. The local backup is still prepared,
  // which shows that preparation depends on the kind of job and not on whether some job is
  // running.
  log.clear();
  operations.didReceiveIPCMessageOperationForProgress(progress(1, 8, 1));
  EXPECT_EQ(log, (Log{"local.setProgressValueWithJobType(Local)", "local.setMInteractiveOperation(YES)",
                      "local.setMOtherClient(YES)", "local.setMInteractiveOperation(NO)",
                      "local.didReceiveOperationProgress(1)"}));
  log.clear();
  operations.didReceiveIPCMessageOperationForProgress(progress(2, 2, 1));
  // Written out in full because the interactive mark falls inside the preparation, before
  // updateRestoreSet, so the shared list cannot be extended at its end.
  EXPECT_EQ(log, (Log{"restore.setIsTrashTreeViewRestoreRunning(NO)", "tabs.setMIsTrashTreeViewRestoreProgress(NO)",
                      "restore.setMOtherClient(YES)", "restore.setMIsLocalDiskRestore(NO)",
                      "restore.setIsOnlineRestoreRunning(YES)", "restore.setIsInteractive(NO)",
                      "restoreSet.updateRestoreSet", "restore.didReceiveOperationProgress(1)"}));
}

// Whether a message counts as the first depends on the list of current jobs, not on its progress
// type. The second message finds the job recorded and is delivered at once; after removeJob the
// same job is prepared again.
TEST_F(CoreOperationsTest, LaterMessagesSkipThePreparationUntilTheJobIsRemoved) {
  operations.didReceiveIPCMessageOperationForProgress(progress(0, 0, 0, 0));
  log.clear();
  operations.didReceiveIPCMessageOperationForProgress(progress(0, 0, 0, 1));
  EXPECT_EQ(log, (Log{"backup.didReceiveOperationProgress(1)"}));
  operations.removeJob("OnlineBackupOp");
  // The empty brackets at the end of the trace show the list of jobs after the removal, so the job
  // was gone before the line was written.
  EXPECT_EQ(host.traces.back(),
            "Removing Job From Client After completion OnlineBackupOp, Current core operation at cleint end []");
  log.clear();
  operations.didReceiveIPCMessageOperationForProgress(progress(0, 0, 0, 0));
  EXPECT_EQ(log, join(kOnlineBackupPrep, {"backup.didReceiveOperationProgress(0)"}));
}

// Of three messages two go to the version call and one to the ordinary call. The counts do not say
// which message went where. A message of detailed type 6 without versionRestoreType goes to the
// ordinary call, as the route table shows.
TEST_F(CoreOperationsTest, VersionRestoresOfAFileAndOfAFolderGoToTheirCalls) {
  operations.didReceiveIPCMessageOperationForProgress(progress(2, 6, 0, 1, {{"versionRestoreType", 1}}));
  operations.didReceiveIPCMessageOperationForProgress(progress(2, 6, 0, 1, {{"versionRestoreType", 0}}));
  operations.didReceiveIPCMessageOperationForProgress(progress(2, 7, 0, 1, {{"versionRestoreType", 1}}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "restore.didReceiveOperationProgressForVersion(1)"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "restore.didReceiveOperationProgress(1)"), 1);
}

// Either flag is enough to turn the mark on, and without both it is NO. The restore screen and the
// tabs must get the same value.
TEST_F(CoreOperationsTest, ATrashRestoreMarksTheTrashTreeForDedupAndNewDatabaseAccountsOnly) {
  struct Case {
    bool dedup, newDatabase;
    std::string mark;
  };
  for (const Case& c : {Case{true, false, "YES"}, Case{false, true, "YES"}, Case{false, false, "NO"}}) {
    host.dedup = c.dedup;
    host.newDatabase = c.newDatabase;
    // Without this the second and third case would find the restore still recorded, skip the
    // preparation and log no mark at all.
    operations.clearCurrentProcess();
    log.clear();
    operations.didReceiveIPCMessageOperationForProgress(progress(2, 3, 0));
    // Ends the test here when nothing was logged, since the next lines index into the log.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "restore.setIsTrashTreeViewRestoreRunning(" + c.mark + ")");
    EXPECT_EQ(log[1], "tabs.setMIsTrashTreeViewRestoreProgress(" + c.mark + ")");
  }
}

// The account is compared first with a foreign name while signed in, then the own name is sent
// while signed out, so each condition is shown to drop a message by itself. The digit at the end
// of the trace tells the two apart.
TEST_F(CoreOperationsTest, ProgressOfAnotherAccountOrWhileSignedOutIsTracedAndDropped) {
  json other = progress(0, 0, 0);
  other["userName"] = "bob@example.com";
  operations.didReceiveIPCMessageOperationForProgress(other);
  EXPECT_TRUE(log.empty());
  // rfind with position 0 looks at the start of the text alone, so this asks whether the trace
  // begins with the words.
  EXPECT_EQ(host.traces.back().rfind("ProgressIssue Didn't consider operation tcp message  for data {", 0), 0u);
  EXPECT_NE(host.traces.back().find("for current user ann@example.com is disconnected 0"), std::string::npos);
  screens.login.setIsDisconnected(true);
  operations.didReceiveIPCMessageOperationForProgress(progress(0, 0, 0));
  EXPECT_TRUE(log.empty());
  EXPECT_NE(host.traces.back().find("is disconnected 1"), std::string::npos);
  // A dropped message leaves no record, so the next one that is accepted still prepares its
  // screen.
  EXPECT_TRUE(operations.currentProcess().empty());
}

// The two traces look alike but the outcomes differ: type 2 with detailed type 12 leaves no
// record, while type 1 with detailed type 9 is recorded as LocalBackupWifiOp although no screen
// receives it.
TEST_F(CoreOperationsTest, AnUnknownDetailedTypeIsTracedAndNotRecorded) {
  operations.didReceiveIPCMessageOperationForProgress(progress(2, 12, 0));
  EXPECT_EQ(host.traces.back(), "ProgressIssue Couldn't recognize operation Type 2 operationDetailedType 12");
  operations.didReceiveIPCMessageOperationForProgress(progress(1, 9, 0));
  EXPECT_EQ(host.traces.back(), "ProgressIssue Couldn't recognize operation Type 1 operationDetailedType 9");
  EXPECT_EQ(operations.currentProcess(), (std::vector<std::string>{"LocalBackupWifiOp"}));
}

}  // namespace

namespace {

// The backup screen's enumeration-now request, which the settings tab's Now button and the exclusion
// settings' save ask for.
TEST(CoreOperationsEnumerationTest, TheEnumerationNowGoesOnlyFromADedupAccountWithBothMarksSet) {
  testsupport::CallLog log;
  testsupport::RecordingMainController host{log};
  // Keeps the tag beside each message, because this request is checked for tag 0 and not for the
  // core operation tag.
  std::vector<std::pair<json, int>> sent;
  CoreOperations operations{host, {}, [&](const json& message, int tag) {
                              sent.emplace_back(message, tag);
                              return true;
                            },
                            CoreOperations::Options{[] { return std::string("ann"); }}};
  velmor::app::BackupViewController backup;
  backup.setMainController(&operations);
  // Both account conditions hold from the start, so the empty result of the first call can be put
  // down to the marks alone.
  host.dedup = true;
  host.enumerationDone = true;

  backup.startEnumerationForFiles({"ExcludeSettings"});
  EXPECT_TRUE(sent.empty()) << "no marks set";
  backup.setEnumNow(true);
  backup.setIsCallFromSetting(true);
  backup.startEnumerationForFiles({"ExcludeSettings"});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, 0);
  // The name passed in the list turns up as a key with the text "1". The second request, made with
  // an empty list, lacks that key.
  EXPECT_EQ(sent[0].first, (json{{"type", "Enumeration"},
                                 {"data",
                                  {{"Profile", "ann"}, {"UserName", "ann@example.com"}, {"BackupsetType", "Online"},
                                   {"ExcludeSettings", "1"}, {"type", "EnumerationNow"}}}}));
  // Sending uses up both marks, so a caller has to set them again for every request, as the next
  // steps do.
  EXPECT_FALSE(backup.enumNow());
  EXPECT_FALSE(backup.isCallFromSetting());

  backup.setEnumNow(true);
  backup.setIsCallFromSetting(true);
  backup.startEnumerationForFiles({});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].first["data"].contains("ExcludeSettings"));

  // The marks and the list match the request that went out just before, so the account's kind is
  // the one thing that can hold this one back.
  host.dedup = false;
  backup.setEnumNow(true);
  backup.setIsCallFromSetting(true);
  backup.startEnumerationForFiles({});
  EXPECT_EQ(sent.size(), 2u) << "other accounts send nothing";
}

// The file maps an account to an array of jobs. An entry counts when its profile is ann, its type
// and detailed type are both 0 and its start type is 0 or 1. Changing one value at a time, to bob,
// type 1, detailed type 1 or start type 2, makes the answer false.
TEST(CoreOperationsEnumerationTest, ABackupRunsWhenTheCurrentJobsListAnOnlineBackupOfThisProfile) {
  testsupport::TempDir dir;
  testsupport::CallLog log;
  testsupport::RecordingMainController host{log};
  const std::string jobs = dir.file("CurrentJobs.plist");
  CoreOperations operations{host, {}, [](const json&, int) { return true; },
                            CoreOperations::Options{[] { return std::string("ann"); }, jobs}};
  auto job = [](const char* profile, int type, int detailed, int start) {
    return platform::PlistValue(platform::PlistDict{{"profileName", profile},
                                                    {"operationType", type},
                                                    {"operationDetailedType", detailed},
                                                    {"operationStartType", start}});
  };
  // The path is known but nothing has been written to it yet, and an absent file means no backup.
  EXPECT_FALSE(operations.isAnyBackupRinning()) << "no file";
  struct Case {
    platform::PlistValue entry;
    bool running;
  };
  for (const Case& c : {Case{job("ann", 0, 0, 0), true}, Case{job("ann", 0, 0, 1), true},
                        Case{job("ann", 0, 0, 2), false}, Case{job("bob", 0, 0, 0), false},
                        Case{job("ann", 1, 0, 0), false}, Case{job("ann", 0, 1, 0), false}}) {
    // The same path is overwritten for each case and the same object is asked again, so the answer
    // has to come from the file's present content and not from an earlier read.
    platform::PropertyList::writeFile(
        jobs, platform::PlistValue(platform::PlistDict{{"ann@example.com", platform::PlistArray{c.entry}}}));
    EXPECT_EQ(operations.isAnyBackupRinning(), c.running);
  }
}

}  // namespace
