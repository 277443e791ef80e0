#include "app/login/TwoStepVerification.h"

#include <gtest/gtest.h>

#include <map>

#include "common/apphelpers/FieldCipher.h"
#include "common/http/HttpContext.h"
#include "platform/PropertyList.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/StandInTrust.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::AccountServiceStandIn;
using testsupport::HttpsStandIn;
using velmor::app::LoginValidator;
using velmor::app::TwoStepVerification;

class FakeCodeWindows : public velmor::app::TwoStepView {
 public:
  void showVerificationWindow() override { verificationShown = true; }
  void showOneTimeWindow() override { oneTimeShown = true; }
  bool isVerificationWindowVisible() const override { return verificationShown; }
  void closeWindows() override { verificationShown = oneTimeShown = false; }
  void setTitles(const std::string& t, const std::string& s) override { title = t, subtitle = s; }
  void setEmailOptionShown(bool shown) override { emailOption = shown; }
  void setTimerText(const std::string& text) override { timer = text; }
  void setExpired(bool value) override { expired = value; }
  std::string verificationCode() const override { return code; }
  void setVerificationCode(const std::string& value) override { code = value; }
  std::string oneTimeCode() const override { return oneTime; }
  void setOneTimeCode(const std::string& value) override { oneTime = value; }
  bool isTrustChecked() const override { return trusted; }
  void setTrustChecked(bool value) override { trusted = value; }
  void showMessage(const std::string& text, bool) override { messages.push_back(text); }
  void showCodeError(const std::string& text) override { messages.push_back(text); }
  void beep() override { ++beeps; }

  bool verificationShown = false, oneTimeShown = false, emailOption = false, expired = false, trusted = false;
  std::string title, subtitle, timer, code, oneTime;
  std::vector<std::string> messages;
  int beeps = 0;
};

class RecordingFlow : public velmor::app::LoginValidatorDelegate {
 public:
  void loginValidationFailedWithError(const std::string& text) override { outcomes.push_back("failed: " + text); }
  void loginValidationSuccessful(const PlistDict&) override { outcomes.push_back("signed in"); }
  std::vector<std::string> outcomes;
};

class TwoStepVerificationTest : public ::testing::Test {
 protected:
  TwoStepVerificationTest() {
    LoginValidator::Options options;
    options.scriptServer = service.base();
    options.userInfoPath = home.file("%@/UserInfo.plist");
    options.proxyCheck = [this] { return proxyPasses && ++proxyChecks <= proxyChecksPassing; };
    options.machineID = [] { return std::string("M1"); };
    options.trace = [this](const std::string& line) { traces += line + "\n"; };
    validator = std::make_unique<LoginValidator>(options);
    validator->setDelegate(&flow);
    TwoStepVerification::Options twoStepOptions;
    twoStepOptions.userInfoPathFor = [this](const std::string& account) { return home.file(account + "/UserInfo.plist"); };
    twoStepOptions.readTrust = [this](const std::string& user) { return trust.count(user) ? trust[user] : 0; };
    twoStepOptions.writeTrust = [this](const std::string& user, const nlohmann::json& value) {
      written[user] = value.dump();
      trust[user] = value["twofaType"] == "1" ? 1 : 0;
      return true;
    };
    twoStepOptions.askTrust = [this](const std::string&) { return answerContinue; };
    twoStepOptions.restoreSignInView = [this] { ++restored; };
    twoStepOptions.trace = [this](const std::string& line) { traces += line + "\n"; };
    twoStepOptions.clock = clock;
    twoStep = std::make_unique<TwoStepVerification>(twoStepOptions, *validator, windows, flow);
    validator->setTwoStepCheck(
        [this](const PlistDict& reply, std::function<void(bool)> done) { twoStep->check(reply, std::move(done)); });
  }

  void addAccount(const std::string& name, std::optional<int> status) {
    AccountServiceStandIn::Account account{"pw&=", name + "@example.com", "DKSYNC", "Y", {}};
    account.twoStepStatus = status;
    account.phone = "+44 ******789";
    service.addAccount(name, account);
  }
  // Signs in and waits until the sign-in ends or a code window opens.
  void signIn(const std::string& name) {
    validator->validateLogin(name, "pw&=");
    ASSERT_TRUE(pump.runUntil([&] { return !flow.outcomes.empty() || windows.verificationShown || windows.oneTimeShown; }));
  }
  // Types a code into the verification window and waits for the check.
  void verify(const std::string& code) {
    windows.code = code;
    const std::size_t before = windows.messages.size() + flow.outcomes.size();
    const int checks = service.server().requestCount(LoginValidator::kVerifyCodePath);
    twoStep->verifyTwoStepAuth();
    ASSERT_TRUE(pump.runUntil([&] {
      return service.server().requestCount(LoginValidator::kVerifyCodePath) > checks &&
             windows.messages.size() + flow.outcomes.size() > before;
    }));
  }
  int codeRequests() { return service.server().requestCount(LoginValidator::kSendCodePath); }
  // The user-info file the sign-in of a storage-service account leaves, naming the trust record.
  void writeUserInfo(const std::string& name) {
    std::filesystem::create_directories(home.file(name));
    ASSERT_TRUE(platform::PropertyList::writeFile(home.file(name + "/UserInfo.plist"),
                                                  PlistValue(PlistDict{{"Username", PlistValue(name)}})));
  }
  // The service answers that path with an error status from now on.
  void failRequestsTo(const char* path) {
    service.server().handle(path, [](const HttpsStandIn::Recorded&) { return HttpsStandIn::Reply{503, "busy"}; });
  }
  // Runs a window's request to its answer.
  void answered() {
    ASSERT_TRUE(twoStep->requestOut());
    ASSERT_TRUE(pump.runUntil([&] { return !twoStep->requestOut(); }));
  }

  testsupport::StandInTrust standInTrust;
  testsupport::MainQueuePump pump;
  testsupport::TempDir home;
  AccountServiceStandIn service;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  FakeCodeWindows windows;
  RecordingFlow flow;
  std::map<std::string, std::int64_t> trust;
  std::map<std::string, std::string> written;
  bool answerContinue = true;
  bool proxyPasses = true;
  int proxyChecks = 0;
  int proxyChecksPassing = 1 << 30;  // the checks that pass before every later one fails
  int restored = 0;
  std::string traces;
  std::unique_ptr<LoginValidator> validator;
  std::unique_ptr<TwoStepVerification> twoStep;
};

TEST_F(TwoStepVerificationTest, TheStatusReplyDecidesTheWindow) {
  struct Case {
    const char* name;
    std::optional<int> status;
    std::vector<std::string> outcomes;
    bool verification, oneTime;
    std::string subtitle;
    bool emailOption;
  };
  const std::vector<Case> cases = {
      {"not enabled", std::nullopt, {"signed in"}, false, false, "", false},
      {"required, not set up", 0, {std::string("failed: ") + TwoStepVerification::kAdminRequiredText}, false, false, "", false},
      {"e-mail", 1, {}, true, false, "***********@example.com", false},
      {"phone", 3, {}, true, false, "+44 ******789", true},
      {"authenticator", 2, {}, false, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows = FakeCodeWindows{};
    flow.outcomes.clear();
    addAccount(c.name, c.status);
    signIn(c.name);
    EXPECT_EQ(flow.outcomes, c.outcomes);
    EXPECT_EQ(windows.verificationShown, c.verification);
    EXPECT_EQ(windows.oneTimeShown, c.oneTime);
    EXPECT_EQ(windows.subtitle, c.subtitle);
    EXPECT_EQ(windows.emailOption, c.emailOption);
  }
  // The fields reached the service sealed, never in the clear, and no trace holds the password.
  EXPECT_EQ(service.refusedTwoStepRequests(), 0);
  EXPECT_EQ(service.badlyEncodedBodies(), 0);
  EXPECT_EQ(traces.find("pw&="), std::string::npos);
  EXPECT_EQ(TwoStepVerification::maskedAddress("a@b@c.example"), "***********@b@c.example");
}

TEST_F(TwoStepVerificationTest, AWrongCodeIsRefusedAndTheIssuedOneSignsInAndRecordsTheTrust) {
  addAccount("ann", 1);
  ASSERT_NO_FATAL_FAILURE(writeUserInfo("ann"));
  signIn("ann");
  ASSERT_TRUE(windows.verificationShown);

  twoStep->verifyTwoStepAuth();
  EXPECT_EQ(windows.messages.back(), TwoStepVerification::kEmptyCodeText);
  verify("000000");
  EXPECT_EQ(windows.messages.back(), "Invalid verification code.");
  EXPECT_TRUE(flow.outcomes.empty());
  EXPECT_TRUE(windows.verificationShown);

  // The trust box needs "Continue"; "Cancel" leaves it off.
  answerContinue = false;
  windows.trusted = true;
  twoStep->trustThisDeviceAction(true);
  EXPECT_FALSE(windows.trusted);
  answerContinue = true;
  windows.trusted = true;
  twoStep->trustThisDeviceAction(true);
  EXPECT_TRUE(windows.trusted);

  verify(service.issuedCode("ann"));
  EXPECT_EQ(flow.outcomes, std::vector<std::string>{"signed in"});
  EXPECT_FALSE(windows.verificationShown);
  EXPECT_EQ(written["ann"], R"({"twofaType":"1"})");

  // The next sign-in on this computer asks for no code.
  flow.outcomes.clear();
  const int requests = codeRequests();
  signIn("ann");
  EXPECT_EQ(flow.outcomes, std::vector<std::string>{"signed in"});
  EXPECT_EQ(codeRequests(), requests);
}

TEST_F(TwoStepVerificationTest, WithTheBoxOffTheRecordSaysNotTrustedAndTheOneTimeWindowWritesNone) {
  addAccount("bo", 1);
  addAccount("cy", 2);
  for (const char* name : {"bo", "cy"}) ASSERT_NO_FATAL_FAILURE(writeUserInfo(name));
  signIn("bo");
  verify(service.issuedCode("bo"));
  EXPECT_EQ(written["bo"], R"({"twofaType":"0"})");

  flow.outcomes.clear();
  signIn("cy");
  ASSERT_TRUE(windows.oneTimeShown);
  windows.oneTime = service.issuedCode("cy");
  twoStep->submitOneTimeCode();
  ASSERT_TRUE(pump.runUntil([&] { return !flow.outcomes.empty(); }));
  EXPECT_EQ(flow.outcomes, std::vector<std::string>{"signed in"});
  EXPECT_EQ(written.count("cy"), 0u);
}

TEST_F(TwoStepVerificationTest, FieldsUnderAnotherKeyAreRefusedAtOnce) {
  addAccount("ann", 1);
  signIn("ann");
  service.setFieldKey("not the same key");
  verify("123456");
  EXPECT_EQ(windows.messages.back(), "The request could not be verified.");
  EXPECT_EQ(service.refusedTwoStepRequests(), 1);
  EXPECT_TRUE(flow.outcomes.empty());
}

TEST_F(TwoStepVerificationTest, TheCountdownExpiresAtTheTickWithNineTenthsOfASecondOrLessLeft) {
  addAccount("ann", 1);
  signIn("ann");
  EXPECT_EQ(windows.timer, "Your verification code will expire in 05:00 minutes");
  clock->advance(1s);
  ASSERT_TRUE(pump.runUntil([&] { return windows.timer.find("04:59") != std::string::npos; }));
  clock->advance(298s);
  ASSERT_TRUE(pump.runUntil([&] { return windows.timer.find("00:01") != std::string::npos; }));
  EXPECT_FALSE(windows.expired);
  clock->advance(100ms);  // 0.9 s left, but no tick comes before the next whole second
  clock->advance(900ms);
  ASSERT_TRUE(pump.runUntil([&] { return windows.expired; }));
  EXPECT_FALSE(twoStep->isCounting());

  // A new code restarts the five minutes; "Resend code" clears the trust box, the top button keeps it.
  windows.trusted = true;
  twoStep->clickHereToResendAction();
  ASSERT_TRUE(pump.runUntil([&] { return twoStep->isCounting(); }));
  EXPECT_TRUE(windows.trusted);
  EXPECT_FALSE(windows.expired);
  EXPECT_EQ(windows.messages.back(), TwoStepVerification::kCodeSentText);
  twoStep->resendCode();
  ASSERT_TRUE(pump.runUntil([&] { return twoStep->isCounting(); }));
  EXPECT_FALSE(windows.trusted);
  EXPECT_EQ(codeRequests(), 3);
}

TEST_F(TwoStepVerificationTest, CancellingRestoresTheSignInAndCodeFieldsKeepOnlyDigits) {
  addAccount("ann", 3);
  signIn("ann");
  windows.code = "12a";
  twoStep->controlTextDidChange(false);
  EXPECT_EQ(windows.code, "12");
  windows.code = "1x2";  // only the last character is checked
  twoStep->controlTextDidChange(false);
  EXPECT_EQ(windows.code, "1x2");
  windows.oneTime = "4\xc3\xa9";
  twoStep->controlTextDidChange(true);
  EXPECT_EQ(windows.oneTime, "4");
  EXPECT_EQ(windows.beeps, 2);

  twoStep->cancelTwoStepAuth();
  EXPECT_EQ(restored, 1);
  EXPECT_FALSE(windows.verificationShown);
  EXPECT_FALSE(twoStep->isCounting());
  EXPECT_TRUE(flow.outcomes.empty());
}

// A new code that cannot be asked for (the proxy check fails, the service answers with an error) fails the
// sign-in with the sign-in text, and later leaves the window open with the text that it was not sent.
TEST_F(TwoStepVerificationTest, ANewCodeThatCannotBeAskedForFailsTheSignInOrLeavesTheWindowOpen) {
  addAccount("pp", 1);
  // The proxy checks of a sign-in up to its code window, the last one the code request's.
  signIn("pp");
  ASSERT_TRUE(windows.verificationShown);
  twoStep->cancelTwoStepAuth();
  windows = FakeCodeWindows{};
  const int requests = codeRequests();
  proxyChecksPassing = 2 * proxyChecks - 1;
  signIn("pp");
  EXPECT_EQ(flow.outcomes, std::vector<std::string>{std::string("failed: ") + LoginValidator::kSignInFailedText});
  EXPECT_EQ(windows.messages, std::vector<std::string>{LoginValidator::kCodeNotSentText});
  EXPECT_NE(traces.find("Proxy Failure: Send OTP API failed."), std::string::npos);
  EXPECT_EQ(codeRequests(), requests);

  proxyChecksPassing = 1 << 30;
  flow.outcomes.clear();
  windows = FakeCodeWindows{};
  signIn("pp");
  ASSERT_TRUE(windows.verificationShown);
  failRequestsTo(LoginValidator::kSendCodePath);
  twoStep->resendCode();
  ASSERT_NO_FATAL_FAILURE(answered());
  EXPECT_EQ(windows.messages.back(), LoginValidator::kCodeNotSentText);
  EXPECT_TRUE(windows.verificationShown);
  EXPECT_FALSE(twoStep->isCounting());
  EXPECT_TRUE(flow.outcomes.empty());

  // The same at the next sign-in: no window, the sign-in fails.
  windows = FakeCodeWindows{};
  signIn("pp");
  EXPECT_EQ(flow.outcomes, std::vector<std::string>{std::string("failed: ") + LoginValidator::kSignInFailedText});
  EXPECT_FALSE(windows.verificationShown);
}

// A code that cannot be checked is refused with the text that it could not be validated, and signs nobody in.
TEST_F(TwoStepVerificationTest, ACodeThatCannotBeCheckedIsRefusedWithTheValidationText) {
  addAccount("ann", 1);
  ASSERT_NO_FATAL_FAILURE(writeUserInfo("ann"));
  signIn("ann");
  ASSERT_TRUE(windows.verificationShown);
  proxyPasses = false;
  windows.code = service.issuedCode("ann");
  twoStep->verifyTwoStepAuth();
  ASSERT_NO_FATAL_FAILURE(answered());
  EXPECT_EQ(windows.messages.back(), LoginValidator::kCodeNotValidatedText);
  EXPECT_EQ(service.server().requestCount(LoginValidator::kVerifyCodePath), 0);
  EXPECT_NE(traces.find(" --  showVerificatoinCodeError entry : errorMessage:"), std::string::npos);
  EXPECT_NE(traces.find(" --  showVerificatoinCodeError exit --"), std::string::npos);

  proxyPasses = true;
  failRequestsTo(LoginValidator::kVerifyCodePath);
  windows.messages.clear();
  twoStep->verifyTwoStepAuth();
  ASSERT_NO_FATAL_FAILURE(answered());
  EXPECT_EQ(windows.messages.back(), LoginValidator::kCodeNotValidatedText);
  EXPECT_EQ(twoStep->twoFactorErrorText(), LoginValidator::kCodeNotValidatedText);
  EXPECT_TRUE(flow.outcomes.empty());
  EXPECT_TRUE(windows.verificationShown);
  EXPECT_TRUE(written.empty());
}

// A texted code asked for by e-mail instead: the service mails it, the window takes the e-mail texts and the
// mailed code signs in; a request that fails brings the option back.
TEST_F(TwoStepVerificationTest, ACodeByEmailInsteadOfATextMessageIsMailedAndSignsIn) {
  addAccount("ph", 3);
  signIn("ph");
  ASSERT_TRUE(windows.emailOption);
  twoStep->receiveVerificationCodeByEmailAction();
  ASSERT_NO_FATAL_FAILURE(answered());
  const auto requests = service.server().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().body.find("&first=true&twofatype=email"), std::string::npos);
  EXPECT_FALSE(windows.emailOption);
  EXPECT_EQ(windows.title, LoginValidator::kEmailCodeTitle);
  EXPECT_EQ(windows.subtitle, "***********@example.com");
  EXPECT_TRUE(twoStep->isCounting());
  verify(service.issuedCode("ph"));
  EXPECT_EQ(flow.outcomes, std::vector<std::string>{"signed in"});

  flow.outcomes.clear();
  windows = FakeCodeWindows{};
  signIn("ph");
  failRequestsTo(LoginValidator::kSendCodePath);
  twoStep->receiveVerificationCodeByEmailAction();
  ASSERT_NO_FATAL_FAILURE(answered());
  EXPECT_TRUE(windows.emailOption);
  EXPECT_EQ(windows.messages.back(), LoginValidator::kCodeNotSentText);
  EXPECT_FALSE(twoStep->isCounting());
  // The next request asks for a texted code again.
  EXPECT_FALSE(validator->readIsAlterEmail());
}

}  // namespace
