// The older account scripts' sender: the proxy's credentials reach a CONNECT proxy by the same rule the
// job's reports use (a kept password is enough, the user name may be empty), and no password is traced.
#include <gtest/gtest.h>

#include "common/foundation/DKUtilityFormats.h"
#include "common/http/HttpRequest.h"
#include "daemon/legacy/LegacyScriptSend.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/ConnectProxyStandIn.h"
#include "tests/support/HttpsStandIn.h"

using namespace velmor;
using testsupport::ConnectProxyStandIn;
using testsupport::HttpsStandIn;

// Sends one POST per row through a CONNECT proxy that demands Basic credentials, and checks the
// reply, the proxy's last answer, the tunnels opened and the trace lines. Each row has its own
// settings, keychain password and proxy, so nothing carries over, while the HTTPS server behind
// them is shared. A row that fails to authenticate must end with 407, no tunnel and no reply at
// all.
TEST(LegacyScriptSendTest, TheProxysCredentialsReachItByTheSharedRuleAndNoPasswordIsTraced) {
  // The colon belongs to the password: Basic credentials are split at the first colon, which
  // follows the user name.
  const std::string password = "pa ss:w0rd";
  const struct {
    const char* what;
    std::string userName;  // as the settings file keeps it
    bool authEnable;
    std::optional<std::string> kept;  // the keychain's password
    bool reaches;
  } cases[] = {
      {"empty user name, password kept", "", true, password, true},
      {"user name and password", "pat", true, password, true},
      {"authentication on, no password kept", "pat", true, std::nullopt, false},
      {"authentication off", "pat", false, password, false},
  };
  HttpsStandIn server;
  server.script("/cgi-bin/script", {{200, "answer"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::HttpTestContext env;
    env.keychainPassword = c.kept;
    ConnectProxyStandIn::Options options;
    // The proxy asks for the full pair in every row, so a 407 means that the sender left the
    // credentials out or sent others.
    options.basicCredentials = std::make_pair(c.userName, password);
    ConnectProxyStandIn proxy(options);
    env.writeProxySettings({{"ProxyEnable", 1},
                            {"ProxyAddress", "127.0.0.1"},
                            {"ProxyPort", std::to_string(proxy.port())},
                            {"ProxyAuthEnable", c.authEnable ? 1 : 0},
                            {"ProxyUserName", c.userName}});
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/cgi-bin/script");
    request.body = "a=1";

    const auto reply = daemon::sendScriptRequest(request);

    EXPECT_EQ(reply, c.reaches ? std::optional<std::string>("answer") : std::nullopt);
    const auto received = proxy.received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().answeredStatus, c.reaches ? 200 : 407);
    EXPECT_EQ(proxy.tunnelsOpened(), c.reaches ? 1 : 0);
    // Base64 can be turned straight back into the password, so the encoded pair must stay out of
    // the trace too.
    const std::string encoded = DKUtility::getBase64EncodedStringFromString(c.userName + ":" + password);
    for (const std::string& line : env.traceLines()) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
      EXPECT_EQ(line.find(encoded), std::string::npos) << line;
    }
  }
}
