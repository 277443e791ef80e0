#include "app/login/LoginValidator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/http/HttpContext.h"
#include "platform/PropertyList.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/StandInTrust.h"
#include "tests/support/FormFields.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

namespace loginvalidator_test {

using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::AccountServiceStandIn;
using testsupport::HttpsStandIn;
using velmor::app::LoginValidator;

constexpr const char* kPassword = "s3cret&=+pw";
constexpr const char* kPrivateKey = "my private key";

std::string textOf(const PlistDict& dict, const std::string& key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string("<none>");
}

// Records every delegate message as one line; a terminal one ends a validation.
class RecordingView : public velmor::app::LoginValidatorDelegate {
 public:
  void loginValidationFailedWithError(const std::string& text) override { end("failed: " + text); }
  void loginFoundAssociatedAccounts(const std::vector<std::string>& names, const std::string& email) override {
    std::string line = "found for " + email + ":";
    for (const auto& name : names) line += " " + name;
    end(line);
  }
  void updateUserInfoWthAccountStatus(const std::string& status) override { events.push_back("account status " + status); }
  void updateUserInfoWthConfigStatus(const std::string& status) override { events.push_back("config status " + status); }
  void setUserDetailsForVerificationCode(const PlistDict&) override { events.push_back("verification details"); }
  void loginValidationSuccessful(const PlistDict& reply) override {
    accepted = reply;
    end("accepted " + textOf(reply, "Username"));
  }
  void accountConfigurationSuccessful(const std::string& user) override { end("configured " + user); }
  void accountConfigurationDidFailWithError(const std::string& text, const std::string& user) override {
    end("configuration failed for " + user + ": " + text);
  }
  void validationEndedWithoutResult() override { end("ended"); }

  void end(std::string line) {
    events.push_back(std::move(line));
    ++ends;
  }
  std::vector<std::string> events;
  int ends = 0;
  PlistDict accepted;
};

class LoginValidatorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing the validator traced or wrote holds a secret, in clear or percent-encoded form.
    for (const auto& line : traces) {
      for (const std::string& secret : {std::string(kPassword), std::string("s3cret%26"), std::string(kPrivateKey)})
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      EXPECT_EQ(line.find("<root"), std::string::npos) << line;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      if (!entry.is_regular_file()) continue;
      std::stringstream content;
      content << std::ifstream(entry.path()).rdbuf();
      EXPECT_EQ(content.str().find("s3cret"), std::string::npos) << entry.path();
      EXPECT_EQ(content.str().find(kPrivateKey), std::string::npos) << entry.path();
    }
  }

  LoginValidator& validator(const std::string& base) {
    LoginValidator::Options options;
    options.scriptServer = base;
    options.applicationFullName = "Velmor";
    options.siteAddress = "www.example.com";
    options.userInfoPath = userInfoPath;
    options.proxyCheck = [this] { return proxyPasses; };
    options.checkSumsValid = [](const std::string&) { return true; };
    options.machineID = [this] { return machine; };
    options.trace = [this](const std::string& line) { traces.push_back(line); };
    validator_ = std::make_unique<LoginValidator>(options);
    validator_->setDelegate(&view);
    return *validator_;
  }
  // Runs the main queue until the view has seen `count` ends in all.
  void waitForEnds(int count) { ASSERT_TRUE(pump.runUntil([&] { return view.ends >= count; })); }

  bool hasTrace(const std::string& part) const {
    for (const auto& line : traces)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  testsupport::StandInTrust standInTrust;
  testsupport::MainQueuePump pump;
  testsupport::TempDir home;
  std::string userInfoPath = home.file("config/ann/UserInfo.plist");
  std::string machine = "SERIAL-1";
  bool proxyPasses = true;
  std::vector<std::string> traces;
  RecordingView view;
  std::unique_ptr<LoginValidator> validator_;
};

const std::string kSignInFailed = std::string("failed: ") + LoginValidator::kSignInFailedText;

TEST_F(LoginValidatorTest, LocalChecksRefuseBeforeAnyRequest) {
  HttpsStandIn server;
  auto& v = validator(server.url(""));
  struct Case {
    std::string name, password, expected;
  } cases[] = {
      {" ", "pw", "failed: " + v.emptyUserNameText()},
      {"", "pw", "failed: " + v.emptyUserNameText()},
      {"ann", "", "failed: Password cannot be empty"},
      {"@", "pw", "failed: Please enter a valid username"},
      {"a@@b.com", "pw", "failed: Please enter a valid username"},
  };
  for (const auto& c : cases) {
    view.events.clear();
    v.validateLogin(c.name, c.password);
    EXPECT_EQ(view.events, std::vector<std::string>{c.expected}) << "'" << c.name << "'";
  }
  EXPECT_EQ(v.emptyUserNameText(),
            "Enter your Velmor username/email address. If you do not have an account, visit www.example.com to "
            "subscribe.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoginValidatorTest, FormValuesArriveEncodedAndLeadingSpacesAreKept) {
  AccountServiceStandIn service;
  service.addAccount(" a&n=n+", {kPassword, "", "DKWIN", "A", {}});
  machine = "M&=+1";
  validator(service.base()).validateLogin(" a&n=n+", kPassword);
  waitForEnds(1);
  EXPECT_EQ(view.events.back(), "accepted  a&n=n+");
  ASSERT_EQ(service.loginForms().size(), 1u);
  EXPECT_EQ(service.loginForms()[0].at("machineid"), "M&=+1");
  EXPECT_EQ(service.badlyEncodedBodies(), 0);
  const auto request = service.server().requests().at(0);
  EXPECT_EQ(request.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
  EXPECT_TRUE(request.hasHeader("User-Agent"));
  // The accepted reply carries the validation's secrets in memory for the sign-in to store.
  EXPECT_EQ(textOf(view.accepted, "Password"), kPassword);
  EXPECT_EQ(view.accepted.at("OfflineLogin"), PlistValue(false));
  EXPECT_EQ(view.accepted.at("isPrivateCloudLocalIP"), PlistValue(false));
}

TEST_F(LoginValidatorTest, EmailLookupReplies) {
  struct Case {
    std::string body;
    std::optional<std::vector<std::string>> active, cancelled;
  } cases[] = {
      {"Not found", std::nullopt, std::nullopt},
      {"\nError: Not found\r\n", std::nullopt, std::nullopt},
      {"An Unknown Error Occured.", std::nullopt, std::nullopt},
      {"Success:", std::vector<std::string>{}, std::vector<std::string>{}},
      {"Success: a:b:Active ann:Active ", std::vector<std::string>{"ann"}, std::vector<std::string>{}},
      {"Success: old:Cancel", std::vector<std::string>{}, std::vector<std::string>{"old"}},
      {"Success: x:Active y:Other z:Cancel w:Active\n", std::vector<std::string>{"x", "w"}, std::vector<std::string>{"z"}},
  };
  for (const auto& c : cases) {
    const auto parsed = LoginValidator::parseEmailLookupReply(c.body);
    ASSERT_EQ(parsed.has_value(), c.active.has_value()) << c.body;
    if (!parsed) continue;
    EXPECT_EQ(parsed->active, *c.active) << c.body;
    EXPECT_EQ(parsed->cancelled, *c.cancelled) << c.body;
  }
}

TEST_F(LoginValidatorTest, AnAddressResolvesToItsAccountsAndTheChosenOneSignsIn) {
  AccountServiceStandIn service;
  service.addAccount("ann", {kPassword, "ann@example.com", "DKSYNC", "A", {}});
  auto& v = validator(service.base());
  v.validateLogin("ann@example.com", kPassword);
  waitForEnds(1);
  EXPECT_EQ(view.events.back(), "found for ann@example.com: ann");
  EXPECT_TRUE(v.isMapped());
  v.validateLogin("ann", kPassword);
  waitForEnds(2);
  EXPECT_EQ(view.events.back(), "accepted ann");
  EXPECT_EQ(textOf(view.accepted, "EmailId"), "ann@example.com");
  EXPECT_EQ(service.server().requestCount("/cgi-bin/dunmeer_get_email_dksync_user_v1.cgi"), 1);

  view = RecordingView{};
  AccountServiceStandIn three;
  for (const char* name : {"a1", "a2", "a3"}) three.addAccount(name, {kPassword, "bo@example.com", "DKSYNC", "A", {}});
  validator(three.base()).validateLogin("bo@example.com", kPassword);
  waitForEnds(1);
  EXPECT_EQ(view.events.back(), "found for bo@example.com: a1 a2 a3");
}

TEST_F(LoginValidatorTest, AnUnresolvedAddressFallsBackOnTheStoredUserInfo) {
  HttpsStandIn server;
  server.script(LoginValidator::kEmailLookupPath, {{200, "Success:"}});
  struct Case {
    std::optional<std::string> storedStatus;
    std::vector<std::string> expected;
  } cases[] = {
      {"Y", {"found for x@example.com: stored"}},
      {"E", {std::string("failed: ") + LoginValidator::kExpiredText, std::string("failed: ") + LoginValidator::kExpiredText}},
      {std::nullopt, {kSignInFailed, kSignInFailed}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(userInfoPath);
    if (c.storedStatus) {
      std::filesystem::create_directories(std::filesystem::path(userInfoPath).parent_path());
      ASSERT_TRUE(platform::PropertyList::writeFile(
          userInfoPath, PlistValue(PlistDict{{"Username", PlistValue(std::string("stored"))},
                                             {"accstat", PlistValue(*c.storedStatus)}}), 0600));
    }
    view = RecordingView{};
    validator(server.url("")).validateLogin("x@example.com", kPassword);
    waitForEnds(static_cast<int>(c.expected.size()));
    EXPECT_EQ(view.events, c.expected) << c.storedStatus.value_or("no file");
  }
  EXPECT_TRUE(hasTrace("1.login error while mappng Email To Username with error code 0"));
  EXPECT_TRUE(hasTrace("2.login error while mappng Email To Username with error code 0"));
}

TEST_F(LoginValidatorTest, LoginScriptReplies) {
  struct Case {
    std::string attributes;
    std::vector<std::string> expected;
  } cases[] = {
      {R"(message="FAILURE" desc="passwords do not match" accstat="C")", {"failed: Invalid username or password"}},
      {R"(message="FAILURE" desc="windows_user")",
       {"failed: Login failed. Error: 'ann' account has been created prior to 11-23-2011. In order to have "
        "inter-operable account between Windows and Mac, sign up for a new Velmor account."}},
      {R"(message="FAILURE" desc="other")", {kSignInFailed}},
      {R"(acctype="DKSYNC" accstat="Y" block_flag="Y")", {"ended"}},
      {R"(acctype="DKSYNC" accstat="Y" cnfgstatus="M")",
       {"config status M", "account status M", std::string("failed: ") + LoginValidator::kMaintenanceText}},
      {R"(acctype="DKSYNC" accstat="C")", {"account status C", std::string("failed: ") + LoginValidator::kCancelledText}},
      {R"(acctype="dksync" accstat="A")", {kSignInFailed}},
      {R"(acctype="VELMOR" accstat="Y")", {"verification details", "accepted ann"}},
      {R"(acctype="DKWIN" accstat="A" datacenter="PRIVATECLOUD" quota="1" cnfgstat="Y" enctype="DEFAULT" quota_used="0")",
       {"accepted ann"}},
      {"", {kSignInFailed}},
  };
  for (const auto& c : cases) {
    HttpsStandIn server;
    server.script(LoginValidator::kLoginScriptPath,
                  {{200, c.attributes.empty() ? "<root><login/></root>" : "<root><login " + c.attributes + "/></root>"}});
    view = RecordingView{};
    validator(server.url("")).validateLogin("ann", kPassword);
    waitForEnds(1);
    EXPECT_EQ(view.events, c.expected) << c.attributes;
    EXPECT_EQ(server.requestCount(LoginValidator::kPrivateCloudPath), 0) << c.attributes;
  }
  EXPECT_TRUE(hasTrace("Login failed Account type mismatch, account type is dksync\n"));
  EXPECT_TRUE(hasTrace("Login failure occurred with error other\n"));
}

TEST_F(LoginValidatorTest, PrivateCloudDetailsAreFetchedAndMerged) {
  HttpsStandIn cloud;
  const std::string reply = "<root><login acctype=\"DKSYNC\" accstat=\"A\" datacenter=\"PRIVATECLOUD\" "
                            "ztswebsrvrip=\"127.0.0.1\" ztswebsrvrport=\"" + std::to_string(cloud.port()) + "\"/></root>";
  for (const bool answers : {true, false}) {
    HttpsStandIn server;
    server.script(LoginValidator::kLoginScriptPath, {{200, reply}});
    cloud.script(LoginValidator::kPrivateCloudPath,
                 {answers ? HttpsStandIn::Reply{200, "<r><u quota=\"9\" acctype=\"DKWIN\"/></r>"} : HttpsStandIn::Reply{500, ""}});
    view = RecordingView{};
    validator(server.url("")).validateLogin("ann", kPassword);
    waitForEnds(1);
    if (answers) {
      EXPECT_EQ(view.events.back(), "accepted ann");
      EXPECT_EQ(textOf(view.accepted, "quota"), "9");
      EXPECT_EQ(textOf(view.accepted, "acctype"), "DKWIN");
      EXPECT_EQ(view.accepted.at("isPrivateCloudLocalIP"), PlistValue(true));
    } else {
      EXPECT_EQ(view.events.back(), kSignInFailed);
    }
  }
  // Sent once each time, never re-sent after the failure.
  EXPECT_EQ(cloud.requestCount(LoginValidator::kPrivateCloudPath), 2);
}

TEST_F(LoginValidatorTest, AnAcceptedAccountKeepsOnlyAllowedKeysInTheUserInfo) {
  AccountServiceStandIn service;
  service.addAccount("ann", {kPassword, "", "DKSYNC", "A", {{"pvtkey", kPrivateKey}, {"encpvtkey", "enc"}, {"dedup", "on"}}});
  validator(service.base()).validateLogin("ann", kPassword);
  waitForEnds(1);
  const auto stored = platform::PropertyList::readFile(userInfoPath);
  ASSERT_TRUE(stored && stored->isDict());
  const PlistDict& info = *stored->asDict();
  EXPECT_EQ(textOf(info, "Username"), "ann");
  EXPECT_EQ(textOf(info, "dedup"), "on");
  for (const char* secret : {"Password", "pvtkey", "encpvtkey"}) EXPECT_EQ(info.count(secret), 0u) << secret;
  EXPECT_EQ(std::filesystem::status(userInfoPath).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The secret came back in the reply handed on, and is in memory only.
  EXPECT_EQ(textOf(view.accepted, "pvtkey"), kPrivateKey);
}

// A user-info file that cannot be written (a folder in its place, or a file where its folder should be)
// is left as it is and the sign-in goes on.
TEST_F(LoginValidatorTest, AUserInfoFileThatCannotBeWrittenDoesNotStopTheSignIn) {
  AccountServiceStandIn service;
  service.addAccount("ann", {kPassword, "", "DKSYNC", "A", {{"dedup", "on"}}});
  struct Case {
    const char* name;
    std::string blocked;  // what stands in the way
    bool isFolder;
  };
  for (const Case& c : {Case{"a folder at the file's place", userInfoPath, true},
                        Case{"a file at the folder's place", home.file("config/ann"), false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.file("config"));
    if (c.isFolder) {
      std::filesystem::create_directories(c.blocked);
    } else {
      home.write("config/ann", "not a folder");
    }
    traces.clear();
    view.events.clear();
    view.ends = 0;
    validator(service.base()).validateLogin("ann", kPassword);
    waitForEnds(1);
    EXPECT_EQ(view.events.back(), "accepted ann");
    EXPECT_TRUE(hasTrace("User info could not be written."));
    EXPECT_EQ(std::filesystem::is_directory(c.blocked), c.isFolder);
    if (!c.isFolder) { EXPECT_EQ(testsupport::TempDir::read(c.blocked), "not a folder"); }
  }
}

TEST_F(LoginValidatorTest, AnAnswerOfAnEarlierValidationIsDropped) {
  AccountServiceStandIn service;
  service.addAccount("ann", {kPassword, "", "DKWIN", "A", {}});
  service.addAccount("bo", {kPassword, "bo@example.com", "DKWIN", "A", {}});
  // Answers are held back here, so both validations' answers are in hand before either runs.
  std::mutex mutex;
  std::vector<std::function<void()>> held;
  auto heldCount = [&] {
    std::lock_guard lock(mutex);
    return held.size();
  };
  LoginValidator::Options options;
  options.scriptServer = service.base();
  options.userInfoPath = userInfoPath;
  options.proxyCheck = [] { return true; };
  options.trace = [this](const std::string& line) { traces.push_back(line); };
  options.executor = [&](std::function<void()> block) {
    std::lock_guard lock(mutex);
    held.push_back(std::move(block));
  };
  LoginValidator v(options);
  v.setDelegate(&view);
  auto waitForHeld = [&](std::size_t count) {
    for (int i = 0; i < 6000 && heldCount() < count; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(heldCount(), count);
  };
  v.validateLogin("ann", kPassword);  // the login script
  waitForHeld(1);
  v.validateLogin("bo@example.com", kPassword);  // the e-mail lookup, on a request of its own
  waitForHeld(2);
  for (std::size_t i = 0; i < 2; ++i) held[i]();
  EXPECT_EQ(view.events, std::vector<std::string>{"found for bo@example.com: bo"});
}

TEST_F(LoginValidatorTest, EncryptionConfiguration) {
  struct Case {
    std::string type;
    HttpsStandIn::Reply reply;
    std::string expectedEnctype, expected;
  } cases[] = {
      {"Default", {200, "...YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY..."}, "default", "configured ann"},
      {"default", {200, "YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY"}, "private", "configured ann"},
      {"Private", {200, ""}, "private",
       std::string("configuration failed for ann: ") + LoginValidator::kConfigurationFailedText},
      {"Private", {200, "something else"}, "private",
       std::string("configuration failed for ann: ") + LoginValidator::kConfigurationFailedText},
  };
  for (const auto& c : cases) {
    AccountServiceStandIn service;
    service.addAccount("ann", {kPassword, "", "DKWIN", "A", {}});
    service.server().script(LoginValidator::kConfigurePath, {c.reply});
    view = RecordingView{};
    auto& v = validator(service.base());
    v.validateLogin("ann", kPassword);
    waitForEnds(1);
    v.configureAccountOnServer("127.0.0.1:" + std::to_string(service.server().port()), c.type, std::string(kPrivateKey));
    waitForEnds(2);
    EXPECT_EQ(view.events.back(), c.expected) << c.type;
    const auto requests = service.server().requests();
    const auto& sent = requests.back();
    ASSERT_EQ(sent.path, LoginValidator::kConfigurePath);
    const auto form = testsupport::decodeFormFields(sent.body);
    EXPECT_EQ(form.at("enctype"), c.expectedEnctype) << c.type;
    EXPECT_EQ(form.count("pvtkey"), c.expectedEnctype == "private" ? 1u : 0u) << c.type;
    if (form.count("pvtkey")) {
      EXPECT_EQ(form.at("pvtkey"), kPrivateKey);
    }
    EXPECT_EQ(form.at("pwd"), kPassword);
    EXPECT_EQ(sent.headers.find("Content-Type")->second, "application/x-www-form-urlencoded; charset=utf-8");
  }
}

TEST_F(LoginValidatorTest, AFailedProxyCheckSendsNothing) {
  HttpsStandIn server;
  proxyPasses = false;
  auto& v = validator(server.url(""));
  v.validateLogin("ann", kPassword);
  v.validateLogin("ann@example.com", kPassword);
  v.configureAccountOnServer("127.0.0.1", "Default", std::nullopt);
  EXPECT_EQ(view.events, (std::vector<std::string>{kSignInFailed, "failed: " + v.notFoundText(), "ended"}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(hasTrace("Proxy Failure: Login script failed."));
  EXPECT_TRUE(hasTrace("Proxy Failure: user list dunmeer script failed."));
  EXPECT_TRUE(hasTrace("Proxy Failure: configure account script failed"));
}

}  // namespace loginvalidator_test
