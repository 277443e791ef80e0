#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "common/http/CurlTransfer.h"
#include "common/http/ProxySupportURLConnection.h"
#include "common/http/ScriptURLConnection.h"
#include "common/http/SynchronousWrapper.h"
#include "common/http/URLConnection.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"

using namespace velmor;
using testsupport::HttpsStandIn;

namespace {

using namespace std::chrono_literals;

// A path whose answer comes long after the request's time-out: every attempt fails.
const HttpsStandIn::Reply kTooSlow{200, "late", {}, 3s};
// Long enough for a loopback TLS handshake on a loaded machine, so the request reaches the server (and is
// counted) before it times out waiting for kTooSlow's answer.
constexpr auto kShortTimeout = 600ms;

HttpRequest get(const HttpsStandIn& server, const std::string& path, std::chrono::milliseconds timeout = 5s) {
  HttpRequest r;
  r.url = server.url(path);
  r.timeout = timeout;
  return r;
}

class ScriptRecorder : public ScriptURLConnectionDelegate {
 public:
  void connectionDidReceivedData(const std::string& data, ScriptURLConnection&) override { done.set_value({data, {}}); }
  void connectionFailedWithError(const HttpError& error, ScriptURLConnection&) override { done.set_value({{}, error}); }
  std::promise<std::pair<std::optional<std::string>, std::optional<HttpError>>> done;
};

// Sends with the named client class and set-up; returns what the caller received.
HttpResult sendWith(const std::string& client, const HttpRequest& request) {
  if (client == "ProxySupport plain") return ProxySupportURLConnection(request).sendSynchronousRequest(request);
  if (client == "ProxySupport credentials") {
    ProxySupportURLConnection c(request);
    c.setUserName("u", "p");
    return c.sendSynchronousRequest(request);
  }
  if (client == "ProxySupport trust handling, re-sends off") {
    ProxySupportURLConnection c(request);
    c.setShouldHAndleServerTrust(true);
    c.setShouldRetry(false);
    return c.sendSynchronousRequest(request);
  }
  if (client == "ProxySupport made without request") {
    ProxySupportURLConnection c;
    c.setUserName("u", "p");
    return c.sendSynchronousRequest(request);
  }
  if (client == "URLConnection") return URLConnection().sendSynchronousRequest(request);
  if (client == "URLConnection no retry") {
    URLConnection c;
    c.checkForRetry(false);
    return c.sendSynchronousRequest(request);
  }
  if (client == "SynchronousWrapper") return SynchronousWrapper().sendSynchronousRequest(request);
  if (client == "Script initWithUrlRequest" || client == "Script initWithRequest") {
    auto c = client == "Script initWithUrlRequest" ? ScriptURLConnection::initWithUrlRequest(request)
                                                   : ScriptURLConnection::initWithRequest(request);
    auto delegate = std::make_shared<ScriptRecorder>();
    c->setDelegate(delegate);
    auto future = delegate->done.get_future();
    c->startLoading();
    auto [data, error] = future.get();
    HttpResult r;
    r.data = data;
    r.error = error;
    return r;
  }
  ADD_FAILURE() << "unknown client " << client;
  return {};
}

class HttpClientsTest : public ::testing::Test {
 protected:
  testsupport::HttpTestContext env;
};

TEST_F(HttpClientsTest, AttemptsPerClientClassAfterFailures) {
  const struct {
    const char* client;
    int attempts;
  } cases[] = {
      {"ProxySupport plain", 1},
      {"ProxySupport credentials", 3},
      {"ProxySupport trust handling, re-sends off", 1},
      {"ProxySupport made without request", 1},
      {"URLConnection", 3},
      {"URLConnection no retry", 1},
      {"SynchronousWrapper", 1},
      {"Script initWithUrlRequest", 3},
      {"Script initWithRequest", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    HttpsStandIn server;
    server.script("/slow", {kTooSlow});
    const HttpResult result = sendWith(c.client, get(server, "/slow", kShortTimeout));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, HttpError::Kind::TimedOut);
    EXPECT_EQ(server.requestCount("/slow"), c.attempts);
  }
}

TEST_F(HttpClientsTest, StatusOutside2xxIsAnErrorWithItsStatusForEveryClient) {
  for (const char* client : {"ProxySupport plain", "ProxySupport credentials", "URLConnection", "SynchronousWrapper",
                             "Script initWithRequest"}) {
    SCOPED_TRACE(client);
    HttpsStandIn server;
    server.script("/missing", {{404, "no such page"}});
    const HttpResult result = sendWith(client, get(server, "/missing"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, HttpError::Kind::Status);
    EXPECT_EQ(result.error->statusCode, 404);
  }
}

TEST_F(HttpClientsTest, StatusRules) {
  HttpsStandIn server;
  server.script("/ok", {{200, "body"}});
  server.script("/empty", {{204, ""}});
  server.script("/moved", {{302, "", {{"Location", "/ok"}}}});
  server.script("/downgrade", {{302, "", {{"Location", "http://127.0.0.1:1/ok"}}}});
  server.script("/error", {{500, "error page"}});

  HttpResult r = URLConnection::sendRequest(get(server, "/ok"));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.data, "body");
  EXPECT_EQ(r.response->statusCode, 200);

  EXPECT_TRUE(URLConnection::sendRequest(get(server, "/empty")).ok());

  r = URLConnection::sendRequest(get(server, "/moved"));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.data, "body");

  // A redirect never leaves https.
  r = URLConnection::sendRequest(get(server, "/downgrade"));
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->kind, HttpError::Kind::Status);

  // The error page is not a reply: the caller gets the status as an error, the body only alongside.
  r = URLConnection::sendRequest(get(server, "/error"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->statusCode, 500);
  EXPECT_EQ(r.data, "error page");
  EXPECT_EQ(server.requestCount("/error"), 1);
}

TEST_F(HttpClientsTest, ResendAfterBadStatusReturnsOnlyTheLastAttempt) {
  HttpsStandIn server;
  server.script("/flaky", {{500, "first attempt"}, {200, "second attempt"}});
  const HttpRequest request = get(server, "/flaky");
  ProxySupportURLConnection client(request);
  client.setUserName("u", "p");
  const HttpResult r = client.sendSynchronousRequest(request);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.data, "second attempt");
  EXPECT_EQ(server.requestCount("/flaky"), 2);
  EXPECT_TRUE(client.connectionDidFinishLoading());
}

TEST_F(HttpClientsTest, PostThatReachedTheServerIsNotResent) {
  HttpsStandIn server;
  server.script("/summary", {kTooSlow});
  server.script("/refused", {{500, "no"}});
  HttpRequest post = get(server, "/summary", kShortTimeout);
  post.method = "POST";
  post.body = "a=1";
  EXPECT_FALSE(URLConnection().sendSynchronousRequest(post).ok());
  EXPECT_EQ(server.requestCount("/summary"), 1);

  post.url = server.url("/refused");
  ProxySupportURLConnection client(post);
  client.setUserName("u", "p");
  EXPECT_FALSE(client.sendSynchronousRequest(post).ok());
  EXPECT_EQ(server.requestCount("/refused"), 1);
}

TEST(ResendRuleTest, OnlyIdempotentRequestsOrRequestsNeverSentAreTriedAgain) {
  const struct {
    const char* method;
    HttpError::Kind kind;
    bool sent;
    bool onStatus;
    bool expected;
  } cases[] = {
      {"GET", HttpError::Kind::TimedOut, true, false, true},
      {"POST", HttpError::Kind::TimedOut, true, false, false},
      {"POST", HttpError::Kind::Transport, false, false, true},
      {"POST", HttpError::Kind::Status, true, true, false},
      {"GET", HttpError::Kind::Status, true, true, true},
      {"GET", HttpError::Kind::Status, true, false, false},
      {"GET", HttpError::Kind::Cancelled, false, false, false},
      {"GET", HttpError::Kind::InvalidRequest, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(static_cast<int>(c.kind)));
    HttpRequest request;
    request.method = c.method;
    CurlTransfer::Outcome outcome;
    HttpError error;
    error.kind = c.kind;
    outcome.result.error = error;
    outcome.requestSent = c.sent;
    EXPECT_EQ(CurlTransfer::mayResend(request, outcome, c.onStatus), c.expected);
  }
}

TEST_F(HttpClientsTest, CallerTimeOutEndsTheRequest) {
  HttpsStandIn server;
  server.script("/slow", {{200, "late", {}, 30s}});
  const HttpResult r = SynchronousWrapper().sendSynchronousRequest(get(server, "/slow", 200ms));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpError::Kind::TimedOut);
}

TEST_F(HttpClientsTest, ClientCertificatePresentedWhenAsked) {
  env.presentClientIdentity();
  HttpsStandIn server(HttpsStandIn::Options{true});
  for (const char* client : {"URLConnection", "SynchronousWrapper", "Script initWithRequest"}) {
    SCOPED_TRACE(client);
    EXPECT_TRUE(sendWith(client, get(server, "/ask")).ok());
  }
  for (const auto& rec : server.requests()) EXPECT_NE(rec.clientCertificateSubject.find("client"), std::string::npos);
  // This client leaves the certificate request unanswered, so the handshake fails.
  EXPECT_FALSE(sendWith("ProxySupport plain", get(server, "/ask")).ok());
}

TEST_F(HttpClientsTest, VerificationIsAlwaysOnAndOnlyHttpsIsSent) {
  HttpsStandIn server;
  env.context.trustAnchorsPem = HttpsStandIn::certificates().otherCaCertificatePem;
  env.apply();
  HttpResult r = URLConnection::sendRequest(get(server, "/x"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpError::Kind::Certificate);

  HttpRequest plain;
  plain.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  r = URLConnection::sendRequest(plain);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpError::Kind::InvalidRequest);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(HttpClientsTest, StreamedRequestReachesTheDelegateInOrder) {
  struct Recorder : SynchronousWrapperDelegate {
    void connectionDidReceiveResponse(const HttpResponse& r) override { events += "response " + std::to_string(r.statusCode) + ";"; }
    void connectionDidReceiveData(std::string_view d) override { data += d; }
    void connectionDidFinishLoading() override { events += "finished;"; }
    void connectionDidFailWithError(const HttpError&) override { events += "failed;"; }
    std::string events, data;
  } recorder;
  HttpsStandIn server;
  server.script("/list", {{200, "listing"}});
  SynchronousWrapper wrapper(&recorder);
  EXPECT_FALSE(wrapper.connectRequest(get(server, "/list")));
  EXPECT_EQ(recorder.events, "response 200;finished;");
  EXPECT_EQ(recorder.data, "listing");
}

TEST_F(HttpClientsTest, AStreamedBodyArrivesWholeThroughItsCallbackAndIsNotKeptAsWell) {
  HttpsStandIn server;
  std::string body(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 >> 7);
  server.script("/image", {{200, body}});
  TransferOptions options;
  options.timeout = 10s;
  options.trustAnchorsPem = HttpsStandIn::certificates().caCertificatePem;
  std::string streamed;
  int chunks = 0;
  options.onData = [&](std::string_view bytes) {
    streamed.append(bytes);
    ++chunks;
  };
  const auto outcome = CurlTransfer::perform(get(server, "/image"), options);
  ASSERT_TRUE(outcome.result.ok());
  EXPECT_GT(chunks, 1);
  EXPECT_TRUE(streamed == body);
  EXPECT_EQ(outcome.result.data.value_or(""), "");
}

// A reply longer than its request allows is a failure of kind TooLarge with none of its bytes, whether its
// length is announced (refused before the body) or not (cut off as it passes the maximum), for every client,
// and it is never sent again; a reply of exactly the maximum arrives whole.
TEST_F(HttpClientsTest, AReplyPastItsMaximumIsAFailureWithNoneOfItsBytes) {
  const std::string body(256 * 1024 + 1, 'x');
  for (const bool chunked : {false, true}) {
    for (const char* client : {"ProxySupport credentials", "URLConnection", "SynchronousWrapper",
                               "Script initWithUrlRequest"}) {
      SCOPED_TRACE(std::string(client) + (chunked ? ", chunked" : ", length announced"));
      HttpsStandIn server;
      HttpsStandIn::Reply reply{200, body};
      reply.chunked = chunked;
      server.script("/big", {reply});
      HttpRequest request = get(server, "/big");
      request.maxReplyBytes = body.size() - 1;
      const HttpResult refused = sendWith(client, request);
      ASSERT_TRUE(refused.error);
      EXPECT_EQ(refused.error->kind, HttpError::Kind::TooLarge) << refused.error->description;
      EXPECT_NE(refused.error->description.find(std::to_string(body.size() - 1)), std::string::npos);
      EXPECT_FALSE(refused.data);
      EXPECT_EQ(server.requestCount("/big"), 1);

      request.maxReplyBytes = body.size();
      const HttpResult whole = sendWith(client, request);
      ASSERT_TRUE(whole.ok()) << whole.error->description;
      EXPECT_TRUE(whole.data == body);
    }
  }
}

TEST_F(HttpClientsTest, TheDefaultMaximumAStreamedBodyAndAnOverlongHeadAreBoundedToo) {
  HttpsStandIn server;
  HttpsStandIn::Reply large{200, std::string(HttpRequest::kDefaultMaxReplyBytes + 1, 'y')};
  large.chunked = true;
  server.script("/large", {large});
  const HttpResult byDefault = SynchronousWrapper().sendSynchronousRequest(get(server, "/large"));
  ASSERT_TRUE(byDefault.error);
  EXPECT_EQ(byDefault.error->kind, HttpError::Kind::TooLarge);

  // A streamed body: the callback never sees more than the maximum, and the transfer fails.
  TransferOptions options;
  options.timeout = 10s;
  options.trustAnchorsPem = HttpsStandIn::certificates().caCertificatePem;
  std::size_t streamed = 0;
  options.onData = [&](std::string_view bytes) { streamed += bytes.size(); };
  HttpRequest request = get(server, "/large");
  request.maxReplyBytes = 100 * 1024;
  const auto outcome = CurlTransfer::perform(request, options);
  ASSERT_TRUE(outcome.result.error);
  EXPECT_EQ(outcome.result.error->kind, HttpError::Kind::TooLarge);
  EXPECT_LE(streamed, 100u * 1024);

  // Header fields past the head's bound end the transfer as well.
  const std::string field(90 * 1024, 'h');
  server.script("/head", {{200, "small", {{"X-A", field}, {"X-B", field}, {"X-C", field}}}});
  const HttpResult head = SynchronousWrapper().sendSynchronousRequest(get(server, "/head"));
  ASSERT_TRUE(head.error);
  EXPECT_EQ(head.error->kind, HttpError::Kind::TooLarge) << head.error->description;
  EXPECT_NE(head.error->description.find("head"), std::string::npos) << head.error->description;
  EXPECT_FALSE(head.data);
}

TEST_F(HttpClientsTest, StoppedScriptLoadCallsNoDelegate) {
  HttpsStandIn server;
  server.script("/slow", {{200, "late", {}, 30s}});
  auto delegate = std::make_shared<ScriptRecorder>();
  auto future = delegate->done.get_future();
  {
    auto c = ScriptURLConnection::initWithRequest(get(server, "/slow", 20s));
    c->setDelegate(delegate);
    c->startLoading();
    c->stopLoading();
  }
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
}

TEST(ScriptFormatTest, JsonFormatOnlyForTheExactName) {
  ScriptURLConnection c;
  for (const auto& [name, expected] : std::vector<std::pair<std::string, bool>>{
           {"JSONFORMAT", true}, {"jsonformat", false}, {"JSONFORMAT ", false}, {"XMLFORMAT", false}}) {
    c.setOutPutFormat(name);
    EXPECT_EQ(c.isOutPutInJSONFormat(), expected) << name;
  }
}

}  // namespace
