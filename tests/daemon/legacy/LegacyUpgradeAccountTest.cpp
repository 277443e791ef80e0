// The account-upgrade request at the account service: the token of the account the profile's last sign-in
// names goes to that profile's monitor as the upgrade page, for both kinds of account; a refused sign-in,
// a host that is no plain host name and missing details send nothing; the token host's rule.
#include <gtest/gtest.h>

#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/HttpRequest.h"
#include "daemon/legacy/LegacyUpgradeAccount.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/AccountServiceStandIn.h"

namespace velmor::daemon::legacytest {
namespace {

using platform::PlistDict;
constexpr const char* kSecret = "p&w=d %+";

class LegacyUpgradeAccountTest : public LegacyFixture {
 protected:
  LegacyUpgradeAccountTest() {
    addResourceValues({{"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"}});
    service_.addAccount("acct", {.password = kSecret});
    writeSettings({{"OlderServiceApplicationHost", host()}});
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(service_.server().port()); }
  void signedIn(const PlistDict& details) const {
    writePlist(homeFile(".config/velmor/LastLoginDetails.plist"), platform::PlistValue(details));
  }
  std::vector<std::string> pages() const {
    std::vector<std::string> out;
    for (const auto& sent : host_.sent()) {
      EXPECT_EQ(sent.to, "monitor:" + profile_.name);
      if (sent.message["type"] == "OpenWindowforUpgrade") out.push_back(sent.message["data"]["URL"]);
    }
    return out;
  }

  testsupport::HttpTestContext http_;
  mutable testsupport::AccountServiceStandIn service_;
};

TEST_F(LegacyUpgradeAccountTest, TheTokenOpensTheUpgradePageAtTheProfilesMonitor) {
  signedIn(
      {{"Username", "acct"}, {"isZTS", true}, {"Password", encryptedString(kSecret)}, {"jspsrvr", host()}});
  ASSERT_TRUE(LegacyUpgradeAccount::upgradeAccount(profile_, host_));
  const std::string token = stringByAddingRFC3875PercentEscapesUsingEncodingForKey(service_.lastPageToken());
  EXPECT_EQ(pages(),
            std::vector<std::string>{"https://" + host() + "/rurodirize/desktop/Auto?token=" + token});
  EXPECT_EQ(service_.badlyEncodedBodies(), 0);

  // An account of the older kind asks the older product's host, with its own password.
  signedIn({{"Username", "acct"}, {"VelmorPassword", encryptedString(kSecret)}});
  ASSERT_TRUE(LegacyUpgradeAccount::upgradeAccount(profile_, host_));
  ASSERT_EQ(pages().size(), 2u);
  EXPECT_EQ(pages()[1].rfind("https://" + host() + "/ridodura/desktop/Auto?token=", 0), 0u) << pages()[1];
}

TEST_F(LegacyUpgradeAccountTest, ARefusalOrDetailsThatNameNoAccountOrHostSendNothing) {
  signedIn(
      {{"Username", "acct"}, {"isZTS", true}, {"Password", encryptedString("wrong")}, {"jspsrvr", host()}});
  EXPECT_FALSE(LegacyUpgradeAccount::upgradeAccount(profile_, host_));
  const std::size_t asked = service_.server().requests().size();
  EXPECT_EQ(asked, 1u);

  int sent = 0;
  const LegacyUpgradeAccount::Send counting = [&](const HttpRequest&) -> std::optional<std::string> {
    ++sent;
    return "SUCCESS:t";
  };
  for (const char* bad : {"evil.example/path?", "user@evil.example", "evil.example:80x", "", ".example"}) {
    signedIn(
        {{"Username", "acct"}, {"isZTS", true}, {"Password", encryptedString(kSecret)}, {"jspsrvr", bad}});
    EXPECT_FALSE(LegacyUpgradeAccount::upgradeAccount(profile_, host_, counting)) << bad;
  }
  signedIn({{"isZTS", true}, {"Password", encryptedString(kSecret)}, {"jspsrvr", host()}});
  EXPECT_FALSE(LegacyUpgradeAccount::upgradeAccount(profile_, host_, counting));
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(pages().empty());
}

TEST_F(LegacyUpgradeAccountTest, TheTokenHostFollowsTheAccountsWebHost) {
  writeSettings({{"ServiceMainWebHost", "www.main.example"}, {"ServiceApplicationHost", "app.main.example"}});
  const auto hostFor = [](const std::string& web) {
    LegacyUpgradeAccount::Account account{"acct", "pw", web, true};
    return LegacyUpgradeAccount::tokenHost(account).value_or("-");
  };
  EXPECT_EQ(hostFor("www.main.example"), "app.main.example");
  EXPECT_EQ(hostFor("www.other.example"), "app.other.example");
  EXPECT_EQ(hostFor("wwwx.www.example"), "appx.app.example");
  EXPECT_EQ(hostFor("web.example:8443"), "web.example:8443");
  EXPECT_EQ(LegacyUpgradeAccount::pageFor("FAILURE:Invalid user\n", {"acct", "pw", "web.example", true}),
            std::nullopt);
  EXPECT_EQ(LegacyUpgradeAccount::pageFor("SUCCESS:a b:rest\n", {"acct", "pw", "web.example", true}),
            "https://web.example/rurodirize/desktop/Auto?token=a%20b");
}

}  // namespace
}  // namespace velmor::daemon::legacytest
