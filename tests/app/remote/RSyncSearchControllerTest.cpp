// The older accounts' search through the stand-in's rsync mode: the target through the tunnel, the
// password only in the child's environment, the hit rules, spooled portions, cancel and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/remote/RSyncSearchController.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"

using velmor::app::RSyncSearchController;
using velmor::app::SearchHit;

namespace rsync_search_test {

using remote_test::RemoteTestRig;

// One recorder serves a whole test and outlives the searches it listens to. Start and end marks go
// to events, while hits are counted apart, so a test can compare events exactly, however many
// portions came.
class SearchRecorder : public velmor::app::RSyncSearchControllerDelegate {
 public:
  void searchDidStart(RSyncSearchController&) override { events.push_back("start"); }
  void searchDidReceiveData(const std::vector<SearchHit>& hits, RSyncSearchController& c) override {
    ++portions;
    received += hits.size();
    // Reads the first hit without a check, so a portion must hold at least one. Later hits of the
    // portion show up in received, not in names.
    names.push_back(hits.front().at("FileName"));
    // Cancels from inside the controller's own callback, so cancelSearch() has to bear being
    // called while a portion is being delivered.
    if (cancelAfterFirstPortion) c.cancelSearch();
  }
  void searchDidFinishSuccessfully(RSyncSearchController&) override { events.push_back("success"); }
  void searchDidFailWithError(const std::string& e, RSyncSearchController&) override { events.push_back("failure: " + e); }
  void searchDidCancel(RSyncSearchController&) override { events.push_back("cancel"); }
  // Looks at the last event alone. A "cancel" is not an end: the wait goes on until the run
  // reports success or failure.
  bool ended() const { return !events.empty() && (events.back() == "success" || events.back().rfind("failure", 0) == 0); }
  std::vector<std::string> events;
  std::vector<std::string> names;
  std::size_t portions = 0;
  std::size_t received = 0;
  bool cancelAfterFirstPortion = false;
};

class RSyncSearchControllerTest : public ::testing::Test {
 protected:
  RSyncSearchControllerTest()
      : resource(platform::PlistDict{{"SearchRefFilePath", rig.standIn.dir().file("SearchRef")}}) {
    velmor::User::sharedUser().setLoggedUserName("older");
    velmor::User::sharedUser().setLoggedPassword("older-secret");
    rig.standIn.dir().write("server/older/dunmeer/Docs/report.pdf", "pdf");
    rig.standIn.dir().write("server/older/dunmeer/Docs/reports/q1.txt", "q1");
    rig.standIn.dir().write("server/older/dunmeer/filelist_final.ldb", "db");
  }
  // Returns a controller that is set up but not started, so a test can still change the port
  // source or ask for its arguments alone.
  std::shared_ptr<RSyncSearchController> search(const std::string& root, const std::string& key) {
    auto made = RSyncSearchController::create();
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    made->setPathRoot(root);
    made->setSearchKey(key);
    // As though this process's tunnel ran on that port.
    made->setTunnelPort([] { return std::optional<std::string>("8873"); });
    return made;
  }
  void run(RSyncSearchController& controller) {
    // Without this, a "success" left from an earlier run would satisfy ended() at once, should the
    // new run not have reported yet.
    recorder->events.clear();
    controller.startSearch();
    // The assertion leaves this helper, not the calling test, so the test's own checks still run
    // after a timeout.
    ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->ended(); }));
  }
  // Must stay above resource, whose initializer takes a path from the rig; members are built in
  // the order they are declared.
  RemoteTestRig rig;
  testsupport::TestResource resource;
  std::shared_ptr<SearchRecorder> recorder = std::make_shared<SearchRecorder>();
};

// The folder's whole contents are listed: the key is no part of the target, where a server would read it
// as a pattern of the folder's own entries.
TEST_F(RSyncSearchControllerTest, TheTargetIsTheFolderThroughTheTunnelPort) {
  EXPECT_EQ(search("/", "*report*")->searchArguments("8873"),
            (std::vector<std::string>{"-n", "-r", "-v", "-t", "--timeout=90", "--port=8873", "--progress",
                                      "--block-size=30720", "--xml-output", "--", "older@127.0.0.1::dunmeer//"}));
  // The port travels in --port and not in the target. The root "/Docs" is appended to "dunmeer/"
  // and closed with a slash, which gives "dunmeer//Docs/", just as "/" gives "dunmeer//".
  EXPECT_EQ(search("/Docs", "a?")->searchArguments("9000").back(), "older@127.0.0.1::dunmeer//Docs/");
  // No tunnel of this process runs: no port, whatever a file or a setting may say.
  EXPECT_EQ(RSyncSearchController::runningTunnelPort(), std::nullopt);
}

TEST_F(RSyncSearchControllerTest, TheHitRules) {
  // Builds one listing line. The size is padded with blanks on purpose: the hit below must carry
  // "12" without them.
  auto line = [](const char* perm, const char* name, const char* restype = "F") {
    return std::string("<f perm=\"") + perm + "\" size=\"    12\" mod_time=\"2024/01/02 03:04:05\" fname=\"" + name +
           "\" restype=\"" + restype + "\" />";
  };
  const struct {
    const char* name;
    std::string line, key;
    bool hit;
  } cases[] = {
      {"a file found by a plain key", line("-rw-r--r--", "Docs/My Report.pdf"), "report", true},
      {"a wildcard key", line("-rw-r--r--", "Docs/a1.txt"), "*/a?.txt", true},
      {"a wildcard key that does not match", line("-rw-r--r--", "Docs/a12.txt"), "*/a?.txt", false},
      {"a folder by its permissions", line("drwxr-xr-x", "Docs/report", "F"), "report", false},
      {"a folder by its type", line("-rw-r--r--", "Docs/report", "D"), "report", false},
      {"a path ending in /", line("-rw-r--r--", "Docs/report/"), "report", false},
      {"the listing database", line("-rw-r--r--", "filelist_final.ldb"), "*", false},
      {"the logs folder", line("-rw-r--r--", "backup_restore_logs_do_not_delete/report"), "report", false},
      {"the folder itself", line("-rw-r--r--", "."), "*", false},
      {"a letter as a character reference", line("-rw-r--r--", "Docs/&#82;eport.pdf"), "report", true},
      {"a letter that folds to the key's", line("-rw-r--r--", "Docs/\u017Fummary.pdf"), "summary", true},
      {"the key's pieces in another case", line("-rw-r--r--", "Docs/YEAR REPORT 7.pdf"), "*report*7*", true},
      {"a line that lacks a piece", line("-rw-r--r--", "Docs/report 8.pdf"), "*report*7*", false},
      {"a bracketed line", "[-rw-r--r--] [  7] [2024/01/02 03:04:05] [Docs/report.txt]", "report", true},
  };
  for (const auto& c : cases) EXPECT_EQ(RSyncSearchController::hitsOf({c.line}, c.key).size(), c.hit ? 1u : 0u) << c.name;
  const auto hit = RSyncSearchController::hitsOf({line("-rw-r--r--", "Docs/report.pdf")}, "report");
  EXPECT_EQ(hit.at(0), (SearchHit{{"FileName", "Docs/report.pdf"}, {"FileSize", "12"},
                                  {"FileModificationDate", "2024/01/02 03:04:05"}}));
  // Nothing of a line carries over to the next: a folder's type and permissions, or its size and date.
  const auto next = RSyncSearchController::hitsOf(
      {line("drwxr-xr-x", "Docs/report", "D"), R"(<f fname="Docs/report.txt" />)"}, "report");
  // Stops here if the line gave no hit, since the next check reads it. Missing attributes must
  // yield empty strings under their keys, not absent keys.
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next.at(0), (SearchHit{{"FileName", "Docs/report.txt"}, {"FileSize", ""}, {"FileModificationDate", ""}}));
}

TEST_F(RSyncSearchControllerTest, ASearchThroughTheStandInWithThePasswordInTheChildOnly) {
  auto finder = search("/", "*report*");
  run(*finder);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
  // One name means one portion, with the pdf as its first hit.
  EXPECT_EQ(recorder->names, (std::vector<std::string>{"Docs/report.pdf"}));
  // Hits go to the delegate; the controller keeps none once the run is over.
  EXPECT_TRUE(finder->fileList().empty());
  const auto call = rig.standIn.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->arguments.back(), "older@127.0.0.1::dunmeer//");
  EXPECT_NE(std::find(call->environment.begin(), call->environment.end(), "RSYNC_PASSWORD=older-secret"),
            call->environment.end());
  EXPECT_EQ(std::getenv("RSYNC_PASSWORD"), nullptr);
  // Arguments can be read in the system's process list, so the password must not appear in any of
  // them.
  for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("older-secret"), std::string::npos);
}

TEST_F(RSyncSearchControllerTest, ALongListingArrivesInPortionsAndACancelStopsDelivery) {
  // Scripts the first two runs with a long synthetic listing; the third run below gets the
  // constructor's files.
  rig.standIn.setScript("1: synthetic 200000\n2: synthetic 200000\n");
  auto finder = search("/", "*.txt");
  run(*finder);
  EXPECT_GT(recorder->portions, 2u);
  // The 200000 synthetic entries and one more, which fits the single .txt file the constructor
  // wrote.
  EXPECT_EQ(recorder->received, 200001u);

  // Cancelled at its first portion: nothing more arrives, and the next search sees none of it.
  recorder->portions = 0;
  recorder->received = 0;
  recorder->cancelAfterFirstPortion = true;
  run(*finder);
  EXPECT_EQ(recorder->portions, 1u);
  EXPECT_LT(recorder->received, 200001u);
  EXPECT_EQ(recorder->events.front(), "start");
  // A cancelled run still closes with "success" after its "cancel". run() depends on that, as it
  // would otherwise wait in vain.
  EXPECT_EQ(recorder->events.back(), "success");
  EXPECT_NE(std::find(recorder->events.begin(), recorder->events.end(), "cancel"), recorder->events.end());
  recorder->cancelAfterFirstPortion = false;
  // run() clears the events but not the names, so the names of the earlier runs are dropped by
  // hand.
  recorder->names.clear();
  finder->setSearchKey("q1");
  run(*finder);
  EXPECT_EQ(recorder->names, (std::vector<std::string>{"Docs/reports/q1.txt"}));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
}

TEST_F(RSyncSearchControllerTest, FailuresAndRefusals) {
  auto missing = search("/nothing/", "x");
  run(*missing);
  ASSERT_EQ(recorder->events.size(), 2u);
  EXPECT_NE(recorder->events[1].find("rsync error:"), std::string::npos) << recorder->events[1];

  // An error in any letter case fails the search, though the listing names a matching file.
  rig.standIn.setScript("stderr rsync: Error: some files vanished\n");
  recorder->names.clear();
  // The temporary pointer lives to the end of the full statement, which keeps the controller alive
  // through the whole wait.
  run(*search("/", "*report*"));
  EXPECT_EQ(recorder->events.back().rfind("failure: ", 0), 0u) << recorder->events.back();
  EXPECT_NE(recorder->events.back().find("Error: some files vanished"), std::string::npos);
  // Hits of a failing run are held back, not delivered ahead of the error.
  EXPECT_TRUE(recorder->names.empty());
  rig.standIn.setScript("");

  // Taken before the refusals and compared at the end: none of them may launch the utility.
  const int calls = rig.standIn.callCount();
  // Dots alone, a slash alone and a line break are each enough for a refusal. The check belongs to
  // the start of a search: hitsOf() above takes a key with a slash.
  for (const char* key : {"../x", "..", "a/b", "x\ny"}) {
    recorder->events.clear();
    search("/", key)->startSearch();
    // Compared without pumping the queue, so the refusal must be reported inside startSearch(),
    // with no "start" before it.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{std::string("failure: ") + RSyncSearchController::kKeyRefused})) << key;
  }
  recorder->events.clear();
  auto untunnelled = search("/", "report");
  // Swaps the fixture's fixed port for the real lookup, which finds no tunnel here. The key is a
  // valid one, so the missing tunnel is the sole ground for refusal.
  untunnelled->setTunnelPort(&RSyncSearchController::runningTunnelPort);
  untunnelled->startSearch();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{std::string("failure: ") + RSyncSearchController::kTunnelRequired}));
  EXPECT_EQ(rig.standIn.callCount(), calls);
}

}  // namespace rsync_search_test
