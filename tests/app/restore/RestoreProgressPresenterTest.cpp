/*
 * Feeds operation progress messages to RestoreProgressPresenter and checks what it tells its view
 * and what it changes in the tab state. RecordingView turns each callback into one line of text,
 * and the tests search those lines. The messages follow a run by progressType: 0 starts it, 1
 * brings figures, 2 ends the file list, 3 reports a retry and 6 completes it. The presenter works
 * on the fixture's own state object, so tests reset it by assignment and clear the recorded lines
 * between steps.
 */
#include "app/restore/RestoreProgressPresenter.h"

#include "common/foundation/DKUtilityFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using velmor::app::RestoreProgressPresenter;
using velmor::app::RestoreProgressView;
using velmor::app::RestoreTabState;

// Enumerators without a case of their own come out as "tab", so a new starter needs a case here
// before tests can tell it apart.
std::string starterName(RestoreProgressView::Starter s) {
  switch (s) {
    case RestoreProgressView::Starter::Search: return "search";
    case RestoreProgressView::Starter::TrashSearch: return "trashSearch";
    case RestoreProgressView::Starter::TrashTree: return "trashTree";
    default: return "tab";
  }
}

// Writes a call as name(arguments), with booleans as YES or NO: setPercentage("55") becomes
// "percentage(55)". The expectations compare these strings, so a change of format here breaks
// them.
class RecordingView : public RestoreProgressView {
 public:
  void showMiniProgress(bool shown, const std::string& t) override { log("mini(" + b(shown) + "," + t + ")"); }
  void setSpinning(bool on) override { log("spin(" + b(on) + ")"); }
  void setPercentage(const std::string& t) override { log("percentage(" + t + ")"); }
  void setFileLine(const std::string& t) override { log("file(" + t + ")"); }
  void setStatus(const std::string& t) override { log("status(" + t + ")"); }
  void setRestoreButtonEnabled(bool on) override { log("restoreButton(" + b(on) + ")"); }
  void showSummary(const std::string& t) override { log("summary(" + t + ")"); }
  void showAlert(const std::string& t) override { log("alert(" + t + ")"); }
  void starterFinished(Starter s) override { log("finished(" + starterName(s) + ")"); }
  void starterFailed(Starter s, const std::string& t) override { log("failed(" + starterName(s) + "," + t + ")"); }
  void starterCancelled(Starter s) override { log("cancelled(" + starterName(s) + ")"); }
  void setBackupOrRestoreActive(bool on) override { log("active(" + b(on) + ")"); }
  void removeJob(const std::string& t) override { log("removeJob(" + t + ")"); }
  void checkForDevices() override { log("checkForDevices"); }
  void showEncryptionAlert() override { log("encryptionAlert"); }
  void trace(const std::string& t) override { log("trace(" + t + ")"); }

  // The whole entry must match. Neither the order of calls nor how often one occurred is checked.
  bool saw(const std::string& entry) const { return std::find(calls.begin(), calls.end(), entry) != calls.end(); }
  // rfind with position 0 can match only at the start, which makes this a starts-with test. It
  // serves mainly to show that a callback was not made with any argument.
  bool sawPrefix(const std::string& prefix) const {
    return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; });
  }
  // Public so that tests can clear it between steps; otherwise an entry from an earlier message
  // could satisfy a later check.
  std::vector<std::string> calls;

 private:
  static std::string b(bool v) { return v ? "YES" : "NO"; }
  void log(std::string entry) { calls.push_back(std::move(entry)); }
};

// Builds the envelope around the data. Callers that need another profile overwrite profileName in
// the result.
json message(int progressType, json data = json::object(), int detailed = 2) {
  return {{"type", "operationProgress"}, {"profileName", "ann"}, {"progressType", progressType},
          {"operationType", 2}, {"operationDetailedType", detailed}, {"operationData", std::move(data)}};
}

// Puts the figures one level down, under progressData. Flags such as enumCompleted sit beside that
// key, so a message that needs them is written out by hand.
json figures(json progress) { return {{"progressData", std::move(progress)}}; }

class RestoreProgressPresenterTest : public ::testing::Test {
 protected:
  // Completions are compared with this profile: one for another profile still sets the status but
  // shows no summary.
  RestoreProgressPresenterTest() { presenter.setLoggedInProfileName("ann"); }
  RestoreTabState state;
  RecordingView view;
  // Declared after state and view because members are initialised in order of declaration and the
  // presenter is built from both.
  RestoreProgressPresenter presenter{state, &view};
};

TEST_F(RestoreProgressPresenterTest, PercentagesWaitForTheFileListAndTheStartRaisesTheActiveFlag) {
  presenter.didReceiveOperationProgress(message(0));
  EXPECT_TRUE(state.isRestoreRunning);
  EXPECT_TRUE(view.saw("active(YES)"));
  EXPECT_TRUE(view.saw("restoreButton(NO)"));
  view.calls.clear();
  // The figures arrive as text. The file line puts a slash before "a/b.txt" and the size in
  // brackets, and totalFileCount "7" is kept as the number 7.
  presenter.didReceiveOperationProgress(message(1, figures({{"percentage", "40"}, {"filename", "a/b.txt"},
                                                            {"tansferMode", "Downloading"}, {"filesize", "3 KB"},
                                                            {"totalFileCount", "7"}, {"dedupCompletedFiles", "2"}})));
  EXPECT_FALSE(view.sawPrefix("percentage("));
  EXPECT_TRUE(view.saw("file(Downloading /a/b.txt  (3 KB))"));
  EXPECT_EQ(presenter.mTotalFileCount(), 7);
  // While the list is still being made the file and the count show, not the preparation's words.
  EXPECT_TRUE(view.saw("status(Restore progress: 2 of 7 files)"));
  // The end of the file list is what lets percentages through: 40 was held back above, while 55 is
  // shown below.
  presenter.didReceiveOperationProgress(message(2));
  presenter.didReceiveOperationProgress(message(1, figures({{"percentage", "55"}, {"filename", "/c"},
                                                            {"tansferMode", "Sync"}, {"filesize", "1"}})));
  EXPECT_TRUE(view.saw("percentage(55)"));
  EXPECT_TRUE(view.saw("mini(YES,55 %)"));
  // A path that already starts with a slash gets no second one. The mode "Sync" is not printed,
  // which leaves the line starting with a space.
  EXPECT_TRUE(view.saw("file( /c  (1))"));

  // A file-version restore turns them on with its first figures.
  RestoreTabState other;
  // A separate presenter is needed, because the fixture's has already seen the end of the file
  // list and would show the percentage anyway.
  RecordingView versionView;
  RestoreProgressPresenter version(other, &versionView);
  version.didReceiveOperationProgress(message(1, figures({{"percentage", "5"}, {"FileVersionRestore", true}})));
  EXPECT_TRUE(versionView.saw("percentage(5)"));
}

TEST_F(RestoreProgressPresenterTest, AnotherClientsRestoreIsSetUpAtItsFirstFigures) {
  // Marks a run whose start this client did not see. The first figures do the setup that the start
  // message would have done, then clear the mark so that it happens once.
  state.mOtherClient = true;
  // enumCompleted stands in for the file-list message, so the 9 percent is shown without a message
  // of type 2.
  presenter.didReceiveOperationProgress(message(1, {{"enumCompleted", true}, {"progressData", {{"percentage", "9"}}}}));
  EXPECT_FALSE(state.mOtherClient);
  EXPECT_TRUE(state.isRestoreRunning);
  // The 0 % comes from the setup; the 9 comes from the figures in the same message.
  EXPECT_TRUE(view.saw("mini(YES,0 %)"));
  EXPECT_TRUE(view.saw("percentage(9)"));
  // A late file-list end of another client's restore sets it up too.
  state.mOtherClient = true;
  // Cleared by hand, so the check below proves that the file-list message set it again.
  state.isRestoreRunning = false;
  presenter.didReceiveOperationProgress(message(2));
  EXPECT_TRUE(state.isRestoreRunning);
}

TEST_F(RestoreProgressPresenterTest, CompletionsByCodeWithTheirTexts) {
  // The counts mix numbers and text, and the summary must print both alike. The start time is in
  // lower case here and is expected in capitals, while the end time stays as given.
  const json stats = {{"startTime", "thu dec 17 19:00:00"}, {"endTime", "Thu Dec 17 19:05:00"},
                      {"fileCountConsideredForEngine", 4}, {"fileCountSyncForEngine", "1"},
                      {"fileCountSuccessForEngine", 3}, {"totalBackedUpFileSizeForEngine", 0},
                      {"fileCountFailureForEngine", 0}};
  // Entries in expected must match whole; those in absent are prefixes, so "alert(" rules out
  // every alert whatever its text.
  struct Row {
    const char* name;
    int code;
    std::string error;
    bool search;
    std::string profile;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  };
  // Codes 0, 1 and 2 are success, failure and cancel; 3 is one the presenter doesn't know. A
  // usable reason is quoted in the alert with a full stop added, while "err" gives the general
  // sentence. The device and encryption errors lead to their own callbacks instead of an alert,
  // and a restore started from search reports to its starter.
  const std::vector<Row> rows = {
      {"success with summary", 0, "", false, "ann", {"status(Restore completed successfully)", "removeJob(OnlineRestoreOp)"}, {"alert("}},
      {"success of another profile", 0, "", false, "bob", {"status(Restore completed successfully)"}, {"summary("}},
      {"success from search", 0, "", true, "ann", {"finished(search)"}, {}},
      {"failure", 1, "disk full on the target", false, "ann",
       {"status(Restore failed)", "alert(Unable to continue the operation. \nReason: disk full on the target.)"}, {}},
      {"short failure", 1, "err", false, "ann", {"alert(Unable to continue operation.)"}, {}},
      {"device failure", 1, "Invalid Device ID", false, "ann", {"checkForDevices"}, {"alert("}},
      {"key failure", 1, "Encryption verification failed", false, "ann", {"encryptionAlert"}, {"alert("}},
      {"failure from search", 1, "network down", true, "ann", {"failed(search,network down)"}, {"alert("}},
      {"cancel", 2, "", false, "ann", {"status(Restore cancelled)", "alert(The restore was cancelled.)"}, {}},
      {"cancel from search", 2, "", true, "ann", {"cancelled(search)"}, {"alert("}},
      {"job removed", 3, "", false, "ann", {"removeJob(OnlineRestoreOp)"},
       {"status("}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Assigned in place because the presenter holds on to this object. The presenter itself is not
    // rebuilt, so its own members carry over from row to row.
    state = RestoreTabState{};
    state.isSearchRestore = row.search;
    state.isRestoreRunning = true;
    view.calls.clear();
    json s = stats;
    // Only failing rows carry an errorString. It goes into a copy, so the shared figures stay the
    // same for the next row.
    if (!row.error.empty()) s["errorString"] = row.error;
    json m = message(6, {{"completionStatus", row.code}, {"shouldShowDisplaySummary", "true"}, {"statsData", s}});
    m["profileName"] = row.profile;
    presenter.didReceiveOperationProgress(m);
    for (const auto& e : row.expected) EXPECT_TRUE(view.saw(e)) << e;
    for (const auto& a : row.absent) EXPECT_FALSE(view.sawPrefix(a)) << a;
    if (row.code == 3) {
      EXPECT_TRUE(view.sawPrefix("trace(ProgressIssue Couldn't recognize completionCode 3"));
    }
    // The unknown code is traced and its job removed, but the run stays marked as running. The
    // three known codes clear the flag.
    EXPECT_EQ(state.isRestoreRunning, row.code == 3);
    // The full summary is checked for a success of the logged-in profile started from the tab.
    // With 0 failures there is no line about failed files, and the size text comes from the shared
    // formatter so that its wording isn't fixed here.
    if (row.code == 0 && row.profile == "ann" && !row.search) {
      EXPECT_TRUE(view.saw("summary(Start Time: THU DEC 17 19:00:00 \nEnd  Time: Thu Dec 17 19:05:00 \n\n"
                           "Files considered for restore: 4 \nFiles already present in the restore location: 1 \n"
                           "Files restored now: 3, Size: " +
                           velmor::DKUtility::formatedFileSizeAsString(0) + "\n)"));
    }
  }
}

TEST_F(RestoreProgressPresenterTest, ACompletedRunTheDaemonJudgedAFailureSaysSoInTheSummaryAndToItsStarter) {
  const json stats = {{"startTime", "thu dec 17 19:00:00"}, {"endTime", "Thu Dec 17 19:05:00"},
                      {"fileCountConsideredForEngine", "10"}, {"fileCountSuccessForEngine", "2"},
                      {"totalBackedUpFileSizeForEngine", "28"}, {"fileCountFailureForEngine", "8"}};
  const std::string reason = "8 of 10 files could not be restored. First: /Mac/f1.txt (The storage utility stopped).";
  // completionStatus 0 alone would mean success. This result inside the same message overrules it,
  // and its reason is what the starter is given.
  const json result = {{"status", "Failure"}, {"statusCode", 1}, {"resultText", "Restore operation failed."},
                       {"reason", reason}};
  for (const bool search : {false, true}) {
    SCOPED_TRACE(search ? "from search" : "from the tab");
    state = RestoreTabState{};
    state.isSearchRestore = search;
    state.isRestoreRunning = true;
    view.calls.clear();
    json m = message(6, {{"completionStatus", 0}, {"shouldShowDisplaySummary", "true"}, {"statsData", stats},
                         {"operationResult", result}});
    m["profileName"] = "ann";
    presenter.didReceiveOperationProgress(m);
    EXPECT_TRUE(view.saw("status(Restore failed)"));
    // The entry must be there exactly when the restore came from search, so one line checks both
    // passes of the loop.
    EXPECT_EQ(view.saw("failed(search," + reason + ")"), search);
    EXPECT_FALSE(view.sawPrefix("finished("));
    // This shows only that the presenter passes the result on to summaryText; the wording itself
    // is checked after the loop.
    EXPECT_TRUE(view.saw("summary(" + RestoreProgressPresenter::summaryText(stats, result) + ")"));
  }
  // The order matters to the reader: count of failed files, an empty line, the result text, then
  // the reason.
  EXPECT_NE(RestoreProgressPresenter::summaryText(stats, result)
                .find("Files failed to restore: 8\n\nRestore operation failed.\n" + reason),
            std::string::npos);
}

TEST_F(RestoreProgressPresenterTest, SummaryFailuresAndErrorLinesAndUnknownTypes) {
  // An error text that already starts with a line break gets no second one, so it follows the
  // count directly.
  const std::string text = RestoreProgressPresenter::summaryText(
      {{"fileCountFailureForEngine", 2}, {"errorString", "\nSome files failed"}});
  EXPECT_NE(text.find("Files failed to restore: 2\nSome files failed"), std::string::npos) << text;
  // Without a line break of its own the text gets one; the last two characters of the summary are
  // therefore the break and the x.
  EXPECT_EQ(RestoreProgressPresenter::summaryText({{"errorString", "x"}}).substr(
                RestoreProgressPresenter::summaryText({{"errorString", "x"}}).size() - 2),
            "\nx");

  // An unknown progressType returns -1 and leaves a trace, while a known one such as 3 returns its
  // own number.
  EXPECT_EQ(presenter.didReceiveOperationProgress(message(9)), -1);
  EXPECT_TRUE(view.sawPrefix("trace(ProgressIssue Couldn't recognize progressType"));
  EXPECT_EQ(presenter.didReceiveOperationProgress(message(3)), 3);
  EXPECT_TRUE(view.saw("file(Retrying...)"));
  EXPECT_EQ(RestoreProgressPresenter::jobName(11), "LocalRestoreSearchOp");
  EXPECT_EQ(RestoreProgressPresenter::jobName(12), "");
}

}  // namespace
