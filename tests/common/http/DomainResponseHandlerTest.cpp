#include <gtest/gtest.h>

#include "common/foundation/DKUtilityFormats.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/URLConnection.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/ConnectProxyStandIn.h"
#include "tests/support/HttpsStandIn.h"

using namespace velmor;
using testsupport::ConnectProxyStandIn;
using testsupport::HttpsStandIn;

namespace {

using namespace std::chrono_literals;

// The pinned root text with one byte of its DER changed at offset (negative: from the end).
std::string withOneByteChanged(const std::string& base64, long offset) {
  std::string der = *DKUtility::base64Decode(base64);
  const std::size_t at = offset < 0 ? der.size() + offset : static_cast<std::size_t>(offset);
  der[at] = static_cast<char>(der[at] ^ 0x01);
  return DKUtility::getBase64EncodedStringFromString(der);
}

class DomainResponseHandlerTest : public ::testing::Test {
 protected:
  DomainResponseHandlerTest() {
    env.context.pingHost = "127.0.0.1:" + std::to_string(pingHost.port());
    env.context.pinnedRootCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
    // General trust would accept the stand-in: only the pin may stop it.
    env.apply();
  }

  void useProxy(int port) {
    env.writeProxySettings({{"ProxyEnable", 1},
                            {"ProxyAddress", "127.0.0.1"},
                            {"ProxyPort", std::to_string(port)},
                            {"ProxyAuthEnable", 0}});
  }

  testsupport::HttpTestContext env;
  HttpsStandIn pingHost;
  ConnectProxyStandIn proxy;
};

TEST_F(DomainResponseHandlerTest, NoProxyAnswersYesWithoutTraffic) {
  EXPECT_TRUE(DomainResponseHandler::isValidResponse());
  env.writeProxySettings({{"ProxyEnable", 0}, {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "1"}});
  EXPECT_TRUE(DomainResponseHandler::isValidResponse());
  EXPECT_EQ(pingHost.requests().size(), 0u);
  EXPECT_EQ(proxy.received().size(), 0u);
}

TEST_F(DomainResponseHandlerTest, PassingProxyIsTestedOncePerAddressAndPort) {
  useProxy(proxy.port());
  EXPECT_TRUE(DomainResponseHandler::isValidResponse());
  EXPECT_TRUE(DomainResponseHandler::isValidResponse());
  EXPECT_EQ(pingHost.requestCount("/"), 1);
  const auto rec = pingHost.requests().front();
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(proxy.tunnelsOpened(), 1);

  ConnectProxyStandIn other;
  useProxy(other.port());
  EXPECT_TRUE(DomainResponseHandler::isValidResponse());
  EXPECT_EQ(pingHost.requestCount("/"), 2);
}

TEST_F(DomainResponseHandlerTest, WrongRootOrStatusFailsTheGateAndIsNotRemembered) {
  const std::string& root = HttpsStandIn::certificates().caCertificateDerBase64;
  const struct {
    const char* what;
    std::string pinned;
    int status;
  } cases[] = {
      {"last byte (signature) changed", withOneByteChanged(root, -1), 200},
      {"a byte in the middle changed", withOneByteChanged(root, static_cast<long>(root.size() * 3 / 8)), 200},
      {"another root", HttpsStandIn::certificates().otherCaCertificateDerBase64, 200},
      {"not a certificate", "bm90IGEgY2VydA==", 200},
      {"right root, status 204", root, 204},
  };
  useProxy(proxy.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pingHost.script("/", {{c.status, ""}});
    env.context.pinnedRootCertificate = c.pinned;
    env.apply();
    EXPECT_FALSE(DomainResponseHandler::isValidResponse());
    EXPECT_FALSE(DomainResponseHandler::isValidResponse());  // nothing cached: tested again
  }
  pingHost.script("/", {{200, ""}});
  env.context.pinnedRootCertificate = root;
  env.apply();
  EXPECT_TRUE(DomainResponseHandler::isValidResponse());
}

TEST_F(DomainResponseHandlerTest, TestLineNeverShowsTheProxyPassword) {
  env.writeProxySettings({{"ProxyEnable", 1},
                          {"ProxyAddress", "127.0.0.1"},
                          {"ProxyPort", std::to_string(proxy.port())},
                          {"ProxyAuthEnable", 1},
                          {"ProxyUserName", "u"},
                          {"ProxyPassword", "c2VjcmV0LXNjcmFtYmxlZA=="}});
  env.keychainPassword = "keychain-secret";
  DomainResponseHandler::isValidResponse();
  bool sawTestLine = false;
  for (const auto& line : env.traceLines()) {
    sawTestLine |= line.rfind("TESTLOG: Proxy settings : ", 0) == 0;
    EXPECT_EQ(line.find("c2VjcmV0LXNjcmFtYmxlZA=="), std::string::npos) << line;
    EXPECT_EQ(line.find("keychain-secret"), std::string::npos) << line;
  }
  EXPECT_TRUE(sawTestLine);
}

TEST_F(DomainResponseHandlerTest, EveryRequestToAServiceHostIsPinned) {
  HttpsStandIn service;
  HttpRequest request;
  request.url = service.url("/account");
  request.timeout = 5s;
  env.context.pinnedHosts = {"127.0.0.1"};
  env.context.pinnedRootCertificate = HttpsStandIn::certificates().otherCaCertificateDerBase64;
  env.apply();
  HttpResult r = URLConnection::sendRequest(request);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpError::Kind::Certificate);

  env.context.pinnedRootCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
  env.context.trustAnchorsPem = HttpsStandIn::certificates().otherCaCertificatePem;  // pin, not general trust
  env.apply();
  EXPECT_TRUE(URLConnection::sendRequest(request).ok());
}

}  // namespace
