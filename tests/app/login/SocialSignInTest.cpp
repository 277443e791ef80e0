#include "app/login/SocialSignIn.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/login/AccountRecords.h"
#include "app/login/LoginValidator.h"
#include "common/http/HttpContext.h"
#include "platform/Clock.h"
#include "tests/app/login/SignInTestOptions.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/StandInTrust.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using platform::PlistDict;
using testsupport::AccountServiceStandIn;
using testsupport::HttpsStandIn;
using velmor::app::AccountRecords;
using velmor::app::LoginValidator;
using velmor::app::SignInFlow;
using velmor::app::SocialSignIn;

class FakeView : public velmor::app::SignInView {
 public:
  std::string userNameField() const override { return userName; }
  void setUserNameField(const std::string& text) override { userName = text; }
  std::string passwordField() const override { return password; }
  void setPasswordField(const std::string& text) override { password = text; }
  void setUserNameFieldEnabled(bool enabled) override { userNameEnabled = enabled; }
  bool isUserNameFieldEnabled() const override { return userNameEnabled; }
  void setLoginControlsEnabled(bool enabled) override { controlsEnabled = enabled; }
  void showError(const ErrorText& error) override { errors.push_back(error.text); }
  void setRememberChecked(bool checked) override { remember = checked; }

  std::string userName, password;
  bool userNameEnabled = true, controlsEnabled = true, remember = false;
  std::vector<std::string> errors;
};

class RecordingHost : public velmor::app::LoginViewControllerDelegate {
 public:
  void loginSuccessfulWithDetails(const PlistDict& user, const PlistDict&) override { signedIn.push_back(user); }
  std::vector<PlistDict> signedIn;
};

class SocialSignInTest : public ::testing::Test {
 protected:
  SocialSignInTest() {
    service.addAccount("ann", {"s3cret&=+", "ann@example.com", "DKSYNC", "A", {{"cnfgstat", "SET"}, {"enctype", "DEFAULT"}}});

    auto validatorOptions = logintest::validatorOptions(service.base(), home);
    validatorOptions.trace = [this](const std::string& line) { traces += line + "\n"; };
    validator = std::make_unique<LoginValidator>(validatorOptions);
    records = std::make_unique<AccountRecords>(logintest::recordOptions(home));
    const auto options = logintest::flowOptions(home, clock);
    flow = std::make_unique<SignInFlow>(options, *validator, *records, view, host);
    validator->setDelegate(flow.get());

    SocialSignIn::Options socialOptions;
    socialOptions.server = service.base();
    socialOptions.machineID = [] { return std::string("SERIAL-7ann"); };
    socialOptions.fieldKey = velmor::FieldCipher::keyFromSettings();
    socialOptions.openUrl = [this](const std::string& address) { opened.push_back(address); };
    socialOptions.ask = [this](const std::string& question) {
      questions.push_back(question);
      return answerYes;
    };
    socialOptions.applicationName = "Velmor";
    socialOptions.trace = [this](const std::string& line) { traces += line + "\n"; };
    socialOptions.clock = clock;
    social = std::make_unique<SocialSignIn>(socialOptions, *flow, view);
  }

  // Starts an attempt and waits until the browser opened or the attempt failed.
  void start() {
    ASSERT_TRUE(social->performGoogleLogin());
    ASSERT_TRUE(pump.runUntil([&] { return !opened.empty() || !view.errors.empty(); }));
  }
  // One tick of the poll timer; waits for its answer when it sent a poll.
  void tick() {
    const int answered = social->answeredPolls();
    const int ticks = social->retryForGoogleLogin();
    clock->advance(SocialSignIn::kPollInterval);
    ASSERT_TRUE(pump.runUntil([&] { return social->retryForGoogleLogin() > ticks; }));
    if (social->retryForGoogleLogin() < SocialSignIn::kGiveUpTick) {
      ASSERT_TRUE(pump.runUntil([&] { return social->answeredPolls() > answered; }));
    }
  }
  int pollRequests() { return service.server().requestCount(AccountServiceStandIn::kSocialSessionPath); }
  int tokenRequests() { return service.server().requestCount(SocialSignIn::kClientTokenPath); }
  // Waits until the stop request of the attempt reached the service.
  void awaitStop() {
    ASSERT_TRUE(pump.runUntil([&] { return service.stoppedSocialAttempts() == 1; }));
  }

  testsupport::StandInTrust standInTrust;
  testsupport::MainQueuePump pump;
  testsupport::TempDir home;
  AccountServiceStandIn service;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  FakeView view;
  RecordingHost host;
  std::unique_ptr<LoginValidator> validator;
  std::unique_ptr<AccountRecords> records;
  std::unique_ptr<SignInFlow> flow;
  std::unique_ptr<SocialSignIn> social;
  std::vector<std::string> opened, questions;
  bool answerYes = true;
  std::string traces;
};

TEST_F(SocialSignInTest, AFinishedBrowserSignInSignsTheAccountInWithThePasswordUnsealed) {
  start();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].rfind(service.base() + AccountServiceStandIn::kSocialSessionPath, 0), 0u) << opened[0];
  EXPECT_FALSE(view.controlsEnabled);
  EXPECT_FALSE(view.userNameEnabled);
  EXPECT_TRUE(flow->isGoogleSignedUser());

  tick();
  EXPECT_TRUE(host.signedIn.empty());
  service.finishSocialSignIn("ann");
  tick();
  ASSERT_TRUE(pump.runUntil([&] { return !host.signedIn.empty() || !view.errors.empty(); }));
  ASSERT_EQ(host.signedIn.size(), 1u) << (view.errors.empty() ? "" : view.errors.back());
  awaitStop();

  // The login script got the account's own password; the attempt stays recorded as a social one.
  const auto forms = service.loginForms();
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.back().at("password"), "s3cret&=+");
  EXPECT_TRUE(flow->isGoogleSignedUser());
  // Every poll, the successful one too, is traced; the password never is.
  EXPECT_NE(traces.find("Google login exceeded retry:1\n"), std::string::npos);
  EXPECT_NE(traces.find("Google login exceeded retry:2\n"), std::string::npos);
  EXPECT_EQ(traces.find("s3cret"), std::string::npos);
  EXPECT_FALSE(social->isPolling());
}

TEST_F(SocialSignInTest, PollingEndsWithTheServersWordAtTheTwelfthPollOrGivesUpAtTheThirteenthTick) {
  struct Case {
    const char* name;
    std::string reply;
    int ticks;  // ticks until the failure shows
    int polls;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"null result", R"({"error":false,"result":null})", 13, 12, SocialSignIn::kProblemText},
      {"no password yet", R"({"error":false,"result":{"username":"ann"}})", 13, 12, SocialSignIn::kProblemText},
      {"refused every time", R"({"error":true,"result":{"message":"Sign-in not finished."}})", 12, 12,
       "Sign-in not finished."},
      {"not JSON", "<html>busy</html>", 1, 1, "The reply could not be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = c.reply;
    int stops = 0;
    service.server().handle(AccountServiceStandIn::kSocialSessionPath,
                            [&stops, reply](const HttpsStandIn::Recorded& request) {
                              if (nlohmann::json::parse(request.body, nullptr, false).contains("delete")) ++stops;
                              return HttpsStandIn::Reply{200, reply};
                            });
    const int pollsBefore = pollRequests();
    opened.clear();
    view.errors.clear();
    start();
    ASSERT_EQ(opened.size(), 1u);
    for (int i = 1; i < c.ticks; ++i) tick();
    EXPECT_TRUE(view.errors.empty());
    tick();
    ASSERT_TRUE(pump.runUntil([&] { return !view.errors.empty(); }));
    EXPECT_EQ(view.errors.back(), c.text);
    ASSERT_TRUE(pump.runUntil([&] { return stops == 1; }));
    EXPECT_EQ(pollRequests() - pollsBefore, c.polls + 1);  // the polls and the stop request
    EXPECT_FALSE(social->isPolling());
    EXPECT_FALSE(flow->isGoogleSignedUser());
    EXPECT_TRUE(view.userNameEnabled);
    EXPECT_TRUE(view.controlsEnabled);
    clock->advance(60s);  // no more polls
    EXPECT_EQ(pollRequests() - pollsBefore, c.polls + 1);
  }
}

TEST_F(SocialSignInTest, AnAddressRefusedOrNotOnTheSocialServerIsNeitherOpenedNorStopped) {
  struct Case {
    const char* name;
    std::function<std::string()> reply;  // the client-token reply; empty: the stand-in's own
    std::string text;
  };
  const std::vector<Case> cases = {
      {"proof under another key", {}, "The request could not be verified."},
      {"other host", [] { return R"({"error":false,"result":{"token":"https://elsewhere.example.com/s?a=1"}})"; },
       SocialSignIn::kProblemText},
      {"plain http", [this] {
         return nlohmann::json{{"error", false}, {"result", {{"token", "http" + service.base().substr(5) + "/s"}}}}.dump();
       },
       SocialSignIn::kProblemText},
      {"no token", [] { return R"({"error":false,"result":{}})"; }, SocialSignIn::kProblemText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply)
      service.server().handle(SocialSignIn::kClientTokenPath,
                              [reply = c.reply()](const HttpsStandIn::Recorded&) { return HttpsStandIn::Reply{200, reply}; });
    else
      service.setFieldKey("another key here");
    opened.clear();
    view.errors.clear();
    start();
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors.back(), c.text);
    EXPECT_FALSE(flow->isGoogleSignedUser());
    EXPECT_TRUE(view.userNameEnabled);
    EXPECT_TRUE(view.controlsEnabled);
    clock->advance(30s);
    EXPECT_EQ(pollRequests(), 0);
    service.setFieldKey(velmor::FieldCipher::keyFromSettings());
  }
}

TEST_F(SocialSignInTest, ARememberedAccountIsSwitchedOnlyAfterAYes) {
  view.userName = "bob";
  view.userNameEnabled = false;
  answerYes = false;
  EXPECT_FALSE(social->performGoogleLogin());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("another Velmor account"), std::string::npos);
  EXPECT_EQ(view.userName, "bob");
  EXPECT_FALSE(view.remember);
  EXPECT_FALSE(flow->mIsDiffUserLogin);
  EXPECT_EQ(tokenRequests(), 0);

  answerYes = true;
  start();
  EXPECT_TRUE(flow->mIsDiffUserLogin);
  EXPECT_TRUE(view.remember);
  EXPECT_EQ(flow->mLastLoggedInUser, "bob");
  EXPECT_EQ(view.userName, "");
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
