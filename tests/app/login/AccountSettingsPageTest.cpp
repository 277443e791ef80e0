#include "app/login/AccountSettingsPage.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QUrl>
#include <filesystem>

#include "common/http/HttpContext.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/ConnectProxyStandIn.h"
#include "tests/support/StandInTrust.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::AccountServiceStandIn;
using testsupport::HttpsStandIn;
using velmor::app::AccountSettingsPage;

PlistValue text(const std::string& value) { return PlistValue(value); }

class AccountSettingsPageTest : public ::testing::Test {
 protected:
  AccountSettingsPageTest() {
    std::filesystem::create_directories(home.file("keychain-home"));
    service.addAccount("ann@example.com", {"pw&=+ ü", "ann@example.com"});
    EXPECT_FALSE(secrets->store(user, "ann@example.com", "VelmorPassword", "pw&=+ ü"));
  }

  AccountSettingsPage::Options options() {
    AccountSettingsPage::Options o;
    o.lastLoginDetailsPath = home.file("lastLogin.plist");
    o.secrets = secrets;
    o.localUser = user;
    o.mainWebHost = "www.velmor.example";
    o.storageAccountHost = local();
    o.alternativeWebHost = "alt.velmor.example";
    o.olderAccountHost = local();
    o.userDetails = [this] { return userDetails; };
    o.proxyCheck = [this] { return proxyOk; };
    o.openUrl = [this](const std::string& address) { opened.push_back(address); };
    o.trace = [this](const std::string& line) { traces += line + "\n"; };
    return o;
  }
  std::string local() { return "127.0.0.1:" + std::to_string(service.server().port()); }
  void storeDetails(bool zts) {
    ASSERT_TRUE(platform::PropertyList::writeFile(
        home.file("lastLogin.plist"), PlistValue(PlistDict{{"Username", text("ann@example.com")}, {"isZTS", PlistValue(zts)}}),
        0600));
  }
  // Presses "Account Settings" and waits for the answer.
  void press(AccountSettingsPage& page) {
    if (!page.showAccountSettings()) return;
    ASSERT_TRUE(pump.runUntil([&] { return !page.isWaiting(); }));
  }
  int tokenRequests() {
    return service.server().requestCount(AccountSettingsPage::kTokenPath) +
           service.server().requestCount(AccountSettingsPage::kOlderTokenPath);
  }

  testsupport::StandInTrust standInTrust;
  testsupport::MainQueuePump pump;
  testsupport::TempDir home;
  std::string user = ::getpwuid(::getuid())->pw_name;
  std::shared_ptr<const velmor::LoginSecrets> secrets = std::make_shared<const velmor::LoginSecrets>(
      std::make_shared<const platform::Keychain>([this](std::string_view) {
        return std::optional<std::string>(home.file("keychain-home"));
      }));
  AccountServiceStandIn service;
  PlistDict userDetails;
  bool proxyOk = true;
  std::vector<std::string> opened;
  std::string traces;
};

TEST_F(AccountSettingsPageTest, TheTokenOpensTheSettingsPageOfTheAccountsOwnHost) {
  struct Case {
    const char* name;
    bool zts;
    std::string storageHost;  // the record's value under the account's name
    std::string pageStart;    // the opened address before the token
  };
  const std::vector<Case> cases = {
      {"account on its own web server", true, "storage7", "https://" + local() + AccountSettingsPage::kPagePath},
      {"account on the main web host", true, "www.velmor.example",
       std::string("https://alt.velmor.example") + AccountSettingsPage::kPagePath},
      {"older account", false, "", std::string("https://www.velmor.example") + AccountSettingsPage::kOlderPagePath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storeDetails(c.zts);
    userDetails = {{"DunmeerUserName", text("ann@example.com")},
                   {"ann@example.com", text(c.storageHost)},
                   {"jspsrvr", text(local())}};
    opened.clear();
    AccountSettingsPage page(options());
    press(page);
    ASSERT_EQ(opened.size(), 1u);
    const std::string token = service.lastPageToken();
    ASSERT_FALSE(token.empty());
    // The token is escaped in the address: "+", "/" and "=" are not taken literally.
    EXPECT_EQ(opened[0], c.pageStart + QUrl::toPercentEncoding(QString::fromStdString(token)).toStdString());
    EXPECT_EQ(opened[0].find('+'), std::string::npos);
  }
  EXPECT_EQ(service.badlyEncodedBodies(), 0);
  EXPECT_EQ(service.server().requestCount(AccountSettingsPage::kOlderTokenPath), 1);
  EXPECT_EQ(traces.find("pw&"), std::string::npos);
  EXPECT_EQ(traces.find(service.lastPageToken()), std::string::npos);
}

TEST(AccountSettingsPageHostTest, OnlyTheLeadingWwwOfTheHostBecomesApp) {
  struct Case {
    const char* host;
    const char* expected;
  };
  for (const Case& c : {Case{"www.velmor.example", "app.velmor.example"},
                        Case{"www.wwwbackup.example", "app.wwwbackup.example"},
                        Case{"www2.velmor.example", "app2.velmor.example"},
                        Case{"pages.www.example", "pages.www.example"}, Case{"", ""}})
    EXPECT_EQ(AccountSettingsPage::appHost(c.host), c.expected) << c.host;
}

TEST_F(AccountSettingsPageTest, NothingOpensWithoutAProxyAStoredSignInOrASuccess) {
  storeDetails(true);
  userDetails = {{"DunmeerUserName", text("ann@example.com")}, {"jspsrvr", text(local())}};
  proxyOk = false;
  AccountSettingsPage page(options());
  EXPECT_FALSE(page.showAccountSettings());
  EXPECT_NE(traces.find("Proxy Failure: get access token script failure"), std::string::npos);
  EXPECT_EQ(tokenRequests(), 0);

  // The service refuses a password changed elsewhere.
  proxyOk = true;
  ASSERT_FALSE(secrets->store(user, "ann@example.com", "VelmorPassword", "changed"));
  press(page);
  EXPECT_EQ(tokenRequests(), 1);
  EXPECT_TRUE(opened.empty());

  // No stored password, or a record without a web server: no request at all.
  ASSERT_FALSE(secrets->remove(user, "ann@example.com", "VelmorPassword"));
  EXPECT_FALSE(page.showAccountSettings());
  ASSERT_FALSE(secrets->store(user, "ann@example.com", "VelmorPassword", "pw&=+ ü"));
  userDetails.erase("jspsrvr");
  EXPECT_FALSE(page.showAccountSettings());
  userDetails["jspsrvr"] = text("evil.example/x?");
  EXPECT_FALSE(page.showAccountSettings());
  EXPECT_EQ(tokenRequests(), 1);
  EXPECT_TRUE(opened.empty());
}

TEST_F(AccountSettingsPageTest, AProxyThatAsksForASignInGetsTheStoredProxyCredentials) {
  testsupport::ConnectProxyStandIn proxy(
      testsupport::ConnectProxyStandIn::Options{std::make_pair("proxy-user", "pr0xy:Secret")});
  testsupport::HttpTestContext http;
  http.writeProxySettings({{"ProxyEnable", PlistValue(1)},
                           {"ProxyAddress", text("127.0.0.1")},
                           {"ProxyPort", text(std::to_string(proxy.port()))},
                           {"ProxyAuthEnable", PlistValue(1)},
                           {"ProxyUserName", text("proxy-user")}});
  storeDetails(true);
  userDetails = {{"DunmeerUserName", text("ann@example.com")}, {"jspsrvr", text(local())}};

  // No proxy password in the keychain: the proxy refuses the tunnel and no page opens.
  {
    AccountSettingsPage page(options());
    press(page);
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(tokenRequests(), 0);

  http.keychainPassword = "pr0xy:Secret";
  AccountSettingsPage page(options());
  press(page);
  ASSERT_EQ(opened.size(), 1u);
  bool accepted = false;
  for (const auto& request : proxy.received()) {
    if (request.answeredStatus != 200) continue;
    accepted = true;
    EXPECT_EQ(request.header("Proxy-Authorization"), "Basic cHJveHktdXNlcjpwcjB4eTpTZWNyZXQ=");
  }
  EXPECT_TRUE(accepted);
  // The proxy's credentials stay with the proxy.
  for (const auto& request : service.server().requests()) EXPECT_FALSE(request.hasHeader("Proxy-Authorization"));
  EXPECT_EQ(traces.find("pr0xy"), std::string::npos);
}

}  // namespace
