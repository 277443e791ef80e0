#include "app/login/LoginViewController.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QUrl>
#include <algorithm>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>

#include "common/foundation/StringExtensions.h"
#include "common/http/HttpContext.h"
#include "platform/PropertyList.h"
#include "app/login/LoginValidator.h"
#include "app/remote/bandwidth/DataTransferRateController.h"
#include "common/foundation/User.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/StandInTrust.h"
#include "tests/support/FormFields.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::AccountServiceStandIn;
using testsupport::HttpsStandIn;
using velmor::app::LoginViewController;

// Goes through std::string on purpose: PlistValue is also built from bool, and a bare pointer
// converts to bool more readily than to std::string.
PlistValue text(const char* value) { return PlistValue(std::string(value)); }

// Keeps the delegate calls in the order they arrive. Tests mostly compare the whole vector, so an
// extra, missing or reordered call fails them, not just a wrong last one.
class RecordingShell : public velmor::app::LoginViewControllerDelegate {
 public:
  // Copies both dictionaries, so a test can still read them long after the call has returned.
  void loginSuccessfulWithDetails(const PlistDict& user, const PlistDict& account) override {
    calls.push_back("loginSuccessful");
    userDetails = user;
    accountDetails = account;
  }
  // Notes only that the call came. Its dictionaries are dropped, so userDetails and accountDetails
  // never stem from here.
  void setUserData(const PlistDict&, const PlistDict&) override { calls.push_back("setUserData"); }
  // Replaces userDetails but leaves accountDetails as it was, so after this call alone the account
  // side may be empty or from an earlier sign-in.
  void authList(const PlistDict& user) override {
    calls.push_back("authList");
    userDetails = user;
  }
  void onDisconnect() override { calls.push_back("onDisconnect"); }
  void blockProfileFromWeb() override { calls.push_back("blockProfileFromWeb"); }
  void deleteScheduledJobsForUser(const std::string& user) override { calls.push_back("delete jobs " + user); }
  void stopOngoingOperationsforUser(const std::string& user) override { calls.push_back("stop " + user); }
  void loginFailed() override { calls.push_back("loginFailed"); }
  // Left out of calls, because waitForCalls counts the entries there and a monitor start would end
  // a wait too early. The check is needed since calling an empty std::function throws.
  void launchMonitor() override {
    if (onLaunchMonitor) onLaunchMonitor();
  }
  std::function<void()> onLaunchMonitor;
  void rememberMe(bool on) override { calls.push_back(on ? "remember" : "forget"); }
  std::vector<std::string> calls;
  PlistDict userDetails, accountDetails;
};

// A main window with a title-bar login button at its top right, as the shell lays it out.
struct MainWindow {
  // The stretch before the button pushes it to the right and the stretch below the row pushes the
  // row to the top. The window is shown here because a child widget counts as visible only while
  // its ancestors are shown.
  MainWindow() {
    window.resize(900, 560);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(233, 238, 242));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button);
    auto* column = new QVBoxLayout(&window);
    column->addLayout(row);
    column->addStretch();
    window.show();
  }
  QWidget window;
  // Must stay declared after window, whose address it takes as parent. The parent owns the button
  // and deletes it, so nothing here frees it.
  QPushButton* button = new QPushButton(QStringLiteral("Login"), &window);
};

// Holds everything the controller reaches from outside, so that each test starts with an empty
// home, no recorded calls and the same accounts. The accounts differ in just the values that steer
// a sign-in: status, key state, encryption type and dedup.
class LoginViewControllerTest : public ::testing::Test {
 protected:
  LoginViewControllerTest() {
    // The keychain is pointed at this folder by the lambda given to it below, so the folder has to
    // exist before a test stores a secret.
    std::filesystem::create_directories(home.file("keychain-home"));
    // The password contains &, = and +, which have a meaning of their own in a URL-encoded form. A
    // sign-in that sent them unescaped would reach the service with a different password and fail.
    service.addAccount("ann@example.com", {"pw&=+", "ann@example.com", "DKSYNC", "A",
                                           {{"cnfgstat", "SET"}, {"enctype", "DEFAULT"}, {"dedup", "off"},
                                            {"jspsrvr", "pages.example.com"}, {"plan_type", "Personal"}}});
    // Differs from the first account mainly in dedup being on, which puts a setUserData call in
    // front of loginSuccessful.
    service.addAccount("dee@example.com", {"pw-dee", "dee@example.com", "DKSYNC", "A",
                                           {{"cnfgstat", "SET"}, {"enctype", "DEFAULT"}, {"dedup", "on"}}});
    // Status C is a cancelled account: the password is right, yet the sign-in ends in an error
    // text with a re-activation link.
    service.addAccount("cat@example.com", {"pw-cat", "cat@example.com", "DKSYNC", "C", {}});
    // A new account whose key was never configured; its web server is the stand-in.
    service.addAccount("new@example.com",
                       {"pw-new", "new@example.com", "DKSYNC", "A",
                        {{"cnfgstat", "NOT SET"}, {"enctype", "DEFAULT"}, {"dedup", "off"}, {"datacenter", "PRIVATECLOUD"},
                         {"quota", "1"}, {"quota_used", "0"}, {"ztswebsrvrip", "web1"}, {"ztswebsrvr", "127.0.0.1"},
                         {"ztswebsrvrport", std::to_string(service.server().port())}}});
    // The key is set and private, so the password alone is not enough: the key has to come from
    // the keychain, an older file or the person.
    service.addAccount("key@example.com", {"pw-key", "key@example.com", "DKSYNC", "A",
                                           {{"cnfgstat", "SET"}, {"enctype", "PRIVATE"}, {"dedup", "off"}}});
  }

  // Builds the controller on first use and hands out the same one until screen_ is reset; the next
  // call then builds a new one on the same home, service and shell. The options are taken at that
  // moment, while the lambdas reach the fixture through this, so answerYes can change at any time
  // but clock cannot.
  LoginViewController& screen() {
    if (!screen_) {
      LoginViewController::Options options;
      options.lastLoginDetailsPath = lastLogin;
      options.localUser = user;
      options.secrets = secrets;
      options.scriptServer = service.base();
      options.siteAddress = "https://www.example.com";
      options.filesFolder = home.file("files");
      // The trace lines are collected both to explain a failed check and to be searched for
      // secrets by expectNoFileHolds.
      options.trace = [this](const std::string& line) { traces += line + "\n"; };
      options.openUrl = [this](const std::string& address) { opened.push_back(address); };
      options.ask = [this](const std::string& question) {
        questions.push_back(question);
        return answerYes;
      };
      options.currentJobsPath = home.file("CurrentJobs.plist");
      // The name that running jobs carry as their profileName when they belong to this person; the
      // log-out test uses both this name and a foreign one.
      options.consoleUser = "ann-profile";
      options.clock = clock;
      screen_ = std::make_unique<LoginViewController>(options);
      screen_->setDelegate(&shell);
      screen_->setMainWindow(&main.window, main.button);
    }
    return *screen_;
  }
  // Stands in for the shell, which keeps this file in the program; RecordingShell writes nothing.
  // A failed ASSERT returns from this helper only, and the calling test goes on.
  void writeDetails(const PlistDict& details) {
    ASSERT_TRUE(platform::PropertyList::writeFile(lastLogin, PlistValue(details), 0600));
  }
  // Waits for the total since calls was last cleared, not for new ones: a second sign-in in the
  // same test waits for 2. Qt's events are processed inside the condition so that they run along
  // with the main queue. A surplus call also ends the wait, which is why callers compare the
  // vector afterwards.
  bool waitForCalls(std::size_t count) {
    return pump.runUntil([&] {
      QCoreApplication::processEvents();
      return shell.calls.size() >= count;
    });
  }
  // Types into the floating window's fields and presses its login button.
  void typeAndLogIn(const QString& name, const QString& password) {
    // The fields are cleared first because keyClicks adds to what is there, such as the name of an
    // earlier attempt. The click only starts the sign-in; its outcome arrives through the event
    // queues, so callers follow with a wait.
    auto& view = screen().windows().loginView();
    view.userNameField()->clear();
    QTest::keyClicks(view.userNameField(), name);
    view.passwordField()->clear();
    QTest::keyClicks(view.passwordField(), password);
    QTest::mouseClick(view.loginButton(), Qt::LeftButton);
  }
  // Every file under the temporary home, for a secret in any form the sign-in could leave.
  void expectNoFileHolds(const std::string& secret) {
    // Looks for the secret as it is, percent-escaped and scrambled, since each of these could end
    // up in a file. It proves something only after the sign-in has finished, as it sees the files
    // of this moment.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      // The keychain is where a stored secret belongs, so paths containing "/keychain", and with
      // them all of keychain-home, are left out of the search.
      if (!entry.is_regular_file() || entry.path().string().find("/keychain") != std::string::npos) continue;
      const std::string content = testsupport::TempDir::read(entry.path().string());
      for (const std::string& form : {secret, velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(secret),
                                      velmor::encryptedString(secret)})
        EXPECT_EQ(content.find(form), std::string::npos) << entry.path();
    }
    // The trace is searched for the clear form only.
    EXPECT_EQ(traces.find(secret), std::string::npos);
  }

  testsupport::StandInTrust standInTrust;
  testsupport::MainQueuePump pump;
  testsupport::TempDir home;
  // The name is copied out at once, because getpwuid returns a pointer to storage that a later
  // call may overwrite. The controller and the tests must use the same name, or a secret stored by
  // a test would not be found by the sign-in.
  std::string user = ::getpwuid(::getuid())->pw_name;
  // Only a path at this point: the file does not exist until writeDetails runs, and the tests of a
  // first sign-in depend on that. home has to be declared before it.
  std::string lastLogin = home.file("lastLogin.plist");
  // Shared with the controller, so what a test stores is what the sign-in reads, and what the
  // sign-in stores a test can check. The lambda answers every lookup with the temporary folder,
  // which keeps the keychain out of the real home.
  std::shared_ptr<const velmor::LoginSecrets> secrets = std::make_shared<const velmor::LoginSecrets>(
      std::make_shared<const platform::Keychain>([this](std::string_view) {
        return std::optional<std::string>(home.file("keychain-home"));
      }));
  AccountServiceStandIn service;
  RecordingShell shell;
  MainWindow main;
  std::string traces;
  std::vector<std::string> opened;
  std::vector<std::string> questions;
  // Read at the time a question is asked, so a test can change its answer between two steps.
  bool answerYes = true;
  std::shared_ptr<platform::Clock> clock;  // the real one when unset
  // Declared last so that it is destroyed first, while the shell, the window, the service and the
  // strings its callbacks write to still exist.
  std::unique_ptr<LoginViewController> screen_;
};

TEST_F(LoginViewControllerTest, TheStoredSignInIsCheckedWithTheServiceAndHandsTheShellClearSecrets) {
  writeDetails({{"VelmorUsername", text("ann@example.com")}, {"isZTS", PlistValue(true)},
                {"RememberDetails", PlistValue(1)}});
  // A false result is the good one here: store returns something that tests true when storing
  // failed.
  ASSERT_FALSE(secrets->store(user, "ann@example.com", "VelmorPassword", "pw&=+"));
  // The monitor is started before the service hears of the sign-in (the e-mail lookup runs the sign-in
  // again for the one account it finds, which asks again; a running monitor is left alone).
  std::vector<std::size_t> formsAtMonitorStart;
  shell.onLaunchMonitor = [&] { formsAtMonitorStart.push_back(service.loginForms().size()); };
  // True means that a check with the service has begun, not that it succeeded; the outcome comes
  // with the first shell call.
  EXPECT_TRUE(screen().autoLogin());
  EXPECT_TRUE(screen().isAutoLogin());
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(shell.calls, std::vector<std::string>{"loginSuccessful"});
  // Needed before the next check, since all_of is true for an empty list and would pass even if
  // the monitor had never been started.
  ASSERT_FALSE(formsAtMonitorStart.empty());
  EXPECT_TRUE(std::ranges::all_of(formsAtMonitorStart, [](std::size_t forms) { return forms == 0; }));
  // One form although the lookup runs the sign-in again: the password goes to the service a single
  // time, and it arrives there with its special characters intact.
  ASSERT_EQ(service.loginForms().size(), 1u);
  EXPECT_EQ(service.loginForms()[0].at("password"), "pw&=+");
  EXPECT_EQ(shell.userDetails.at("VelmorPassword").stringValue(), "pw&=+");
  EXPECT_EQ(shell.accountDetails.at("IsZTS"), PlistValue(true));
  EXPECT_EQ(shell.accountDetails.at("AccountPlanType").stringValue(), "Personal");
  EXPECT_EQ(screen().mLastLoggedInUser(), "ann@example.com");
  EXPECT_FALSE(screen().windows().isFloatingWindowVisible());
  expectNoFileHolds("pw&=+");
}

// Nothing is stored in the keychain here, so the scrambled password in the file, under the older
// names Username and Password, is the only source the sign-in can use.
TEST_F(LoginViewControllerTest, AnOlderFilesScrambledPasswordStillSignsIn) {
  writeDetails({{"Username", text("ann@example.com")},
                {"Password", text(velmor::encryptedString("pw&=+").c_str())}});
  EXPECT_TRUE(screen().autoLogin());
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(shell.calls, std::vector<std::string>{"loginSuccessful"});
  EXPECT_EQ(shell.userDetails.at("VelmorPassword").stringValue(), "pw&=+");
}

// Two calls are awaited because dedup puts setUserData before the hand-over. A wait for one could
// end between them.
TEST_F(LoginViewControllerTest, ADedupAccountIsHandedOverOnceAfterTheAdoptionCheck) {
  writeDetails({{"VelmorUsername", text("dee@example.com")}});
  ASSERT_FALSE(secrets->store(user, "dee@example.com", "VelmorPassword", "pw-dee"));
  EXPECT_TRUE(screen().autoLogin());
  ASSERT_TRUE(waitForCalls(2));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"setUserData", "loginSuccessful"}));
  // Repeats by hand the step that has already run during the sign-in. The flag in the trace is 1
  // by then, so the call returns without a second loginSuccessful and the count stays at 2.
  screen().performLoginOnAdoptSuccessful();
  EXPECT_EQ(shell.calls.size(), 2u);
  EXPECT_NE(traces.find("Called performLoginOnAdoptSuccessful with isAdoptLoginSuccessfullCalledOnce:1"),
            std::string::npos);
}

// No last-login file has been written, so autoLogin has nothing to check, returns false and opens
// the floating window instead.
TEST_F(LoginViewControllerTest, WithoutStoredDetailsTheFloatingWindowOpensUnderTheLoginButton) {
  EXPECT_FALSE(screen().autoLogin());
  EXPECT_TRUE(screen().isFirstTimeLogin());
  auto* floating = screen().windows().floatingWindow();
  ASSERT_TRUE(floating && floating->isVisible());
  EXPECT_EQ(floating->parentWidget(), &main.window);
  // Maps the button's centre into the main window's coordinates, the system in which the geometry
  // of the floating window, a child of the main window, is given too.
  const QPoint anchor = main.button->mapTo(&main.window, main.button->rect().center());
  EXPECT_EQ(floating->y(), anchor.y() + velmor::app::AttachedWindow::kDistance);
  // The button sits at the far right, so a window simply centred below it would stick out of the
  // main window. It has to be shifted left, but only so far that the button's centre still lies
  // within its width.
  EXPECT_LE(floating->geometry().right(), main.window.width());
  EXPECT_TRUE(floating->geometry().contains(anchor.x(), floating->y() + 20));
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(main.window, "login-first-sign-in").empty());

  // Pressing the title-bar button while the window shows opens no account panel.
  QTest::mouseClick(main.button, Qt::LeftButton);
  EXPECT_FALSE(screen().windows().isDisconnectWindowVisible());
  EXPECT_EQ(screen().windows().floatingWindow(), floating);
}

// The record the shell writes to the last-login file carries the two boxes as they were at the sign-in: an
// unchecked "Remember me" means no automatic sign-in at the next start.
TEST_F(LoginViewControllerTest, TheRememberAndSSLBoxesGoIntoTheSignedInRecord) {
  struct Case {
    bool remember, ssl;
  };
  // The two cases are opposites, so each box is seen on and off, and a record that mixed the two
  // up would fail both.
  for (const Case& c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.remember ? "remember" : "forget") + (c.ssl ? ", ssl" : ""));
    // Destroys the old controller before the calls are cleared, so it cannot add one afterwards.
    // The next screen() opens a new floating window.
    screen_.reset();
    shell.calls.clear();
    EXPECT_FALSE(screen().autoLogin());
    auto& view = screen().windows().loginView();
    view.rememberMeBox()->setChecked(c.remember);
    view.sslBox()->setChecked(c.ssl);
    typeAndLogIn(QStringLiteral("ann@example.com"), QStringLiteral("pw&=+"));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(shell.calls.back(), "loginSuccessful");
    EXPECT_EQ(shell.userDetails.at("RememberDetails").intValue(), c.remember ? 1 : 0);
    EXPECT_EQ(shell.userDetails.at("SSL").intValue(), c.ssl ? 1 : 0);
  }
}

// Filling the fields sets the box from the last-login details without it telling the shell anything.
TEST_F(LoginViewControllerTest, FilledFieldsTakeTheRememberBoxFromTheLastSignIn) {
  // Without details there is no file at all, which differs from a file that does not mention
  // RememberDetails. Both leave the box checked; only a stored 0 unchecks it.
  struct Case {
    const char* name;
    std::optional<PlistDict> details;
    bool checked;
  };
  const std::vector<Case> cases = {
      {"no last sign-in", std::nullopt, true},
      {"silent", PlistDict{{"VelmorUsername", text("ann@example.com")}}, true},
      {"not remembered", PlistDict{{"VelmorUsername", text("ann@example.com")}, {"RememberDetails", PlistValue(0)}},
       false},
      {"remembered", PlistDict{{"VelmorUsername", text("ann@example.com")}, {"RememberDetails", PlistValue(1)}}, true},
  };
  // The controller stays the same for all cases, so they pass only if the file is read anew each
  // time the fields are filled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(lastLogin);
    if (c.details) writeDetails(*c.details);
    auto& view = screen().windows().loginView();
    // Sets the opposite of what is expected, so a fill that left the box alone could not pass. The
    // calls are cleared after this, so that only what the fill itself sends is counted.
    view.rememberMeBox()->setChecked(!c.checked);
    shell.calls.clear();
    screen().setUserNameAndPass("ann@example.com", "pw&=+");
    EXPECT_EQ(view.userNameField()->text(), "ann@example.com");
    EXPECT_EQ(view.passwordField()->text(), "pw&=+");
    EXPECT_EQ(view.rememberMeBox()->isChecked(), c.checked);
    EXPECT_TRUE(shell.calls.empty());
  }
}

TEST_F(LoginViewControllerTest, TypedDetailsSignInAndTheLoginButtonThenOpensTheAccountPanel) {
  EXPECT_FALSE(screen().autoLogin());
  // A wrong password has to leave the window open with its error label shown, so that the person
  // can try again in the same fields.
  typeAndLogIn(QStringLiteral("ann@example.com"), QStringLiteral("wrong"));
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(shell.calls, std::vector<std::string>{"loginFailed"});
  EXPECT_TRUE(screen().windows().isFloatingWindowVisible());
  EXPECT_FALSE(screen().windows().loginView().errorLabel()->isHidden());

  typeAndLogIn(QStringLiteral("ann@example.com"), QStringLiteral("pw&=+"));
  // Waits for 2 because the failed attempt is still in the list.
  ASSERT_TRUE(waitForCalls(2));
  EXPECT_EQ(shell.calls.back(), "loginSuccessful");
  EXPECT_FALSE(screen().windows().isFloatingWindowVisible());

  QTest::mouseClick(main.button, Qt::LeftButton);
  ASSERT_TRUE(screen().windows().isDisconnectWindowVisible());
  EXPECT_TRUE(screen().windows().disconnectWindow()->isAccountPanel());
  EXPECT_FALSE(screen().windows().accountPanel().bandwidthTestButton()->isHidden());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(main.window, "login-account-panel").empty());

  // The panel's log-out returns the sign-in with the name of the last-login details the shell keeps.
  writeDetails({{"VelmorUsername", text("ann@example.com")}, {"RememberDetails", PlistValue(0)}});
  // RememberDetails is 0 in the file just written, which is why the name comes back but the
  // password field has to be empty.
  QTest::mouseClick(screen().windows().accountPanel().logOutButton(), Qt::LeftButton);
  EXPECT_EQ(shell.calls.back(), "onDisconnect");
  EXPECT_TRUE(screen().isDisconnected());
  EXPECT_FALSE(screen().windows().isDisconnectWindowVisible());
  EXPECT_TRUE(screen().windows().isFloatingWindowVisible());
  EXPECT_TRUE(screen().windows().passwordField().empty());
  EXPECT_EQ(screen().windows().userNameField(), "ann@example.com");
  // After a log-out the name is fixed to the last account, so its field is locked until it is
  // given back.
  EXPECT_FALSE(screen().windows().loginView().userNameField()->isEnabled());
  // After a failed adoption the restore side gives the fields back.
  screen().resetUserNameAndPasswordField();
  EXPECT_TRUE(screen().windows().loginView().userNameField()->isEnabled());
  EXPECT_TRUE(screen().windows().loginView().passwordField()->isEnabled());
  expectNoFileHolds("pw&=+");
}

TEST_F(LoginViewControllerTest, TheSocialSignInButtonSignsInWhatThePersonChoseInTheBrowser) {
  auto manual = std::make_shared<platform::ManualClock>();
  // Has to be set before the first screen(), which copies the pointer into the options; later it
  // would have no effect on this controller.
  clock = manual;
  EXPECT_FALSE(screen().autoLogin());
  QPushButton* social = screen().windows().loginView().socialSignInButton();
  EXPECT_TRUE(social->isHidden());
  // The button is hidden in this state. click() works on any enabled button, while a simulated
  // mouse press would need it to be shown.
  social->click();
  ASSERT_TRUE(pump.runUntil([&] {
    QCoreApplication::processEvents();
    return !opened.empty();
  }));
  // rfind with position 0 matches only at the very start, so this checks the beginning of the
  // address and leaves the part after the session path open.
  EXPECT_EQ(opened.back().rfind(service.base() + AccountServiceStandIn::kSocialSessionPath, 0), 0u) << opened.back();
  EXPECT_FALSE(screen().windows().loginView().loginButton()->isEnabled());

  // The order matters: the browser side is finished first, then the clock moves by one poll
  // interval, so the poll that falls due finds the answer. With the manual clock no time passes
  // without the advance, and the wait would not end.
  service.finishSocialSignIn("ann@example.com");
  manual->advance(velmor::app::SocialSignIn::kPollInterval);
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(shell.calls.back(), "loginSuccessful");
  EXPECT_TRUE(screen().signInFlow().isGoogleSignedUser());
  // The stop of the attempt reaches the service as a request of its own, possibly after the shell
  // has been told, so it is awaited instead of being read at once.
  ASSERT_TRUE(pump.runUntil([&] { return service.stoppedSocialAttempts() == 1; }));
  expectNoFileHolds("pw&=+");
}

TEST_F(LoginViewControllerTest, ThePanelsAccountSettingsOpenTheAccountsPageWithAOneTimeToken) {
  // The account's web server is the stand-in.
  service.addAccount("web@example.com", {"pw web&", "web@example.com", "DKSYNC", "A",
                                         {{"cnfgstat", "SET"}, {"enctype", "DEFAULT"}, {"dedup", "off"},
                                          {"ztssrvrip", "storage7"},
                                          {"jspsrvr", "127.0.0.1:" + std::to_string(service.server().port())}}});
  EXPECT_FALSE(screen().autoLogin());
  // The space and the & in this password have to survive both the sign-in form and the request for
  // the token.
  typeAndLogIn(QStringLiteral("web@example.com"), QStringLiteral("pw web&"));
  ASSERT_TRUE(waitForCalls(1));
  ASSERT_EQ(shell.calls.back(), "loginSuccessful");
  // What the shell keeps of the sign-in: the last-login details and the password in the keychain.
  writeDetails({{"Username", text("web@example.com")}, {"isZTS", PlistValue(true)}});
  ASSERT_FALSE(secrets->store(user, "web@example.com", "VelmorPassword", "pw web&"));

  QTest::mouseClick(main.button, Qt::LeftButton);
  ASSERT_TRUE(screen().windows().isDisconnectWindowVisible());
  QTest::mouseClick(screen().windows().accountPanel().accountSettingsButton(), Qt::LeftButton);
  // The panel closes with the click itself, while the page opens later, once the service has
  // answered with a token.
  EXPECT_FALSE(screen().windows().isDisconnectWindowVisible());
  ASSERT_TRUE(pump.runUntil([&] {
    QCoreApplication::processEvents();
    return !opened.empty();
  }));
  // The expected address carries the token percent-encoded, because a token may contain characters
  // that would otherwise change the meaning of the query.
  EXPECT_EQ(opened.back(), service.base() + velmor::app::AccountSettingsPage::kPagePath +
                               QUrl::toPercentEncoding(QString::fromStdString(service.lastPageToken())).toStdString());
  expectNoFileHolds("pw web&");
}

TEST_F(LoginViewControllerTest, TheRememberBoxReachesTheShellOnlyWithBothFieldsFilled) {
  EXPECT_FALSE(screen().autoLogin());
  auto& view = screen().windows().loginView();
  // Fixes the starting state, since every click flips it. The first click turns the box off with
  // the password still missing and tells the shell nothing; with both fields filled, the second
  // turns it on and sends "remember", the third turns it off and sends "forget".
  view.rememberMeBox()->setChecked(true);
  QTest::keyClicks(view.userNameField(), QStringLiteral("ann@example.com"));
  view.rememberMeBox()->click();
  EXPECT_TRUE(shell.calls.empty());
  QTest::keyClicks(view.passwordField(), QStringLiteral("pw"));
  view.rememberMeBox()->click();
  view.rememberMeBox()->click();
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"remember", "forget"}));
}

TEST_F(LoginViewControllerTest, TwoStepRequiredButNotSetUpLinksTheWebSignInAndTheHelpPage) {
  AccountServiceStandIn::Account account{"pw-adm", "adm@example.com", "DKSYNC", "Y", {{"cnfgstat", "SET"}, {"enctype", "DEFAULT"}}};
  // 0 stands for an account that must use two-step verification but has not set it up, so the
  // sign-in fails with links. With 1, as in the test after this one, the code window opens
  // instead.
  account.twoStepStatus = 0;
  service.addAccount("adm@example.com", account);
  EXPECT_FALSE(screen().autoLogin());
  typeAndLogIn(QStringLiteral("adm@example.com"), QStringLiteral("pw-adm"));
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(shell.calls.back(), "loginFailed") << traces;
  QLabel* label = screen().windows().loginView().errorLabel();
  EXPECT_TRUE(label->text().contains(QStringLiteral("href=\"https://www.example.com/rurodirize/login/loginForm\"")))
      << label->text().toStdString();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(main.window, "login-two-step-required").empty());
  // Emits the label's signal directly in place of a click on the link, whose position in the text
  // depends on font and wrapping.
  emit label->linkActivated(QStringLiteral("https://www.example.com/help-center/linux/two_step_verification.htm"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.example.com/help-center/linux/two_step_verification.htm"});
}

// The code window of a two-step sign-in: while the typed code is checked, no new code can be asked for (it
// would replace the check), so the check's answer is what the window shows; Help opens the two-step page.
TEST_F(LoginViewControllerTest, WhileACodeIsCheckedNoNewCodeIsAskedForAndHelpOpensTheTwoStepPage) {
  AccountServiceStandIn::Account account{"pw-two", "two@example.com", "DKSYNC", "Y",
                                         {{"cnfgstat", "SET"}, {"enctype", "DEFAULT"}, {"dedup", "off"}}};
  account.twoStepStatus = 1;
  service.addAccount("two@example.com", account);
  EXPECT_FALSE(screen().autoLogin());
  typeAndLogIn(QStringLiteral("two@example.com"), QStringLiteral("pw-two"));
  velmor::app::TwoStepWindows& windows = screen().twoStepWindows();
  ASSERT_TRUE(pump.runUntil([&] {
    QCoreApplication::processEvents();
    return windows.verificationWindow()->isVisible();
  })) << traces;
  // Counted once the code window is visible, so the code sent by the sign-in itself is already
  // included and any later difference comes from the resend buttons.
  const int codeRequests = service.server().requestCount(velmor::app::LoginValidator::kSendCodePath);

  windows.codeField()->setText(QStringLiteral("000000"));
  windows.verifyButton()->click();
  // Both ways to ask for a code are tried. click() does nothing on a disabled button, so the
  // request count below must stay as it was.
  for (QPushButton* resend : {windows.resendCodeButton(), windows.resendNowButton()}) {
    EXPECT_FALSE(resend->isEnabled());
    resend->click();
  }
  // The message is empty until the check has been answered, so the first text marks its end; only
  // then may a new code be asked for again.
  ASSERT_TRUE(pump.runUntil([&] {
    QCoreApplication::processEvents();
    return !windows.messageLabel()->text().isEmpty();
  }));
  EXPECT_EQ(windows.messageLabel()->text().toStdString(), "Invalid verification code.");
  EXPECT_EQ(service.server().requestCount(velmor::app::LoginValidator::kSendCodePath), codeRequests);
  EXPECT_TRUE(windows.resendCodeButton()->isEnabled());

  windows.helpButton()->click();
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.example.com/help-center/linux/two_step_verification.htm"});
}

TEST_F(LoginViewControllerTest, ACancelledAccountShowsTheReactivationLink) {
  EXPECT_FALSE(screen().autoLogin());
  typeAndLogIn(QStringLiteral("cat@example.com"), QStringLiteral("pw-cat"));
  ASSERT_TRUE(waitForCalls(1));
  QLabel* label = screen().windows().loginView().errorLabel();
  EXPECT_TRUE(label->text().contains(QStringLiteral("Account has been canceled")));
  // The @ of the account name appears as %40, since the name is put into the query of the link.
  EXPECT_TRUE(label->text().contains(QStringLiteral(
      "href=\"https://www.example.com/rurodirize/viewjsp/vdReactivateAccount.jsp?user=cat%40example.com\"")))
      << label->text().toStdString();
  // The error text makes the view taller, and the window has to follow. Its height is the view
  // plus the arrow at its top, so a window left at its old size would cut the text off.
  EXPECT_EQ(screen().windows().floatingWindow()->height(),
            screen().windows().loginView().height() + velmor::app::AttachedWindow::kArrowHeight);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(main.window, "login-cancelled-account").empty());

  // The link opens the re-activation page in the browser.
  emit label->linkActivated(QStringLiteral(
      "https://www.example.com/rurodirize/viewjsp/vdReactivateAccount.jsp?user=cat%40example.com"));
  EXPECT_EQ(opened, std::vector<std::string>{
                        "https://www.example.com/rurodirize/viewjsp/vdReactivateAccount.jsp?user=cat%40example.com"});
}

TEST_F(LoginViewControllerTest, HelpTagsAndPagesOpenOnlyOnTheServicesSitesOverHttps) {
  struct Case {
    int tag;
    std::vector<std::string> opened;
  };
  // 555 and 666 each open a page of their own; 777 has none and must open nothing, not a default
  // page.
  for (const Case& c : {Case{555, {"https://www.example.com/help-center/linux/login.htm"}},
                        Case{666, {"https://www.example.com/help-center/linux/sso_login.htm"}}, Case{777, {}}}) {
    opened.clear();
    screen().loginHelpAction(c.tag);
    EXPECT_EQ(opened, c.opened) << c.tag;
  }
  opened.clear();
  QTest::mouseClick(screen().windows().loginView().helpButton(), Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.example.com/help-center/linux/login.htm"});
  opened.clear();
  // One address for each way to be refused: plain http, a foreign host, a local file, and a host
  // that merely begins with the service's name. The last would pass a comparison of prefixes, so
  // the whole host has to match.
  for (const char* address : {"http://www.example.com/help", "https://elsewhere.example.net/", "file:///etc/passwd",
                              "https://www.example.com.evil.example/"})
    EXPECT_FALSE(screen().openPage(address)) << address;
  EXPECT_TRUE(opened.empty());
}

TEST_F(LoginViewControllerTest, ANewAccountConfiguresAPrivateKeyAndThenSignsIn) {
  // Sets what the service will answer to the configuration request, which has to be in place
  // before the button is pressed.
  service.server().script(velmor::app::LoginValidator::kConfigurePath,
                          {{200, "YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY"}});
  EXPECT_FALSE(screen().autoLogin());
  typeAndLogIn(QStringLiteral("new@example.com"), QStringLiteral("pw-new"));
  auto& windows = screen().windows();
  ASSERT_TRUE(pump.runUntil([&] {
    QCoreApplication::processEvents();
    return windows.currentPage() == velmor::app::SignInView::Page::keyConfiguration;
  }));
  ASSERT_TRUE(windows.isFloatingWindowVisible());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(main.window, "login-key-configuration").empty());

  auto& view = windows.keyConfigurationView();
  view.privateType()->click();
  EXPECT_TRUE(view.keyField()->isEnabled());
  // Three characters are one too few. The error has to come from the view itself: the service must
  // not have seen any configuration request by then.
  QTest::keyClicks(view.keyField(), "abc");
  QTest::keyClicks(view.confirmationField(), "abc");
  QTest::mouseClick(view.configureButton(), Qt::LeftButton);
  EXPECT_EQ(view.errorLabel()->text(), "Encryption key must contain 4 or more characters");
  EXPECT_EQ(service.server().requestCount(velmor::app::LoginValidator::kConfigurePath), 0);

  // A key of 255 characters shows that a long one reaches the service and the shell without being
  // shortened.
  const QString key(255, QLatin1Char('k'));
  view.keyField()->setText(key);
  view.confirmationField()->setText(key);
  QTest::mouseClick(view.configureButton(), Qt::LeftButton);
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(shell.calls, std::vector<std::string>{"loginSuccessful"});
  // Takes the last request the service received, which has to be the configuration: a further
  // request after it would make the checks below read the wrong body.
  const auto form = testsupport::decodeFormFields(service.server().requests().back().body);
  EXPECT_EQ(form.at("enctype"), "private");
  EXPECT_EQ(form.at("pvtkey"), key.toStdString());
  EXPECT_EQ(shell.userDetails.at("pvtkey").stringValue(), key.toStdString());
  EXPECT_FALSE(windows.isFloatingWindowVisible());
  // The window is hidden by now, but its page must be back at the login view, or the next sign-in
  // would open with the key page.
  EXPECT_EQ(windows.currentPage(), velmor::app::SignInView::Page::login);
  expectNoFileHolds(key.toStdString());
}

TEST_F(LoginViewControllerTest, ClosingTheConfigurationViewReturnsToTheLoginView) {
  EXPECT_FALSE(screen().autoLogin());
  typeAndLogIn(QStringLiteral("new@example.com"), QStringLiteral("pw-new"));
  auto& windows = screen().windows();
  ASSERT_TRUE(pump.runUntil([&] {
    QCoreApplication::processEvents();
    return windows.currentPage() == velmor::app::SignInView::Page::keyConfiguration;
  }));
  // Closing drops the configuration, not the sign-in window: the person is back at the login view
  // and the shell hears nothing, neither a success nor a failure.
  QTest::mouseClick(windows.keyConfigurationView().closeButton(), Qt::LeftButton);
  EXPECT_EQ(windows.currentPage(), velmor::app::SignInView::Page::login);
  EXPECT_TRUE(windows.isFloatingWindowVisible());
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(LoginViewControllerTest, APrivateKeyAccountWithoutAStoredKeyAsksForIt) {
  writeDetails({{"VelmorUsername", text("key@example.com")}});
  ASSERT_FALSE(secrets->store(user, "key@example.com", "VelmorPassword", "pw-key"));
  // The stored password is enough to start the check, so this is true even though the key will
  // turn out to be missing.
  EXPECT_TRUE(screen().autoLogin());
  auto& windows = screen().windows();
  ASSERT_TRUE(pump.runUntil([&] {
    QCoreApplication::processEvents();
    return windows.currentPage() == velmor::app::SignInView::Page::keyEntry;
  }));
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(main.window, "login-key-entry").empty());
  auto& entry = windows.keyEntryView();
  entry.keyField()->setText(QStringLiteral("ab cd"));
  // A refused key leaves the page open with its error, so the same view is used for the second
  // attempt.
  QTest::mouseClick(entry.acceptButton(), Qt::LeftButton);
  EXPECT_EQ(entry.errorLabel()->text(), "Encryption key should not contain any spaces");
  entry.keyField()->setText(QStringLiteral("abcd"));
  QTest::mouseClick(entry.acceptButton(), Qt::LeftButton);
  // Checked without a wait, so the shell has to be called from within the click. The call is
  // authList, with the typed key added to the user's details.
  EXPECT_EQ(shell.calls, std::vector<std::string>{"authList"});
  EXPECT_EQ(shell.userDetails.at("pvtkey").stringValue(), "abcd");
  EXPECT_FALSE(windows.isFloatingWindowVisible());
}

// Older installations kept the key in a key file of the account (with its encoded form beside it) or in a
// key list of all accounts; either signs in without asking and the key moves to the keychain, the file first.
TEST_F(LoginViewControllerTest, AKeyOnlyInAnOlderKeyFileOrListSignsInWithoutAskingAndMovesToTheKeychain) {
  using velmor::LoginSecrets;
  using velmor::encryptedString;
  // listKey, fileKey and fileEncoded say which older files exist; key and encoded are what the
  // sign-in must find. An empty encoded means that no encoded form may turn up in the keychain.
  struct Case {
    const char* name;
    std::optional<std::string> listKey, fileKey, fileEncoded;
    std::string key;
    std::optional<std::string> encoded;
  };
  const std::vector<Case> cases = {
      {"list only", "older-key", std::nullopt, std::nullopt, "older-key", std::nullopt},
      {"key file and its encoded form", std::nullopt, "file-key", "encoded-file-key", "file-key", "encoded-file-key"},
      {"key file over the list", "older-key", "file-key", std::nullopt, "file-key", std::nullopt},
  };
  const std::string keyFile = home.file("files/key@example.com/EncKey");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The controller goes first, then its files. The keychain folder is emptied as well, because
    // the key moved there by one case would be found by the next and hide whether the older files
    // are read.
    screen_.reset();
    shell.calls.clear();
    std::filesystem::remove_all(home.file("files"));
    std::filesystem::remove_all(home.file("keychain-home"));
    std::filesystem::create_directories(home.file("files/key@example.com"));
    std::filesystem::create_directories(home.file("keychain-home"));
    // The list is one dictionary for all accounts, from account name to scrambled key, whereas the
    // key file lies in the folder of its account.
    if (c.listKey) {
      ASSERT_TRUE(platform::PropertyList::writeFile(
          home.file("files/EncPrefKey"),
          PlistValue(PlistDict{{"key@example.com", PlistValue(encryptedString(*c.listKey))}}), 0600));
    }
    if (c.fileKey) home.write("files/key@example.com/EncKey", encryptedString(*c.fileKey));
    if (c.fileEncoded) home.write("files/key@example.com/EncKeyENCL", encryptedString(*c.fileEncoded));
    writeDetails({{"VelmorUsername", text("key@example.com")}});
    ASSERT_FALSE(secrets->store(user, "key@example.com", "VelmorPassword", "pw-key"));
    EXPECT_TRUE(screen().autoLogin());
    // With a key at hand no page opens: authList hands over the key and loginSuccessful follows,
    // so two calls are awaited.
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"authList", "loginSuccessful"}));
    EXPECT_EQ(shell.userDetails.at("pvtkey").stringValue(), c.key);
    EXPECT_EQ(secrets->secret(user, "key@example.com", LoginSecrets::kPrivateKeyFile), c.key);
    // Compares the optionals themselves, so for a case without an encoded form this checks that
    // none was stored.
    EXPECT_EQ(secrets->secret(user, "key@example.com", LoginSecrets::kEncodedPrivateKeyFile), c.encoded);
    if (c.encoded) { EXPECT_EQ(shell.userDetails.at("encpvtkey").stringValue(), *c.encoded); }
    // The older files are read, never rewritten.
    if (c.fileKey) { EXPECT_EQ(testsupport::TempDir::read(keyFile), encryptedString(*c.fileKey)); }
  }
}

TEST_F(LoginViewControllerTest, TheLogOutAsksOnlyWhileAnInteractiveOperationOfThisUserRuns) {
  // Builds one entry of the current-jobs file. Of the start types used here only 0 counts as
  // interactive; 1 and 2 do not make the log-out ask.
  auto job = [](const char* profile, int start) {
    return PlistValue(PlistDict{{"profileName", text(profile)}, {"operationStartType", PlistValue(start)}});
  };
  // The first three fields after the name set the scene: the jobs, whether the computer is
  // adopted, and the answer given. The last three are the outcome: whether a question was asked,
  // whether the log-out took place, and whether the sign-in window then shows.
  struct Case {
    const char* name;
    platform::PlistArray jobs;
    bool adopted, answer;
    bool asked, loggedOut, floating;
  };
  // A job must match in both profile and type. In "another user's", bo's job is interactive but
  // foreign and ann-profile's own has type 2, so nothing is asked. In "scheduled, then
  // interactive, no", the search has to go past the first job. The adopted case logs out without
  // asking although an interactive job runs, and opens no sign-in window.
  const std::vector<Case> cases = {
      {"no job", {}, false, true, false, true, true},
      {"scheduled", {job("ann-profile", 1)}, false, true, false, true, true},
      {"another user's", {job("bo", 0), job("ann-profile", 2)}, false, true, false, true, true},
      {"interactive, no", {job("ann-profile", 0)}, false, false, true, false, false},
      {"scheduled, then interactive, no", {job("ann-profile", 1), job("ann-profile", 0)}, false, false, true, false,
       false},
      {"interactive, yes", {job("ann-profile", 0)}, false, true, true, true, true},
      {"adopted", {job("ann-profile", 0)}, true, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_.reset();
    shell.calls.clear();
    questions.clear();
    answerYes = c.answer;
    writeDetails({{"VelmorUsername", text("ann@example.com")}});
    // The file maps an account name to the list of its jobs, so the key has to be the account of
    // the last-login details just written.
    ASSERT_TRUE(platform::PropertyList::writeFile(
        home.file("CurrentJobs.plist"), PlistValue(PlistDict{{"ann@example.com", PlistValue(c.jobs)}}), 0600));
    std::filesystem::create_directories(home.file("files/ann@example.com"));
    // The presence of this file marks the computer as adopted, so each case starts without it and
    // only the adopted one adds it.
    std::filesystem::remove(home.file("files/ann@example.com/MachineAdopted.plist"));
    if (c.adopted) home.write("files/ann@example.com/MachineAdopted.plist", "");
    screen().DisconnectAccount();
    EXPECT_EQ(questions.size(), c.asked ? 1u : 0u);
    // Everything happens within DisconnectAccount, so the calls are compared without a wait. A
    // "no" must leave the account connected and the shell untold.
    EXPECT_EQ(shell.calls, c.loggedOut ? std::vector<std::string>{"onDisconnect"} : std::vector<std::string>{});
    EXPECT_EQ(screen().isDisconnected(), c.loggedOut);
    EXPECT_EQ(screen().windows().isFloatingWindowVisible(), c.floating);
  }
}

TEST_F(LoginViewControllerTest, ABlockFillsThePasswordOnlyWhenRememberedAndACancellationStoresItsStatus) {
  // Stored once, ahead of the loop: both cases find the same password in the keychain, so only
  // RememberDetails decides whether it is filled in.
  ASSERT_FALSE(secrets->store(user, "ann@example.com", "VelmorPassword", "pw&=+"));
  for (int remember : {0, 1}) {
    screen_.reset();
    shell.calls.clear();
    writeDetails({{"VelmorUsername", text("ann@example.com")}, {"RememberDetails", PlistValue(remember)}});
    screen().blockProfile();
    EXPECT_EQ(screen().windows().passwordField(), remember ? "pw&=+" : "") << remember;
    EXPECT_FALSE(screen().windows().loginView().userNameField()->isEnabled());
    EXPECT_TRUE(screen().windows().isFloatingWindowVisible());
    EXPECT_EQ(shell.calls, std::vector<std::string>{"blockProfileFromWeb"});
  }

  // A cancellation without a message marks the account's user info and shows the re-activation link.
  std::filesystem::create_directories(home.file("files/ann@example.com"));
  ASSERT_TRUE(platform::PropertyList::writeFile(home.file("files/ann@example.com/UserInfo.plist"),
                                                PlistValue(PlistDict{{"accstat", text("A")}}), 0600));
  shell.calls.clear();
  // The controller is still the one from the last pass of the loop. Without a message of its own,
  // the cancellation has to supply the standard text.
  screen().performLogOutOnAccountCancel(std::nullopt);
  // The status has gone from A to C in the file itself, so the cancellation outlasts this
  // controller.
  EXPECT_EQ(platform::PropertyList::readDictionary(home.file("files/ann@example.com/UserInfo.plist"))->at("accstat"),
            text("C"));
  QLabel* label = screen().windows().loginView().errorLabel();
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("Unable to connect to Velmor. Reason: Account has been canceled.")));
  EXPECT_TRUE(label->text().contains(QStringLiteral("vdReactivateAccount.jsp?user=ann%40example.com")));
  EXPECT_EQ(shell.calls, std::vector<std::string>{"loginFailed"});

  // A computer replaced by another: the text, and the way to another account.
  screen().resetLoginWindowIfComputerIsAdopted();
  EXPECT_TRUE(label->text().contains(QStringLiteral("replaced by another computer")));
  // An adopted computer gives up its sign-in without counting as disconnected, and offers the
  // button for another account.
  EXPECT_FALSE(screen().isDisconnected());
  EXPECT_FALSE(screen().windows().loginView().differentUserButton()->isHidden());
}

TEST_F(LoginViewControllerTest, ADifferentUserThatSignsInWithTheSameAccountDeletesNothing) {
  EXPECT_FALSE(screen().autoLogin());
  typeAndLogIn(QStringLiteral("ann@example.com"), QStringLiteral("pw&=+"));
  ASSERT_TRUE(waitForCalls(1));
  // A "no" has to leave the flow as it was, flag included. The "yes" afterwards sets the flag and
  // empties the name field.
  answerYes = false;
  screen().windows().setUserNameField("ann@example.com");
  EXPECT_FALSE(screen().loginAsDifferentUser());
  EXPECT_FALSE(screen().signInFlow().mIsDiffUserLogin);
  answerYes = true;
  EXPECT_TRUE(screen().loginAsDifferentUser());
  EXPECT_TRUE(screen().signInFlow().mIsDiffUserLogin);
  // The earlier name is kept although the field is now empty: it is what the next sign-in is
  // compared with to tell a new account from the same one.
  EXPECT_EQ(screen().mLastLoggedInUser(), "ann@example.com");
  EXPECT_TRUE(screen().windows().userNameField().empty());
  typeAndLogIn(QStringLiteral("ann@example.com"), QStringLiteral("pw&=+"));
  ASSERT_TRUE(waitForCalls(2));
  // The exact list also shows what did not happen: no "stop" and no "delete jobs" entry, because
  // the account that signed in was the same one.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"loginSuccessful", "loginSuccessful"}));
}

// The panel's speed buttons of a storage-service account, against the stand-in as its storage utility: the
// account the shell made the signed-in one is tested in the program's bandwidth window.
class AccountPanelSpeedTest : public LoginViewControllerTest {
 protected:
  AccountPanelSpeedTest()
      : resource(PlistDict{{"ExecuterPathZTS", text(testsupport::StandInUtility::program().c_str())}}) {
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // VELMOR_TEST_SOURCE_DIR has to be set, since a std::string cannot be made from a null
    // pointer. copy_file throws if the picture is missing.
    std::filesystem::copy_file(std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/resources/app/bandwidthtest.png",
                               resource.dir().file("bundle/bandwidthtest.png"));
    velmor::User& account = velmor::User::sharedUser();
    account.setUserName("ann@example.com");
    account.setZTSServerIP("store.example");
    account.setPort("--port=443");
    account.setEncodedPwd("encoded-password-secret");
    account.setEncodedPvtKey("encoded-key-secret");
    account.setZTSUser(true);
    // Collects the messages instead of showing them. The lambda holds this fixture, so it must be
    // taken out of the shared window before the fixture goes.
    window.setAlertPresenter([this](const std::string& message) { alerts.push_back(message); });
  }
  ~AccountPanelSpeedTest() override {
    // The order matters: close the window, wait until no test runs, and only then take away the
    // presenter and the user. A run still going on would otherwise use members that are about to
    // be destroyed, or leave its state to the next test.
    window.closeWindow();
    EXPECT_TRUE(pump.runUntil([this] {
      QCoreApplication::processEvents();
      return !window.isTesting();
    })) << "a test still runs at the end";
    window.setAlertPresenter(nullptr);
    velmor::User& account = velmor::User::sharedUser();
    account.setZTSUser(false);
    account.setUserName("");
    account.setZTSServerIP("");
    account.setPort("");
    account.setEncodedPwd("");
    account.setEncodedPvtKey("");
    unsetenv("XDG_RUNTIME_DIR");
  }
  // Relies on the result view being hidden again when a run starts; if the result of the first run
  // were still showing, the wait for the second would end at once.
  bool waitForResult() {
    return pump.runUntil([this] {
      QCoreApplication::processEvents();
      return window.resultView()->isVisible();
    });
  }

  testsupport::StandInUtility standIn;
  testsupport::TempDir runtime;
  testsupport::TestResource resource;
  // A reference to the one controller of the process, not a copy: its state outlives each test.
  velmor::app::DataTransferRateController& window = velmor::app::DataTransferRateController::sharedController();
  std::vector<std::string> alerts;
};

TEST_F(AccountPanelSpeedTest, UploadAndDownloadOpenTheBandwidthWindowForTheirDirection) {
  EXPECT_FALSE(screen().autoLogin());
  typeAndLogIn(QStringLiteral("ann@example.com"), QStringLiteral("pw&=+"));
  ASSERT_TRUE(waitForCalls(1));
  ASSERT_EQ(shell.calls.back(), "loginSuccessful");
  QTest::mouseClick(main.button, Qt::LeftButton);
  ASSERT_TRUE(screen().windows().isDisconnectWindowVisible());
  auto& panel = screen().windows().accountPanel();
  EXPECT_TRUE(panel.uploadButton()->isHidden());
  EXPECT_TRUE(panel.downloadButton()->isHidden());
  // The two speed buttons stay hidden until this one is pressed, so they cannot be clicked before.
  QTest::mouseClick(panel.bandwidthTestButton(), Qt::LeftButton);
  ASSERT_FALSE(panel.uploadButton()->isHidden());
  ASSERT_FALSE(panel.downloadButton()->isHidden());
  // The panel grows for their row: nothing below it is squeezed.
  QCoreApplication::processEvents();
  EXPECT_GE(panel.logOutButton()->height(), panel.logOutButton()->sizeHint().height());
  EXPECT_GE(panel.bandwidthTestButton()->width(), panel.bandwidthTestButton()->sizeHint().width());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(main.window, "login-account-panel-speed-buttons").empty());

  // One line for each run, by number: the first answers with 512 kb/s, the second with 2 mb/s. The
  // utility reports bytes and the window shows bits: 512 x 8 = 4096 kilobits, divided by 1024
  // gives 4.00 Mb/sec, and 2 x 8 gives 16.00 Mb/sec.
  standIn.setScript("1: rate 512 kb/s\n2: rate 2 mb/s\n");
  const struct {
    QPushButton* button;
    const char* option;
    const char* progress;
    const char* title;
    const char* rate;
  } cases[] = {
      {panel.uploadButton(), "--trf-uprate", "Upload bandwidth test is in progress...", "Upload Speed", "4.00 Mb/sec"},
      {panel.downloadButton(), "--trf-downrate", "Download bandwidth test is in progress...", "Download Speed",
       "16.00 Mb/sec"},
  };
  // Counts from 1 like the lines of the script, so the upload has to stay the first case and the
  // download the second.
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ++run;
    QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_TRUE(window.isVisible());
    // Read right after the click, before any further events are processed, so the window has to
    // show the text before the utility can answer.
    EXPECT_EQ(window.otlProocessingMsg()->text().toStdString(), c.progress);
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(window.windowTitle().toStdString(), c.title);
    EXPECT_EQ(window.resultText()->text().toStdString(), c.rate);
    const auto call = standIn.call(run);
    ASSERT_TRUE(call);
    const auto& arguments = call->arguments;
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), c.option), arguments.end());
    // The remote path is put together from the shared user set in the constructor: its name, an @,
    // its server, then ::home/. The name holds an @ itself, so two appear.
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "ann@example.com@store.example::home/"), arguments.end());
    // The panel stays open under the window, for the other direction.
    EXPECT_TRUE(screen().windows().isDisconnectWindowVisible());
  }
  // Both runs have to end without a message; an alert would mean that a failure was reported
  // somewhere along the way.
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, "login-bandwidth-download-result").empty());
}

}  // namespace
