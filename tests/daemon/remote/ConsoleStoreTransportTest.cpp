#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/urlEncode.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleStoreTransport.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/WebConsoleStandIn.h"

namespace velmor::daemon {
namespace store_transport_test {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testsupport::RecordingClock;
using velmor::ServerTimeToken;

const ServerTimeToken kOld = ServerTimeToken::fromSeconds(1'700'000'000);
const ServerTimeToken kNew = ServerTimeToken::fromSeconds(1'800'000'000);

std::string b64(const std::string& text) { return velmor::DKUtility::getBase64EncodedStringFromString(text); }

velmor::HttpResult answered(const std::string& body) {
  velmor::HttpResult result;
  result.data = body;
  return result;
}
velmor::HttpResult failed() {
  velmor::HttpResult result;
  result.error = velmor::HttpError{velmor::HttpError::Kind::Transport, 0, 7, "connection refused"};
  return result;
}

// Scripted answers, one per attempt (the last one repeats); every request is kept.
struct FakeConsole {
  std::mutex mutex;
  std::deque<velmor::HttpResult> answers;
  std::vector<velmor::HttpRequest> requests;
  velmor::HttpResult post(const velmor::HttpRequest& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    if (answers.empty()) return failed();
    auto answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
};

struct FakeConnector : ConsoleDatabaseConnector {
  std::deque<ConsoleDatabaseReply> replies;
  std::vector<std::string> tokens;
  std::vector<ConsoleDatabaseOperation> operations;
  ConsoleDatabaseReply send(const std::string&, const ServerTimeToken& token,
                            ConsoleDatabaseOperation operation, const std::string&, Json,
                            const Json&) override {
    tokens.push_back(token.encoded());
    operations.push_back(operation);
    if (replies.empty()) return {};
    auto reply = replies.front();
    if (replies.size() > 1) replies.pop_front();
    return reply;
  }
};

ConsoleDatabaseReply closed(int code) {
  ConsoleDatabaseReply reply;
  reply.closeCode = code;
  reply.error = "closed";
  return reply;
}
ConsoleDatabaseReply replied(const std::string& text) {
  ConsoleDatabaseReply reply;
  reply.answer = text;
  reply.closeCode = 1000;
  return reply;
}

class ConsoleStoreTransportTest : public ::testing::Test {
 protected:
  ConsoleStoreTransportTest() {
    DaemonTrace::setSink([this](TraceKind, std::string_view line) {
      std::lock_guard lock(traceMutex);
      traces += std::string(line) + "\n";
    });
  }
  ~ConsoleStoreTransportTest() override { DaemonTrace::setSink({}); }

  ConsoleStoreTransport make() {
    ConsoleStoreTransport::Services services;
    services.clock = clock;
    services.post = [this](const velmor::HttpRequest& request) { return console.post(request); };
    services.connector = connector;
    services.renew = [this](const std::string& account, const std::string& profile) {
      renewals.push_back(account + "/" + profile);
      return std::optional<ServerTimeToken>(kNew);
    };
    // Attempts run on the caller's thread: the whole retry chain ends before the call returns.
    services.background = [](std::function<void()> work) { work(); };
    return ConsoleStoreTransport(services);
  }
  std::vector<std::chrono::milliseconds> waits() const { return clock->waits(); }
  std::string tokenSent(std::size_t attempt) {
    const std::string& body = console.requests.at(attempt).body;
    return body.substr(body.rfind("&st=") + 4);
  }

  std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
  FakeConsole console;
  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
  std::vector<std::string> renewals;
  std::mutex traceMutex;
  std::string traces;
};

TEST_F(ConsoleStoreTransportTest, AFailingCallMakesThreeAttemptsTwoSecondsApartAndAFourthDoesNothing) {
  auto transport = make();
  EXPECT_FALSE(
      transport.synchronousRestCallWithURL("https://c/sub", "?endpoint=e&data=d", "acct", "p", kOld));
  EXPECT_EQ(console.requests.size(), 3u);
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2s, 2s}));
  EXPECT_EQ(console.requests[0].method, "POST");
  EXPECT_EQ(console.requests[0].body, "?endpoint=e&data=d&st=" + kOld.encoded());
  EXPECT_EQ(console.requests[0].timeout, std::chrono::milliseconds(100000));

  // A call that starts at count 3 ends at once, without a wait or a request.
  EXPECT_FALSE(transport.synchronousRestCallWithURL("https://c/sub", "b", "acct", "p", kOld, 3));
  EXPECT_FALSE(transport.writeToDBwithURLWithRetry("wss://c", Json::object(), "t", kOld, 3));
  bool pushed = true;
  transport.writeToServer("c", "443", "ch", "x", kOld, 3, [&](bool ok) { pushed = ok; });
  EXPECT_FALSE(pushed);
  EXPECT_EQ(console.requests.size(), 3u);
  EXPECT_TRUE(connector->tokens.empty());
  EXPECT_EQ(waits().size(), 2u);
}

TEST_F(ConsoleStoreTransportTest, ARefusedTokenThreeTimesWaitsTwoTwoAndNineHundredSecondsAndRenewsEachTime) {
  console.answers = {answered(b64(R"({"type":"user authentication failed"})"))};
  auto transport = make();
  EXPECT_FALSE(transport.synchronousRestCallWithURL("https://c/sub", "b", "acct", "p", kOld));
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2s, 2s, 900s}));
  EXPECT_EQ(renewals, (std::vector<std::string>{"acct/p", "acct/p", "acct/p"}));
  ASSERT_EQ(console.requests.size(), 3u);
  // The retry right after a renewal already carries the new token.
  EXPECT_EQ(tokenSent(0), kOld.encoded());
  EXPECT_EQ(tokenSent(1), kNew.encoded());
  std::lock_guard lock(traceMutex);
  EXPECT_EQ(traces.find(kOld.encoded()), std::string::npos);
  EXPECT_EQ(traces.find(kNew.encoded()), std::string::npos);
}

TEST_F(ConsoleStoreTransportTest, TheAsynchronousCallSchedulesItsLongWaitsInsteadOfSleepingAndReportsTheEnd) {
  console.answers = {answered(b64(R"({"type":"user authentication failed"})"))};
  auto transport = make();
  std::optional<std::optional<Json>> outcome;
  transport.aSynchronousRestCallWithURL("https://c/push", "b", "acct", "p", kOld, 0,
                                        [&](std::optional<Json> answer) { outcome = answer; });
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  // Count 0 renews at once; counts 1 and 2 wait 900 s before renewing.
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2s, 900s, 2s, 900s}));
  EXPECT_EQ(renewals.size(), 3u);
  EXPECT_EQ(console.requests.size(), 3u);
}

TEST_F(ConsoleStoreTransportTest, AnswersEndTheCallAsTheirFormSays) {
  struct Case {
    const char* what;
    std::string answer;
    std::optional<Json> expected;
    std::size_t attempts;
  };
  const std::vector<Case> cases = {
      {"a JSON array comes back unchanged", b64(R"([{"type":"user authentication failed"},2])"),
       Json::parse(R"([{"type":"user authentication failed"},2])"), 1},
      {"a dictionary comes back", b64(R"({"status":"ok"})"), Json{{"status", "ok"}}, 1},
      {"Base64 of something else than JSON ends with nothing, no retry", b64("not json"), std::nullopt, 1},
      {"JSON nested deeper than the limit ends with nothing", b64(std::string(40, '[') + std::string(40, ']')),
       std::nullopt, 1},
      {"an answer that is no Base64 is tried again", "%%%", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    console.requests.clear();
    console.answers = {answered(c.answer)};
    auto transport = make();
    EXPECT_EQ(transport.synchronousRestCallWithURL("https://c/sub", "b", "acct", "p", kOld), c.expected);
    EXPECT_EQ(console.requests.size(), c.attempts);
    EXPECT_TRUE(renewals.empty());
  }
}

TEST_F(ConsoleStoreTransportTest,
       ADatabaseWriteRefusedWith4009RenewsAtOnceThenWaitsTwoSecondsAndSendsTheNewToken) {
  connector->replies = {closed(4009), replied(b64(R"({"status":"ok"})"))};
  auto transport = make();
  const Json content{{"cname", "acct"}, {"pname", "p"}, {"content", "x"}};
  EXPECT_EQ(transport.writeToDBwithURLIsSynchronous("wss://c", content, "settings", kOld, true),
            Json({{"status", "ok"}}));
  EXPECT_EQ(renewals, std::vector<std::string>{"acct/p"});
  EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{2s});
  EXPECT_EQ(connector->tokens, (std::vector<std::string>{kOld.encoded(), kNew.encoded()}));
  EXPECT_EQ(connector->operations.front(), ConsoleDatabaseOperation::Write);
  std::lock_guard lock(traceMutex);
  EXPECT_EQ(traces.find(kNew.encoded()), std::string::npos);
  EXPECT_NE(traces.find("Session token renewed for user acct profile p"), std::string::npos);
}

// Refused at every attempt, a write renews at once the first time and waits 900 s before the other two
// renewals; the queued form answers at once and makes the same write on the background queue.
TEST_F(ConsoleStoreTransportTest, ADatabaseWriteRefusedEveryTimeWaitsBeforeItsLaterRenewalsAndTheQueuedFormAnswersAtOnce) {
  connector->replies = {closed(4009)};
  auto transport = make();
  const Json content{{"cname", "acct"}, {"pname", "p"}, {"content", "x"}};
  EXPECT_FALSE(transport.writeToDBwithURLWithRetry("wss://c", content, "settings", kOld, 0));
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2s, 900s, 2s, 900s}));
  EXPECT_EQ(renewals, (std::vector<std::string>{"acct/p", "acct/p", "acct/p"}));
  EXPECT_EQ(connector->tokens, (std::vector<std::string>{kOld.encoded(), kNew.encoded(), kNew.encoded()}));

  std::vector<std::function<void()>> queued;
  ConsoleStoreTransport::Services services;
  services.clock = clock;
  services.connector = connector;
  services.background = [&](std::function<void()> work) { queued.push_back(std::move(work)); };
  ConsoleStoreTransport later(services);
  connector->tokens.clear();
  connector->replies = {replied(b64(R"({"status":"ok"})"))};
  EXPECT_FALSE(later.writeToDBwithURLIsSynchronous("wss://c", content, "settings", kOld, false));
  EXPECT_TRUE(connector->tokens.empty());
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  EXPECT_EQ(connector->tokens, std::vector<std::string>{kOld.encoded()});
  EXPECT_EQ(connector->operations.back(), ConsoleDatabaseOperation::Write);
}

TEST_F(ConsoleStoreTransportTest, DatabaseReadsRenewForTheNamedProfileAndKeepTheTokenAfterAGarbledAnswer) {
  connector->replies = {closed(4009), closed(4009), replied("%%%")};
  auto transport = make();
  const Json content{{"cname", "acct"}, {"pname", "p"}, {"profile", "q"}};
  EXPECT_FALSE(transport.readFromDBwithURLWithRetry("wss://c", content, "t", kOld, 0));
  // A read waits 900 s only from count 2 on: counts 0 and 1 renew at once. The garbled answer of the last
  // attempt went out with the renewed token, not an empty one.
  EXPECT_EQ(renewals, (std::vector<std::string>{"acct/q", "acct/q"}));
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2s, 2s}));
  EXPECT_EQ(connector->tokens, (std::vector<std::string>{kOld.encoded(), kNew.encoded(), kNew.encoded()}));
  EXPECT_EQ(connector->operations.front(), ConsoleDatabaseOperation::Read);

  // Without a token nothing is sent, and base64 of something else than JSON is the end.
  connector->tokens.clear();
  connector->replies = {replied(b64("plain"))};
  EXPECT_FALSE(transport.writeToDBwithURLWithRetry("wss://c", content, "t", ServerTimeToken(), 0));
  EXPECT_TRUE(connector->tokens.empty());
  EXPECT_FALSE(transport.readFromDBwithURLWithRetry("wss://c", content, "t", kOld, 0));
  EXPECT_EQ(connector->tokens.size(), 1u);
}

TEST_F(ConsoleStoreTransportTest, ThePayloadOfARestCallHasTheIdentityKeysAtTheTopAndTheContentAsAnArray) {
  struct Case {
    const char* what;
    Json content;
    std::string channelType;
    Json expected;
  };
  const Json ids{{"cname", "c"}, {"aname", "a"}, {"pname", "p"}, {"mid", "m"}};
  auto with = [&](Json extra) {
    Json out = ids;
    out.update(extra);
    return out;
  };
  const std::vector<Case> cases = {
      {"no content key: the rest itself, wrapped",
       with({{"k", "v"}}),
       "write",
       {{"table", "t"},
        {"channeltype", "write"},
        {"cname", "c"},
        {"aname", "a"},
        {"pname", "p"},
        {"mid", "m"},
        {"content", Json::array({{{"k", "v"}}})}}},
      {"an array content goes as it is",
       with({{"content", {1, 2}}}),
       "write",
       {{"table", "t"},
        {"channeltype", "write"},
        {"cname", "c"},
        {"aname", "a"},
        {"pname", "p"},
        {"mid", "m"},
        {"content", {1, 2}}}},
      {"a read names its operation",
       with({{"content", "x"}}),
       "read",
       {{"table", "t"},
        {"channeltype", "read"},
        {"cname", "c"},
        {"aname", "a"},
        {"pname", "p"},
        {"mid", "m"},
        {"content", {"x"}},
        {"operation", "all"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text =
        ConsoleStoreTransport::fetchDataForRestCallsWithContent(c.content, "t", c.channelType, "all");
    EXPECT_EQ(velmor::DKUtility::getBase64DecodedObjectFromString(text), c.expected);
  }
  EXPECT_EQ(ConsoleStoreTransport::fetchURLForRestCallsWithServerIp("console.example", "push"),
            "https://console.example:443/push");
}

TEST_F(ConsoleStoreTransportTest, APushWithoutATokenSendsNothingAndAFailedPushTellsItsCaller) {
  auto transport = make();
  std::vector<bool> outcomes;
  transport.writeToServer("c", "443", "acct_settings", "record", ServerTimeToken(), 0,
                          [&](bool ok) { outcomes.push_back(ok); });
  EXPECT_TRUE(console.requests.empty());
  transport.writeToServer("c", "443", "acct_settings", "record", kOld, 0,
                          [&](bool ok) { outcomes.push_back(ok); });
  EXPECT_EQ(console.requests.size(), 3u);
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));
  EXPECT_TRUE(renewals.empty());
}

TEST_F(ConsoleStoreTransportTest, AChannelReadGoesOverHttpsAndAnswersNothing) {
  console.answers = {answered(R"({"status":"noop"})")};
  auto transport = make();
  EXPECT_FALSE(transport.readFromServer("c", "443", "acct_setting"));
  ASSERT_EQ(console.requests.size(), 1u);
  EXPECT_EQ(console.requests[0].method, "GET");
  EXPECT_EQ(console.requests[0].url.rfind("https://c:443/sub?cname=", 0), 0u) << console.requests[0].url;
  EXPECT_NE(console.requests[0].url.find("&seq=1&ps=1"), std::string::npos);
  EXPECT_EQ(console.requests[0].url.find("acct_setting"), std::string::npos);
}

TEST(ConsoleStoreTransportConsoleTest, ARecordPushReachesTheConsolesChannel) {
  testsupport::WebConsoleStandIn console;
  velmor::HttpContext context;
  context.pinnedRootCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
  context.pinnedHosts = {"127.0.0.1"};
  context.trustAnchorsPem = testsupport::HttpsStandIn::certificates().caCertificatePem;
  context.defaultTimeout = std::chrono::seconds(10);
  velmor::HttpContext::setCurrent(context);
  velmor::DomainResponseHandler::resetForTesting();

  ConsoleStoreTransport transport({});
  std::promise<bool> pushed;
  const std::string record = R"(<item chk_cdp="0"/>)";
  transport.writeToServer(console.host(), std::to_string(console.port()), "acct_mid_p_setting",
                          velmor::urlEncode::encodePerRequirement(record),
                          ServerTimeToken::fromEncoded(console.currentToken()), 0,
                          [&](bool ok) { pushed.set_value(ok); });
  EXPECT_TRUE(pushed.get_future().get());
  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].api, "push");
  EXPECT_EQ(requests[0].channel, "acct_mid_p_setting");
  EXPECT_EQ(requests[0].content, record);
  EXPECT_TRUE(requests[0].tokenAccepted);

  // A REST call with a refused token renews it and goes again with the new one.
  ConsoleStoreTransport::Services services;
  auto clock = std::make_shared<RecordingClock>();
  services.clock = clock;
  int renewals = 0;
  services.renew = [&](const std::string&, const std::string&) {
    ++renewals;
    return std::optional<ServerTimeToken>(ServerTimeToken::fromEncoded(console.currentToken()));
  };
  ConsoleStoreTransport rest(services);
  const std::string url = "https://" + console.host() + ":" + std::to_string(console.port()) + "/sub";
  const auto answer = rest.synchronousRestCallWithURL(
      url,
      "?endpoint=e&data=" +
          ConsoleStoreTransport::fetchDataForRestCallsWithContent({{"cname", "acct"}}, "t", "read", "all"),
      "acct", "p", ServerTimeToken::fromSeconds(1'000'000'000));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["type"], "ok");
  EXPECT_EQ(renewals, 1);
  EXPECT_EQ(clock->waits(), std::vector<std::chrono::milliseconds>{2s});

  // A server that is not the console's is never sent anything.
  ConsoleStoreTransport elsewhere({});
  std::promise<bool> refused;
  elsewhere.writeToServer("example.invalid", "443", "ch", "x",
                          ServerTimeToken::fromEncoded(console.currentToken()), 2,
                          [&](bool ok) { refused.set_value(ok); });
  EXPECT_FALSE(refused.get_future().get());
  velmor::HttpContext::setCurrent(velmor::HttpContext{});
}

}  // namespace store_transport_test
}  // namespace velmor::daemon
