// An older account's search around its tunnel: one end per search, the tunnel stopped after every end and
// when the search goes, a replaced search's reports dropped, a cancel while the tunnel starts, and the full
// paths of hits. The tunnel is a stand-in whose start the test holds; with no real tunnel running, a search
// that gets past it ends as the controller refuses to run untunnelled.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/remote/RSyncSearchController.h"
#include "app/restore/OlderAccountSearch.h"
#include "tests/support/MainQueuePump.h"

namespace {

using velmor::app::OlderAccountSearch;
using velmor::app::RSyncSearchController;

class OlderAccountSearchTest : public ::testing::Test {
 protected:
  // A tunnel whose starts answer `up`, each once the test lets it go (at once unless held).
  OlderAccountSearch::Tunnel tunnel() {
    OlderAccountSearch::Tunnel t;
    t.start = [this] {
      ++starts;
      if (hold) gate.wait();
      return up.load();
    };
    t.stop = [this] { ++stops; };
    return t;
  }
  // Every report of the search, named "<search>: <what>".
  OlderAccountSearch::Reports reports(const std::string& name) {
    OlderAccountSearch::Reports r;
    r.received = [this, name](const auto&) { ends.push_back(name + ": data"); };
    r.finished = [this, name] { ends.push_back(name + ": finished"); };
    r.failed = [this, name](const std::string& error) { ends.push_back(name + ": failed: " + error); };
    r.cancelled = [this, name] { ends.push_back(name + ": cancelled"); };
    return r;
  }
  bool waitForStops(int count) {
    return pump.runUntil([&] { return stops.load() >= count; });
  }

  testsupport::MainQueuePump pump;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<bool> up{true};
  bool hold = false;
  std::promise<void> released;
  std::shared_future<void> gate = released.get_future().share();
  std::vector<std::string> ends;
};

TEST_F(OlderAccountSearchTest, ATunnelThatDoesNotStartFailsTheSearchAndIsStopped) {
  up = false;
  OlderAccountSearch search("/nowhere/utility", tunnel());
  search.start("*report*", "/", reports("a"));
  EXPECT_TRUE(search.isRunning());
  ASSERT_TRUE(waitForStops(1));
  EXPECT_EQ(ends, (std::vector<std::string>{std::string("a: failed: ") + OlderAccountSearch::kTunnelFailed}));
  EXPECT_FALSE(search.isRunning());
}

TEST_F(OlderAccountSearchTest, ASearchPastItsTunnelEndsOnceAndStopsTheTunnel) {
  OlderAccountSearch search("/nowhere/utility", tunnel());
  search.start("*report*", "/", reports("a"));
  ASSERT_TRUE(waitForStops(1));
  EXPECT_EQ(ends, (std::vector<std::string>{std::string("a: failed: ") + RSyncSearchController::kTunnelRequired}));
  EXPECT_FALSE(search.isRunning());
  // A cancel after the end does nothing.
  search.cancel();
  EXPECT_EQ(ends.size(), 1u);
  EXPECT_EQ(stops, 1);
}

TEST_F(OlderAccountSearchTest, ACancelWhileTheTunnelStartsEndsTheSearchAsCancelledWithTheTunnelStopped) {
  hold = true;
  OlderAccountSearch search("/nowhere/utility", tunnel());
  search.start("*report*", "/", reports("a"));
  ASSERT_TRUE(pump.runUntil([&] { return starts.load() == 1; }));
  search.cancel();
  EXPECT_TRUE(search.isRunning()) << "it ends once the tunnel has answered";
  released.set_value();
  ASSERT_TRUE(waitForStops(1));
  EXPECT_EQ(ends, (std::vector<std::string>{"a: cancelled"}));
  EXPECT_FALSE(search.isRunning());
}

TEST_F(OlderAccountSearchTest, AReplacedSearchReportsNothingAndOnlyTheLastOneStopsTheTunnel) {
  hold = true;
  OlderAccountSearch search("/nowhere/utility", tunnel());
  search.start("*report*", "/", reports("a"));
  ASSERT_TRUE(pump.runUntil([&] { return starts.load() == 1; }));
  search.start("*notes*", "/", reports("b"));
  released.set_value();
  ASSERT_TRUE(waitForStops(1));
  EXPECT_EQ(starts, 2) << "the next search restarts the tunnel";
  EXPECT_EQ(ends, (std::vector<std::string>{std::string("b: failed: ") + RSyncSearchController::kTunnelRequired}));
  EXPECT_EQ(stops, 1);
}

TEST_F(OlderAccountSearchTest, ASearchThatGoesWhileItsTunnelStartsStopsTheTunnelAfterwards) {
  hold = true;
  {
    OlderAccountSearch search("/nowhere/utility", tunnel());
    search.start("*report*", "/", reports("a"));
    ASSERT_TRUE(pump.runUntil([&] { return starts.load() == 1; }));
  }
  released.set_value();
  ASSERT_TRUE(waitForStops(1));
  EXPECT_TRUE(ends.empty());
}

TEST_F(OlderAccountSearchTest, AHitIsNamedFromTheFolderSearched) {
  const struct {
    const char* root;
    const char* printed;
    const char* full;
  } cases[] = {
      {"/", "report.pdf", "/report.pdf"},
      {"/Docs/", "sub/a.txt", "/Docs/sub/a.txt"},
      {"/Docs", "a.txt", "/Docs/a.txt"},
      {"/Docs/", "/a.txt", "/Docs/a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(OlderAccountSearch::fullPath(c.root, c.printed), c.full) << c.root << c.printed;
}

}  // namespace
