/*
 * Checks how a request to back up passes through plan checks, questions and stops before anything
 * is sent, using a host that plays scripted answers and records panels, requests and other calls.
 * Most tests are tables whose rows get a fresh host and state, so no flag or answer leaks from one
 * row to the next. The controller tests drive the same state from outside, through progress
 * messages and timer updates. Running jobs and the expand state go through property list files in
 * the host's folder.
 */
#include "app/backup/BackupOperations.h"
#include "app/backup/BackupViewController.h"

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingBackupTabHost.h"

namespace velmor::app {
namespace {

using test::RecordingBackupTabHost;
using nlohmann::json;

// The panels are compared as whole strings, so any change of wording in the questions has to be
// made here as well.
const char* kLocalQuestion = "Local Backup is in progress. Would you like to stop it and start Backup?";
const char* kScheduledQuestion = "Online Scheduled Backup is in progress. Would you like to stop it and start Backup?";
const char* kNetworkQuestion = "Network and External drive backup is in progress. Would you like to stop it and start Backup?";
const char* kEmptyQuestion =
    "There are no files / folders selected for backup. Would you like Velmor Backup to automatically select the files "
    "/ folders for backup?";

// Builds the exact request expected. The action is 0 for start, 1 for pause, 2 for resume and 3
// for stop; the detailed type is 0 for the online backup and 1 for the network drive one.
json request(int action, int detailed, bool stopLocal) {
  // An explicit empty object is needed: a default json value is null and would not compare equal
  // to an empty operationData.
  json data = json::object();
  // The setting is present only when the local backup is to be stopped; otherwise the key is
  // absent, not false.
  if (stopLocal) data["extraOperationSetting"] = json::array({0});
  return {{"operationType", 0}, {"operationDetailedType", detailed}, {"actionType", action}, {"operationData", data}};
}

TEST(BackupOperationsTest, BackupNowOverTheQuestions) {
  struct Case {
    const char* name;
    std::function<void(RecordingBackupTabHost&, BackupTabState&)> setUp;
    // Answers are given in the order of the questions, 1 for Yes and 0 for No.
    std::deque<int> answers;
    std::vector<std::string> panels;
    std::vector<json> requests;
    // Tells whether the tab is still in network drive mode at the end: a Yes that leads to a start
    // clears it, while a No leaves it set.
    bool networkModeAfter;
  };
  // An online set that exists but has no entries is what triggers the question about automatic
  // selection.
  const auto emptySet = [](RecordingBackupTabHost& h, BackupTabState&) { h.onlineSet = std::vector<std::string>{}; };
  const std::vector<Case> cases = {
      {"at rest", [](auto&, auto&) {}, {}, {}, {request(0, 0, false)}, false},
      {"an online backup of the tab runs", [](auto&, BackupTabState& s) { s.mBackupRunning = true; }, {}, {}, {}, false},
      {"local running, Yes", [](RecordingBackupTabHost& h, auto&) { h.localRunning = true; }, {1}, {kLocalQuestion},
       {request(0, 0, true)}, false},
      {"local running, No", [](RecordingBackupTabHost& h, auto&) { h.localRunning = true; }, {0}, {kLocalQuestion}, {},
       false},
      // Yes stops the scheduled backup first.
      {"scheduled running, Yes", [](RecordingBackupTabHost& h, auto&) { h.scheduleRunning = true; }, {1},
       {kScheduledQuestion}, {request(3, 0, false), request(0, 0, true)}, false},
      {"scheduled running, No", [](RecordingBackupTabHost& h, auto&) { h.scheduleRunning = true; }, {0},
       {kScheduledQuestion}, {}, false},
      {"network drive running, Yes",
       [](auto&, BackupTabState& s) { s.mBackupRunning = s.isNetworkDriveBackup = true; }, {1}, {kNetworkQuestion},
       {request(3, 1, false), request(0, 0, true)}, false},
      {"network drive running, No",
       [](auto&, BackupTabState& s) { s.mBackupRunning = s.isNetworkDriveBackup = true; }, {0}, {kNetworkQuestion}, {},
       true},
      {"empty set, select Yes, start Yes", emptySet, {1, 1}, {kEmptyQuestion, "Would you like to start Backup Now?"},
       {request(0, 0, false)}, false},
      {"empty set, select Yes, start No", emptySet, {1, 0}, {kEmptyQuestion, "Would you like to start Backup Now?"},
       {}, false},
      {"empty set, select No", emptySet, {0}, {kEmptyQuestion}, {}, false},
      // A selection that finds nothing does not ask the same questions again and again.
      {"empty set, the selection adds nothing, start Yes",
       [](RecordingBackupTabHost& h, auto&) {
         h.onlineSet = std::vector<std::string>{};
         // Four Yes answers are queued although two panels are expected. Were the questions asked
         // again, the spare answers would let them through and the extra panels would fail the
         // comparison.
         h.selectionAddsNothing = true;
       },
       {1, 1, 1, 1}, {kEmptyQuestion, "Would you like to start Backup Now?"}, {}, false},
      {"locked empty set", [](RecordingBackupTabHost& h, auto&) {
         h.onlineSet = std::vector<std::string>{};
         // A locked set is not offered the automatic selection, so the start goes out without a
         // question even though the set is empty.
         h.locked = true;
       }, {}, {}, {request(0, 0, false)}, false},
      // The network-drive backup's Yes, then an abandoned start: nothing is stopped and its mode comes back.
      {"network drive Yes, then the empty set's No",
       [](RecordingBackupTabHost& h, BackupTabState& s) {
         // Compare the plain network drive Yes, which sends request(3, 1, false) and then
         // request(0, 0, true). Here the second question is refused, so the stop must not have
         // been sent already: it has to wait until the start is certain.
         s.mBackupRunning = s.isNetworkDriveBackup = true;
         h.onlineSet = std::vector<std::string>{};
       },
       {1, 0}, {kNetworkQuestion, kEmptyQuestion}, {}, true},
      {"mobile-only plan", [](RecordingBackupTabHost& h, auto&) { h.plan = "MobileOnly"; }, {0},
       {"Your current plan allows data backup only from mobiles. Upgrade your account to backup unlimited computers "
        "and devices."},
       {}, false},
      {"no unlimited access", [](RecordingBackupTabHost& h, auto&) { h.unlimited = false; }, {},
       {"Your current plan does not allow data backup for this computer. Contact Dunmeer support for details."}, {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackupTabHost host;
    BackupTabState state;
    BackupOperations operations(state, host);
    // The set-up runs after the operations object is built, so that object must work on the
    // caller's state and host rather than on values taken at construction.
    c.setUp(host, state);
    host.answers = c.answers;
    operations.backupNow();
    EXPECT_EQ(host.panels, c.panels);
    // Whole lists are compared, so order counts too: for a running scheduled backup the stop,
    // action 3, must come before the start, action 0.
    EXPECT_EQ(host.requests, c.requests);
    EXPECT_EQ(state.isNetworkDriveBackup, c.networkModeAfter);
    // Whatever happened, the next start carries no stale stop of the local backup.
    EXPECT_FALSE(state.isStopLocalBackup);
  }
}

TEST(BackupOperationsTest, AStartPreparesTheSessionAndTheAutomaticSetTellsTheConsole) {
  RecordingBackupTabHost host;
  host.dedupServer = host.dedupOn = true;
  host.onlineSet = std::vector<std::string>{};
  BackupTabState state;
  BackupOperations operations(state, host);
  // The first Yes accepts the automatic selection and the second starts the backup.
  host.answers = {1, 1};
  operations.backupNow();
  EXPECT_TRUE(host.called("addDefaultBackupset"));
  EXPECT_TRUE(host.called("enumeration"));
  EXPECT_TRUE(host.called("details OnlineBackupSet"));
  // The session folder is named by month, day, year, hour, minute and second, here 2:03:22 pm on
  // June 15, 2026. The errors path is the same name with _info added.
  EXPECT_EQ(state.mBackupSessionFilePath, host.files.path() + "/Backup/06-15-2026-14-03-22");
  EXPECT_EQ(state.mBackupSessionErrorsFilePath, state.mBackupSessionFilePath + "_info");
  // The mini display takes the percentage with a space and a sign, while the panel holds the bare
  // number.
  EXPECT_EQ(host.mini, "0 %");
  EXPECT_EQ(state.panel.percentage, "0");
  EXPECT_TRUE(host.called("inProgress"));
}

TEST(BackupOperationsTest, PauseResumeStopAndAnotherAccountsScheduleStop) {
  RecordingBackupTabHost host;
  BackupTabState state;
  BackupOperations operations(state, host);
  // The flag is used up by the first request: the pause carries the local stop, and the resume and
  // stop after it do not.
  state.isStopLocalBackup = true;
  operations.pauseProcess();
  operations.resumeProcess();
  state.mBackupRunning = true;
  operations.stopProcess();
  EXPECT_EQ(host.requests, (std::vector<json>{request(1, 0, true), request(2, 0, false), request(3, 0, false)}));
  // The running flag drops as soon as the stop is requested, without waiting for a completion
  // message; the panel shows the stopping text meanwhile.
  EXPECT_FALSE(state.mBackupRunning);
  EXPECT_EQ(state.panel.status, "Stopping backup operation...");

  // The schedule editor's stop of another account's schedule leaves this account's backup alone; the stop
  // request itself is the main controller's.
  host.requests.clear();
  state.mBackupRunning = true;
  operations.stopProcessForSchedule("bob@example.com");
  EXPECT_TRUE(host.requests.empty());
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(state.mBackupRunning);
}

// A job counts as a running online backup when its operation type and detailed type are both 0,
// its start type is 0 or 1, and its profile is the current one. Each of the other rows breaks one
// of these or gives no usable file.
TEST(BackupOperationsTest, ARunningOnlineBackupIsReadFromTheDaemonsJobs) {
  using platform::PlistDict;
  using platform::PlistValue;
  const auto job = [](int type, int detailed, int start, const char* profile) {
    return PlistValue(PlistDict{{"operationType", type}, {"operationDetailedType", detailed},
                                {"operationStartType", start}, {"profileName", profile}});
  };
  struct Case {
    const char* name;
    std::optional<std::string> file;  // raw text, or a table of jobs below
    std::vector<PlistValue> jobs;
    bool running;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {}, false},
      {"malformed", std::string("<plist><dict><key>"), {}, false},
      {"an online backup", std::nullopt, {job(0, 0, 0, "ann")}, true},
      {"a scheduled one", std::nullopt, {job(0, 0, 1, "ann")}, true},
      {"continuous protection", std::nullopt, {job(0, 0, 2, "ann")}, false},
      {"the network drive", std::nullopt, {job(0, 1, 0, "ann")}, false},
      {"another profile", std::nullopt, {job(0, 0, 0, "bob")}, false},
      {"a local backup, then an online one", std::nullopt, {job(1, 8, 0, "ann"), job(0, 0, 0, "ann")}, true},
  };
  // A row with neither raw text nor jobs writes nothing, which gives the missing file case. Jobs
  // are stored as an array under the account's address, beside which other accounts could have
  // their own entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackupTabHost host;
    BackupTabState state;
    if (c.file) host.files.write("CurrentJobs.plist", *c.file);
    else if (!c.jobs.empty())
      platform::PropertyList::writeFile(host.currentJobsFilePath(),
                                        PlistValue(PlistDict{{"ann@example.com", PlistValue(platform::PlistArray(c.jobs))}}));
    // The row with a local job first shows that the search must go on past a job that does not
    // match; stopping at the first entry would return false.
    EXPECT_EQ(BackupOperations(state, host).isAnyBackupRinning(), c.running);
  }
}

// Differs from the online start when the tab's own backup runs: instead of doing nothing, it
// offers to schedule the network drive set, and a Yes sends no request. The start requests carry
// detailed type 1, but stopping a scheduled backup still uses 0.
TEST(BackupOperationsTest, TheNetworkDriveSetsBackupNow) {
  struct Case {
    const char* name;
    std::function<void(RecordingBackupTabHost&, BackupTabState&)> setUp;
    std::deque<int> answers;
    std::vector<json> requests;
    const char* call;  // a call the case makes, or ""
  };
  const std::vector<Case> cases = {
      {"at rest", [](auto&, auto&) {}, {}, {request(0, 1, false)}, ""},
      {"the tab runs, schedule it", [](auto&, BackupTabState& s) { s.mBackupRunning = true; }, {1}, {},
       "scheduleNetworkDrive"},
      {"the tab runs, No", [](auto&, BackupTabState& s) { s.mBackupRunning = true; }, {0}, {}, ""},
      {"local running, Yes", [](RecordingBackupTabHost& h, auto&) { h.localRunning = true; }, {1},
       {request(0, 1, true)}, ""},
      {"local running, No", [](RecordingBackupTabHost& h, auto&) { h.localRunning = true; }, {0}, {}, ""},
      {"scheduled running, Yes", [](RecordingBackupTabHost& h, auto&) { h.scheduleRunning = true; }, {1},
       {request(3, 0, false), request(0, 1, true)}, ""},
      {"scheduled running, No", [](RecordingBackupTabHost& h, auto&) { h.scheduleRunning = true; }, {0}, {}, ""},
      {"mobile-only plan", [](RecordingBackupTabHost& h, auto&) { h.plan = "MobileOnly"; }, {1}, {}, "upgrade"},
      {"no unlimited access", [](RecordingBackupTabHost& h, auto&) { h.unlimited = false; }, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackupTabHost host;
    BackupTabState state;
    BackupOperations operations(state, host);
    c.setUp(host, state);
    host.answers = c.answers;
    operations.backupMappedDriveNow();
    EXPECT_EQ(host.requests, c.requests);
    if (*c.call) {
      EXPECT_TRUE(host.called(c.call));
    }
  }
}

TEST(BackupOperationsTest, ExpandCollapseRemembersTheLayout) {
  RecordingBackupTabHost host;
  BackupTabState state;
  // An unrelated key is put in the file beforehand to show that saving the layout changes its own
  // entry and keeps the rest.
  host.files.write("ExpendCollapse.plist",
                   platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{{"Other", "kept"}})));
  // In network drive mode the host must also be told about the mapped drive view, which the call
  // checked below records.
  state.isNetworkDriveBackup = true;
  BackupOperations(state, host).expandCollapseBtn();
  EXPECT_FALSE(state.panel.collapsed);
  EXPECT_TRUE(host.called("collapseMappedDrive"));
  const auto layout = platform::PropertyList::readDictionary(host.expandCollapseFilePath());
  ASSERT_TRUE(layout);
  // The layout is stored as the text YES, so a reader must compare strings rather than expect a
  // boolean.
  EXPECT_EQ(layout->at("IsExpanded").stringValue(), "YES");
  EXPECT_EQ(layout->at("Other").stringValue(), "kept");
}

// The shell drives the tab through its controller: its flags of an operation's first message, the buttons.
TEST(BackupViewControllerTest, TheShellsFlagsAndButtonsReachTheTab) {
  RecordingBackupTabHost host;
  BackupViewController tab;
  tab.setTabHost(&host);
  // Marks the next progress message as the first of an operation. The tab takes the message as its
  // own running backup and clears the flag, so later messages are not treated as a first one.
  tab.setMOtherClient(true);
  tab.didReceiveOperationProgress(
      {{"progressType", 1}, {"operationData", {{"enumCompleted", 1}, {"progressData", {{"percentage", "30"}}}}}});
  EXPECT_TRUE(tab.mBackupRunning());
  EXPECT_FALSE(tab.mOtherClient());
  EXPECT_EQ(tab.state().onlineCircularValue, 30);
  tab.startBackupImmdtly();  // this tab's backup runs: nothing is asked or sent
  EXPECT_TRUE(host.requests.empty());
  tab.pauseProcess();
  // The stop clears the running flag at once, so the pause has to come before it to be sent for a
  // running backup.
  tab.stopProcess();
  EXPECT_EQ(host.requests, (std::vector<json>{request(1, 0, false), request(3, 0, false)}));
  EXPECT_FALSE(tab.mBackupRunning());
}

TEST(BackupViewControllerTest, ResetViewPutsTheTabAtRestAfterADisconnect) {
  RecordingBackupTabHost host;
  BackupViewController tab;
  tab.setTabHost(&host);
  tab.setMOtherClient(true);
  tab.didReceiveOperationProgress(
      {{"progressType", 1}, {"operationData", {{"enumCompleted", 1}, {"progressData", {{"percentage", "30"}}}}}});
  // Sets up one more thing for the reset to undo; without it the check below that the flag is
  // false would prove nothing.
  tab.setIsBackupsetEnumerationInProgress(true);
  tab.updateTimerDetails(json{{"timerCount", 1}});  // no seconds while this backup shows
  // The running flag is cleared by hand because a countdown of seconds does not start while a
  // backup shows. The next update with a count of 1 then starts the timer that the reset has to
  // stop.
  tab.state().mBackupRunning = false;
  tab.updateTimerDetails(json{{"timerCount", 1}});
  ASSERT_TRUE(host.tick);
  // This file marks the account as disconnected, and it has to exist before the reset, which
  // decides there whether the backup button is enabled.
  host.files.write("disconnect", "1");
  tab.resetView();
  const BackupTabState& state = tab.state();
  EXPECT_FALSE(state.mBackupRunning);
  EXPECT_FALSE(state.onlineCircularShown);
  EXPECT_FALSE(state.isBackupsetEnumerationInProgress);
  EXPECT_FALSE(state.statusLineShown);
  EXPECT_TRUE(host.called("timerStop"));
  EXPECT_TRUE(host.called("notInProgress"));
  EXPECT_FALSE(state.backupNowEnabled);  // the account is disconnected
  // The mapped drive button does not follow the disconnect: it is enabled while the main button is
  // not.
  EXPECT_TRUE(state.mappedDriveBackupNowEnabled);
}

}  // namespace
}  // namespace velmor::app
