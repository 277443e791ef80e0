#include "app/login/AccountRecords.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace accountrecords_test {

using platform::PlistDict;
using platform::PlistValue;
using velmor::app::AccountRecords;

constexpr const char* kPassword = "pa&ss word";
constexpr const char* kKey = "the private key";

PlistValue t(const char* value) { return PlistValue(std::string(value)); }

class AccountRecordsTest : public ::testing::Test {
 protected:
  AccountRecords& records() {
    if (!records_) {
      AccountRecords::Options options;
      options.userInfoPath = home.file("config/ann/UserInfo.plist");
      options.defaultKeyPath = home.file("config/keys/DefaultKey.plist");
      options.webDavHost = "dav.example.com";
      options.alternativeWebHost = "web.example.com";
      options.resolve = [this](const std::string& host) {
        resolved.push_back(host);
        return host == "console.example.com" ? std::string("192.0.2.7") : std::string();
      };
      options.trace = [this](const std::string& line) { traces.push_back(line); };
      records_ = std::make_unique<AccountRecords>(options);
    }
    return *records_;
  }

  void TearDown() override {
    // No file under the home holds a secret in clear, percent-encoded or scrambled form.
    const std::string forms[] = {kPassword, kKey, velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(kPassword),
                                 velmor::encryptedString(kPassword), velmor::encryptedString(kKey)};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      if (!entry.is_regular_file() || entry.path().string().find("/keychain/") != std::string::npos) continue;
      std::stringstream content;
      content << std::ifstream(entry.path()).rdbuf();
      for (const auto& form : forms) EXPECT_EQ(content.str().find(form), std::string::npos) << entry.path();
    }
  }

  testsupport::TempDir home;
  std::vector<std::string> resolved, traces;
  std::unique_ptr<AccountRecords> records_;
};

PlistDict storageReply() {
  return {{"Username", t("ann")}, {"Password", t(kPassword)}, {"acctype", t("DKSYNC")}, {"accstat", t("Y")},
          {"enctype", t("PRIVATE")}, {"dedup", t("on")}, {"plan_type", t("Unlimited")}, {"ecomstat", t("TRIAL")},
          {"access_type", t("ReadOnly")}, {"ztssrvrip", t("10.0.0.1")}, {"ztssrvr", t("store1.example.com")},
          {"ztswebsrvrip", t("10.0.0.2")}, {"ztswebsrvr", t("web1.example.com")}, {"jspsrvr", t("pages.example.com")},
          {"quota", t("100")}, {"quota_used", t("5")}, {"remote_manage_server", t("console.example.com")},
          {"usehttps", t("1")}, {"plan", t("P1")}, {"block_flag", t("N")}, {"EmailId", t("ann@example.com")},
          {"addtl_account", t("")}};
}

TEST_F(AccountRecordsTest, AStorageServiceReplyFillsBothRecords) {
  AccountRecords::ViewState view;
  view.ssl = true;
  view.privateKey = kKey;
  records().fillFromReply(storageReply(), view);
  const PlistDict& user = records().loggedInUserDetails();
  const PlistDict expectedTexts[] = {{{"VelmorUsername", t("ann")}, {"Username", t("ann")}, {"DunmeerUserName", t("ann")},
                                      {"EmailID", t("ann@example.com")}, {"isEmailID", t("YES")}, {"dedup", t("on")},
                                      {"AccountPlanType", t("Unlimited")}, {"serverName", t("10.0.0.1")},
                                      {"quotaServername", t("10.0.0.2")}, {"webServerName", t("10.0.0.2")},
                                      {"jspsrvr", t("pages.example.com")}, {"VelmorQuota", t("100")},
                                      {"VelmorQuotaUsed", t("5")}, {"remotemanageip", t("192.0.2.7")},
                                      {"RemoteManageServer", t("console.example.com")}, {"usehttps", t("1")},
                                      {"Plan", t("P1")}, {"PlanType", t("Unlimited")}, {"blockUser", t("N")},
                                      {"EncType", t("PRIVATE")},
                                      // Host keys: the value under the value.
                                      {"ann", t("10.0.0.1")}, {"10.0.0.1", t("store1.example.com")},
                                      {"10.0.0.2", t("web1.example.com")},
                                      // The storage form whatever the SSL box says.
                                      {"UserAtServer", t("ann@10.0.0.1::dunmeer")}}};
  for (const auto& [key, value] : expectedTexts[0]) {
    ASSERT_TRUE(user.count(key)) << key;
    EXPECT_EQ(user.at(key), value) << key;
  }
  EXPECT_EQ(user.at("isZTS"), PlistValue(true));
  EXPECT_EQ(user.at("SSL").intValue(), 1);
  EXPECT_EQ(user.at("RememberDetails").intValue(), 1);
  EXPECT_FALSE(user.count("ztssrvrport"));  // not a private cloud
  EXPECT_EQ(records().loggedInAccountDetails(),
            (PlistDict{{"dedup", t("on")}, {"IsZTS", PlistValue(true)}, {"AccountStatus", t("Y")},
                       {"EncType", t("PRIVATE")}, {"AccountPlan", t("TRIAL")}, {"AccessType", t("ReadOnly")},
                       {"AccountPlanType", t("Unlimited")}, {"SubAccount", t("true")}}));
  EXPECT_EQ(records().secretOf("Password"), kPassword);
  EXPECT_EQ(records().secretOf("pvtkey"), kKey);
  EXPECT_TRUE(std::find(traces.begin(), traces.end(), "Value for key usehttps found in login script") != traces.end());
}

// A secret comes back as it was typed whatever its characters: the older scrambled form cut characters at
// and above U+8000 to 15 bits and dropped those it turned into lone surrogates (U+6C00-U+6FFF).
TEST_F(AccountRecordsTest, SecretsOfAnyCharactersComeBackAsTyped) {
  const std::string password = "\u8A9E\u6C34 pw", key = "\u9375\u6E2F\uEC01 key";
  PlistDict reply = storageReply();
  reply["Password"] = PlistValue(password);
  AccountRecords::ViewState view;
  view.privateKey = key;
  records().fillFromReply(reply, view);
  EXPECT_EQ(records().secretOf("Password"), password);
  EXPECT_EQ(records().secretOf("VelmorPassword"), password);
  EXPECT_EQ(records().secretOf("pvtkey"), key);
}

TEST_F(AccountRecordsTest, RemoteManagementAndPrivateCloudKeys) {
  struct Case {
    const char* name;
    PlistDict extra;
    std::map<std::string, std::optional<std::string>> expected;
  } cases[] = {
      {"address given", {{"remote_manage_ip", t("198.51.100.1")}, {"remote_manage_server", t("console.example.com")}},
       {{"remotemanageip", "198.51.100.1"}, {"RemoteManageServer", std::nullopt}}},
      {"name that does not resolve", {{"remote_manage_server", t("nowhere.example.com")}},
       {{"remotemanageip", std::nullopt}, {"RemoteManageServer", "nowhere.example.com"}}},
      {"private cloud, local", {{"datacenter", t("PRIVATECLOUD")}, {"ztssrvrport", t("443")}, {"ztswebsrvrport", t("8443")},
                               {"isPrivateCloudLocalIP", PlistValue(true)}},
       {{"ztssrvrport", "443"}, {"ztswebsrvrport", "8443"}, {"10.0.0.2", "10.0.0.2"}}},
      {"private cloud, remote", {{"datacenter", t("PRIVATECLOUD")}, {"isPrivateCloudLocalIP", PlistValue(false)}},
       {{"10.0.0.2", "web1.example.com"}}},
  };
  for (const auto& c : cases) {
    PlistDict reply = storageReply();
    reply.erase("remote_manage_server");
    for (const auto& [key, value] : c.extra) reply[key] = value;
    records().fillFromReply(reply, {});
    const PlistDict& user = records().loggedInUserDetails();
    for (const auto& [key, value] : c.expected) {
      if (value)
        EXPECT_EQ(user.count(key) ? user.at(key).stringValue() : "<none>", *value) << c.name << " " << key;
      else
        EXPECT_FALSE(user.count(key)) << c.name << " " << key;
    }
  }
  EXPECT_EQ(resolved, std::vector<std::string>{"nowhere.example.com"});
}

TEST_F(AccountRecordsTest, AnOlderAccountReplyFillsItsKeys) {
  const PlistDict base{{"Username", t("bo")}, {"Password", t(kPassword)}, {"acctype", t("DKWIN")}, {"accstat", t("A")},
                       {"server1", t("s1")}, {"server2", t("s2")}, {"quota", t("7")}, {"dedup", t("off")},
                       {"plan_type", t("Unlimited")}, {"addtl_account", t("x")}, {"jspsrvr", t("pages")}};
  struct Case {
    const char* server5;
    bool ssl;
    std::string quotaServer, userAtServer;
  } cases[] = {
      {"dav.example.com", false, "web.example.com", "bo@s2::dunmeer"},
      {"other.example.com", true, "other.example.com", "bo@127.0.0.1::dunmeer"},
  };
  for (const auto& c : cases) {
    PlistDict reply = base;
    reply["server5"] = t(c.server5);
    AccountRecords::ViewState view;
    view.ssl = c.ssl;
    view.rememberDetails = 0;
    view.privateKey = kKey;  // older accounts keep no key
    records().fillFromReply(reply, view);
    const PlistDict& user = records().loggedInUserDetails();
    EXPECT_EQ(user.at("quotaServername").stringValue(), c.quotaServer) << c.server5;
    EXPECT_EQ(user.at("UserAtServer").stringValue(), c.userAtServer) << c.server5;
    EXPECT_EQ(user.at("bo").stringValue(), "s1");
    EXPECT_EQ(user.at("s1").stringValue(), "s2");
    EXPECT_EQ(user.at("s2").stringValue(), c.server5);
    EXPECT_EQ(user.at("serverName").stringValue(), "s2");
    EXPECT_EQ(user.at("isZTS"), PlistValue(false));
    EXPECT_EQ(user.at("RememberDetails").intValue(), 0);
    EXPECT_EQ(user.at("EncType").stringValue(), "DEFAULT");
    for (const char* absent : {"AccountPlanType", "jspsrvr", "webServerName", "pvtkey", "EPassword"})
      EXPECT_FALSE(user.count(absent)) << absent;
    EXPECT_EQ(records().loggedInAccountDetails(),
              (PlistDict{{"dedup", t("off")}, {"IsZTS", PlistValue(false)}, {"AccountStatus", t("A")},
                         {"AccountPlan", t("PAID")}}));
  }
}

TEST_F(AccountRecordsTest, AnAccountNamedLikeAFieldOfTheRecordNeverOverwritesTheField) {
  // The record holds an entry named after the account (its first server): an account named "DunmeerUserName"
  // must keep its own name there, which its server operand is made of.
  const PlistDict reply{{"Username", t("DunmeerUserName")},
                        {"Password", t(kPassword)},
                        {"acctype", t("DKWIN")},
                        {"accstat", t("A")},
                        {"server1", t("s1")},
                        {"server2", t("s2")},
                        {"server5", t("w5")}};
  records().fillFromReply(reply, AccountRecords::ViewState{});
  const PlistDict& user = records().loggedInUserDetails();
  EXPECT_EQ(user.at("DunmeerUserName").stringValue(), "DunmeerUserName");
  EXPECT_EQ(user.at("UserAtServer").stringValue(), "DunmeerUserName@s2::dunmeer");
  EXPECT_EQ(user.at("s1").stringValue(), "s2") << "the servers' entries are written as for any account";
}

TEST_F(AccountRecordsTest, SecretsGoToTheKeychainAndTheRecordForFilesHasNone) {
  AccountRecords::ViewState view;
  view.privateKey = kKey;
  records().fillFromReply(storageReply(), view);
  const std::string user = ::getpwuid(::getuid())->pw_name;
  velmor::LoginSecrets secrets(std::make_shared<const platform::Keychain>(
      [this](std::string_view) { return std::optional<std::string>(home.path()); }));
  std::error_code error;
  const PlistDict forFiles = records().storeSecrets(secrets, user, &error);
  EXPECT_FALSE(error);
  for (const auto key : velmor::LoginSecrets::kSecretKeys) EXPECT_FALSE(forFiles.count(std::string(key))) << key;
  EXPECT_EQ(secrets.secret(user, "ann", "VelmorPassword"), kPassword);
  EXPECT_EQ(secrets.secret(user, "ann", "pvtkey"), kKey);
  // Written the way the login-details files are: the teardown checks it holds no secret.
  ASSERT_TRUE(platform::PropertyList::writeFile(home.file("lastLogin.plist"), PlistValue(forFiles), 0600));
}

TEST_F(AccountRecordsTest, TheSmallFilesOfTheSignIn) {
  const std::string userInfo = home.file("config/ann/UserInfo.plist");
  records().updateUserInfoWthAccountStatus("C");
  records().updateUserInfoWthConfigStatus("M");
  EXPECT_FALSE(std::filesystem::exists(userInfo));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(userInfo).parent_path()));

  std::filesystem::create_directories(std::filesystem::path(userInfo).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(userInfo, PlistValue(PlistDict{{"Username", t("ann")}, {"accstat", t("Y")}}), 0600));
  records().updateUserInfoWthAccountStatus("E");
  records().updateUserInfoWthConfigStatus("M");
  EXPECT_EQ(*platform::PropertyList::readFile(userInfo),
            PlistValue(PlistDict{{"Username", t("ann")}, {"accstat", t("E")}, {"cnfgstatus", t("M")}}));

  const std::string keys = home.file("config/keys/DefaultKey.plist");
  records().writeEncType("PRIVATE", "ann");
  records().writeEncType("DEFAULT", "bo");
  records().writeEncType("DEFAULT", "ann");
  EXPECT_EQ(*platform::PropertyList::readFile(keys), PlistValue(PlistDict{{"ann", t("DEFAULT")}, {"bo", t("DEFAULT")}}));
  EXPECT_EQ(std::filesystem::status(keys).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace accountrecords_test
