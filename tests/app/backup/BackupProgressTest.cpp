/*
 * Feeds daemon messages to the progress handler and checks what they leave in the tab's state,
 * from the first file list to the closing summary. The progress type in each message selects the
 * step, and state carries over between messages, so the running test depends on the order of its
 * calls. Completion messages are checked for the alert they raise and for whether a summary
 * appears. The summary text itself is tested by calling its method directly with statistics.
 */
#include "app/backup/BackupProgress.h"

#include <gtest/gtest.h>

#include "tests/app/backup/RecordingBackupTabHost.h"

namespace velmor::app {
namespace {

using nlohmann::json;
using test::RecordingBackupTabHost;

json progress(int type, json data = json::object()) {
  return {{"progressType", type}, {"operationDetailedType", 0}, {"operationData", data}};
}

// Builds the closing message, type 6. The status is 0 for success, 1 for a failure with an error
// text and 2 for a cancelled backup.
json completion(int status, json stats = json::object(), json extra = json::object()) {
  json message = {{"progressType", 6},
                  {"operationDetailedType", 0},
                  {"profileName", "ann"},
                  {"operationStartType", 0},
                  {"operationData", {{"completionStatus", status}, {"shouldShowDisplaySummary", "1"}, {"statsData", stats}}}};
  // Replaces top-level keys only. Passing operationData in extra would replace the whole object,
  // with its status and statistics, rather than merge into it.
  message.update(extra);
  return message;
}

class BackupProgressTest : public ::testing::Test {
 protected:
  RecordingBackupTabHost host;
  BackupTabState state;
  // Has to come after state and host, since it is constructed from both.
  BackupProgress progressOf{state, host};
};

TEST_F(BackupProgressTest, ARunningBackupShowsItsFigures) {
  state.mOtherClient = true;  // the shell's first message of this operation
  progressOf.didReceiveOperationProgress(progress(0));
  EXPECT_TRUE(state.mBackupRunning);
  EXPECT_FALSE(state.backupNowEnabled);
  EXPECT_EQ(state.panel.message, "Preparing file list...");
  EXPECT_TRUE(state.panel.indeterminate);

  // Before the enumeration ends no percentage shows.
  progressOf.didReceiveOperationProgress(progress(1, {{"progressData", {{"percentage", "12"}}}}));
  // The message carries 12 percent but no enumCompleted, so the circle stays hidden: a percentage
  // means little while files are still being counted.
  EXPECT_FALSE(state.onlineCircularShown);
  progressOf.didReceiveOperationProgress(progress(2));
  EXPECT_EQ(state.panel.status, "Backup progress");

  struct Case {
    json figures;
    // The line is the mode, a space, the name, two spaces and the size in brackets. With the mode
    // left out its space remains, so the second row starts with a blank.
    std::string fileLine, mini;
    bool circular;
  };
  const std::vector<Case> cases = {
      {{{"percentage", "42"}, {"filename", "/home/ann/a.txt"}, {"filesize", "1 KB"}, {"tansferMode", "Uploading"},
        {"totalFileCount", "200"}},
       "Uploading /home/ann/a.txt  (1 KB)", "42 %", true},
      // A sync mode shows no mode text; percentage 0 keeps the circle as it was.
      {{{"percentage", "0"}, {"filename", "/home/ann/b.txt"}, {"filesize", "2 KB"}, {"tansferMode", "ReSYNCing"}},
       " /home/ann/b.txt  (2 KB)", "0 %", true},
  };
  // The rows share the fixture's state and cannot be reordered: the second relies on the circle
  // value that the first one set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileLine);
    progressOf.didReceiveOperationProgress(progress(1, {{"enumCompleted", 1}, {"progressData", c.figures}}));
    EXPECT_EQ(state.panel.filePath, c.fileLine);
    EXPECT_EQ(host.mini, c.mini);
    EXPECT_EQ(state.onlineCircularShown, c.circular);
    // Holds for both rows. The first sets 42; the second reports 0, which reaches the mini display
    // but does not overwrite the circle.
    EXPECT_EQ(state.onlineCircularValue, 42);
  }
  EXPECT_EQ(state.mTotalFileCount, 0);  // the second file named no count

  // Types 3, 4 and 5 are retry, pause and resume.
  progressOf.didReceiveOperationProgress(progress(3));
  EXPECT_EQ(state.panel.filePath, "Retrying...");
  progressOf.didReceiveOperationProgress(progress(4));
  EXPECT_TRUE(state.panel.paused);
  progressOf.didReceiveOperationProgress(progress(5));
  EXPECT_FALSE(state.panel.paused);
  progressOf.didReceiveOperationProgress(progress(9));
  // Stops the test when nothing was traced, because calling back() on an empty vector is
  // undefined. An unknown type is expected to leave a trace rather than throw.
  ASSERT_FALSE(host.traces.empty());
  EXPECT_TRUE(host.traces.back().starts_with("ProgressIssue Couldn't recognize progressType 9"));
}

TEST_F(BackupProgressTest, OutcomesEndTheBackupWithTheirAlerts) {
  struct Case {
    const char* name;
    json message;
    // Only the listed calls are looked for; further calls by the handler do not fail a row.
    std::vector<std::string> calls;  // besides the job's removal
    bool summary;
  };
  // The start type is set afterwards because completion() fills in 0. It matters for the quota
  // rows: with 0 a panel appears and no summary, with 3 the summary appears and no panel.
  const auto failure = [](const char* error, int startType = 0) {
    json message = completion(1, {{"errorString", error}});
    message["operationStartType"] = startType;
    return message;
  };
  // The two quota texts differ in case, so the error has to be recognised without regard to it.
  const std::vector<Case> cases = {
      {"success", completion(0), {}, true},
      {"account cancelled", failure("Account has been cancelled"), {"accountStatus C"}, true},
      {"device id", failure("Invalid device id"), {"adoptWindow"}, false},
      {"encryption", failure("Encryption verification failed"), {"encryptionAlert"}, false},
      {"quota", failure("Quota Exceeded"), {}, false},
      {"quota of continuous protection", failure("quota exceeded", 3), {}, true},
      {"cancelled after a set change", completion(2, json::object(), {{"IsBackupSetChange", 1}}), {}, false},
      {"another profile", completion(0, json::object(), {{"profileName", "bob"}}), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackupTabHost fresh;
    BackupTabState tab;
    // Starts as running so that the check for false after the message shows a real change. This
    // holds for every row, including the other profile, whose job is removed too but whose summary
    // is not shown.
    tab.mBackupRunning = true;
    BackupProgress run(tab, fresh);
    run.didReceiveOperationProgress(c.message);
    EXPECT_FALSE(tab.mBackupRunning);
    EXPECT_EQ(tab.summaryShown, c.summary);
    for (const std::string& call : c.calls) EXPECT_TRUE(fresh.called(call)) << call;
    // The name is made into a std::string because comparing two char pointers would compare
    // addresses, not text.
    EXPECT_EQ(fresh.panels.size(), std::string(c.name) == "quota" ? 1u : 0u);
    EXPECT_TRUE(fresh.called("removeJob OnlineBackupOp"));
    EXPECT_TRUE(fresh.called("notInProgress"));
  }
  // The set change suppresses one summary only.
  state.isBackupSetChange = true;
  progressOf.didReceiveOperationProgress(completion(0));
  EXPECT_FALSE(state.summaryShown);
  progressOf.didReceiveOperationProgress(completion(0));
  EXPECT_TRUE(state.summaryShown);
}

TEST_F(BackupProgressTest, TheSummaryTextByteForByte) {
  // The counts and sizes are strings, as the statistics give them. A size of 2000 appears as 2 KB,
  // so the unit is 1000 bytes, not 1024.
  const json base = {{"startTime", "Jun 15 2026 02:03:22 pm"},
                     {"endTime", "Jun 15 2026 02:13:40 pm"},
                     {"fileCountConsideredForEngine", "200"},
                     {"fileCountSuccessForEngine", "200"},
                     {"totalBackedUpFileSizeForEngine", "2000"}};
  // The start time is put in capitals while the end time stays as received, and End is followed by
  // two spaces; the comparison depends on both.
  const std::string head =
      "Start Time: JUN 15 2026 02:03:22 PM \nEnd  Time: Jun 15 2026 02:13:40 pm \n\nFiles considered for backup: 200 \n";
  struct Case {
    const char* name;
    json stats;
    bool dedupOn;
    std::string expected;
    // Null by default, meaning that no result was decided; the summary then falls back to the
    // error text in the statistics.
    json result = json();  // the daemon's decided result
  };
  json synced = base;
  synced["fileCountSyncForEngine"] = "5";
  json failed = base;
  failed["fileCountFailureForEngine"] = "3";
  // The leading line feed is deliberate test data: the summary must add one only when the text
  // lacks it, so that both forms start on a new line without doubling it.
  failed["errorString"] = "\nUpload stopped";
  failed["DidFailureCountMismatchOccur"] = true;
  json error = base;
  error["errorString"] = "Upload stopped";
  const std::string backedUp = "Files backed up now: 200, Size: 2 KB \n";
  // The asterisk and its footnote need a sync count and dedup switched off. When a result is
  // given, its text and reason replace the error text: the failed row with a result no longer
  // shows Upload stopped. A reason already contained in the result text is not added again, and
  // the mismatch sentence comes last in either form.
  const std::vector<Case> cases = {
      {"no sync count", base, false, head + "Files already present in your account: 0 \n" + backedUp},
      {"a sync count", synced, false,
       head + "Files already present* in your account: 5 \n" + backedUp +
           "\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup "
           "set items during backup. These files will be included in the 'Files already present' count.\n"},
      {"a sync count with dedup on", synced, true, head + "Files already present in your account: 5 \n" + backedUp},
      {"failures, an error with its own line feed and the mismatch", failed, false,
       head + "Files already present in your account: 0 \n" + backedUp +
           "Files failed to backup: 3\nUpload stopped\nSome files / folders could not be backed up due to an "
           "unexpected error."},
      {"an error without a line feed", error, false,
       head + "Files already present in your account: 0 \n" + backedUp + "\nUpload stopped"},
      {"the result in words after the failures, the mismatch last", failed, false,
       head + "Files already present in your account: 0 \n" + backedUp +
           "Files failed to backup: 3\n\nBackup operation failed.\n3 of 200 files could not be backed up.\nSome files / "
           "folders could not be backed up due to an unexpected error.",
       {{"status", "Failure"},
        {"resultText", "Backup operation failed."},
        {"reason", "3 of 200 files could not be backed up."}}},
      {"the result's reason holds the error text", error, false,
       head + "Files already present in your account: 0 \n" + backedUp +
           "\nBackup operation completed successfully.\nUpload stopped",
       {{"status", "Success"}, {"resultText", "Backup operation completed successfully."}, {"reason", "Upload stopped"}}},
      {"a reason the result text holds is said once", base, false,
       head + "Files already present in your account: 0 \n" + backedUp +
           "\nBackup operation failed.\nReason(s): \nOne or more folder(s) in the backup set are missing.",
       {{"status", "Failure"},
        {"resultText", "Backup operation failed.\nReason(s): \nOne or more folder(s) in the backup set are missing."},
        {"reason", "One or more folder(s) in the backup set are missing."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackupTabHost fresh;
    // Both switches are set together, so the rows cover dedup fully on or fully off, not the
    // server and the local setting disagreeing.
    fresh.dedupServer = fresh.dedupOn = c.dedupOn;
    BackupTabState tab;
    BackupProgress(tab, fresh).displaySummaryWithStatistics(c.stats, c.result);
    EXPECT_EQ(tab.summaryText, c.expected);
  }
}

}  // namespace
}  // namespace velmor::app
