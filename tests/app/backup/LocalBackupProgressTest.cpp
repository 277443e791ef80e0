/*
 * Exercises how messages from the backup daemon drive the local backup screen. Newer messages are
 * objects with a numeric progressType and go to didReceiveOperationProgress; older ones are arrays
 * of data and a state word and go to didreceiveProgressMessage. Both update the same screen state
 * and host: a start disables the controls, figures fill the labels, and an end returns the screen
 * to rest, removes the job and may show a summary. Results depend on earlier messages, since flags
 * such as mOtherClient and the stored file count carry over from one to the next.
 */
#include "app/backup/LocalBackupProgress.h"

#include <gtest/gtest.h>

#include "tests/app/backup/RecordingLocalBackupHost.h"

namespace velmor::app {
namespace {

using nlohmann::json;
using test::RecordingLocalBackupHost;

class LocalBackupProgressTest : public ::testing::Test {
 protected:
  // Builds the envelope of a newer message. The default is an empty object, not null, so the data
  // can be looked into even when a test gives none.
  static json progress(int type, json data = json::object()) {
    return {{"progressType", type}, {"profileName", "ann"}, {"operationDetailedType", 8}, {"operationData", data}};
  }
  // Builds an end message, which is type 6. Status 0 is success, 1 failure and 2 cancellation;
  // other values are not recognised.
  static json completion(int status, json stats, bool summary = true) {
    return progress(6, {{"completionStatus", status}, {"shouldShowDisplaySummary", summary}, {"statsData", stats}});
  }
  // Wraps the figures under their own key, because the data can carry flags such as enumCompleted
  // beside them.
  static json figures(json values) { return {{"progressData", values}}; }

  // steps works on state and host, so it must be declared after both.
  RecordingLocalBackupHost host;
  LocalBackupScreenState state;
  LocalBackupProgress steps{state, host};
};

TEST_F(LocalBackupProgressTest, AStartPutsTheScreenIntoTheRunningStateWithTheSpinner) {
  steps.didReceiveOperationProgress(progress(0));
  EXPECT_TRUE(state.mBackupRunning);
  EXPECT_FALSE(state.backupNowEnabled);
  EXPECT_FALSE(state.locationButtonEnabled);
  EXPECT_FALSE(state.startImmediatelyEnabled);
  EXPECT_FALSE(state.volumesEnabled);
  EXPECT_FALSE(host.computerNameEnabled);
  EXPECT_FALSE(host.backupLocationEnabled);
  EXPECT_TRUE(host.operationActive);
  EXPECT_EQ(state.statusText, "Local backup is in progress...");
  EXPECT_TRUE(state.spinnerShown);
  EXPECT_FALSE(state.levelShown);
  EXPECT_EQ(state.elapsedTimeText, "Elapsed Time: 00:00:00");
  EXPECT_EQ(state.estimatedTimeText, "Estimated Time: 00:00:00");
  EXPECT_EQ(host.miniPercentages, std::vector<std::string>{"0 %"});
}

TEST_F(LocalBackupProgressTest, RetryingAndUnknownTypesOnlyLeaveATraceLine) {
  const LocalBackupScreenState before = state;
  // Types 3 and 7 take the same path: one trace line each, with the screen left as it was.
  for (int type : {3, 7}) steps.didReceiveOperationProgress(progress(type));
  ASSERT_EQ(host.traces.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // leaves the rest of the line free.
  EXPECT_EQ(host.traces[0].rfind("ProgressIssue Couldn't recognize progressType 3 ", 0), 0u);
  EXPECT_EQ(state.statusText, before.statusText);
  EXPECT_EQ(state.mBackupRunning, before.mBackupRunning);
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(LocalBackupProgressTest, PercentagesShowOnlyOnceCountingHasEnded) {
  steps.didReceiveOperationProgress(progress(0));
  // Counting is still under way, so the 40 must not appear as a percentage; only the switch from
  // spinner to level indicator happens.
  steps.didReceiveOperationProgress(progress(1, figures({{"percentage", "40"}, {"filename", "a.txt"}})));
  EXPECT_FALSE(state.circularShown);
  EXPECT_EQ(state.percentageText, "");
  // The spinner gives way to the level indicator with the first figures.
  EXPECT_FALSE(state.spinnerShown);
  EXPECT_TRUE(state.levelShown);

  // Type 2 ends the counting, and from here on percentages are shown.
  steps.didReceiveOperationProgress(progress(2));
  steps.didReceiveOperationProgress(progress(1, figures({{"percentage", "42.5"}})));
  EXPECT_TRUE(state.circularShown);
  // The same "42.5" is used in three forms: the whole number 42 for the circle, the text as
  // received, and the full value for the level.
  EXPECT_EQ(state.circularValue, 42);
  EXPECT_EQ(state.percentageText, "42.5 %");
  EXPECT_DOUBLE_EQ(state.levelValue, 42.5);
  EXPECT_EQ(host.miniPercentages.back(), "42.5 %");

  // "0" keeps the circular progress but sets the level and the mini progress.
  steps.didReceiveOperationProgress(progress(1, figures({{"percentage", "0"}})));
  EXPECT_EQ(state.circularValue, 42);
  EXPECT_EQ(state.percentageText, "42.5 %");
  EXPECT_DOUBLE_EQ(state.levelValue, 0);
  EXPECT_EQ(host.miniPercentages.back(), "0 %");
}

TEST_F(LocalBackupProgressTest, TheFiguresFillTheirLabels) {
  steps.didReceiveOperationProgress(progress(0));
  // The keys are spelled as the messages carry them, "tansferMode" and "elapsedtime" included; a
  // corrected spelling here would no longer match what is read. A pauseState of 1 also switches
  // the button to resume.
  steps.didReceiveOperationProgress(progress(
      1, {{"pauseState", 1},
          {"progressData",
           {{"estimatedTime", "00:02:00"}, {"elapsedtime", "00:00:10"}, {"transferSpeed", "3 out of 9"},
            {"filename", "/home/ann/a.txt"}, {"filesize", "1 KB"}, {"tansferMode", "Uploading"},
            {"totalFileCount", 9}}}}));
  EXPECT_EQ(state.estimatedTimeText, "Estimated Time: 00:02:00");
  EXPECT_EQ(state.elapsedTimeText, "Elapsed Time: 00:00:10");
  EXPECT_EQ(state.speedText, "3 out of 9");
  EXPECT_EQ(state.fileText, "Uploading /home/ann/a.txt  (1 KB)");
  EXPECT_EQ(state.mTotalFileCount, 9);
  EXPECT_TRUE(state.isPaused);
  EXPECT_EQ(state.pauseImage, "VD_resume");
  // A sync word shows no mode.
  steps.didReceiveOperationProgress(progress(1, figures({{"filename", "b"}, {"filesize", "2 KB"}, {"tansferMode", "Syncing"}})));
  // With the mode left out its separating space remains, hence the blank before "b".
  EXPECT_EQ(state.fileText, " b  (2 KB)");
  // Type 5 reports a resume and undoes the pause that the first figures brought.
  steps.didReceiveOperationProgress(progress(5));
  EXPECT_FALSE(state.isPaused);
  EXPECT_EQ(state.pauseToolTip, "Pause");
}

TEST_F(LocalBackupProgressTest, AnotherClientsFirstMessageSetsTheScreenUp) {
  for (bool counted : {false, true}) {
    SCOPED_TRACE(counted);
    RecordingLocalBackupHost h;
    LocalBackupScreenState s;
    LocalBackupProgress p(s, h);
    // Stands for a backup begun elsewhere: no start message was seen, so the first figures have to
    // set the screen up themselves.
    s.mOtherClient = true;
    json data = figures({{"percentage", "30"}});
    // The flag tells a late joiner that counting is already over, which does the work of the type
    // 2 message it missed. Without it the 30 stays hidden.
    if (counted) data["enumCompleted"] = 1;
    p.didReceiveOperationProgress(progress(1, data));
    EXPECT_FALSE(s.mOtherClient);
    EXPECT_TRUE(s.mBackupRunning);
    EXPECT_FALSE(s.backupNowEnabled);
    EXPECT_FALSE(s.spinnerShown);
    EXPECT_TRUE(s.levelShown);
    EXPECT_EQ(s.circularShown, counted);
    EXPECT_EQ(s.percentageText, counted ? "30 %" : "");
    EXPECT_EQ(h.calls.back(), "panelButtons:shown");
  }
}

TEST_F(LocalBackupProgressTest, TheSummaryReadsByteForByte) {
  steps.didReceiveOperationProgress(progress(0));
  steps.didReceiveOperationProgress(completion(
      0, {{"startTime", "Dec 17 2026 06:48:12 pm"}, {"endTime", "Dec 17 2026 06:50:00 pm"},
          {"fileCountConsideredForEngine", "10"}, {"fileCountSyncForEngine", "4"}, {"fileCountSuccessForEngine", "5"},
          {"fileCountFailureForEngine", "1"}, {"totalBackedUpFileSizeForEngine", "2048"},
          {"errorString", "\nOne file could not be read."}, {"DidFailureCountMismatchOccur", true}}));
  EXPECT_TRUE(state.summaryShown);
  // The start time is put in upper case while the end time stays as sent. Sizes are divided by
  // 1000, so 2048 bytes read as 2.048, rounded to 2.05 KB. The error text brings its own line
  // break, and the mismatch flag adds the last line.
  EXPECT_EQ(state.summaryText,
            "Start Time: DEC 17 2026 06:48:12 PM \nEnd  Time: Dec 17 2026 06:50:00 pm \n\n"
            "Files considered for backup: 10 \nFiles already present in your device: 4 \n"
            "Files backed up now: 5, Size: 2.05 KB \nFiles failed to backup: 1\nOne file could not be read."
            "\nSome files / folders could not be backed up due to an unexpected error.");
  EXPECT_EQ(host.removedJobs, std::vector<std::string>{"LocalBackupOp"});
  EXPECT_FALSE(state.mBackupRunning);
  EXPECT_TRUE(state.backupNowEnabled);
  EXPECT_TRUE(host.computerNameEnabled);
  EXPECT_FALSE(host.operationActive);
  EXPECT_EQ(host.miniHidden.back(), true);
  // Other calls may follow the refresh, so it is looked for anywhere in the record.
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "refreshGuide:on"), host.calls.end());
}

TEST_F(LocalBackupProgressTest, AbsentCountsReadZeroAndAnErrorGetsItsOwnLine) {
  // The figures are missing, so counts fall back to 0 and times to nothing. The line about failed
  // files is left out, unlike in a summary that carries such a count.
  steps.didReceiveOperationProgress(completion(1, {{"errorString", "Disk full"}}));
  EXPECT_EQ(state.summaryText,
            "Start Time:  \nEnd  Time:  \n\nFiles considered for backup: 0 \nFiles already present in your device: 0 \n"
            "Files backed up now: 0, Size: 0.0 bytes \n\nDisk full");
}

TEST_F(LocalBackupProgressTest, CompletionsAndTheirSummaries) {
  struct Case {
    const char* name;
    json message;
    std::string profile;
    bool summary;
    bool encryptionAlert;
  };
  // A summary needs both the message's consent and a matching profile: the messages name "ann", so
  // a host on "bob" shows none. The encryption text brings an alert in place of the summary, while
  // an empty error still gives an ordinary one.
  const std::vector<Case> cases = {
      {"success", completion(0, json::object()), "ann", true, false},
      {"no summary asked", completion(0, json::object(), false), "ann", false, false},
      {"another profile", completion(0, json::object()), "bob", false, false},
      {"failure with the encryption text", completion(1, {{"errorString", "encryption verification failed"}}), "ann",
       false, true},
      {"failure with an empty error", completion(1, {{"errorString", ""}}), "ann", true, false},
      {"cancellation", completion(2, json::object()), "ann", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLocalBackupHost h;
    h.profile = c.profile;
    LocalBackupScreenState s;
    LocalBackupProgress p(s, h);
    p.didReceiveOperationProgress(progress(0));
    p.didReceiveOperationProgress(c.message);
    EXPECT_EQ(s.summaryShown, c.summary);
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "encryptionAlert"), c.encryptionAlert ? 1 : 0);
    // However the summary question is decided, the screen must come to rest and the job must be
    // removed once, or a new backup could not be started.
    EXPECT_FALSE(s.mBackupRunning);
    EXPECT_EQ(h.removedJobs.size(), 1u);
  }
}

TEST_F(LocalBackupProgressTest, ACancelForAChangedSetSuppressesOneSummary) {
  json cancel = completion(2, json::object());
  // In the newer messages this flag sits at the top level, beside the type, not within the
  // operation data.
  cancel["IsBackupSetChange"] = true;
  steps.didReceiveOperationProgress(cancel);
  EXPECT_FALSE(state.summaryShown);
  // The suppression lasts for one end only, so the next completion shows its summary again.
  steps.didReceiveOperationProgress(completion(0, json::object()));
  EXPECT_TRUE(state.summaryShown);
}

TEST_F(LocalBackupProgressTest, AnUnknownCompletionStillReturnsTheScreenToRest) {
  steps.didReceiveOperationProgress(progress(0));
  // Status 9 has no meaning here, yet the job is still removed and the controls come back; only
  // the summary is withheld and a trace line left.
  steps.didReceiveOperationProgress(completion(9, json::object()));
  EXPECT_FALSE(state.mBackupRunning);
  EXPECT_TRUE(state.backupNowEnabled);
  EXPECT_FALSE(state.summaryShown);
  EXPECT_EQ(host.removedJobs, std::vector<std::string>{"LocalBackupOp"});
  EXPECT_EQ(host.traces.back().rfind("ProgressIssue Couldn't recognize completionCode 9 ", 0), 0u);
}

TEST_F(LocalBackupProgressTest, TheEndRereadsUsedSpaceAndRefreshesALocalRestoreView) {
  struct Case {
    bool restoreOnline, dedup;
    std::vector<long> delays;
    std::vector<std::string> calls;
  };
  // The used space is read again in all three cases. A restore view showing online data needs no
  // more; a local one is refreshed as well, after 40 without dedup and after 20 with it.
  for (const Case& c : {Case{true, false, {40}, {"usedSpace"}},
                        Case{false, false, {40, 40}, {"usedSpace", "refreshRestore"}},
                        Case{false, true, {40, 20}, {"usedSpace", "refreshRestore:\"\""}}}) {
    RecordingLocalBackupHost h;
    h.restoreOnline = c.restoreOnline;
    h.dedupServer = c.dedup;
    LocalBackupScreenState s;
    LocalBackupProgress p(s, h);
    p.didReceiveOperationProgress(completion(0, json::object(), false));
    // Drops what the end message did at once, so only the postponed work run by runLater is
    // compared.
    h.calls.clear();
    EXPECT_EQ(h.runLater(), c.delays);
    EXPECT_EQ(h.calls, c.calls);
  }
}

TEST_F(LocalBackupProgressTest, AnUnlimitedPlanKeepsTheBackupTabsLocationButtonOff) {
  host.planType = "Unlimited";
  steps.didReceiveOperationProgress(progress(0));
  steps.didReceiveOperationProgress(completion(0, json::object()));
  // The end turns other controls back on, but with this plan the location button must stay as the
  // start left it.
  EXPECT_FALSE(host.backupLocationEnabled);
}

// --- the older family ---

TEST_F(LocalBackupProgressTest, OlderSizeCalculatedSetsUpAnotherClientsBackupOnlyTheFirstTime) {
  state.mOtherClient = true;
  steps.didreceiveProgressMessage(json::array({json::object(), "SizeCalculated"}));
  // The first message clears mOtherClient, and that is what makes the second one do nothing: the
  // mini progress keeps its single "0 %".
  EXPECT_FALSE(state.mOtherClient);
  EXPECT_FALSE(state.backupNowEnabled);
  EXPECT_TRUE(state.levelShown);
  EXPECT_TRUE(state.shouldDisplayBackupPercentage);
  EXPECT_EQ(host.miniPercentages, std::vector<std::string>{"0 %"});
  steps.didreceiveProgressMessage(json::array({json::object(), "SizeCalculated"}));
  EXPECT_EQ(host.miniPercentages.size(), 1u);
}

TEST_F(LocalBackupProgressTest, OlderProgressPausesAndResumes) {
  state.mOtherClient = true;
  // Here the percentage is a number, not text as in the newer messages, and must still read "15
  // %". The message also has to set up the screen, as another client began the backup.
  steps.didreceiveProgressMessage(
      json::array({{{"showPercentage", 1}, {"Pause", 1}, {"elapsedtime", "00:01:00"}, {"percentage", 15}}, "InProgress"}));
  EXPECT_TRUE(state.mBackupRunning);
  EXPECT_TRUE(state.isPaused);
  EXPECT_EQ(state.pauseImage, "VD_resume");
  EXPECT_EQ(state.elapsedTimeText, "Elapsed Time: 00:01:00");
  EXPECT_EQ(state.percentageText, "15 %");
  steps.didreceiveProgressMessage(json::array({json::object(), "Resume"}));
  EXPECT_FALSE(state.isPaused);
  EXPECT_EQ(state.pauseImage, "VD_pause.png");
  const LocalBackupScreenState before = state;
  steps.didreceiveProgressMessage(json::array({json::object(), "BandwidthChanged"}));
  steps.didreceiveProgressMessage(json::array({json::object(), "Retry"}));
  // An array without a state word must be passed over without reading a second element.
  steps.didreceiveProgressMessage(json::array({json::object()}));
  EXPECT_EQ(state.statusText, before.statusText);
  EXPECT_EQ(state.mBackupRunning, before.mBackupRunning);
}

TEST_F(LocalBackupProgressTest, AScheduledOlderBackupEndsWithoutASummary) {
  state.jobType = "SchLocalBackup";
  // Given a value other than the one expected afterwards, so the return to interactive at the end
  // can be seen.
  state.mInteractiveOperation = false;
  steps.didreceiveProgressMessage(json::array({json::object(), "Start"}));
  steps.didreceiveProgressMessage(json::array({{{"Profile", "ann"}, {"succesFileCount", 3}}, "Success"}));
  EXPECT_FALSE(state.mBackupRunning);
  EXPECT_TRUE(state.backupNowEnabled);
  EXPECT_FALSE(state.summaryShown);
  EXPECT_TRUE(state.mInteractiveOperation);
  // The older family removes the job under the name held in jobType, while the newer one uses a
  // fixed name.
  EXPECT_EQ(host.removedJobs, std::vector<std::string>{"SchLocalBackup"});
}

TEST_F(LocalBackupProgressTest, TheOlderSummaryEndsAtTheTimeItIsShown) {
  state.jobType = "IntLocalBackup";
  // The total of 7 arrives only here and is kept in the screen state; the end message has no such
  // count, yet the summary reports 7 files considered.
  steps.didreceiveProgressMessage(json::array({{{"totalFileCount", 7}, {"filename", "a"}}, "InProgress"}));
  steps.didreceiveProgressMessage(json::array(
      {{{"Profile", "ann"}, {"StartTime", "12/17/2026 06:40:00 pm"}, {"succesFileCount", 5},
        {"incSuccessFileCount", 1}, {"failureFileCount", 1}, {"TotalBackedupSize", 1000}},
       "Success"}));
  // The end message has no end time, so the summary uses the time at which it is put up. 1000
  // bytes read as 1 KB, and "pm" in the start time becomes "PM".
  EXPECT_EQ(state.summaryText,
            "Start Time: 12/17/2026 06:40:00 PM \nEnd  Time: 12/17/2026 06:48:12 PM \n"
            "Files considered for backup: 7 \nFiles already present in your device: 1 \n"
            "Files backed up now: 5, Size: 1 KB\nFiles failed to backup: 1");
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "refreshGuide:on"), host.calls.end());
}

TEST_F(LocalBackupProgressTest, OlderFailuresAndCancellations) {
  struct Case {
    const char* name;
    json data;
    const char* state;
    bool ejected;
    std::string summaryEnd;  // "" when no summary
    bool encryptionAlert;
  };
  // A given reason is closed with a full stop, and without one the "Reason" line is left out
  // altogether. A cancellation words its cause by the host's ejection mark. The encryption check,
  // a start from the web console and a changed set give no summary, and only the first of these
  // raises the alert.
  const std::vector<Case> cases = {
      {"failure", {{"Profile", "ann"}, {"ErrorString", "Disk full"}}, "FailWithError", false,
       "\nUnable to continue the operation. \nReason: Disk full.", false},
      {"failure without a reason", {{"Profile", "ann"}}, "FailWithError", false,
       "\nUnable to continue the operation. ", false},
      {"failure of the encryption check", {{"Profile", "ann"}, {"ErrorString", "encryption verification failed"}},
       "FailWithError", false, "", true},
      {"failure started from the web console", {{"Profile", "ann"}, {"isRemoteStart", true}}, "FailWithError", false,
       "", false},
      {"cancel by the user", {{"Profile", "ann"}}, "Cancel", false,
       "\nUnable to continue the operation. \nReason: Backup operation cancelled by the user.", false},
      {"cancel after an ejection", {{"Profile", "ann"}}, "Cancel", true,
       "\nBackup operation cancelled.\nReason: selected disk for local backup was ejected.\n", false},
      {"cancel for a changed set", {{"Profile", "ann"}, {"IsBackupSetChange", true}}, "Cancel", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLocalBackupHost h;
    LocalBackupScreenState s;
    LocalBackupProgress p(s, h);
    s.jobType = "IntLocalBackup";
    p.didreceiveProgressMessage(json::array({json::object(), "Start"}));
    // Marked between the start and the final word, as an ejection in mid-run would be, so it
    // stands when the cancellation is handled.
    h.diskEjected = c.ejected;
    p.didreceiveProgressMessage(json::array({c.data, c.state}));
    EXPECT_FALSE(s.mBackupRunning);
    EXPECT_TRUE(s.backupNowEnabled);
    EXPECT_EQ(h.removedJobs, std::vector<std::string>{"IntLocalBackup"});
    EXPECT_EQ(s.summaryShown, !c.summaryEnd.empty());
    if (!c.summaryEnd.empty()) {
      // Guards the subtraction below: on unsigned sizes a shorter text would wrap round to a huge
      // offset and make substr throw.
      ASSERT_GE(s.summaryText.size(), c.summaryEnd.size());
      EXPECT_EQ(s.summaryText.substr(s.summaryText.size() - c.summaryEnd.size()), c.summaryEnd);
      EXPECT_EQ(s.summaryText.find("Reason: ."), std::string::npos);
    }
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "encryptionAlert"), c.encryptionAlert ? 1 : 0);
  }
}

TEST_F(LocalBackupProgressTest, OverQuotaRestsWithoutAPanel) {
  state.jobType = "IntLocalBackup";
  steps.didreceiveProgressMessage(json::array({json::object(), "Start"}));
  // The start may already have recorded entries, so the count is taken after it and compared, not
  // expected to be zero.
  const std::size_t miniBefore = host.miniHidden.size();
  steps.didreceiveProgressMessage(json::array({json::object(), "FailWithOverQuota"}));
  EXPECT_FALSE(state.mBackupRunning);
  EXPECT_FALSE(state.summaryShown);
  EXPECT_TRUE(host.panels.empty());
  // Running over quota ends the job quietly: the screen rests and the job goes, but the mini
  // progress is not told to hide or show.
  EXPECT_EQ(host.miniHidden.size(), miniBefore);
  EXPECT_EQ(host.removedJobs, std::vector<std::string>{"IntLocalBackup"});
}

}  // namespace
}  // namespace velmor::app
