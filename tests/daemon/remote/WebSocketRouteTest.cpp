// The WebSocket route of a session against the console's WSS stand-in: addresses and headers, ignored
// messages, reconnects (at once after a renewed token, with a back-off otherwise, never after the daemon's
// own close), the record pushes, registration, the adoption push and the adopted computer's settings pull.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/urlEncode.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/http/HttpContext.h"
#include "daemon/remote/RemoteText.h"
#include "daemon/remote/DBReadWriteWebSocketConnection.h"
#include "daemon/remote/WebSocketChanges.h"
#include "platform/Clock.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/WebConsoleSocketStandIn.h"
#include "tests/support/WebConsoleStandIn.h"

namespace {

using velmor::daemon::DeviceAdoption;
using velmor::daemon::WebSocketChannel;
using velmor::daemon::WebSocketChanges;
using Json = nlohmann::json;
using testsupport::WebConsoleSocketStandIn;
using namespace std::chrono_literals;

std::string b64(const std::string& text) { return velmor::urlEncode::base64EncodeData(text); }
// Expected form of a name inside a URL path: its Base64 with each "/" swapped for kSlashToken,
// because a raw slash would split one path segment into two.
std::string tokenOf(const std::string& text) {
  std::string out;
  for (char c : b64(text)) {
    if (c == '/') out += velmor::console_protocol::kSlashToken;
    else out += c;
  }
  return out;
}

class WebSocketRouteTest : public ::testing::Test {
 protected:
  WebSocketRouteTest() {
    velmor::HttpContext context;
    context.pinnedRootCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
    context.pinnedHosts = {"127.0.0.1"};
    velmor::HttpContext::setCurrent(context);
  }
  ~WebSocketRouteTest() override {
    // The route goes first: its callbacks use the members below, and its connections use the HTTP
    // context that the next line clears.
    changes.reset();
    velmor::HttpContext::setCurrent({});
  }

  // Builds the route from callbacks and keeps it in "changes", so the returned reference is valid
  // only until the next make() or reset. The defaults give an account "acct" under the parent
  // "boss", and thus two account segments in the URL.
  WebSocketChanges& make(const std::string& user = "acct", const std::string& parent = "boss",
                         decltype(WebSocketChanges::Session::tableCall) tableCall = {}) {
    WebSocketChanges::Session s;
    s.tableCall = std::move(tableCall);
    // Names are captured by value, since the parameters of make() are gone by the time the route
    // asks for them.
    s.userName = [user] { return user; };
    s.profileName = [] { return std::string("prof"); };
    s.parentName = [parent] { return parent; };
    s.serverIP = [] { return std::string("127.0.0.1"); };
    s.macID = [] { return std::string("MAC1"); };
    s.machineName = [] { return std::string("TestMac"); };
    s.nickName = [] { return std::string("Nick"); };
    s.port = std::to_string(sockets.port());
    s.token = [this] {
      std::lock_guard lock(mutex);
      return token;
    };
    // Moving the console's time by 7 makes its current token differ from the one in use; otherwise
    // a reconnect with the old token would look the same as one with the new. The time is moved
    // before the token is taken, so the route is handed the token of the new time.
    s.resetServerTime = [this] {
      renewals++;
      console.setConsoleTime(console.consoleTime() + 7);
      std::lock_guard lock(mutex);
      token = velmor::ServerTimeToken::fromEncoded(console.currentToken());
    };
    s.isReachable = [this] { return reachable.load(); };
    s.isAwake = [] { return true; };
    // Hands out the oldest record and removes it; nullopt means the queue is empty. The lock
    // covers just the removal, so a record can be queued while an earlier one is still being sent.
    s.takeRecord = [this]() -> std::optional<Json> {
      std::lock_guard lock(mutex);
      if (queue.empty()) return std::nullopt;
      Json entry = queue.front();
      queue.erase(queue.begin());
      return entry;
    };
    s.connector = std::make_shared<velmor::daemon::WebSocketDatabaseConnector>();
    // Keeps the pulls in the order of the calls, which the settings pull test checks by index.
    s.applyAdopted = [this](DeviceAdoption::Pull kind, const std::string& content) {
      std::lock_guard lock(mutex);
      adopted.emplace_back(kind, content);
    };
    s.clock = clock;
    changes = std::make_unique<WebSocketChanges>(std::move(s));
    return *changes;
  }

  std::size_t notifyCount() const { return sockets.notifyConnections().size(); }
  // Counts from 1 and needs the nth connection to be open still, not merely to have been made. The
  // size test comes first, so the index is in range.
  bool waitForConnections(std::size_t n) {
    return sockets.waitUntil([n](const WebConsoleSocketStandIn& s) {
      const auto all = s.notifyConnections();
      return all.size() >= n && all[n - 1].open;
    });
  }
  // Waits until the channel asked the clock for a wake-up (its back-off), never by time.
  void waitForWakeup() {
    // Polls in real time for at least 10 s in total (20000 times 500 µs) before giving up.
    for (int i = 0; i < 20000 && clock->pendingCount() == 0; ++i) std::this_thread::sleep_for(500us);
    // A fatal assertion in a helper leaves the helper alone; the calling test goes on after it.
    ASSERT_GT(clock->pendingCount(), 0u);
  }

  testsupport::WebConsoleStandIn console;
  // Takes the console by reference and so has to be declared after it; the token below reads the
  // console in its initializer too.
  WebConsoleSocketStandIn sockets{console};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  // Guards token, queue and adopted. Tests touch the queue without it only while no drain is
  // running on another thread.
  std::mutex mutex;
  velmor::ServerTimeToken token = velmor::ServerTimeToken::fromEncoded(console.currentToken());
  std::atomic<int> renewals{0};
  std::atomic<bool> reachable{true};
  std::vector<Json> queue;
  std::vector<std::pair<DeviceAdoption::Pull, std::string>> adopted;
  std::unique_ptr<WebSocketChanges> changes;
};

TEST_F(WebSocketRouteTest, AccountSegmentsUrlsAndHeaders) {
  // "segment" is the account part of the notification path, "aname" the parent's name or, without
  // a parent, the account's own. An empty "cnameb64" means that the header must be absent.
  struct Case {
    const char* name;
    std::string user, parent, segment, aname;
    std::optional<std::string> cnameb64;
  };
  const std::vector<Case> cases = {
      {"no parent, capitals lower-cased", "Acct", "", tokenOf("acct"), "acct", std::nullopt},
      {"parent of the same name", "acct", "acct", tokenOf("acct"), "acct", std::nullopt},
      {"parent of another name", "acct", "boss", tokenOf("boss") + "/" + tokenOf("acct"), "boss", b64("acct")},
      // Base64 of "u???" holds a "/": replaced in segments and "anameb64", kept in "cnameb64".
      {"a \"/\" in the Base64 form", "u???", "p???", tokenOf("p???") + "/" + tokenOf("u???"), "p???", b64("u???")},
  };
  for (const auto& c : cases) {
    // make() builds the new route before its assignment destroys the old one, so the old one is
    // dropped here to keep two from existing at once.
    changes.reset();
    auto& route = make(c.user, c.parent);
    EXPECT_EQ(route.notificationURL(), "wss://127.0.0.1:" + std::to_string(sockets.port()) + "/ws/ztsnotify/" +
                                           c.segment + "/" + tokenOf("MAC1_prof") + "/")
        << c.name;
    const auto headers = route.channelHeaders();
    // The map sorts by name and loses the sending order, so the check that "client" comes first
    // reads the list itself.
    std::map<std::string, std::string> byName(headers.begin(), headers.end());
    EXPECT_EQ(headers.front().first, "client");
    EXPECT_EQ(byName["client"], velmor::console_protocol::kWebSocketClientId);
    EXPECT_EQ(byName["cname"], velmor::daemon::remote_text::lowerAscii(c.user)) << c.name;
    EXPECT_EQ(byName["aname"], c.aname) << c.name;
    EXPECT_EQ(byName["anameb64"], tokenOf(c.aname)) << c.name;
    EXPECT_EQ(byName["st"], console.currentToken());
    // count() is asked first because operator[] would add an empty entry, and a missing header
    // would then pass for an empty one.
    EXPECT_EQ(byName.count("cnameb64") ? std::optional(byName["cnameb64"]) : std::nullopt, c.cnameb64) << c.name;
    EXPECT_EQ(route.fetchWebSocketURLForDBReadWrite(),
              "wss://127.0.0.1:" + std::to_string(sockets.port()) + "/ws/ztsnotifydb/" + tokenOf(c.aname) + "/")
        << c.name;
  }
  // Checks the premise of the last case. The first three bytes, 0x75 0x3F 0x3F, end in six set
  // bits, value 63, which Base64 writes as "/"; without a slash the replacement would go untested.
  EXPECT_NE(b64("u???").find('/'), std::string::npos);
}

// The match is case-sensitive: "heartbeat" is dropped, while "Heartbeat" is kept, as is a JSON
// command.
TEST(WebSocketChannelMessages, IgnoredKindsAndBackoffSteps) {
  for (const std::string ignored : {"", "heartbeat", "browser connected", "list of 3", "closed"})
    EXPECT_TRUE(WebSocketChannel::isIgnoredMessage(ignored)) << ignored;
  for (const std::string kept : {"{\"cmd\":\"x\"}", "Heartbeat", "CONNECTED"})
    EXPECT_FALSE(WebSocketChannel::isIgnoredMessage(kept)) << kept;

  // A fixed seed makes the draws the same on each run.
  std::mt19937 random(7);
  // The step is 1 s doubled for each further failure: the ninth gives 2^8 = 256 s, the tenth would
  // give 512 s and is held at 300 s. The 40 checks that the cap still holds at a far larger count.
  const std::vector<std::pair<int, std::chrono::milliseconds>> steps = {
      {1, 1s}, {2, 2s}, {3, 4s}, {9, 256s}, {10, 300s}, {40, 300s}};
  for (const auto& [failures, step] : steps)
    for (int i = 0; i < 20; ++i) {
      // The wait is drawn from the upper quarter of the step, for example 225 to 300 s at the cap,
      // so several draws are checked against both ends.
      const auto wait = WebSocketChannel::backoffFor(failures, random);
      EXPECT_LE(wait, step) << failures;
      EXPECT_GE(wait, step * 3 / 4) << failures;
    }
}

TEST_F(WebSocketRouteTest, ARefusedTokenIsRenewedAndTheChannelReconnectsAtOnceWithTheNewOne) {
  auto& route = make();
  route.startWebsocketChannel();
  ASSERT_TRUE(waitForConnections(1));
  // Copied before the close, since the renewal changes the console's current token.
  const std::string first = sockets.notifyConnections()[0].header("st");
  // 4009 is the close code for a refused token, and the one that leads to a renewal.
  sockets.close(sockets.notifyConnections()[0].id, 4009);
  // No clock move: the reconnect after a renewal does not wait.
  ASSERT_TRUE(waitForConnections(2));
  EXPECT_EQ(renewals.load(), 1);
  const auto second = sockets.notifyConnections()[1];
  EXPECT_EQ(second.header("st"), console.currentToken());
  EXPECT_NE(second.header("st"), first);
  // The token travels in the "st" header and not in the URL, so the target stays the same across a
  // renewal.
  EXPECT_EQ(second.target, sockets.notifyConnections()[0].target);
}

TEST_F(WebSocketRouteTest, OtherClosesReconnectAfterADoublingBackoff) {
  auto& route = make();
  route.startWebsocketChannel();
  ASSERT_TRUE(waitForConnections(1));
  // 1011 is not a token refusal, so this close has to lead to a back-off and leave the renewal
  // count at 0.
  sockets.close(sockets.notifyConnections()[0].id, 1011);
  waitForWakeup();
  EXPECT_EQ(notifyCount(), 1u);
  // The first wait is 0.75 to 1 s, so one full second is enough whatever the draw.
  clock->advance(1s);
  ASSERT_TRUE(waitForConnections(2));
  // The connection had opened again in between, yet the next wait is the doubled one: opening
  // alone does not set the failure count back.
  sockets.close(sockets.notifyConnections()[1].id, 1011);
  waitForWakeup();
  // The second wait is 1.5 to 2 s: one second is not enough.
  clock->advance(1s);
  EXPECT_GT(clock->pendingCount(), 0u);
  clock->advance(1s);
  ASSERT_TRUE(waitForConnections(3));
  EXPECT_EQ(renewals.load(), 0);

  // Unreachable: a close is not followed by a reconnect.
  reachable = false;
  sockets.close(sockets.notifyConnections()[2].id, 1011);
  ASSERT_TRUE(sockets.waitUntil([](const WebConsoleSocketStandIn& s) { return !s.notifyConnections()[2].open; }));
  // Ten minutes is past the 300 s cap, so a reconnect that had been scheduled would have come due.
  clock->advance(10min);
  EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(WebSocketRouteTest, AfterTheDaemonsOwnCloseNothingReconnects) {
  auto& route = make();
  route.startWebsocketChannel();
  ASSERT_TRUE(waitForConnections(1));
  route.stopWebsocketChannel();
  ASSERT_TRUE(sockets.waitUntil([](const WebConsoleSocketStandIn& s) { return !s.notifyConnections()[0].open; }));
  clock->advance(10min);
  EXPECT_EQ(clock->pendingCount(), 0u);
  EXPECT_EQ(notifyCount(), 1u);
  EXPECT_TRUE(route.webSocketChannel()->isDisconnectedFromApp());
}

TEST_F(WebSocketRouteTest, RegistrationWritesTheComputersRowAndReadsItBack) {
  auto& route = make("Acct", "");
  route.registerMacUsingWebSocketConnectionWithDictionary(std::nullopt);
  const auto rows = sockets.rows("userinformation");
  ASSERT_EQ(rows.size(), 1u);
  // The row holds the account name as modifyDunmeerUserName gives it, whereas the channel's
  // "cname" header holds the lower-cased name.
  EXPECT_EQ(rows[0]["cname"], velmor::DKUtility::modifyDunmeerUserName("Acct"));
  EXPECT_EQ(rows[0]["pname"], "prof");
  EXPECT_EQ(rows[0]["mid"], "MAC1");
  const Json expected = {{"ver", "zts006"}, {"hname", "TestMac"}, {"nname", "Nick"}, {"os", "mac"}, {"ct", "0"},
                         {"alert", ""},     {"la", ""},           {"sf", ""},       {"dk", ""},    {"blc", ""},
                         {"status", "1"}};
  EXPECT_EQ(rows[0]["row"], expected);
  const auto connections = sockets.databaseConnections();
  // The write and the read-back each use a connection of their own, so index 1 is the read.
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[1].messages[0]["channeltype"], "read");
  EXPECT_EQ(connections[1].messages[0]["operation"], "pkey");
  const auto read = route.getAccountStatusUsingWebSocketConnection();
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["content"][0], expected);
}

TEST_F(WebSocketRouteTest, RecordPushesSendEveryKindTheRouteKnowsAndDropTheOthers) {
  auto& route = make();
  // The types pick the tables: OnlineBackupSetSizeDetails goes to "backupset" and ArchiveCleanup
  // to "config". AccountStatus has no table here and is taken from the queue without being sent.
  queue = {{{"type", "Settings"}, {"data", Json{{"chk_bwlimit", "0"}}.dump()}},
           {{"type", "AccountStatus"}, {"data", "x"}},
           {{"type", "OnlineBackupSetSizeDetails"}, {"data", Json{{"size", "10"}}.dump()}},
           {{"type", "Log"}, {"data", "r1\r\n"}},
           {{"type", "ArchiveCleanup"}, {"data", Json{{"days", "30"}}.dump()}}};
  // Data whose JSON nests past the console's bounds is sent on as the text it is, never walked.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  queue.push_back({{"type", "Settings"}, {"data", deep}});
  route.updatePersistentStorageForWebSocketFlow();
  EXPECT_TRUE(queue.empty());
  // Six records were queued and one is dropped, which leaves one connection for each of the five
  // sent.
  EXPECT_EQ(sockets.databaseConnections().size(), 5u);
  ASSERT_EQ(sockets.rows("settings").size(), 2u);
  EXPECT_EQ(sockets.rows("settings")[0]["row"], (Json{{"chk_bwlimit", "0"}}));
  EXPECT_EQ(sockets.rows("settings")[1]["row"], deep);
  ASSERT_EQ(sockets.rows("backupset").size(), 1u);
  // The set's data stays JSON text inside "bkpcontent", and the set name gets the profile as its
  // suffix.
  EXPECT_EQ(sockets.rows("backupset")[0]["row"],
            (Json{{"bkpsetname", "Default BackupSet_prof"}, {"bkpcontent", "{\"size\":\"10\"}"}}));
  ASSERT_EQ(sockets.rows("logs").size(), 1u);
  // Log text is not JSON, so it is sent as a JSON string literal, with its quotes and escaped line
  // ends part of the value.
  EXPECT_EQ(sockets.rows("logs")[0]["row"], (Json{{"logdata", "\"r1\\r\\n\""}}));
  ASSERT_EQ(sockets.rows("config").size(), 1u);
  EXPECT_EQ(sockets.rows("config")[0]["aname"], velmor::DKUtility::modifyDunmeerUserName("boss"));
}

// A drain that waits on the console (a refused token waits 900 s before its next try) keeps no second
// thread waiting: another push's drain returns at once, and the drain under way sends its record after its
// own, in queue order.
TEST_F(WebSocketRouteTest, ADrainWaitingOnTheConsoleKeepsNoOtherCallerAndSendsWhatCameMeanwhile) {
  // "entered" tells the test that the first drain is inside its table call; "release" keeps it
  // there until the second caller has been observed.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::string> tables;
  auto& route = make("acct", "boss",
                     [&](velmor::daemon::ConsoleDatabaseOperation, const std::string&, const Json&,
                         const std::string& table, const velmor::ServerTimeToken&) -> std::optional<Json> {
                       // Just the first call blocks, and it does so after giving up the lock: the
                       // test needs the same mutex to queue the second record meanwhile.
                       bool first = false;
                       {
                         std::lock_guard lock(mutex);
                         tables.push_back(table);
                         first = tables.size() == 1;
                       }
                       if (first) {
                         entered.set_value();
                         released.wait();
                       }
                       return Json::object();
                     });
  queue = {{{"type", "Settings"}, {"data", Json{{"chk_bwlimit", "0"}}.dump()}}};
  std::thread first([&] { route.updatePersistentStorageForWebSocketFlow(); });
  // From here on the first record has been taken and is being sent, so the one queued next can
  // only be found by a later look at the queue.
  entered.get_future().wait();
  {
    std::lock_guard lock(mutex);
    queue.push_back({{"type", "Scheduler"}, {"data", Json::array().dump()}});
  }
  auto second = std::async(std::launch::async, [&] { route.updatePersistentStorageForWebSocketFlow(); });
  // Measured before the release. A second caller that did wait would show up as a timeout instead
  // of hanging the test.
  const bool returned = second.wait_for(30s) == std::future_status::ready;
  // Released and joined before anything is asserted, because leaving the test with a joinable
  // thread would end the process.
  release.set_value();
  first.join();
  second.wait();
  EXPECT_TRUE(returned) << "the second caller waited for the drain under way";
  // Both tables in queue order show that the drain under way also sent the record that came during
  // its wait.
  EXPECT_EQ(tables, (std::vector<std::string>{"settings", "scheduler"}));
  EXPECT_TRUE(queue.empty());
}

TEST_F(WebSocketRouteTest, AnAdoptionPushIsTriedThreeTimesTwoSecondsApart) {
  auto& route = make();
  const Json device = {{"device_id", "DEV1"}, {"Profile", "other"}, {"uid", "UID9"}, {"dtime", "1700000000"}};
  struct Case {
    int failures;
    std::size_t attempts;
  };
  // Five failures outlast the three attempts, so the push gives up; one failure is followed by a
  // second attempt that succeeds.
  for (const Case c : {Case{5, 3}, Case{1, 2}}) {
    // Connections add up over the cases, so each case counts from where the one before it ended.
    const std::size_t before = notifyCount();
    sockets.failAdoptions(c.failures);
    // The push blocks between attempts on the manual clock, so it needs its own thread while this
    // one advances the time.
    std::thread push([&] { route.pushDeviceInfoViaWebsocketOnMachineAdoptForDevice(device, 0); });
    // There is one wait fewer than there are attempts: three attempts take two advances, and
    // nothing waits after the last.
    for (std::size_t attempt = 1; attempt < c.attempts; ++attempt) {
      waitForWakeup();
      clock->advance(2s);
    }
    push.join();
    const auto all = sockets.notifyConnections();
    ASSERT_EQ(all.size() - before, c.attempts) << c.failures;
    const auto& last = all.back();
    // The account segments are this session's, but the last one names the adopted computer and its
    // profile, UID9_other, and not MAC1_prof.
    EXPECT_EQ(last.target, "/ws/ztsnotify/" + tokenOf("boss") + "/" + tokenOf("acct") + "/" + tokenOf("UID9_other") + "/");
    // The device id is sent with a fixed text before and after it: DEV1 becomes Dv7k + DEV1 +
    // q2Zx.
    EXPECT_EQ(last.messages.at(0), (Json{{"channeltype", "adopt"},
                                         {"content", Json::array({{{"did", "Dv7kDEV1q2Zx"}, {"dtime", "1700000000"}}})}}));
  }
  sockets.failAdoptions(0);
}

TEST_F(WebSocketRouteTest, AnAdoptionOfAnAccountWithCapitalsGoesWhereTheChannelOfThatAccountListens) {
  auto& route = make("Acct", "Boss");
  // Called on the test's own thread: with no failure set, the first attempt succeeds and nothing
  // waits on the clock.
  route.pushDeviceInfoViaWebsocketOnMachineAdoptForDevice(
      {{"device_id", "DEV1"}, {"Profile", "other"}, {"uid", "UID9"}, {"dtime", "1700000000"}}, 0);
  const auto all = sockets.notifyConnections();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().target,
            "/ws/ztsnotify/" + tokenOf("boss") + "/" + tokenOf("acct") + "/" + tokenOf("UID9_other") + "/");
  EXPECT_EQ(all.back().header("cname"), "acct");
  EXPECT_EQ(all.back().header("aname"), "boss");
}

TEST_F(WebSocketRouteTest, TheAdoptedComputersRecordsGoToThisProfilesMerges) {
  auto& route = make();
  // This answer has content, but its one entry reports a missing record, so it must not be merged
  // as settings.
  sockets.setReadAnswer("all", {{"content", Json::array({{{"output", "db record not found"}}})}});
  route.pullAllSettingsOnBucketAdoptionForProfileFromDB("other", "MAC9");
  EXPECT_TRUE(adopted.empty());
  // The pull asks for the adopted computer's id, not this session's MAC1.
  EXPECT_EQ(sockets.databaseConnections().back().messages[0]["mid"], "MAC9");
  EXPECT_EQ(sockets.databaseConnections().back().messages[0]["operation"], "custom");

  sockets.setReadAnswer(
      "all", {{"content",
               {{"settings", Json::array({{{"txt_mpc", "Theirs"}, {"lst_fullexclude", "/a/\r\n"}}})},
                {"scheduler", Json::array({{{"bksetname", "Default BackupSet_other"},
                                            {"misssch_mac", "1"},
                                            {"desknoti_mac", "1"},
                                            {"sch_time", "10:00"}}})},
                {"backupset", Json::array({{{"bkpsetname", "LocalBackupSet_other"}, {"bkpcontent", "/home/x\r\n"}},
                                           {{"bkpsetname", "Unknown"}, {"bkpcontent", "/y"}}})}}}});
  route.pullAllSettingsOnBucketAdoptionForProfileFromDB("other", "MAC9");
  // The answer holds four records, but the set named "Unknown" matches neither backup set and is
  // left out.
  ASSERT_EQ(adopted.size(), 3u);
  // The order is the route's own: the backup set is applied first although it comes last in the
  // answer.
  EXPECT_EQ(adopted[0].first, DeviceAdoption::Pull::LocalBackupSet);
  EXPECT_EQ(adopted[0].second, "/home/x\r\n");
  EXPECT_EQ(adopted[1].first, DeviceAdoption::Pull::Settings);
  EXPECT_NE(adopted[1].second.find("lst_fullexclude"), std::string::npos);
  EXPECT_EQ(adopted[2].first, DeviceAdoption::Pull::Schedules);
  // The set name's suffix changes from the adopted profile to this one, _other to _prof, so that
  // the schedule belongs to a set of this profile.
  EXPECT_NE(adopted[2].second.find("bksetname=\"Default BackupSet_prof\""), std::string::npos) << adopted[2].second;
  // These two keys are taken out of the schedule before it is handed over, even though the console
  // sent both as "1".
  EXPECT_EQ(adopted[2].second.find("misssch_mac"), std::string::npos);
  EXPECT_EQ(adopted[2].second.find("desknoti_mac"), std::string::npos);
}

}  // namespace
