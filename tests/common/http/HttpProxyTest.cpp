#include <gtest/gtest.h>

#include <future>

#include "common/foundation/StringExtensions.h"
#include "common/http/ProxySupportURLConnection.h"
#include "common/http/SynchronousWrapper.h"
#include "common/http/URLConnection.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/ConnectProxyStandIn.h"
#include "tests/support/HttpsStandIn.h"

using namespace velmor;
using testsupport::ConnectProxyStandIn;
using testsupport::HttpsStandIn;

namespace {

using namespace std::chrono_literals;

const char* kUser = "proxy-user";
const char* kPassword = "pr0xy-Secret";
const char* kToken = "SESSIONTOKEN123";

class HttpProxyTest : public ::testing::Test {
 protected:
  HttpProxyTest() : proxy(ConnectProxyStandIn::Options{std::make_pair(kUser, kPassword)}) {
    env.writeProxySettings({{"ProxyEnable", 1},
                            {"ProxyAddress", "127.0.0.1"},
                            {"ProxyPort", std::to_string(proxy.port())},
                            {"ProxyAuthEnable", 1},
                            {"ProxyUserName", kUser}});
    env.keychainPassword = kPassword;
  }

  HttpRequest request(const std::string& pathAndQuery) const {
    HttpRequest r;
    r.url = origin.url(pathAndQuery);
    r.timeout = 5s;
    // A caller's own proxy header must not travel through the tunnel either.
    r.setHeader("Proxy-Authorization", "Basic c2hvdWxkOm5vdA==");
    return r;
  }

  // The origin never saw a proxy credential; the proxy saw the Basic credential on the CONNECT it accepted.
  void expectCredentialsReachedOnlyTheProxy() {
    ASSERT_FALSE(origin.requests().empty());
    for (const auto& rec : origin.requests()) EXPECT_FALSE(rec.hasHeader("Proxy-Authorization"));
    bool accepted = false;
    for (const auto& rec : proxy.received()) {
      if (rec.answeredStatus != 200) continue;
      accepted = true;
      EXPECT_EQ(rec.header("Proxy-Authorization"), "Basic cHJveHktdXNlcjpwcjB4eS1TZWNyZXQ=");
    }
    EXPECT_TRUE(accepted);
  }

  testsupport::HttpTestContext env;
  HttpsStandIn origin;
  ConnectProxyStandIn proxy;
};

TEST_F(HttpProxyTest, SynchronousSendAuthenticatesToTheProxyOnly) {
  ProxySupportURLConnection client(request("/status"));
  client.setUserName(kUser, kPassword);
  EXPECT_TRUE(client.sendSynchronousRequest(request("/status")).ok());
  expectCredentialsReachedOnlyTheProxy();
}

TEST_F(HttpProxyTest, AsynchronousSendTakesTheCredentialsFromTheSettings) {
  std::promise<HttpResult> done;
  ProxySupportURLConnection::sendAsynchronousRequest(request("/progress"),
                                                     [&done](HttpResult r) { done.set_value(std::move(r)); });
  EXPECT_TRUE(done.get_future().get().ok());
  expectCredentialsReachedOnlyTheProxy();
}

TEST_F(HttpProxyTest, OlderScrambledPasswordIsReadWhenTheKeychainHasNone) {
  env.keychainPassword.reset();
  env.writeProxySettings({{"ProxyEnable", 2},
                          {"ProxyAddress", "127.0.0.1"},
                          {"ProxyPort", std::to_string(proxy.port())},
                          {"ProxyAuthEnable", 1},
                          {"ProxyUserName", kUser},
                          {"ProxyPassword", encryptedString(kPassword)}});
  std::promise<HttpResult> done;
  ProxySupportURLConnection::sendAsynchronousRequest(request("/progress"),
                                                     [&done](HttpResult r) { done.set_value(std::move(r)); });
  EXPECT_TRUE(done.get_future().get().ok());
  expectCredentialsReachedOnlyTheProxy();
}

TEST_F(HttpProxyTest, MissingOrWrongCredentialsFailTheRequest) {
  HttpResult r = URLConnection().sendSynchronousRequest(request("/x"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpError::Kind::ProxyAuthentication);

  SynchronousWrapper wrapper;
  wrapper.setUserName(kUser, "wrong");
  r = wrapper.sendSynchronousRequest(request("/x"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, HttpError::kAuthErrorCode);
  EXPECT_EQ(origin.requests().size(), 0u);
}

TEST_F(HttpProxyTest, NoSecretInATraceLine) {
  origin.script("/slow", {{200, "late", {}, 3s}});
  // Failing and re-sent requests write lines; none may carry the token in the query or a credential.
  URLConnection withRetries;
  withRetries.setUserName(kUser, kPassword);
  HttpRequest slow = request(std::string("/slow?token=") + kToken);
  slow.timeout = 150ms;
  EXPECT_FALSE(withRetries.sendSynchronousRequest(slow).ok());
  EXPECT_FALSE(URLConnection().sendSynchronousRequest(request(std::string("/x?token=") + kToken)).ok());
  SynchronousWrapper wrapper;
  wrapper.setUserName(kUser, "wrong-" + std::string(kPassword));
  EXPECT_FALSE(wrapper.sendSynchronousRequest(request(std::string("/x?token=") + kToken)).ok());
  HttpRequest withUserInfo = request("/x");
  withUserInfo.url = "https://someone:" + std::string(kPassword) + "@127.0.0.1:1/a?token=" + kToken;
  EXPECT_FALSE(URLConnection().sendSynchronousRequest(withUserInfo).ok());

  const auto lines = env.traceLines();
  ASSERT_GE(lines.size(), 4u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
}

}  // namespace
