// The older restore progress route: the daemon's [data, state] messages drive the Restore tab's progress
// through a whole restore, each outcome has the shell forget the restore's job first and tells the person
// (or the view that started it), and the one elapsed-time clock counts from the latest start.
#include "app/restore/OlderProgressRouter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "common/widgets/LocaleTimes.h"

namespace older_progress_test {

using nlohmann::json;
using velmor::app::OlderProgressRouter;
using velmor::app::RestoreProgressPresenter;
using velmor::app::RestoreProgressView;
using velmor::app::RestoreTabState;

// Writes every view call as one line of text into a single list, so that tests can compare the
// order of calls across different methods as well as their arguments. Elapsed times go to a list
// of their own.
class Recorder : public RestoreProgressView {
 public:
  void showMiniProgress(bool shown, const std::string& t) override { log("mini(" + b(shown) + "," + t + ")"); }
  void setSpinning(bool on) override { log("spin(" + b(on) + ")"); }
  void setPercentage(const std::string& t) override { log("percentage(" + t + ")"); }
  // Kept apart from the other calls so that clock ticks do not disturb their order. Empty texts
  // are dropped, which means that clearing the display leaves no trace in the list.
  void setElapsedTime(const std::string& t) override {
    if (!t.empty()) elapsed.push_back(t);
  }
  void setFileLine(const std::string& t) override { log("file(" + t + ")"); }
  void setStatus(const std::string& t) override { log("status(" + t + ")"); }
  void setRestoreButtonEnabled(bool on) override { log("restoreButton(" + b(on) + ")"); }
  void showSummary(const std::string& t) override { log("summary(" + t + ")"); }
  void showAlert(const std::string& t) override { log("alert(" + t + ")"); }
  void starterFinished(Starter) override { log("starterFinished"); }
  void starterFailed(Starter, const std::string& t) override { log("starterFailed(" + t + ")"); }
  void starterCancelled(Starter) override { log("starterCancelled"); }
  void setBackupOrRestoreActive(bool on) override { log("active(" + b(on) + ")"); }
  void removeJob(const std::string& t) override { log("removeJob(" + t + ")"); }
  void checkForDevices() override { log("checkForDevices"); }
  void showEncryptionAlert() override { log("encryptionAlert"); }
  void repairRestoredAttributes() override { log("repair"); }
  void displayRefreshGuide() override { log("refreshGuide"); }
  void showRestoreView() override { log("showRestoreView"); }

  // Matches the whole entry, arguments included, wherever it stands in the list. Use only() where
  // the order matters.
  bool saw(const std::string& entry) const { return std::find(calls.begin(), calls.end(), entry) != calls.end(); }
  // The entries that begin with one of the prefixes, in their order.
  std::vector<std::string> only(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> kept;
    // rfind with position 0 can match only at the start of the entry, so this is a prefix test.
    // The prefix "starter" therefore keeps starterFinished, starterFailed and starterCancelled
    // alike.
    for (const auto& call : calls)
      if (std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return call.rfind(p, 0) == 0; }))
        kept.push_back(call);
    return kept;
  }
  std::vector<std::string> calls, elapsed;

 private:
  static std::string b(bool v) { return v ? "YES" : "NO"; }
  void log(std::string entry) { calls.push_back(std::move(entry)); }
};

// The presenter and the router work on the same state and view, and the tests change that state
// directly between messages. The members are declared in the order they depend on each other: the
// router comes last because it takes all the others.
class OlderProgressRouterTest : public ::testing::Test {
 protected:
  // Messages whose Profile is "ann" count as this user's own; the outcome cases use "bob" for
  // somebody else's.
  OlderProgressRouterTest() { presenter.setLoggedInProfileName("ann"); }
  bool send(json data, const char* progressState) { return router.didreceiveProgressMessage(json::array({data, progressState})); }
  // Moves the manual clock on and then runs the blocks that were posted. They are moved out of the
  // list first because a block may post another one while it runs, which would upset a loop over
  // the same vector. Anything posted during the run waits for the next tick.
  void tick(std::chrono::seconds by) {
    clock->advance(by);
    auto blocks = std::move(posted);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
    // before blocks are added again.
    posted.clear();
    for (auto& block : blocks) block();
  }

  RestoreTabState state;
  Recorder view;
  RestoreProgressPresenter presenter{state, &view};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<std::function<void()>> posted;
  // The last argument stands where the main queue would be: blocks are only collected here, and
  // run when the test calls tick.
  OlderProgressRouter router{state, presenter, &view, clock,
                             [this](std::function<void()> block) { posted.push_back(std::move(block)); }};
};

// Another client's restore taken up at its start, its file list, its figures and its end with the summary.
TEST_F(OlderProgressRouterTest, AWholeRestoreEndsWithItsSummary) {
  // Marks the restore as belonging to another client. The "Start" message takes it over, which
  // clears this flag and sets isRestoreRunning.
  state.mOtherClient = true;
  ASSERT_TRUE(send(json::object(), "Start"));
  EXPECT_TRUE(state.isRestoreRunning);
  EXPECT_FALSE(state.mOtherClient);
  // The list pins the order too: the progress shown at 0 %, then the button disabled, then the
  // restore marked active.
  EXPECT_EQ(view.only({"active", "restoreButton", "mini"}),
            (std::vector<std::string>{"mini(YES,0 %)", "restoreButton(NO)", "active(YES)"}));
  view.calls.clear();
  ASSERT_TRUE(send(json::object(), "SizeCalculated"));
  // The figures arrive as strings. The file line is put together from three of them:
  // "Downloading", "docs/a.txt" with a leading slash added, and "3 KB" in brackets. The total of 2
  // files is remembered for the summary, as the "Success" message below does not carry it.
  ASSERT_TRUE(send({{"percentage", "40"}, {"filename", "docs/a.txt"}, {"tansferMode", "Downloading"},
                    {"filesize", "3 KB"}, {"totalFileCount", "2"}},
                   "InProgress"));
  EXPECT_EQ(view.only({"spin", "percentage", "file"}),
            (std::vector<std::string>{"spin(NO)", "percentage(40)", "file(Downloading /docs/a.txt  (3 KB))"}));
  ASSERT_TRUE(send(json::object(), "Retry"));
  EXPECT_TRUE(view.saw("file(Retrying...)"));
  // A state the router does not handle is answered with false.
  ASSERT_FALSE(send({{"kbps", 10}}, "BandwidthChanged"));

  view.calls.clear();
  // The counts come as a number in one field and as a string in the other, and both have to be
  // understood.
  ASSERT_TRUE(send({{"Profile", "ann"}, {"StartTime", "12/18/2026 06:00:00 am"}, {"incSuccessFileCount", 1},
                    {"succesFileCount", "1"}, {"restoreSize", 2048}},
                   "Success"));
  ASSERT_FALSE(view.calls.empty());
  EXPECT_EQ(view.calls.front(), "removeJob(IntRestore)");  // forgotten before the end is shown
  EXPECT_TRUE(view.saw("status(Restore completed successfully)"));
  EXPECT_TRUE(view.saw("repair"));
  EXPECT_TRUE(view.saw("active(NO)"));
  EXPECT_TRUE(view.saw("restoreButton(YES)"));
  EXPECT_FALSE(state.isRestoreRunning);
  const auto summaries = view.only({"summary"});
  ASSERT_EQ(summaries.size(), 1u);
  // The message says "am" in small letters, while the expected text is formatted from "AM", so the
  // time is normalised before it is shown. The end time is left open and only its label is
  // checked.
  EXPECT_TRUE(summaries[0].starts_with("summary(Start Time: " + velmor::widgets::LocaleTimes::shown("12/18/2026 06:00:00 AM") +
                                       " \nEnd  Time: "))
      << summaries[0];
  // Of the three counts, 2 comes from totalFileCount in the earlier "InProgress" message, the
  // first 1 from incSuccessFileCount and the second 1 from succesFileCount.
  EXPECT_NE(summaries[0].find(" \nFiles considered for restore: 2 \nFiles already present in the restore location: 1 "
                              "\nFiles restored now: 1, Size: "),
            std::string::npos)
      << summaries[0];

  // Taken up at its figures instead, the restore is shown from its own source (the device, for a local one).
  state = RestoreTabState{};
  // The state was replaced in place, and the router and presenter go on using the same object.
  // Another client's restore can also be met in the middle, without a "Start" message: the first
  // figures are then enough to open the restore view and set isRestoreRunning.
  state.mOtherClient = true;
  view.calls.clear();
  ASSERT_TRUE(send({{"percentage", "5"}}, "InProgress"));
  EXPECT_TRUE(view.saw("showRestoreView"));
  EXPECT_TRUE(state.isRestoreRunning);
}

// Checks the text alone, without a router or a view. The total of 5 and the end time are passed in
// beside the message, counts may be strings or numbers, and a failure count of 2 gives the closing
// line. Zero counts and a zero size are still written out.
TEST_F(OlderProgressRouterTest, TheOlderSummaryText) {
  EXPECT_EQ(RestoreProgressPresenter::olderSummaryText({{"StartTime", "12/18/2026 06:00:00 am"},
                                                        {"incSuccessFileCount", "0"},
                                                        {"succesFileCount", 3},
                                                        {"restoreSize", 0},
                                                        {"failureFileCount", 2}},
                                                       5, "12/18/2026 06:01:00 am"),
            "Start Time: " + velmor::widgets::LocaleTimes::shown("12/18/2026 06:00:00 AM") +
                " \nEnd  Time: " + velmor::widgets::LocaleTimes::shown("12/18/2026 06:01:00 AM") +
                " \nFiles considered for restore: 5 "
            "\nFiles already present in the restore location: 0 \nFiles restored now: 3, Size: " +
                velmor::DKUtility::formatedFileSizeAsString(0) + "\nFiles failed to Restore: 2\n");
}

// Each outcome: the jobs forgotten, what the person or the starting view is told.
TEST_F(OlderProgressRouterTest, OutcomesForgetTheJobAndTellWhoStartedIt) {
  // The three flags are copied into the state before the message is sent, so each case describes
  // who started the restore and where from. The list in told is compared in full, which means an
  // extra alert fails the case just as a missing one does.
  struct Case {
    const char* name;
    const char* progressState;
    json data;
    bool interactive, local, fromSearch;
    std::vector<std::string> told;  // removeJob, alerts, device and key checks, starter calls, summary, repair
  };
  // The smallest message that counts as this user's own; used where the outcome needs no further
  // data.
  const json ours = {{"Profile", "ann"}};
  // The job name follows the start: IntRestore for an interactive restore, SchRestore for a
  // scheduled one, and for a failed local one IntLocalRestore before IntRestore. A failure under
  // another profile or from a remote start forgets the job but tells nobody. Two error texts lead
  // to an action in place of an alert: the device check and the key alert. The refresh guide needs
  // both an interactive restore and a restored file, so the scheduled success with 2 files does
  // not show it.
  const std::vector<Case> cases = {
      {"failure", "FailWithError", {{"Profile", "ann"}, {"ErrorString", "disk quota exceeded"}}, true, false, false,
       {"removeJob(IntRestore)", "alert(Unable to continue the operation. \nReason: disk quota exceeded.)"}},
      {"failure of a local restore", "FailWithError", {{"Profile", "ann"}, {"ErrorString", "x"}}, true, true, false,
       {"removeJob(IntLocalRestore)", "removeJob(IntRestore)", "alert(Unable to continue operation.)"}},
      {"another user's failure", "FailWithError", {{"Profile", "bob"}, {"ErrorString", "disk quota exceeded"}}, true,
       false, false, {"removeJob(IntRestore)"}},
      {"a remote start's failure", "FailWithError",
       {{"Profile", "ann"}, {"isRemoteStart", true}, {"ErrorString", "disk quota exceeded"}}, true, false, false,
       {"removeJob(IntRestore)"}},
      {"unknown computer", "FailWithError", {{"Profile", "ann"}, {"ErrorString", "Invalid device id"}}, true, false,
       false, {"removeJob(IntRestore)", "checkForDevices"}},
      {"wrong key", "FailWithError", {{"Profile", "ann"}, {"ErrorString", "Encryption verification failed"}}, true,
       false, false, {"removeJob(IntRestore)", "encryptionAlert"}},
      {"failure of a search's restore", "FailWithError", {{"Profile", "ann"}, {"ErrorString", "no route"}}, true,
       false, true, {"removeJob(IntRestore)", "starterFailed(no route)"}},  // the search view shows it
      {"cancel", "Cancel", ours, true, false, false, {"removeJob(IntRestore)", "alert(The restore was cancelled.)"}},
      {"cancel of a search's restore", "Cancel", ours, true, false, true, {"removeJob(IntRestore)", "starterCancelled"}},
      {"over quota", "FailWithOverQuota", {{"ErrorString", "quota exceeded"}}, true, false, false,
       {"removeJob(IntRestore)", "alert(Unable to continue the operation. \nReason: quota exceeded.)"}},
      {"scheduled success", "Success", ours, false, false, false, {"removeJob(SchRestore)", "repair"}},
      {"search's success", "Success", json::object(), true, false, true, {"removeJob(IntRestore)", "repair", "starterFinished"}},
      {"search's success that restored files", "Success", {{"succesFileCount", "3"}}, true, false, true,
       {"removeJob(IntRestore)", "repair", "refreshGuide", "starterFinished"}},
      {"scheduled success that restored files", "Success", {{"Profile", "ann"}, {"succesFileCount", 2}}, false, false,
       false, {"removeJob(SchRestore)", "repair"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh state, so that no flag set by a case or changed by its outcome reaches
    // the next one.
    state = RestoreTabState{};
    state.isInteractive = c.interactive;
    state.mIsLocalDiskRestore = c.local;
    state.isSearchRestore = c.fromSearch;
    state.isRestoreRunning = true;
    view.calls.clear();
    ASSERT_TRUE(send(c.data, c.progressState));
    EXPECT_EQ(view.only({"removeJob", "alert", "checkForDevices", "encryptionAlert", "starter", "summary", "repair",
                         "refreshGuide"}),
              c.told);
    // Whatever the outcome, the tab must be ready for another restore: nothing running, the button
    // enabled, and isInteractive back to true even after a scheduled restore.
    EXPECT_FALSE(state.isRestoreRunning);
    EXPECT_TRUE(view.saw("restoreButton(YES)"));
    EXPECT_TRUE(state.isInteractive);
  }
  // What is not a pair of data and state is dropped.
  view.calls.clear();
  // Three malformed messages: an array with one element, an object in place of the array, and a
  // state that is a number. Each returns false and must not touch the view, which the empty call
  // list confirms.
  EXPECT_FALSE(router.didreceiveProgressMessage(json::array({json::object()})));
  EXPECT_FALSE(router.didreceiveProgressMessage(json::object({{"state", "Success"}})));
  EXPECT_FALSE(router.didreceiveProgressMessage(json::array({json::object(), 3})));
  EXPECT_TRUE(view.calls.empty());
}

// One elapsed-time clock: each second shows the time since the latest "Elapsedtime", a second one starts it
// again at zero rather than adding a clock, and it stops by itself once no restore runs.
TEST_F(OlderProgressRouterTest, OneElapsedClockCountsFromTheLatestStart) {
  // The clock stops by itself when no restore runs, so the flag has to be set before the ticks.
  state.isRestoreRunning = true;
  ASSERT_TRUE(send(json::object(), "Elapsedtime"));
  EXPECT_TRUE(router.elapsedClockRunning());
  tick(std::chrono::seconds(1));
  // The two steps add up to 3662 seconds, which is 3600 + 60 + 2 and so 01:01:02. The long step
  // gives a single entry, since the time shown is the difference from the start and not a count of
  // ticks.
  tick(std::chrono::seconds(3661));
  EXPECT_EQ(view.elapsed, (std::vector<std::string>{"00:00:01", "01:01:02"}));

  view.elapsed.clear();
  // Sent while the first clock still runs. Had that clock gone on as well, the next tick would
  // show two times, one of them counted from the old start.
  ASSERT_TRUE(send(json::object(), "Elapsedtime"));
  tick(std::chrono::seconds(1));
  EXPECT_EQ(view.elapsed, std::vector<std::string>{"00:00:01"});

  view.elapsed.clear();
  // Nothing tells the router that the restore has ended; the clock finds out at its next tick,
  // shows no time and stops. The five seconds after that confirm that it does not come back.
  state.isRestoreRunning = false;
  tick(std::chrono::seconds(1));
  EXPECT_FALSE(router.elapsedClockRunning());
  tick(std::chrono::seconds(5));
  EXPECT_TRUE(view.elapsed.empty());
  // A negative span, as when the clock has been set back, is shown as zero.
  EXPECT_EQ(OlderProgressRouter::elapsedText(-4), "00:00:00");
}

}  // namespace older_progress_test
