#include "daemon/remote/BrowserWatch.h"

#include <gtest/gtest.h>

#include "common/foundation/urlEncode.h"
#include "daemon/remote/ConsoleItemRecord.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000;
const std::string kOwn = "MAC01alice";

class RecordingHandler : public BrowserWatch::Handler {
 public:
  void browserOpened(const std::string& bid) override { events.push_back("open " + bid); }
  void freshBrowser(const std::string& bid, bool own) override {
    events.push_back((own ? "own " : "other ") + bid);
  }
  void removeInactive(const std::vector<std::string>& staleBids) override {
    std::string line = "remove";
    for (const auto& bid : staleBids) line += " " + bid;
    events.push_back(line);
  }
  std::vector<std::string> events;
};

TEST(BrowserWatchTest, APassSortsEntriesIntoOpenedFreshAndStaleBrowsers) {
  struct Case {
    const char* name;
    std::vector<BrowserEntry> before;  // a first pass, to have browsers running
    std::vector<BrowserEntry> entries;
    std::int64_t now;
    std::vector<std::string> events;
    std::vector<std::string> connected;
  } cases[] = {
      {"299 s behind is fresh", {}, {{"b1", kNow - 299, kOwn}}, kNow, {"open b1", "own b1"}, {"b1"}},
      {"300 s behind is stale", {}, {{"b1", kNow - 300, kOwn}}, kNow, {}, {}},
      {"a running browser is not opened again", {{"b1", kNow, kOwn}}, {{"b1", kNow - 5, kOwn}}, kNow, {"own b1"}, {"b1"}},
      {"time 0 is skipped", {}, {{"b1", 0, kOwn}}, kNow, {}, {}},
      {"a console time of 0 skips everything", {}, {{"b1", kNow, kOwn}}, 0, {}, {}},
      {"another computer's stage starts no channels", {}, {{"b2", kNow, "MAC02alice"}}, kNow, {"other b2"}, {}},
      {"another profile of this computer", {}, {{"b2", kNow, "MAC01bob"}}, kNow, {"other b2"}, {}},
      {"an empty list stops nothing", {{"b1", kNow, kOwn}}, {}, kNow, {}, {"b1"}},
      {"two stale entries: the removal runs after each, then with both",
       {{"b1", kNow, kOwn}, {"b2", kNow, kOwn}},
       {{"b1", kNow - 400, kOwn}, {"b2", kNow - 301, kOwn}, {"b3", kNow, kOwn}},
       kNow,
       {"remove b1", "remove b1 b2", "open b3", "own b3", "remove b1 b2"},
       {"b3"}},
      {"a stale browser that never ran removes nothing", {}, {{"b9", kNow - 1000, kOwn}}, kNow, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserWatch watch;
    RecordingHandler handler;
    watch.apply(c.before, kNow, kOwn, handler);
    handler.events.clear();
    watch.apply(c.entries, c.now, kOwn, handler);
    EXPECT_EQ(handler.events, c.events);
    EXPECT_EQ(watch.connected(), c.connected);
  }
}

TEST(BrowserWatchTest, ABrowserFreshAgainAfterGoingStaleIsTreatedAsNew) {
  BrowserWatch watch;
  RecordingHandler handler;
  watch.apply({{"b1", kNow, kOwn}}, kNow, kOwn, handler);
  watch.apply({{"b1", kNow, kOwn}}, kNow + 300, kOwn, handler);
  watch.apply({{"b1", kNow + 310, kOwn}}, kNow + 310, kOwn, handler);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"open b1", "own b1", "remove b1", "open b1", "own b1"}));

  watch.removeAll();
  EXPECT_TRUE(watch.connected().empty());
}

TEST(BrowserWatchTest, EntriesAreReadFromBothAnswerForms) {
  const Json browsers = Json::parse(R"([
      {"bid": "b1", "time": 1700000000, "stage": "MAC01alice"},
      {"bid": "b2", "time": "1699999990", "stage": "MAC02bob"},
      {}, 7, {"bid": "b3", "stage": "MAC01alice"}])");
  const auto fromJson = BrowserWatch::entriesOfJson(browsers);
  ASSERT_EQ(fromJson.size(), 3u);
  EXPECT_EQ(fromJson[0].bid, "b1");
  EXPECT_EQ(fromJson[0].time, 1'700'000'000);
  EXPECT_EQ(fromJson[1].time, 1'699'999'990);
  EXPECT_EQ(fromJson[1].stage, "MAC02bob");
  EXPECT_EQ(fromJson[2].time, 0);  // no time: skipped by a pass
  EXPECT_TRUE(BrowserWatch::entriesOfJson(Json::object()).empty());

  auto record = [](const char* bid, const char* time, const char* stage) {
    return velmor::urlEncode::encodePerRequirement(
        ConsoleItemRecord::write({{"browserid", bid}, {"time", time}, {"stage", stage}}));
  };
  const std::string older = record("o1", "1700000000123", "MAC01alice") + "###" + "###" + "not a record" + "###" +
                            record("o2", "1699999000", "MAC01alice") + "###";
  const auto fromOlder = BrowserWatch::entriesOfOlderText(older);
  ASSERT_EQ(fromOlder.size(), 2u);
  EXPECT_EQ(fromOlder[0].bid, "o1");
  EXPECT_EQ(fromOlder[0].time, 1'700'000'000);  // the first ten digits
  EXPECT_EQ(fromOlder[0].stage, "MAC01alice");
  EXPECT_EQ(fromOlder[1].bid, "o2");

  EXPECT_EQ(BrowserWatch::consoleSeconds("1700000000.500000"), 1'700'000'000);
  EXPECT_EQ(BrowserWatch::consoleSeconds(""), 0);
  EXPECT_EQ(BrowserWatch::consoleSeconds("abc"), 0);
}

TEST(BrowserWatchTest, RefusalsRenewAtOnceThenBackOffUpToFifteenMinutesAndResetAfterAnAcceptedAnswer) {
  RefusalBackoff backoff;
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 10; ++i) waits.push_back(backoff.refused());
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{0s, 10s, 20s, 40s, 80s, 160s, 320s, 640s, 900s, 900s}));
  for (int i = 0; i < 100; ++i) backoff.refused();
  EXPECT_EQ(backoff.refused(), 900s);
  backoff.accepted();
  EXPECT_EQ(backoff.refused(), 0s);
  EXPECT_EQ(backoff.refused(), 10s);
}

}  // namespace
}  // namespace velmor::daemon
