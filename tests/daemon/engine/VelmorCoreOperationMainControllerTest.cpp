// What every main controller does, driven through the coordinator as the daemon drives it: stopping,
// pausing and resuming only what still runs; the pause file and the rsync limit; the paced progress
// messages and the per-file lines of the logs; missing-file errors held back to the end; the common end
// steps in their order; a volume that goes away; and an operation that cannot or does not run its manager,
// which still ends and frees its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "daemon/engine/CurrentJobsFile.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "tests/daemon/engine/MainControllerFixture.h"

namespace velmor::daemon::controllertest {
namespace {

using MainControllerTest = MainControllerFixture;

// The codes decide what the controller does with the error: 3001 and 3002 can be held back as
// missing files, 3003 goes to the logs at once.
VelmorOperationErrorDataModel fileError(std::int64_t code, const std::string& description) {
  VelmorOperationErrorDataModel error;
  error.setErrorCode(code);
  error.setErrorDescription(description);
  error.setFailureType(OperationFailureType::failure);
  return error;
}

// Each of the five states is tried with each of the three actions on an operation of its own,
// fifteen runs in all. A request that comes too late must not reach the manager, nor leave its
// cancel type behind.
TEST_F(MainControllerTest, StopPauseAndResumeReachTheManagerOnlyWhileTheOperationRunsOrIsPaused) {
  struct Row {
    int state;
    bool acts;
  };
  const Row rows[] = {{Model::kStateRunning, true},
                      {Model::kStatePaused, true},
                      {Model::kStateCancelled, false},
                      {Model::kStateFailed, false},
                      {Model::kStateCompleted, false}};
  // The 4 is there to be traced: it has to turn up as the model's cancellation type when the stop
  // acts, and the type has to stay 0 when it does not.
  const Json backup = request(0, 0, 0, {{"cancelType", 4}});
  // The host's record is not cleared between rounds, so each wait is for a running total of ends
  // rather than for one.
  std::size_t ended = 0;
  for (const Row& row : rows) {
    for (const char* action : {"cancel", "pause", "resume"}) {
      SCOPED_TRACE(std::string(action) + " in state " + std::to_string(row.state));
      std::shared_ptr<VelmorCoreOperationMainController> controller;
      const auto manager = startHeld(backup, &controller);
      ASSERT_TRUE(manager && controller);
      // The manager is still held here, so even a finished state can be set without the end steps
      // having run.
      controller->opModelData().setOperationCurrentState(row.state);
      if (std::string(action) == "cancel") {
        stop(backup);
      } else {
        pauseResume(std::string(action) == "pause", backup);
      }
      EXPECT_EQ(manager->calls(), row.acts ? std::vector<std::string>{action} : std::vector<std::string>{});
      if (std::string(action) == "cancel") {
        EXPECT_EQ(controller->opModelData().operationCancellationType(), row.acts ? 4 : 0);
      }
      // The test gives up its share of the controller before the run ends, so that it does not
      // keep the controller alive past the end.
      controller.reset();
      manager->release(Ending{});
      ASSERT_TRUE(waitForEnds(++ended));
    }
  }
}

// Two side effects depend on different facts. The pause file is written for the scheduled start
// (type 1) only, and the bandwidth call is made for the rsync account only, after the pause and
// again after the resume.
TEST_F(MainControllerTest, PauseFileAndRsyncLimitFollowAPauseAndAResume) {
  struct Row {
    const char* name;
    int startType;
    bool rsyncAccount;
    std::vector<std::string> managerCalls;
    bool pauseFile;
  };
  const Row rows[] = {
      {"interactive, storage service", 0, false, {"pause", "resume"}, false},
      {"scheduled, storage service", 1, false, {"pause", "resume"}, true},
      {"interactive, rsync account", 0, true, {"pause", "rsyncBandwidth", "resume", "rsyncBandwidth"}, false},
  };
  const std::string pauseFile = dir_.file("state/users/acct/pause.txt");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The scheduled row leaves the file behind holding "0". Without this the next row, which
    // expects no file, would read that.
    std::filesystem::remove(pauseFile);
    // Messages are counted per row below, so those of the row before have to go.
    host_.clear();
    // An older (rsync) account's details name it by "VelmorUsername".
    giveLoginDetails(row.rsyncAccount ? platform::PlistDict{{"isZTS", false}, {"VelmorUsername", "acct"}}
                                      : platform::PlistDict{{"isZTS", true}, {"Username", "acct"}});
    const Json backup = request(0, 0, row.startType);
    const auto manager = startHeld(backup);
    ASSERT_TRUE(manager);
    pauseResume(true, backup);
    // An absent file reads as an empty string, which is how the rows without a pause file are
    // checked.
    EXPECT_EQ(testsupport::TempDir::read(pauseFile), row.pauseFile ? "1" : "");
    pauseResume(false, backup);
    // A resume overwrites the file with "0"; it does not delete it.
    EXPECT_EQ(testsupport::TempDir::read(pauseFile), row.pauseFile ? "0" : "");
    EXPECT_EQ(manager->calls(), row.managerCalls);
    // The clients hear paused (4), then resumed (5); a scheduled operation's monitors as well.
    const std::size_t audience = row.startType == 1 ? 2 : 1;
    // Checked after both requests: one paused and one resumed message per listener, so neither
    // request is announced twice.
    ASSERT_EQ(sendsOfType(4).size(), audience);
    ASSERT_EQ(sendsOfType(5).size(), audience);
    EXPECT_EQ(sendsOfType(4)[0].to, "application:" + profile_ + "/acct");
    manager->release(Ending{});
    ASSERT_TRUE(waitForEnds());
  }
}

// Three reports arrive and each takes a different path: the first comes too early for the clients
// but is logged, the second is sent but not logged, the third is neither. All three go to the web
// console.
TEST_F(MainControllerTest, ProgressMessagesGoAtMostEveryQuarterSecondWhileEveryFileReachesTheLogs) {
  const auto manager = startHeld(request(0, 0));
  ASSERT_TRUE(manager);
  // The test speaks to the controller through the manager's own delegate, as a running manager
  // would.
  const auto controller = manager->delegate();
  // The keys "fileTransferedStatus" and "tansferMode" are spelled as the controller reads them;
  // corrected spellings here would not be found.
  const Json done = {{"filename", "/home/u/a.txt"},
                     {"fileTransferedStatus", "Done"},
                     {"tansferMode", "[Full File]"},
                     {"filesize", "1.2 KB"},
                     {"currentFilePercent", "100"}};
  // This copy keeps the status "Done", so the transfer mode alone keeps the file out of the log.
  Json inSync = done;
  inSync["filename"] = "/home/u/b.txt";
  inSync["tansferMode"] = "[Sync File]";
  Json halfway = done;
  // The percentage is still 100 in this copy. The status text, not the percentage, has to mark it
  // as unfinished.
  halfway["fileTransferedStatus"] = "In Progress";

  // The run started at the manager's first report: a file 0.1 s later is not sent.
  clock_->advance(std::chrono::milliseconds(100));
  // 100 ms after the start is inside the 250 ms pause between messages, so the clients hear
  // nothing.
  controller->operationDidReceiveSuccessFileData(done);
  EXPECT_TRUE(sendsOfType(1).empty());
  // The clock now stands 300 ms after the start, past the 250 ms, so the next report may go out.
  clock_->advance(std::chrono::milliseconds(200));
  // Listing is set to done before the report, because the message reads this state when it is
  // built and turns it into "enumCompleted".
  manager->setup().operationData->setEngineFileCreationState(Model::kFileCreationDone);
  controller->operationDidReceiveSuccessFileData(inSync);
  ASSERT_EQ(sendsOfType(1).size(), 1u);
  const Json sent = sendsOfType(1)[0].message;
  EXPECT_EQ(sent["operationData"]["progressData"], inSync);
  EXPECT_EQ(sent["operationData"]["enumCompleted"], true);
  // The key is left out altogether while the operation runs; it is not sent as false.
  EXPECT_FALSE(sent["operationData"].contains("pauseState"));
  // The clock has not moved since the last message, so this one is held back and the count stays
  // at 1.
  controller->operationDidReceiveSuccessFileData(halfway);
  EXPECT_EQ(sendsOfType(1).size(), 1u);

  // One line per finished transfer (not for a file found in sync, nor one still going); every message
  // also goes to the web console.
  const auto lines = host_.arguments("logs:line");
  ASSERT_EQ(lines.size(), 1u);
  // The text between the second pair of brackets is left open; only the transfer mode before it
  // and the file and size after it are fixed.
  EXPECT_TRUE(lines[0].get<std::string>().starts_with(" [Full File] ["));
  EXPECT_TRUE(lines[0].get<std::string>().ends_with("] File: /home/u/a.txt File size: 1.2 KB"));
  EXPECT_EQ(host_.count("logs:remoteProgress"), 3u);
  manager->release(Ending{});
  ASSERT_TRUE(waitForEnds());
}

// Start type 2 silences the start, the progress and the end alike, towards clients and web
// console. The log still gets its line per finished file.
TEST_F(MainControllerTest, ContinuousProtectionOfAStorageServiceAccountTellsNoClient) {
  // Cleared before the start, so that a start message would be caught by the empty-list check
  // below.
  host_.clear();
  const auto manager = startHeld(request(0, 0, 2));
  ASSERT_TRUE(manager);
  // A full second rules out the pacing as the reason why nothing is sent.
  clock_->advance(std::chrono::seconds(1));
  manager->delegate()->operationDidReceiveSuccessFileData(
      {{"filename", "/a"}, {"fileTransferedStatus", "Done"}});
  manager->release(Ending{});
  ASSERT_TRUE(waitForEnds());
  EXPECT_TRUE(host_.sends().empty());
  EXPECT_EQ(host_.count("logs:remoteProgress"), 0u);
  EXPECT_EQ(host_.count("logs:line"), 1u);
}

// The report names the file without a leading slash, "Docs/a.txt", and the log line has to show
// "/Docs/a.txt".
TEST_F(MainControllerTest, AnOnlineRestoresLogLineNamesItsFileFromTheRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "a restore location is checked as its user, which needs root";
  const auto manager = startHeld(request(2, 2, 0, {{"restoreLocation", dir_.file("restored")}}));
  ASSERT_TRUE(manager);
  manager->delegate()->operationDidReceiveSuccessFileData(
      {{"filename", "Docs/a.txt"}, {"fileTransferedStatus", "Done"}, {"tansferMode", "[Full File]"}});
  manager->release(Ending{});
  ASSERT_TRUE(waitForEnds());
  const auto lines = host_.arguments("logs:line");
  ASSERT_EQ(lines.size(), 1u);
  // The report carries no size, so the check ends at the label and leaves open what follows it.
  EXPECT_NE(lines[0].get<std::string>().find("] File: /Docs/a.txt File size: "), std::string::npos);
}

// Before any file is known the resent message has type 0 and an empty object; with a last file it
// has type 1 and carries that file. Both go to the application first and then to the monitor.
TEST_F(MainControllerTest, ResentProgressCarriesTheLastFileOrSaysStarted) {
  const auto manager = startHeld(request(0, 0, 1));
  ASSERT_TRUE(manager);
  const auto controller = coordinator_->getOperationControllerForUser("acct", 0);
  // The messages of the start itself must not count among the four expected below.
  host_.clear();
  controller->resendLastProgress();
  // The file comes from the manager's own record. No progress report passes through the controller
  // here, so it cannot come from there.
  manager->setLastProgressDictionary({{"filename", "/home/u/a.txt"}, {"percentage", "40"}});
  // The pause state is read at the moment of resending, so setting the state is enough to add
  // "pauseState".
  manager->setup().operationData->setOperationCurrentState(Model::kStatePaused);
  controller->resendLastProgress();
  const auto sends = host_.sends();
  // A scheduled operation's messages reach its profile's monitor as well.
  ASSERT_EQ(sends.size(), 4u);
  // Two resends to two listeners give four messages; index 0 and 1 belong to the first resend, 2
  // and 3 to the second.
  EXPECT_EQ(sends[0].to, "application:" + profile_ + "/acct");
  EXPECT_EQ(sends[1].to, "monitor:" + profile_);
  EXPECT_EQ(sends[0].message["progressType"], 0);
  EXPECT_EQ(sends[0].message["operationData"], Json::object());
  EXPECT_EQ(sends[2].message["progressType"], 1);
  EXPECT_EQ(
      sends[2].message["operationData"],
      (Json{{"progressData", {{"filename", "/home/u/a.txt"}, {"percentage", "40"}}}, {"pauseState", true}}));
  // Put back to running, so that the end below is that of an ordinary run and not of a paused one.
  manager->setup().operationData->setOperationCurrentState(Model::kStateRunning);
  manager->release(Ending{});
  ASSERT_TRUE(waitForEnds());
}

// With the setting off, 3001 and 3002 are held back and written as one entry at the end; with it
// on, each error is logged as it comes. The refusal, 3003, is never held.
TEST_F(MainControllerTest, MissingFileErrorsReachTheLogsAsOneBlockAtTheEndWhenTheAccountDoesNotCount) {
  struct Row {
    const char* name;
    bool countsMissingFiles;
    std::vector<std::string> linesWhileRunning;
    // The held errors form a single log entry: it opens with a line break, each "Error Info:"
    // becomes "Info:", and they stay in order of arrival.
    std::vector<std::string> linesAtTheEnd;
  };
  const Row rows[] = {
      {"missing files not counted",
       false,
       {"Error Info: [/x] Permission denied"},
       {"\nInfo: [/a] missing\nInfo: [/b] no path"}},
      {"missing files counted",
       true,
       {"Error Info: [/a] missing", "Error Info: [/x] Permission denied", "Error Info: [/b] no path"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before the start, since the manager's setup, checked below, already carries the value.
    setUserDefaults({{"NotifySpecialFailureState", row.countsMissingFiles}});
    host_.clear();
    const auto manager = startHeld(request(0, 0));
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->setup().notifySpecialFailureState, row.countsMissingFiles);
    const auto controller = manager->delegate();
    // The refusal is placed between the two missing files, so a block that holds just those two
    // shows that they were sorted out by code and not by position.
    controller->operationDidReceiveErrorFileData(fileError(3001, "Error Info: [/a] missing"));
    controller->operationDidReceiveErrorFileData(fileError(3003, "Error Info: [/x] Permission denied"));
    controller->operationDidReceiveErrorFileData(fileError(3002, "Error Info: [/b] no path"));
    std::vector<std::string> lines;
    for (const auto& line : host_.arguments("logs:line")) lines.push_back(line);
    EXPECT_EQ(lines, row.linesWhileRunning);
    manager->release(Ending{});
    ASSERT_TRUE(waitForEnds());
    // The host returns all lines since the last clear, so the list is built afresh and then cut
    // down to what the end added.
    lines.clear();
    for (const auto& line : host_.arguments("logs:line")) lines.push_back(line);
    // Drops the lines already checked. In the first row one line goes and the block remains; in
    // the second all three go and nothing remains.
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(row.linesWhileRunning.size()));
    EXPECT_EQ(lines, row.linesAtTheEnd);
    // Everything reached the logs before they finished.
    const auto calls = host_.calls();
    const auto lastLine = std::find(calls.rbegin(), calls.rend(), "logs:line");
    const auto finish = std::find(calls.rbegin(), calls.rend(), "logs:complete");
    ASSERT_NE(finish, calls.rend());
    // `base()` of a reverse iterator points just past the element found, so the greater one is
    // later in the calls. For line, line, complete the two positions are 2 and 3.
    EXPECT_GT(finish.base(), lastLine.base());
  }
}

// Each row ends a run in its own way and lists the host calls expected between the start and the
// closing of the logs. The adoption notice depends on the error text of a failed run, the trust
// reset on its code: 1001, 1005 and 1006 cause it, 1004 does not.
TEST_F(MainControllerTest, EndStepsNoticeAdoptionResetTrustAndFlagRefusedFoldersBeforeTheLogsFinish) {
  // The device id stored here is what the adoption notice has to carry. The server root is no part
  // of that notice.
  writePlist(dir_.file("state/users/acct/DeviceInfo.plist"),
             platform::PlistDict{{"device_id", "dev-7"}, {"server_root", "root-7"}});
  struct Row {
    const char* name;
    int status;
    std::string errorDescription;
    std::int32_t errorCode;
    bool refusedFolders;
    std::vector<std::string> steps;
  };
  const Row rows[] = {
      {"completed", Protocols::kStatusCompleted, "", 0, false, {}},
      {"device gone",
       Protocols::kStatusFailed,
       "Unable to continue.\nReason: Failed to get the device information.",
       0,
       false,
       {"machineAdoption"}},
      {"device text but cancelled",
       Protocols::kStatusCancelled,
       "Reason: Failed to get the device information.",
       0,
       false,
       {}},
      {"account cancelled",
       Protocols::kStatusFailed,
       "Reason: account cancelled",
       1001,
       false,
       {"trustReset"}},
      {"password changed", Protocols::kStatusFailed, "Reason: password", 1005, false, {"trustReset"}},
      {"account blocked", Protocols::kStatusFailed, "Reason: blocked", 1006, false, {"trustReset"}},
      {"quota full", Protocols::kStatusFailed, "Reason: quota", 1004, false, {}},
      {"refused folders",
       Protocols::kStatusCompleted,
       "",
       0,
       true,
       {"manager:extraData:EDPermissionDeniedBackupsetFolders"}},
  };
  // A network-drive backup: no older-route notice follows the logs.
  const std::string refused = profileFile(".local/share/velmor/%@/PermissionDeniedNetworkDriveFolders.plist");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The file outlives a run, so it is removed first and only the row that asks for it finds one.
    std::filesystem::remove(refused);
    if (row.refusedFolders) writePlist(refused, platform::PlistArray{platform::PlistValue("/home/u/Secret")});
    host_.clear();
    const auto manager = startHeld(request(0, 1));
    ASSERT_TRUE(manager);
    // The code is placed in the model as well as in the reported data, so that both tell the same
    // story when the end steps run.
    manager->setup().operationData->setOperationErrorCode(row.errorCode);
    Json data = {{"statsData", {{"totalQuotaSize", 0.0}}}};
    // Error data goes with a failed status only, which is also how the manager reports its end.
    if (row.status == Protocols::kStatusFailed)
      data["errorData"] = {{"errorCode", row.errorCode}, {"errorDescription", row.errorDescription}};
    // The last two values say that the manager delivers its report and that it does not throw.
    manager->release(Ending{row.status, data, true, false});
    ASSERT_TRUE(waitForEnds());
    // Calls that belong to the start of the logs are left out, so that the list begins with the
    // first end step.
    std::vector<std::string> steps = callsWithout({"logs:initialize", "logs:specialFailures", "logs:start"});
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), "logs:complete") << "the logs finish after every other step";
    // With the closing call removed, what remains has to match the row exactly, so an extra step
    // fails as well as a missing one.
    steps.pop_back();
    EXPECT_EQ(steps, row.steps);
    if (!row.steps.empty() && row.steps[0] == "machineAdoption") {
      EXPECT_EQ(host_.arguments("machineAdoption")[0], (Json{{"user", "acct"}, {"deviceID", "dev-7"}}));
    }
    if (!row.steps.empty() && row.steps[0] == "trustReset") {
      // The reset is written as the text "0", not as a number.
      EXPECT_EQ(host_.arguments("trustReset")[0], (Json{{"user", "acct"}, {"value", {{"twofaType", "0"}}}}));
    }
  }
}

// An online backup is only flagged, and only if its set has items on the volume. A local run is
// told of the loss when the volume is its own drive, with one call for backup and another for
// restore. An online restore takes no notice.
TEST_F(MainControllerTest, AVolumeThatGoesAwayFlagsTheBackupAndEndsALocalRunOnItsOwnDrive) {
  if (::geteuid() != 0) GTEST_SKIP() << "a restore location is checked as its user, which needs root";
  struct Row {
    const char* name;
    Json request;
    std::string volume;
    std::vector<std::string> calls;
    bool traced;
  };
  const std::string drive = "/media/Backup Disk";
  // The second row guards the comparison: "/media/US" is the beginning of the text
  // "/media/USB/Photos", but that path does not lie on such a volume, so nothing may happen.
  const Row rows[] = {
      {"online backup of a set on the volume",
       request(0, 0),
       "/media/USB",
       {"extraData:EDEjectedDriveDuringEnumeration"},
       true},
      {"a volume whose name only begins the same", request(0, 0), "/media/US", {}, false},
      {"local backup onto the volume",
       request(1, 8, 0, {{"localBackupDestination", drive}}),
       drive,
       {"ejectedDuringBackup"},
       false},
      {"local restore from the volume",
       request(3, 10, 0, {{"localBackupDestination", drive}, {"restoreLocation", dir_.file("restored")}}),
       drive,
       {"ejectedDuringRestore"},
       false},
      {"online restore", request(2, 2, 0, {{"restoreLocation", dir_.file("restored")}}), drive, {}, false},
  };
  std::size_t ended = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The trace is counted per row, so lines of an earlier row must not remain.
    trace_.clear();
    std::shared_ptr<VelmorCoreOperationMainController> controller;
    const auto manager = startHeld(row.request, &controller);
    ASSERT_TRUE(manager && controller);
    // Two of the three items lie on "/media/USB", yet the first row expects one flag and one trace
    // line: the backup is flagged once, not once per item.
    controller->opModelData().setOperationSet({"/home/u/Docs", "/media/USB/Photos", "/media/USB/Music"});
    // Called directly in place of a real unmount, while the held manager keeps the operation
    // running.
    controller->volumeUnmountNotificationForVolumeName(row.volume);
    EXPECT_EQ(manager->calls(), row.calls);
    EXPECT_EQ(trace_.count("Volume UnMounted observed during interactive backup: " + row.volume),
              row.traced ? 1u : 0u);
    controller.reset();
    manager->release(Ending{});
    ASSERT_TRUE(waitForEnds(++ended));
  }
}

// Every row breaks the account record in a different way and expects the same end: no manager
// made, one start and one failure message, and neither the coordinator nor the jobs file still
// listing the operation.
TEST_F(MainControllerTest, AnAccountRecordThatCannotReachPathsFailsBeforeAnyManagerAndFreesTheSlot) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
  };
  const Row rows[] = {
      // Without "isZTS" the name is "VelmorUsername", which these details lack.
      {"no user name",
       [this] {
         giveLoginDetails(platform::PlistDict{{"Username", "acct"}});
       }},
      {"a user name that is a path",
       [this] {
         // User data lies under "state/users/" followed by the name, so "../acct" would lead out
         // of that folder.
         giveLoginDetails(platform::PlistDict{{"isZTS", true}, {"Username", "../acct"}});
       }},
      {"a computer folder name that leaves its folder",
       [this] {
         // The folder name is used as one part of a path as well, and ".." would point to the
         // parent.
         writePlist(dir_.file("state/MultiplePCState.plist"),
                    platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", ".."}}}});
       }},
      {"details that are no property list",
       [this] { writeText(profileFile(".config/velmor/%@/LoginDetails.plist"), "garbage"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    host_.clear();
    // A plain start, because no manager will come into being that could be held and released.
    start(request(0, 0));
    ASSERT_TRUE(waitForEnds());
    EXPECT_TRUE(managers_->made().empty());
    // The clients hear the start and the failure.
    ASSERT_TRUE(waitUntil([&] { return sendsOfType(0).size() == 1; }));
    EXPECT_EQ(sendsOfType(0)[0].to, "application:" + profile_ + "/acct");
    const Json message = completion();
    EXPECT_EQ(message["progressType"], 6);
    // In the second row the record says "../acct", so the "acct" in the message cannot have been
    // taken from it.
    EXPECT_EQ(message["userName"], "acct");
    // The failure arises outside any manager and is reported as 1; a run that completes normally
    // gives 0.
    EXPECT_EQ(message["operationData"]["completionStatus"], 1);
    EXPECT_EQ(message["operationData"]["errorData"]["errorDescription"],
              OperationAccountRecord::kInvalidAccountDetails);
    EXPECT_EQ(message["operationData"]["errorData"]["FailureType"], 1);
    EXPECT_EQ(message["operationData"]["statsData"]["fileCountConsideredForEngine"], 0);
    // Slot and jobs file are checked separately, since a job left behind in either would still
    // make the account look busy.
    EXPECT_FALSE(coordinator_->doesOperationExistForUser("acct", 0));
    EXPECT_EQ(CurrentJobsFile(dir_.file("state/CurrentJobs.plist")).read().count("acct"), 0u);
    // The details come back for the next row.
    giveLoginDetails(platform::PlistDict{{"isZTS", true}, {"Username", "acct"}});
    // The folder name is restored along with the login details; otherwise the ".." of the third
    // row would make the fourth fail for the wrong reason.
    writePlist(dir_.file("state/MultiplePCState.plist"),
               platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "Office Mac"}}}});
  }
}

// A manager that returns silently and one that throws must look the same to the clients: status 1
// with the controller's own text for an unexpected stop.
TEST_F(MainControllerTest, AManagerThatEndsWithoutItsReportOrThrowsStillEndsTheOperation) {
  // The third value is whether the manager reports its end, the fourth whether it throws.
  const Ending faults[] = {Ending{Protocols::kStatusCompleted, Json::object(), false, false},
                           Ending{Protocols::kStatusCompleted, Json::object(), true, true}};
  std::size_t ended = 0;
  for (const Ending& fault : faults) {
    SCOPED_TRACE(fault.throws ? "throws" : "no report");
    // Set before the start, so that the manager made for this run ends by itself and needs no
    // release.
    managers_->endRunsWith(fault);
    start(request(0, 0));
    ASSERT_TRUE(waitForEnds(++ended));
    // Completions are numbered from 0 and ends counted from 1, so the first fault reads number 0
    // and the second number 1.
    const Json message = completion(ended - 1);
    EXPECT_EQ(message["operationData"]["completionStatus"], 1);
    EXPECT_EQ(message["operationData"]["errorData"]["errorDescription"],
              VelmorCoreOperationMainController::kStoppedUnexpectedlyError);
  }
  // The slot is free for the next start.
  managers_->endRunsWith(Ending{});
  start(request(0, 0));
  // Third end in this test: two faults and this one. It could not come about if a fault had kept
  // the slot occupied.
  ASSERT_TRUE(waitForEnds(3));
  EXPECT_EQ(completion(2)["operationData"]["completionStatus"], 0);
}

}  // namespace
}  // namespace velmor::daemon::controllertest
