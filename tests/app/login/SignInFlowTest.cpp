#include "app/login/SignInFlow.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "common/http/HttpContext.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "tests/app/login/SignInTestOptions.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/StandInTrust.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

namespace signinflow_test {

using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::AccountServiceStandIn;
using testsupport::HttpsStandIn;
using velmor::app::AccountRecords;
using velmor::app::LoginValidator;
using velmor::app::SignInFlow;
using velmor::app::SignInView;

PlistValue t(const char* value) { return PlistValue(std::string(value)); }

class FakeView : public SignInView {
 public:
  std::string userNameField() const override { return userName; }
  void setUserNameField(const std::string& text) override { userName = text; }
  std::string passwordField() const override { return password; }
  void setPasswordField(const std::string& text) override { password = text; }
  void setUserNameFieldEnabled(bool enabled) override { userNameEnabled = enabled; }
  void showError(const ErrorText& error) override { errors.push_back(error); }
  void hideError() override { ++hides; }
  void showLoginAsDiffUserButton() override { diffUserShown = true; }
  bool isAccountListVisible() const override { return !list.empty(); }
  std::string accountListValue() const override { return list.empty() ? std::string() : list.front(); }
  void showAccountList(const std::vector<std::string>& names) override { list = names; }
  void showKeyConfigurationView() override { keyConfigurationShown = true; }
  void showFloatingWindow() override { ++floatingShown; }

  std::string userName, password;
  bool userNameEnabled = true, diffUserShown = false, keyConfigurationShown = false;
  std::vector<ErrorText> errors;
  std::vector<std::string> list;
  int hides = 0, floatingShown = 0;
};

class RecordingHost : public velmor::app::LoginViewControllerDelegate {
 public:
  void loginSuccessfulWithDetails(const PlistDict& user, const PlistDict& account) override {
    calls.push_back("loginSuccessful");
    userDetails = user;
    accountDetails = account;
  }
  void setUserData(const PlistDict&, const PlistDict&) override { calls.push_back("setUserData"); }
  void loginFailed() override { ++failures; }
  void launchMonitor() override { ++monitorStarts; }
  void willNeedToConfigureAccountForUser(const std::string& user) override { calls.push_back("configure " + user); }
  void stopOngoingOperationsforUser(const std::string& user) override { calls.push_back("stop " + user); }
  void deleteScheduledJobsForUser(const std::string& user) override { calls.push_back("delete jobs " + user); }
  std::vector<std::string> calls;
  int failures = 0;
  int monitorStarts = 0;
  PlistDict userDetails, accountDetails;
};

class SignInFlowTest : public ::testing::Test {
 protected:
  SignInFlowTest() {
    service.addAccount("ann", {"right", "", "DKSYNC", "A", {{"cnfgstat", "SET"}, {"enctype", "DEFAULT"}, {"jspsrvr", "pages.example.com"}}});

    auto validatorOptions = logintest::validatorOptions(service.base(), home);
    validatorOptions.applicationFullName = "Velmor";
    validatorOptions.siteAddress = "https://www.example.com";
    validator = std::make_unique<LoginValidator>(validatorOptions);
    records = std::make_unique<AccountRecords>(logintest::recordOptions(home));
    auto options = logintest::flowOptions(home, clock);
    options.siteAddress = "https://www.example.com";
    options.secrets = secrets;
    options.localUser = localUser;
    options.onComputerAdopted = [this] { host.calls.push_back("adopted"); };
    options.setLoginButtonTitle = [this](const std::string& key, const std::string& name) {
      titles.push_back(name.empty() ? key : key + " " + name);
    };
    flow = std::make_unique<SignInFlow>(options, *validator, *records, view, host);
    validator->setDelegate(flow.get());
  }

  // Presses the login button with the fields and waits for the validator's answer.
  void signIn(const std::string& user, const std::string& password) {
    view.userName = user;
    view.password = password;
    view.errors.clear();
    const auto before = outcomes();
    flow->performLogin(std::nullopt, true);
    ASSERT_TRUE(pump.runUntil([&] { return outcomes() > before || refused(); }));
  }
  std::size_t outcomes() const { return view.errors.size() + host.calls.size(); }
  bool refused() const { return !view.errors.empty() && view.errors.back().text == SignInFlow::kTooManyAttemptsText; }
  int loginRequests() { return service.server().requestCount(LoginValidator::kLoginScriptPath); }
  std::optional<PlistDict> lockOuts() {
    const auto stored = platform::PropertyList::readFile(home.file("LoginTime.plist"));
    if (!stored || !stored->isDict()) return std::nullopt;
    return *stored->asDict();
  }
  void stamp(const std::string& user, std::chrono::seconds ago) {
    ASSERT_TRUE(platform::PropertyList::writeFile(
        home.file("LoginTime.plist"), PlistValue(PlistDict{{user, PlistValue(platform::PlistDate{clock->systemNow() - ago})}}),
        0600));
  }

  testsupport::StandInTrust standInTrust;
  testsupport::MainQueuePump pump;
  testsupport::TempDir home;
  std::string localUser = ::getpwuid(::getuid())->pw_name;
  std::shared_ptr<const velmor::LoginSecrets> secrets = std::make_shared<const velmor::LoginSecrets>(
      std::make_shared<const platform::Keychain>([this](std::string_view) { return std::optional<std::string>(home.path()); }));
  AccountServiceStandIn service;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  FakeView view;
  RecordingHost host;
  std::unique_ptr<LoginValidator> validator;
  std::unique_ptr<AccountRecords> records;
  std::unique_ptr<SignInFlow> flow;
  // The login button's titles (key, then the name filled in).
  std::vector<std::string> titles;
};

TEST_F(SignInFlowTest, TheEleventhFailureLocksTheNameOutForTenMinutes) {
  for (int i = 1; i <= 10; ++i) {
    signIn("ann", "wrong");
    EXPECT_EQ(view.errors.back().text, "Invalid username or password") << i;
  }
  EXPECT_FALSE(lockOuts());
  signIn("ann", "wrong");
  EXPECT_EQ(view.errors.back().text, SignInFlow::kTooManyAttemptsText);
  ASSERT_TRUE(lockOuts());
  EXPECT_EQ(lockOuts()->at("ann"), PlistValue(platform::PlistDate{clock->systemNow()}));
  EXPECT_EQ(host.failures, 10);  // the lock-out itself is not a failure the main controller hears of

  clock->advance(599s);
  view.errors.clear();
  view.userName = "ann";
  flow->performLogin(std::nullopt, true);
  EXPECT_TRUE(refused());
  EXPECT_EQ(loginRequests(), 11);
  EXPECT_EQ(host.monitorStarts, 11);  // every sign-in sent starts the monitor first; a refused one does not

  clock->advance(1s);  // the scheduled end of the lock-out, on the main queue
  ASSERT_TRUE(pump.runUntil([&] { return lockOuts()->count("ann") == 0; }));
  signIn("ann", "right");
  EXPECT_EQ(loginRequests(), 12);
  EXPECT_EQ(host.monitorStarts, 12);
  EXPECT_EQ(host.calls, std::vector<std::string>{"loginSuccessful"});
}

TEST_F(SignInFlowTest, FailuresOfAllNamesCountAndTheStampGoesToTheNameInTheField) {
  for (int i = 0; i < 6; ++i) signIn("bo", "wrong");
  for (int i = 0; i < 4; ++i) signIn("ann", "wrong");
  EXPECT_FALSE(lockOuts());
  signIn("cy", "wrong");
  EXPECT_TRUE(refused());
  EXPECT_EQ(lockOuts()->size(), 1u);
  EXPECT_EQ(lockOuts()->count("cy"), 1u);
}

TEST_F(SignInFlowTest, StaleStampsAndAutomaticSignInsAreNotRefused) {
  stamp("ann", 601s);
  signIn("ann", "right");
  EXPECT_EQ(host.calls, std::vector<std::string>{"loginSuccessful"});
  EXPECT_EQ(lockOuts()->count("ann"), 0u);

  stamp("ann", 10s);
  flow->isAutoLogin = true;
  signIn("ann", "right");
  EXPECT_EQ(loginRequests(), 2);
  EXPECT_FALSE(refused());
}

TEST_F(SignInFlowTest, FailurePresentations) {
  const std::string reactivate = "https://www.example.com/rurodirize/viewjsp/vdReactivateAccount.jsp?user=";
  struct Case {
    std::string text, field;
    SignInView::ErrorText shown;
    bool fieldDisabled;
  } cases[] = {
      {LoginValidator::kCancelledText, "a&b c?",
       {LoginValidator::kCancelledText, "Contact support to re-activate your account.", reactivate + "a%26b%20c%3F", ""},
       true},
      {"Unable to connect to Dunmeer.\nReason: Account has expired.", "",
       {"Unable to connect to Dunmeer.\nReason: Account has expired.", "Contact support to re-activate your account.",
        "https://www.example.com", ""},
       false},
      {validator->emptyUserNameText(), "",
       {"Enter your Dunmeer username/email address. If you do not have an account, visit ", "https://www.example.com",
        "https://www.example.com", " to subscribe."},
       false},
      {"Reason: Device Id invalid", "ann", SignInView::ErrorText::plain("Reason: Device Id invalid"), true},
      {"Invalid username or password", "ann", SignInView::ErrorText::plain("Invalid username or password"), true},
      // The administrator's two-step text, in any case, links its "Sign in" and "Learn more".
      {"Refused. admin has enabled two-factor authentication for your account. Sign in to your account via web and "
       "complete the verification process. LEARN MORE.",
       "ann",
       {"Refused. admin has enabled two-factor authentication for your account. ", "Sign in",
        "https://www.example.com/rurodirize/login/loginForm",
        " to your account via web and complete the verification process. ", "LEARN MORE",
        "https://www.example.com/help-center/linux/two_step_verification.htm", "."},
       false},
  };
  for (const auto& c : cases) {
    view = FakeView{};
    view.userName = c.field;
    flow->loginValidationFailedWithError(c.text);
    ASSERT_EQ(view.errors.size(), 1u) << c.text;
    EXPECT_EQ(view.errors[0], c.shown) << c.text;
    EXPECT_EQ(!view.userNameEnabled, c.fieldDisabled) << c.text;
  }
  view = FakeView{};
  flow->loginValidationFailedWithError("");
  EXPECT_TRUE(view.errors.empty());
  EXPECT_TRUE(flow->shouldDisplayError);
}

TEST_F(SignInFlowTest, AccountsOfAnEmailAddress) {
  view.password = "right";
  flow->loginFoundAssociatedAccounts({"ann"}, "ann@example.com");
  ASSERT_TRUE(pump.runUntil([&] { return !host.calls.empty() || !view.errors.empty(); }));
  EXPECT_EQ(service.loginForms().back().at("username"), "ann");
  EXPECT_EQ(host.calls.back(), "loginSuccessful");

  flow->loginFoundAssociatedAccounts({"a1", "a2", "a3"}, "x@example.com");
  EXPECT_EQ(view.list, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(view.userName, "a1");
  EXPECT_EQ(view.errors.back().text, SignInFlow::kMultipleAccountsText);
  EXPECT_EQ(service.loginForms().size(), 1u);
}

TEST_F(SignInFlowTest, HandOverAndThePreviousAccount) {
  const PlistDict reply{{"Username", t("ann")}, {"Password", t("right")}, {"acctype", t("DKSYNC")},
                        {"accstat", t("A")}, {"cnfgstat", t("SET")}, {"enctype", t("DEFAULT")},
                        {"jspsrvr", t("pages.example.com")}};
  struct Case {
    const char* name;
    bool diffUser;
    std::string lastLoggedIn, lastAccountFile;
    const char* dedup;
    std::vector<std::string> calls;
    bool fileRemains;
  } cases[] = {
      {"no previous account", false, "", "", "off", {"loginSuccessful"}, false},
      {"the same account", false, "", "ann", "off", {"loginSuccessful"}, true},
      {"last-account file names another", false, "", "old", "off", {"stop old", "loginSuccessful", "delete jobs old"}, false},
      {"a different user", true, "prev", "", "off", {"stop prev", "loginSuccessful", "delete jobs prev"}, false},
      {"a different user, same account", true, "ann", "ann", "off", {"loginSuccessful"}, true},
      {"dedup account", false, "", "", "on", {"setUserData"}, false},
  };
  for (const auto& c : cases) {
    host = RecordingHost{};
    flow->mIsDiffUserLogin = c.diffUser;
    flow->mLastLoggedInUser = c.lastLoggedIn;
    std::filesystem::remove(home.file("LastAccount"));
    if (!c.lastAccountFile.empty()) {
      ASSERT_TRUE(platform::SecureFile::writeAtomically(home.file("LastAccount"), c.lastAccountFile, 0600).ok());
    }
    PlistDict withDedup = reply;
    withDedup["dedup"] = t(c.dedup);
    flow->loginValidationSuccessful(withDedup);
    EXPECT_EQ(host.calls, c.calls) << c.name;
    EXPECT_EQ(std::filesystem::exists(home.file("LastAccount")), c.fileRemains) << c.name;
  }
  EXPECT_EQ(*platform::SecureFile::readAll(home.file("accounts/ann/jspserver"),
                                           platform::SecureFile::kListFileBytes),
            "pages.example.com");
  EXPECT_EQ(*platform::PropertyList::readFile(home.file("config/DefaultKey.plist")),
            PlistValue(PlistDict{{"ann", t("DEFAULT")}}));
  EXPECT_EQ(flow->currentUserLogedIn, "ann");
  EXPECT_TRUE(flow->isZTS);

  host = RecordingHost{};
  PlistDict unconfigured = reply;
  unconfigured["cnfgstat"] = t("NOT SET");
  flow->loginValidationSuccessful(unconfigured);
  EXPECT_TRUE(view.keyConfigurationShown);
  EXPECT_EQ(host.calls, std::vector<std::string>{"configure ann"});
}

TEST_F(SignInFlowTest, AutomaticSignInAtStartUp) {
  const std::string lastLogin = home.file("lastLogin.plist");
  auto write = [&](const PlistDict& details) {
    ASSERT_TRUE(platform::PropertyList::writeFile(lastLogin, PlistValue(details), 0600));
  };

  // No last-login file: a first sign-in on this computer.
  EXPECT_FALSE(flow->autoLogin());
  EXPECT_TRUE(flow->isFirstTimeLogin);
  EXPECT_EQ(view.floatingShown, 1);

  // The computer was adopted by another one.
  write({{"VelmorUsername", t("ann")}, {"isZTS", PlistValue(true)}});
  ASSERT_TRUE(platform::SecureFile::writeAtomically(home.file("adopted-ann"), "", 0600).ok());
  EXPECT_FALSE(flow->autoLogin());
  EXPECT_EQ(host.calls, std::vector<std::string>{"adopted"});
  EXPECT_TRUE(flow->isZTS);
  std::filesystem::remove(home.file("adopted-ann"));

  // Details not remembered: the window opens with the name, the field locked, the account marked as out.
  view = FakeView{};
  write({{"VelmorUsername", t("ann")}, {"RememberDetails", PlistValue(0)}});
  ASSERT_FALSE(secrets->store(localUser, "ann", "VelmorPassword", "right"));
  EXPECT_FALSE(flow->autoLogin());
  EXPECT_EQ(view.userName, "ann");
  EXPECT_EQ(view.password, "");
  EXPECT_FALSE(view.userNameEnabled);
  EXPECT_TRUE(view.diffUserShown);
  EXPECT_EQ(titles, std::vector<std::string>{"Login to your account "});
  EXPECT_EQ(*platform::SecureFile::readAll(home.file("disconnect-ann"), platform::SecureFile::kListFileBytes),
            "1");
  EXPECT_EQ(loginRequests(), 0);

  // Remembered: signs in with the password from the keychain, never refused by a lock-out stamp.
  host = RecordingHost{};
  write({{"Username", t("ann")}, {"RememberDetails", PlistValue(1)}});
  stamp("ann", 5s);
  titles.clear();
  EXPECT_TRUE(flow->autoLogin());
  EXPECT_TRUE(flow->isAutoLogin);
  // The title bar says whom it connects while the sign-in runs.
  EXPECT_EQ(titles, std::vector<std::string>{"Connecting %@ ann"});
  ASSERT_TRUE(pump.runUntil([&] { return !host.calls.empty() || !view.errors.empty(); }));
  EXPECT_EQ(host.calls, std::vector<std::string>{"loginSuccessful"});
  EXPECT_EQ(service.loginForms().back().at("password"), "right");

  // A remembered password the service refuses: the button offers the sign-in again.
  titles.clear();
  view.errors.clear();
  ASSERT_FALSE(secrets->store(localUser, "ann", "VelmorPassword", "stale"));
  EXPECT_TRUE(flow->autoLogin());
  ASSERT_TRUE(pump.runUntil([&] { return !view.errors.empty(); }));
  EXPECT_FALSE(flow->isAutoLogin);
  EXPECT_EQ(titles, (std::vector<std::string>{"Connecting %@ ann", "Login to your account "}));
}

}  // namespace signinflow_test
