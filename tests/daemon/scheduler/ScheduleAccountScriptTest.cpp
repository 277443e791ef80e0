// The once-a-day account call against the HTTPS stand-in: when it is made, what a reply records, what it
// writes into the account's items and login lists, and what it never takes from a reply or writes to a log.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/foundation/StringExtensions.h"
#include "daemon/scheduler/ScheduleAccountScript.h"
#include "common/foundation/AccountNames.h"
#include "platform/Keychain.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/daemon/scheduler/SchedulerFixture.h"
#include "tests/support/HttpsStandIn.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScript = "/cgi-bin/v1/user-details.cgi";

std::string reply(const std::string& attributes) {
  return "<?xml version=\"1.0\"?><root><user " + attributes + "/></root>";
}

class ScheduleAccountScriptTest : public SchedulerFixture {
 protected:
  void SetUp() override {
    SchedulerFixture::SetUp();
    if (IsSkipped()) return;
    settings(PlistDict{{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(server_.port())}});
    ASSERT_FALSE(platform::Keychain().setPassword(profile_->name(), velmor::kAccountPasswordService, kAccount, kPassword));
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               PlistDict{{"VelmorUsername", kAccount}, {"serverName", "old"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist", PlistDict{{"VelmorUsername", kAccount}});
    rootPlist("state/users/acct/UserInfo.plist", PlistValue(PlistDict{{"accstat", "?"}}));
    rootPlist("state/DaemonPreferences.plist", PlistValue(PlistDict{{"SKeyL", false}}));
    scheduler();
    writeItems({item(clock_->systemNow() + 2h)});
    scheduler().context().consider(items()[0]);
  }
  ScheduleAccountScript& script() { return scheduler().accountScript(); }
  void answer(const std::string& attributes) {
    server_.script(kScript, {testsupport::HttpsStandIn::Reply(200, reply(attributes))});
  }
  std::string userInfo(const char* key) {
    const auto info = platform::PropertyList::readDictionary(dir_.file("state/users/acct/UserInfo.plist"));
    return info && info->count(key) ? info->at(key).stringValue() : "";
  }
  PlistDict loginList(const std::string& rest) {
    return platform::PropertyList::readDictionary(home(rest)).value_or(PlistDict{});
  }

  static constexpr const char* kPassword = "p&ss=w\xc3\xb6rd";
  testsupport::HttpTestContext http_;
  testsupport::HttpsStandIn server_;
};

TEST_F(ScheduleAccountScriptTest, TheCallIsMadeOnceADayAndNotJustAfterTheDaemonStarted) {
  answer("message=\"SUCCESS\" accstat=\"Y\" acctype=\"DKSYNC\" ztssrvrip=\"store.example.com\"");
  host_.setJustStarted(true);
  EXPECT_TRUE(script().makeScriptCallPerDay());
  script().resetGuard();
  EXPECT_EQ(server_.requestCount(kScript), 0);
  EXPECT_FALSE(script().lastCallFor(kAccount));

  host_.setJustStarted(false);
  const Time first = clock_->systemNow();
  EXPECT_TRUE(script().makeScriptCallPerDay());
  script().resetGuard();
  EXPECT_EQ(server_.requestCount(kScript), 1);
  EXPECT_EQ(script().lastCallFor(kAccount), first);
  struct Step {
    std::chrono::minutes since;
    int calls;
  };
  for (const Step& step : {Step{1440min, 1}, Step{1441min, 2}}) {
    setNow(first + step.since);
    EXPECT_TRUE(script().makeScriptCallPerDay());
    script().resetGuard();
    EXPECT_EQ(server_.requestCount(kScript), step.calls) << step.since.count();
  }
}

TEST_F(ScheduleAccountScriptTest, AFailedCallRecordsNothingSoTheNextJobTriesAgain) {
  server_.script(kScript, {testsupport::HttpsStandIn::Reply(500, "")});
  EXPECT_FALSE(script().makeScriptCallPerDay());
  script().resetGuard();
  EXPECT_FALSE(script().lastCallFor(kAccount));
  const int failed = server_.requestCount(kScript);
  EXPECT_GE(failed, 1);
  answer("message=\"SUCCESS\" accstat=\"Y\"");
  EXPECT_TRUE(script().makeScriptCallPerDay());
  EXPECT_EQ(server_.requestCount(kScript), failed + 1);
  EXPECT_TRUE(script().lastCallFor(kAccount));
}

TEST_F(ScheduleAccountScriptTest, TheAccountStateOfTheReplyIsRecorded) {
  struct Case {
    const char* accstat;
    bool result;
  };
  for (const Case& c : {Case{"C", false}, Case{"E", false}, Case{"M", false}, Case{"Y", true}}) {
    answer(std::string("message=\"SUCCESS\" acctype=\"DKSYNC\" ztssrvrip=\"s.example.com\" accstat=\"") +
           c.accstat + "\"");
    EXPECT_EQ(script().callUserScriptAndUpdateUserDetails(), c.result) << c.accstat;
    EXPECT_EQ(userInfo("accstat"), c.accstat);
  }
  // A configuration under maintenance counts as an account under maintenance.
  answer("message=\"SUCCESS\" accstat=\"Y\" cnfgstatus=\"M\"");
  EXPECT_FALSE(script().callUserScriptAndUpdateUserDetails());
  EXPECT_EQ(userInfo("cnfgstatus"), "M");
  EXPECT_EQ(userInfo("accstat"), "M");
}

TEST_F(ScheduleAccountScriptTest, ASignInFailureWritesNothing) {
  answer(
      "message=\"FAILURE\" desc=\"passwords do not match\" accstat=\"Y\" acctype=\"DKSYNC\" "
      "ztssrvrip=\"s.example.com\"");
  EXPECT_FALSE(script().callUserScriptAndUpdateUserDetails());
  EXPECT_EQ(userInfo("accstat"), "?");
  EXPECT_EQ(items()[0].serverName(), "");
  EXPECT_EQ(loginList(".config/velmor/acct/LoginDetails.plist").at("serverName").stringValue(), "old");
}

TEST_F(ScheduleAccountScriptTest, TheServersOfTheReplyReachTheItemsAndBothLoginLists) {
  answer(
      "message=\"SUCCESS\" accstat=\"Y\" acctype=\"DKSYNC\" ztssrvrip=\"store.example.com:4443\" "
      "ztswebsrvr=\"quota.example.com\"");
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  EXPECT_EQ(items()[0].serverName(), "store.example.com:4443");
  EXPECT_EQ(items()[0].quotaServername(), "quota.example.com");
  EXPECT_EQ(items()[0].userAtServer(), "acct@store.example.com:4443::dunmeer");
  for (const char* list :
       {".config/velmor/acct/LoginDetails.plist", ".config/velmor/LastLoginDetails.plist"}) {
    const PlistDict values = loginList(list);
    EXPECT_EQ(values.at("serverName").stringValue(), "store.example.com:4443") << list;
    EXPECT_EQ(values.at("quotaServername").stringValue(), "quota.example.com") << list;
    EXPECT_EQ(values.at("UserAtServer").stringValue(), "acct@store.example.com:4443::dunmeer") << list;
    struct stat st {};
    ASSERT_EQ(::lstat(home(list).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, profile_->uid()) << list;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << list;
  }
}

TEST_F(ScheduleAccountScriptTest, AServerNamedLikeAFieldOfTheLoginListsNeverOverwritesTheField) {
  // The lists hold an entry named after the storage server (its quota host): a server named "VelmorUsername"
  // must not rename the lists' account, which would make the last-login list another account's.
  answer(
      "message=\"SUCCESS\" accstat=\"Y\" acctype=\"DKSYNC\" ztssrvrip=\"VelmorUsername\" "
      "ztswebsrvr=\"quota.example.com\"");
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  for (const char* list :
       {".config/velmor/acct/LoginDetails.plist", ".config/velmor/LastLoginDetails.plist"}) {
    const PlistDict values = loginList(list);
    EXPECT_EQ(values.at("VelmorUsername").stringValue(), kAccount) << list;
    EXPECT_EQ(values.at("serverName").stringValue(), "VelmorUsername") << list;
    EXPECT_EQ(values.at("quotaServername").stringValue(), "quota.example.com") << list;
  }
}

TEST_F(ScheduleAccountScriptTest, WithTheTunnelAssumedEveryItemAndListGoesThroughLocalhost) {
  std::filesystem::remove(dir_.file("state/DaemonPreferences.plist"));
  answer("message=\"SUCCESS\" accstat=\"Y\" acctype=\"DKSYNC\" ztssrvrip=\"store.example.com\"");
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  EXPECT_EQ(items()[0].userAtServer(), "acct@127.0.0.1::dunmeer");
  EXPECT_EQ(loginList(".config/velmor/acct/LoginDetails.plist").at("UserAtServer").stringValue(),
            "acct@127.0.0.1::dunmeer");
  EXPECT_EQ(loginList(".config/velmor/LastLoginDetails.plist").at("UserAtServer").stringValue(),
            "acct@127.0.0.1::dunmeer");
}

TEST_F(ScheduleAccountScriptTest, WithoutItemsOfTheAccountTheLoginListsAreLeftAlone) {
  writeItems({});
  answer("message=\"SUCCESS\" accstat=\"Y\" acctype=\"DKSYNC\" ztssrvrip=\"store.example.com\"");
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  EXPECT_EQ(loginList(".config/velmor/acct/LoginDetails.plist").at("serverName").stringValue(), "old");
}

TEST_F(ScheduleAccountScriptTest, AReplyHostThatIsNoHostNameIsDropped) {
  answer(
      "message=\"SUCCESS\" accstat=\"Y\" acctype=\"DKSYNC\" ztssrvrip=\"store.example.com&#10;accept = "
      "0.0.0.0:1\"");
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  EXPECT_EQ(items()[0].serverName(), "");
  EXPECT_EQ(loginList(".config/velmor/acct/LoginDetails.plist").at("serverName").stringValue(), "old");
  for (const char* text : {"a.example.com", "a-b.example.com:443", "127.0.0.1"})
    EXPECT_TRUE(ScheduleAccountScript::isHostName(text)) << text;
  for (const char* text : {"", "a b", "a\nb", "a:", "a:12345678", "-a", "a/b", "a:b"})
    EXPECT_FALSE(ScheduleAccountScript::isHostName(text)) << text;
}

TEST_F(ScheduleAccountScriptTest, ThePasswordGoesEscapedInTheBodyAndIntoNoLog) {
  answer("message=\"SUCCESS\" accstat=\"Y\"");
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "username=acct&password=p%26ss%3Dw%C3%B6rd");
  for (const std::string& line : http_.traceLines()) EXPECT_EQ(line.find("ss=w"), std::string::npos) << line;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.file("log"), error))
    EXPECT_EQ(testsupport::TempDir::read(entry.path()).find("ss=w"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace velmor::daemon

namespace velmor::daemon {
namespace {

TEST_F(ScheduleAccountScriptTest, WithoutAKeychainItemTheOlderScrambledPasswordIsSent) {
  ASSERT_FALSE(platform::Keychain().remove(profile_->name(), velmor::kAccountPasswordService, kAccount));
  ownedPlist(".config/velmor/acct/LoginDetails.plist",
             PlistDict{{"VelmorUsername", kAccount}, {"VelmorPassword", encryptedString("older secret")}});
  answer("message=\"SUCCESS\" accstat=\"Y\"");
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body, "username=acct&password=older%20secret");
  // No password at all: no call.
  ownedPlist(".config/velmor/acct/LoginDetails.plist", PlistDict{{"VelmorUsername", kAccount}});
  EXPECT_FALSE(script().callUserScriptAndUpdateUserDetails());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ScheduleAccountScriptTest, AConsoleAddressIsTakenOnlyInsideTheServicesDomains) {
  settings(PlistDict{{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(server_.port())},
                     {"ServiceDomains", "example.com,example.net"}});
  answer("message=\"SUCCESS\" accstat=\"Y\" usehttps=\"0\" remote_manage_ip_https=\"evil.org\"");
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  EXPECT_FALSE(loginList(".config/velmor/LastLoginDetails.plist").count("remote_manage_ip_https"));
  // The choice is kept for the other programs; the console itself stays on HTTPS.
  const auto fallback = platform::PropertyList::readDictionary(dir_.file("state/RemoteManageFallBack.plist"));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->at("usehttps").stringValue(), "0");

  answer("message=\"SUCCESS\" accstat=\"Y\" remote_manage_ip_https=\"console.example.com:8443\"");
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  EXPECT_EQ(loginList(".config/velmor/LastLoginDetails.plist").at("remote_manage_ip_https").stringValue(),
            "console.example.com:8443");
  EXPECT_EQ(loginList(".config/velmor/acct/LoginDetails.plist").at("remote_manage_ip_https").stringValue(),
            "console.example.com:8443");
  EXPECT_EQ(userInfo("remote_manage_ip_https"), "console.example.com:8443");
  const auto calls = host_.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "consoleAddressChanged"), 1);
  // The same address again changes nothing.
  EXPECT_TRUE(script().callUserScriptAndUpdateUserDetails());
  const auto again = host_.calls();
  EXPECT_EQ(std::count(again.begin(), again.end(), "consoleAddressChanged"), 1);
  for (const char* host : {"example.com", "a.example.net"})
    EXPECT_TRUE(ScheduleAccountScript::isServiceHost(host));
  for (const char* host : {"badexample.com", "example.com.evil.org", "evil.org"})
    EXPECT_FALSE(ScheduleAccountScript::isServiceHost(host)) << host;
}

}  // namespace
}  // namespace velmor::daemon
