/*
 * Builds the sign-in side of the main window and passes its events on to the shell. The
 * constructor creates the collaborators in dependency order and joins them with callbacks that
 * capture this. A press of the title-bar button then opens the sign-in window or toggles the
 * account panel, depending on whether the stored user record is empty. A completed sign-in arrives
 * through loginSuccessfulWithDetails or setUserData, which store both records before the delegate
 * hears of it. The end of a session empties those records through a callback, which makes the
 * controller signed out again.
 */
#include "app/login/LoginViewController.h"

#include <QDesktopServices>
#include <QUrl>

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/remote/bandwidth/DataTransferRateController.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/Settings.h"
#include "common/http/HttpContext.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/HelpPages.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace login_detail {

// The key of the last-login details in the support file manager's table; it is used only when the
// options give no path.
constexpr int kLastLoginDetailsFileId = 49;

// Looks up the effective user, not the real one, so a process running under another identity gets
// that identity's name. The entry lives in storage that later lookups may overwrite, so the name
// is copied out at once. A user id without an entry gives an empty string.
std::string programUser() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
  return {};
}

// The first network address of a host name, in numeric form; empty when it does not resolve.
std::string firstAddressOf(const std::string& host) {
  // A name with an embedded NUL would be cut short by c_str(): "a", NUL, "b" would resolve as "a".
  // Such names count as unresolvable.
  if (host.empty() || host.find('\0') != std::string::npos) return {};
  addrinfo hints{};
  // Either address family is accepted. The socket type below keeps the resolver from listing the
  // same address once per type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // This lookup blocks the calling thread until the resolver answers. On failure there is no list
  // to free, so the early return leaks nothing.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  char address[NI_MAXHOST] = {};
  // NI_NUMERICHOST writes the address itself with no reverse lookup. The text lands in the local
  // buffer, so the list can be freed before the result is returned.
  const bool named =
      ::getnameinfo(found->ai_addr, found->ai_addrlen, address, sizeof address, nullptr, 0, NI_NUMERICHOST) == 0;
  ::freeaddrinfo(found);
  // Only the first entry is used, in the order the resolver prefers.
  return named ? std::string(address) : std::string();
}

}  // namespace login_detail

// Gives the path of one small file. A configured filesFolder wins and takes the name as it is:
// folder "/tmp/f" and "LoginTime.plist" give "/tmp/f/LoginTime.plist". Otherwise the path is the
// resource string of the key, and fileName plays no part. Empty means that no path is configured.
std::string LoginViewController::pathOf(const char* resourceKey, const std::string& fileName) const {
  if (!options_.filesFolder.empty()) return options_.filesFolder + "/" + fileName;
  const std::string value = DKLocalizedString(resourceKey);
  // A lookup without an entry can hand back the key itself, and a text without a slash is no path;
  // both count as not configured, so that no file is created under a key's name.
  if (value.empty() || value == resourceKey || value.find('/') == std::string::npos) return {};
  return platform::Paths::standardize(value);
}

// Makes a function from account to path. The "%@" stays in the form until an account is known, and
// forAccount fills it in on each call. With folder "/tmp/f" and "EncKey" the form is
// "/tmp/f/%@/EncKey". The result is an empty std::function when there is no path, so it must be
// tested before it is called.
std::function<std::string(const std::string&)> LoginViewController::accountPathOf(const char* resourceKey,
                                                                                  const std::string& fileName) const {
  const std::string form = pathOf(resourceKey, "%@/" + fileName);
  if (form.empty()) return {};
  // The form is captured by value, so the function does not depend on this controller's lifetime.
  return [form](const std::string& account) { return AccountRecords::forAccount(form, account); };
}

// The defaults are settled first, because the collaborators below copy them. Many callbacks reach
// members that are created further down, such as keySetup_ and sessionEnd_, so none of them may
// run before the constructor has finished.
LoginViewController::LoginViewController(Options options) : options_(std::move(options)) {
  // One secrets object is shared by the flow, the key set-up, the session end and the settings
  // page, so all four work with the same store.
  if (!options_.secrets) options_.secrets = std::make_shared<const LoginSecrets>();
  if (options_.localUser.empty()) options_.localUser = login_detail::programUser();
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (options_.lastLoginDetailsPath.empty())
    options_.lastLoginDetailsPath =
        VDSupportFileManager::vdFileManager().pathForApplicationFile(login_detail::kLastLoginDetailsFileId);
  // The script server must be settled before the social server, which falls back to it.
  if (options_.scriptServer.empty())
    options_.scriptServer = Settings::shared().text("AccountScriptServer", "https://accounts.velmor.example");
  if (options_.socialServer.empty())
    options_.socialServer = Settings::shared().text("SocialSignInServer", options_.scriptServer);
  if (options_.siteAddress.empty())
    options_.siteAddress = Settings::shared().text("ServiceWebSite", "https://www.velmor.example");

  // The windows come first: the flow, the key set-up, the session end and the social sign-in all
  // take a reference to them.
  windows_ = std::make_unique<LoginWindows>();
  windows_->setTrace([this](const std::string& line) { traceLine(line); });

  LoginValidator::Options validator;
  validator.scriptServer = options_.scriptServer;
  validator.applicationFullName = DKLocalizedString("ApplicationFullName");
  validator.siteAddress = options_.siteAddress;
  // The "%@" is left in place here; the records below receive the same form, so both sides work on
  // the same per-account file.
  validator.userInfoPath = pathOf("UserInfoPath", "%@/UserInfo.plist");
  validator.trace = options_.trace;
  validator_ = std::make_unique<LoginValidator>(validator);

  AccountRecords::Options records;
  records.userInfoPath = validator.userInfoPath;
  records.defaultKeyPath = pathOf("DefaultKeyPath", "DefaultKey.plist");
  records.webDavHost = DKLocalizedString("SyncServerLookupHost");
  records.alternativeWebHost = DKLocalizedString("SyncWebInterfaceHost");
  records.trace = options_.trace;
  // The web console's server named without its address: the daemon reaches it by the address.
  records.resolve = login_detail::firstAddressOf;
  records_ = std::make_unique<AccountRecords>(records);

  SignInFlow::Options flow;
  flow.lockOutFilePath = pathOf("LoginTimeFilePath", "LoginTime.plist");
  flow.lastAccountFilePath = pathOf("LastAccountName", "LastAccountName.txt");
  // The empty file name leaves a trailing slash, so under a configured folder "/tmp/f" this form
  // is "/tmp/f/%@/", a folder rather than a file.
  flow.accountFolderFor = accountPathOf("UserFolder", "");
  flow.loginDetailsPathFor = accountPathOf("LoginDetailsFilePath", "LoginDetails.plist");
  flow.siteAddress = options_.siteAddress;
  flow.clock = options_.clock;
  flow.lastLoginDetailsPath = options_.lastLoginDetailsPath;
  flow.disconnectFilePathFor = accountPathOf("DisconnectFilePath", "Disconnected.txt");
  flow.machineAdoptStatusPathFor = accountPathOf("MachineAdoptStatus", "MachineAdopted.plist");
  flow.secrets = options_.secrets;
  flow.localUser = options_.localUser;
  // The session is ended before the login window is reset. Both calls go through sessionEnd_,
  // which is created further down.
  flow.onComputerAdopted = [this] {
    DisconnectAccount();
    resetLoginWindowIfComputerIsAdopted();
  };
  // The button is held by a QPointer and may be unset or already destroyed, hence the test. The
  // key is looked up first; a non-empty name is then put into the looked-up text as a format, and
  // with an empty name the text is used unchanged.
  flow.setLoginButtonTitle = [this](const std::string& key, const std::string& name) {
    if (!loginButton_) return;
    const std::string title = DKLocalizedString(key.c_str());
    loginButton_->setText(QString::fromStdString(name.empty() ? title : platform::format(title, name)));
  };
  // The flow and the key set-up need each other. The set-up takes the flow by reference, so the
  // flow is built first and reaches the set-up through these callbacks, which read keySetup_ only
  // when they are called.
  flow.privateKeyCheck = [this](const std::string& user) { return keySetup_->privateKeyCheck(user); };
  flow.onAccountConfigured = [this](const std::string& user) { keySetup_->accountConfigurationSuccessful(user); };
  flow.onAccountConfigurationFailed = [this](const std::string& text, const std::string& user) {
    keySetup_->accountConfigurationDidFailWithError(text, user);
  };
  flow_ = std::make_unique<SignInFlow>(std::move(flow), *validator_, *records_, *windows_, *this);
  EncryptionKeySetup::Options keys;
  keys.secrets = options_.secrets;
  keys.localUser = options_.localUser;
  keys.olderKeyListPath = pathOf("EncPrefKeyPath", "EncPrefKey");
  keys.olderKeyFilePathFor = accountPathOf("EncKeyPath", "EncKey");
  keys.configurationClosed = [this](const std::string&) { windows_->displayFloatingWindow(); };
  keys.setEnableViews = [this](bool enabled) { setEnableViews(enabled); };
  keySetup_ = std::make_unique<EncryptionKeySetup>(std::move(keys), *validator_, *records_, *windows_, *flow_, *this);
  AccountSessionEnd::Options ending;
  ending.lastLoginDetailsPath = options_.lastLoginDetailsPath;
  ending.currentJobsPath = options_.currentJobsPath.empty() ? pathOf("CurrentJobs", "CurrentJobs.plist")
                                                            : options_.currentJobsPath;
  ending.adoptionMarkerPathFor = accountPathOf("MachineAdoptStatus", "MachineAdopted.plist");
  // The fallback is the local user, which was already settled at the top of the constructor.
  ending.consoleUser = options_.consoleUser.empty() ? options_.localUser : options_.consoleUser;
  ending.applicationName = DKLocalizedString("ApplicationName");
  ending.secrets = options_.secrets;
  ending.localUser = options_.localUser;
  ending.ask = options_.ask;
  if (!ending.ask)
    ending.ask = [](const std::string& question) {
      // Only a result of 1 counts as "Yes"; any other result is taken as a refusal.
      return widgets::AlertPaneWindowController::displayModalMessage(
                 QStringLiteral("Yes"), QStringLiteral("No"), std::nullopt, QString::fromStdString(question),
                 QString::fromStdString(DKLocalizedString("ApplicationFullName"))) == 1;
    };
  // A copy is kept because ending is moved away below, and the social sign-in asks its question
  // through the same function.
  const auto ask = ending.ask;
  ending.closeAccountPanel = [this] { windows_->closeDisconnectWindow(); };
  ending.setLoginButtonTitle = [this](const std::string& title) {
    if (loginButton_) loginButton_->setText(QString::fromStdString(DKLocalizedString(title.c_str())));
  };
  // Emptying the user record is what makes isSignedIn() false. The records object keeps a user
  // record of its own, which has to go too, and the flag is lowered so that
  // performLoginOnAdoptSuccessful can complete the next sign-in.
  ending.clearRecords = [this] {
    loggedInUserDetails_.clear();
    loggedInAccountDetails_.clear();
    records_->loggedInUserDetails().clear();
    isAdoptLoginSuccessfullCalledOnce_ = false;
  };
  sessionEnd_ = std::make_unique<AccountSessionEnd>(std::move(ending), *flow_, *validator_, *records_, *windows_, *this);
  windows_->keyConfigurationView().setOnConfigure([this] {
    auto& view = windows_->keyConfigurationView();
    keySetup_->configureAccount(view.isPrivateChosen(), view.keyField()->text().toStdString(),
                                view.confirmationField()->text().toStdString());
  });
  windows_->keyConfigurationView().setOnClose([this] { keySetup_->closeButtonClicked(); });
  windows_->keyEntryView().setOnAccept(
      [this] { keySetup_->privatekeyAcceptanceValidation(windows_->keyEntryView().keyField()->text().toStdString()); });
  // The validator keeps a plain pointer to the flow, and the flow is destroyed first; the
  // destructor therefore takes the pointer back.
  validator_->setDelegate(flow_.get());
  windows_->setShouldDisplayError([this] { return flow_->shouldDisplayError; });

  twoStepWindows_ = std::make_unique<TwoStepWindows>();
  TwoStepVerification::Options twoStep;
  // The path is worked out on each call, since the account is known only once a sign-in is under
  // way.
  twoStep.userInfoPathFor = [this](const std::string& account) {
    return AccountRecords::forAccount(pathOf("UserInfoPath", "%@/UserInfo.plist"), account);
  };
  twoStep.askTrust = options_.askTrust;
  if (!twoStep.askTrust)
    twoStep.askTrust = [](const std::string& question) {
      return widgets::AlertPaneWindowController::displayModalMessage(
                 QStringLiteral("Continue"), QStringLiteral("Cancel"), std::nullopt, QString::fromStdString(question),
                 QString::fromStdString(DKLocalizedString("ApplicationName"))) == 1;
    };
  twoStep.restoreSignInView = [this] { enableLoginViewControlOnCancel(); };
  twoStep.openHelp = [this] { openPage(options_.siteAddress + HelpPages::path(TwoStepVerification::kHelpPage)); };
  twoStep.trace = options_.trace;
  twoStep.clock = options_.clock;
  twoStep_ = std::make_unique<TwoStepVerification>(std::move(twoStep), *validator_, *twoStepWindows_, *flow_);
  // The validator hands over its reply together with a completion function. The function is moved
  // on to the two-step check, which is then responsible for calling it with the outcome.
  validator_->setTwoStepCheck([this](const platform::PlistDict& reply, std::function<void(bool)> done) {
    twoStep_->check(reply, std::move(done));
  });
  TwoStepWindows::Actions codeActions;
  codeActions.verify = [this] { twoStep_->verifyTwoStepAuth(); };
  codeActions.submit = [this] { twoStep_->submitOneTimeCode(); };
  codeActions.cancel = [this] { twoStep_->cancelTwoStepAuth(); };
  codeActions.cancelOneTime = [this] { twoStep_->cancelOneTimeCode(); };
  codeActions.closed = [this] { twoStep_->windowClosed(); };
  codeActions.clickHereToResend = [this] { twoStep_->clickHereToResendAction(); };
  codeActions.resendCode = [this] { twoStep_->resendCode(); };
  codeActions.resendNow = [this] { twoStep_->resendNowAciton(); };
  codeActions.codeByEmail = [this] { twoStep_->receiveVerificationCodeByEmailAction(); };
  codeActions.help = [this] { twoStep_->verificationCodeHelpAction(); };
  codeActions.trust = [this](bool on) { twoStep_->trustThisDeviceAction(on); };
  codeActions.codeChanged = [this](bool oneTime) { twoStep_->controlTextDidChange(oneTime); };
  twoStepWindows_->setActions(std::move(codeActions));

  SocialSignIn::Options social;
  social.server = options_.socialServer;
  // The social server's sign-in address and the account's settings page, each checked by its user.
  const auto openInBrowser = [this](const std::string& address) {
    // This opener does not go through openPage and so has no host check of its own; a new caller
    // must check its address first.
    if (options_.openUrl)
      options_.openUrl(address);
    else
      QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
  };
  social.openUrl = openInBrowser;
  social.ask = ask;
  social.applicationName = DKLocalizedString("ApplicationName");
  social.trace = options_.trace;
  social.clock = options_.clock;
  social_ = std::make_unique<SocialSignIn>(std::move(social), *flow_, *windows_);

  // A trace set in the monitor's own options is kept; otherwise the monitor writes to the same
  // trace as the rest.
  if (!options_.monitor.trace) options_.monitor.trace = options_.trace;
  monitor_ = std::make_unique<MonitorRequests>(options_.monitor);

  LoginView::Actions actions;
  actions.proxySettings = [this] { monitor_->openPreferences(true); };
  // A change of the box reaches the shell only when both fields are filled, so ticking it on an
  // empty form has no effect there.
  actions.rememberMe = [this](bool on) {
    if (!windows_->userNameField().empty() && !windows_->passwordField().empty()) rememberMe(on);
  };
  actions.socialSignIn = [this] { social_->performGoogleLogin(); };
  actions.login = [this] { flow_->performLogin(std::nullopt, true); };
  // Links in the error text go through openPage, so an address outside the known hosts is refused.
  actions.link = [this](const std::string& address) { openPage(address); };
  actions.forgotPassword = [this] { openPage(options_.siteAddress + "/forgotpass_new.htm"); };
  actions.createAccount = [this] { openPage(options_.siteAddress + "/rurodirize/signup"); };
  actions.accountChosen = [this] { windows_->setUserNameField(windows_->accountListValue()); };
  actions.differentUser = [this] { sessionEnd_->loginAsDifferentUser(); };
  actions.help = [this] { loginHelpAction(kLoginHelpTag); };
  windows_->loginView().setActions(std::move(actions));
  AccountSettingsPage::Options page;
  page.lastLoginDetailsPath = options_.lastLoginDetailsPath;
  page.secrets = options_.secrets;
  page.localUser = options_.localUser;
  // The fallback is the host part of the site address alone, without scheme or port. It is settled
  // first because two of the hosts below fall back to it.
  page.mainWebHost = Settings::shared().text(
      "ServiceMainWebHost", QUrl(QString::fromStdString(options_.siteAddress)).host().toStdString());
  page.storageAccountHost = Settings::shared().text("StorageAccountHost", page.mainWebHost);
  page.alternativeWebHost = DKLocalizedString("SyncWebInterfaceHost");
  page.olderAccountHost = Settings::shared().text("OlderAccountHost", page.mainWebHost);
  // The page receives a copy of the record as it stands at the time of the call, so it follows
  // later sign-ins and log-outs.
  page.userDetails = [this] { return loggedInUserDetails_; };
  page.openUrl = openInBrowser;
  page.trace = options_.trace;
  accountSettings_ = std::make_unique<AccountSettingsPage>(std::move(page));

  AccountPanelView::Actions panel;
  panel.proxySettings = [this] {
    monitor_->openPreferences(true);
    windows_->closeDisconnectWindow();
  };
  panel.sendErrorReport = [this] { monitor_->sendErrorReport(); };
  panel.accountSettings = [this] {
    accountSettings_->showAccountSettings();
    windows_->closeDisconnectWindow();
  };
  panel.logOut = [this] { DisconnectAccount(); };
  panel.onlineHelp = [this] {
    openPage(options_.siteAddress + HelpPages::path("default.htm"));
    windows_->closeDisconnectWindow();
  };
  // The speed buttons test the signed-in account in the program's one bandwidth window.
  panel.upload = [] { DataTransferRateController::sharedController().getUploadTransferRate(); };
  panel.download = [] { DataTransferRateController::sharedController().getDownloadTransferRate(); };
  // The panel is closed before the switch starts, whereas the entries above act first and close it
  // afterwards.
  panel.differentUser = [this] {
    windows_->closeDisconnectWindow();
    sessionEnd_->loginAsDifferentUser();
  };
  // Escape closes the panel and gives the keyboard back to the button that opened it.
  panel.escape = [this] {
    windows_->closeDisconnectWindow();
    if (loginButton_) loginButton_->setFocus(Qt::PopupFocusReason);
  };
  windows_->accountPanel().setActions(std::move(panel));
}

// This class is not a QObject, so Qt does not drop the button's connection with it; a later press
// would call into a destroyed controller. The callbacks are also cleared because members are
// destroyed in reverse order: the flow goes before the validator, and the two-step logic before
// its windows.
LoginViewController::~LoginViewController() {
  if (loginButton_) QObject::disconnect(loginButtonConnection_);
  validator_->setDelegate(nullptr);
  validator_->setTwoStepCheck(nullptr);
  twoStepWindows_->setActions({});
}

void LoginViewController::traceLine(const std::string& line) {
  if (options_.trace)
    options_.trace(line);
  else
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
}

// May be called again for another window or button. The old connection is dropped first; otherwise
// the same button would run the handler twice per press, opening the account panel and closing it
// again. A null button is allowed and leaves nothing connected.
void LoginViewController::setMainWindow(QWidget* mainWindow, QAbstractButton* loginButton) {
  if (loginButton_) QObject::disconnect(loginButtonConnection_);
  loginButton_ = loginButton;
  windows_->setMainWindow(mainWindow, loginButton);
  twoStepWindows_->setParentWindow(mainWindow);
  if (loginButton)
    loginButtonConnection_ =
        QObject::connect(loginButton, &QAbstractButton::clicked, loginButton, [this] { loginButtonPressed(); });
}

// While the sign-in window is showing, a press does nothing. Otherwise a signed-out press opens
// that window, and a signed-in press toggles the account panel.
void LoginViewController::loginButtonPressed() {
  if (windows_->isFloatingWindowVisible()) return;
  if (!isSignedIn()) {
    windows_->displayFloatingWindow();
    return;
  }
  if (windows_->isDisconnectWindowVisible())
    windows_->closeDisconnectWindow();
  else
    showDisconnectWindow();
}

// Missing entries are tolerated: without a user name the panel gets an empty string, and without
// "IsZTS" it gets false.
void LoginViewController::showDisconnectWindow() {
  const auto zts = loggedInAccountDetails_.find("IsZTS");
  const auto name = loggedInUserDetails_.find("VelmorUsername");
  windows_->showDisconnectWindow(name == loggedInUserDetails_.end() ? std::string() : name->second.stringValue(),
                                 zts != loggedInAccountDetails_.end() && zts->second.boolValue());
}

// Copies only the listed keys, so anything else in the stored details, secrets included, stays out
// of the account record. For example, stored "isZTS" 1 and "dedup" "on" give "IsZTS" true, "dedup"
// "on", "SubAccount" "false" and "AccountPlan" "PAID".
platform::PlistDict LoginViewController::accountDetailsFromStoredDetails(const platform::PlistDict& stored) {
  platform::PlistDict account;
  // The stored key starts with a small letter and the record's with a capital one. When it is
  // absent no entry is made, and showDisconnectWindow reads that as false.
  if (auto it = stored.find("isZTS"); it != stored.end()) account["IsZTS"] = platform::PlistValue(it->second.boolValue());
  for (const char* key : {"dedup", "EncType", "AccountPlanType", "AccessType", "SubAccount", "AccountPlan"}) {
    if (auto it = stored.find(key); it != stored.end()) account[key] = it->second;
  }
  // try_emplace adds a default only where the key is absent; a stored value, even an empty one, is
  // kept.
  account.try_emplace("SubAccount", platform::PlistValue(std::string("false")));
  account.try_emplace("AccountPlan", platform::PlistValue(std::string("PAID")));
  return account;
}

// When no sign-in could be started, the sign-in window is shown so that the person can enter the
// details. It is left alone if it is already up.
bool LoginViewController::autoLogin() {
  const bool started = flow_->autoLogin();
  if (!started && !windows_->isFloatingWindowVisible()) showSignedOutPage();
  return started;
}

void LoginViewController::showSignedOutPage() { windows_->displayFloatingWindow(); }

bool LoginViewController::openPage(const std::string& address) {
  // Strict mode rejects a malformed address instead of repairing it, so the checks below judge
  // exactly what was passed in.
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  const QUrl site(QString::fromStdString(options_.siteAddress));
  const std::string host = url.host().toStdString();
  const bool known = url.host() == site.host() || HttpContext::current().isPinnedHost(host);
  // The empty-host test is needed on its own: if the site address had no host either, the two
  // empty hosts would compare equal and the address would count as known.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || host.empty() || !known) {
    traceLine("A page outside the service's sites was not opened");
    return false;
  }
  if (options_.openUrl)
    options_.openUrl(url.toString(QUrl::FullyEncoded).toStdString());
  else
    QDesktopServices::openUrl(url);
  return true;
}

void LoginViewController::setUserNameAndPass(const std::string& user, const std::string& password) {
  windows_->setUserNameField(user);
  windows_->setPasswordField(password);
  // The box is unticked only when the file is readable and holds "RememberDetails" with the value
  // 0. The test of stored must stay first, because without a file the iterator is a default one
  // that may not be compared.
  const auto stored = platform::PropertyList::readDictionary(options_.lastLoginDetailsPath);
  const auto remember = stored ? stored->find("RememberDetails") : platform::PlistDict::const_iterator();
  windows_->setRememberChecked(!stored || remember == stored->end() || remember->second.intValue(1) != 0);
}

void LoginViewController::loginHelpAction(int tag) {
  if (tag == kLoginHelpTag) openPage(options_.siteAddress + HelpPages::path("login.htm"));
  if (tag == kSingleSignOnHelpTag) openPage(options_.siteAddress + HelpPages::path("sso_login.htm"));
}

// Returns the view to a state in which the same account can try again: the name is kept but
// locked, the password is emptied, and the "different user" button becomes the way to change the
// name. With no name entered, neither the lock nor the button is applied.
void LoginViewController::enableLoginViewControlOnCancel() {
  // The sign-in window returns whether or not details were remembered: without it a first sign-in
  // would be left with no window to sign in from.
  windows_->displayFloatingWindow();
  // The trailing space belongs to the lookup key and must stay.
  if (loginButton_) loginButton_->setText(QString::fromStdString(DKLocalizedString("Login to your account ")));
  if (!windows_->userNameField().empty()) {
    windows_->setUserNameFieldEnabled(false);
    windows_->showLoginAsDiffUserButton();
  }
  windows_->setPasswordField({});
  windows_->setIndicatorsRunning(false);
  windows_->setLoginControlsEnabled(true);
  // Focus is set last, after the controls are enabled, because Qt gives no focus to a disabled
  // field.
  windows_->loginView().passwordField()->setFocus();
}

void LoginViewController::DisconnectAccount() { sessionEnd_->DisconnectAccount(); }

// The direct completion of a sign-in. The records are stored before the delegate is called, so the
// shell already finds isSignedIn() true inside its handler. The once-only flag is neither tested
// nor set here.
void LoginViewController::loginSuccessfulWithDetails(const platform::PlistDict& userDetails,
                                                     const platform::PlistDict& accountDetails) {
  loggedInUserDetails_ = userDetails;
  loggedInAccountDetails_ = accountDetails;
  flow_->isDisconnected = false;
  if (const auto it = userDetails.find("VelmorUsername"); it != userDetails.end())
    flow_->mLastLoggedInUser = it->second.stringValue();
  if (delegate_) delegate_->loginSuccessfulWithDetails(loggedInUserDetails_, loggedInAccountDetails_);
}

// The shell hears two calls in a row: setUserData, then loginSuccessfulWithDetails from the
// completion below. Lowering the flag first lets each new set of data complete once.
void LoginViewController::setUserData(const platform::PlistDict& userDetails,
                                      const platform::PlistDict& accountDetails) {
  loggedInUserDetails_ = userDetails;
  loggedInAccountDetails_ = accountDetails;
  isAdoptLoginSuccessfullCalledOnce_ = false;
  if (delegate_) delegate_->setUserData(loggedInUserDetails_, loggedInAccountDetails_);
  // The computer's adoption check of a dedup account passes at once in this build.
  traceLine("Adoption check of the account's devices: none to adopt");
  performLoginOnAdoptSuccessful();
}

// Completes the sign-in at most once per set of data. A second call traces the flag as 1 and
// returns, and a call after a log-out stops at the empty user record, so the shell does not hear
// of a success twice or without an account.
void LoginViewController::performLoginOnAdoptSuccessful() {
  traceLine(std::string("Called performLoginOnAdoptSuccessful with isAdoptLoginSuccessfullCalledOnce:") +
            (isAdoptLoginSuccessfullCalledOnce_ ? "1" : "0"));
  if (isAdoptLoginSuccessfullCalledOnce_ || loggedInUserDetails_.empty()) return;
  isAdoptLoginSuccessfullCalledOnce_ = true;
  flow_->isDisconnected = false;
  if (const auto it = loggedInUserDetails_.find("VelmorUsername"); it != loggedInUserDetails_.end())
    flow_->mLastLoggedInUser = it->second.stringValue();
  if (delegate_) delegate_->loginSuccessfulWithDetails(loggedInUserDetails_, loggedInAccountDetails_);
}

// Like the other forwarding calls below, this does nothing until a delegate is set; the event is
// dropped, not kept for later.
void LoginViewController::rememberMe(bool remember) {
  if (delegate_) delegate_->rememberMe(remember);
}

void LoginViewController::setEnableViews(bool enabled) {
  if (delegate_) delegate_->setEnableViews(enabled);
}

// Only passes the call on. The controller's own records are emptied by the clearRecords callback
// given to the session end, not here.
void LoginViewController::onDisconnect() {
  if (delegate_) delegate_->onDisconnect();
}

void LoginViewController::launchMonitor() {
  if (delegate_) delegate_->launchMonitor();
}

void LoginViewController::setPvtKeyValidatedcalledOnce(bool value) {
  if (delegate_) delegate_->setPvtKeyValidatedcalledOnce(value);
}

void LoginViewController::willLoginForFirstTime(bool value) {
  if (delegate_) delegate_->willLoginForFirstTime(value);
}

void LoginViewController::authList(const platform::PlistDict& userDetails) {
  if (delegate_) delegate_->authList(userDetails);
}

// The sign-in window is brought up before the shell is told, so it is requested even when no
// delegate is set.
void LoginViewController::loginFailed() {
  windows_->displayFloatingWindow();
  if (delegate_) delegate_->loginFailed();
}

void LoginViewController::willNeedToConfigureAccountForUser(const std::string& user) {
  windows_->displayFloatingWindow();
  if (delegate_) delegate_->willNeedToConfigureAccountForUser(user);
}

void LoginViewController::stopOngoingOperationsforUser(const std::string& user) {
  if (delegate_) delegate_->stopOngoingOperationsforUser(user);
}

void LoginViewController::deleteScheduledJobsForUser(const std::string& user) {
  if (delegate_) delegate_->deleteScheduledJobsForUser(user);
}

void LoginViewController::resetWindowsAfterSessionEnd() {
  if (delegate_) delegate_->resetWindowsAfterSessionEnd();
}

void LoginViewController::blockProfileFromWeb() {
  if (delegate_) delegate_->blockProfileFromWeb();
}

void LoginViewController::displayGuide(bool show) {
  if (delegate_) delegate_->displayGuide(show);
}

}  // namespace velmor::app
