#include "app/login/SignInFlow.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/login/TwoStepVerification.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/HelpPages.h"
#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

using platform::PlistDict;
using platform::PlistValue;

namespace signinflow_detail {

std::string trimmedField(const std::string& text) {
  const char* blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string replyText(const PlistDict& reply, const std::string& key) {
  const auto it = reply.find(key);
  return it != reply.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

}  // namespace signinflow_detail

using namespace signinflow_detail;

SignInFlow::SignInFlow(Options options, LoginValidator& validator, AccountRecords& records, SignInView& view,
                       LoginViewControllerDelegate& host)
    : options_(std::move(options)), validator_(validator), records_(records), view_(view), host_(host) {
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (!options_.post)
    options_.post = [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
}

SignInFlow::~SignInFlow() {
  for (auto& [user, timer] : enableTimers_) timer->cancel();
}

std::optional<PlistDict> SignInFlow::readLockOuts() const {
  const auto stored = platform::PropertyList::readFile(options_.lockOutFilePath);
  if (!stored || !stored->isDict()) return std::nullopt;
  return *stored->asDict();
}

void SignInFlow::writeLockOuts(const PlistDict& lockOuts) {
  // The user's own file; a failure to write only loses the courtesy lock-out.
  (void)platform::SecureFile::writeAtomically(options_.lockOutFilePath,
                                              platform::PropertyList::toXml(PlistValue(lockOuts)), 0600);
}

void SignInFlow::scheduleEnableLogin(const std::string& user, std::chrono::steady_clock::duration after) {
  if (auto found = enableTimers_.find(user); found != enableTimers_.end()) found->second->cancel();
  auto timer = std::make_unique<platform::DispatchTimer>(options_.post, options_.clock);
  timer->setEventHandler([this, user] { enableLogin(user); });
  timer->setTimer(after);
  timer->resume();
  enableTimers_[user] = std::move(timer);
}

bool SignInFlow::shouldAllowLoginForUser(const std::string& user) {
  const auto lockOuts = readLockOuts();
  if (!lockOuts) return true;
  const auto entry = lockOuts->find(user);
  if (entry == lockOuts->end()) return true;
  const auto* stamp = std::get_if<platform::PlistDate>(&entry->second.storage());
  if (!stamp) {
    enableLogin(user);
    return true;
  }
  const auto elapsed = options_.clock->systemNow() - stamp->time;
  if (elapsed >= kLockOut || elapsed < std::chrono::seconds(0) - kLockOut) {
    enableLogin(user);
    return true;
  }
  scheduleEnableLogin(user, std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLockOut - elapsed));
  return false;
}

void SignInFlow::enableLogin(const std::string& user) {
  if (auto found = enableTimers_.find(user); found != enableTimers_.end()) found->second->cancel();
  if (auto lockOuts = readLockOuts(); lockOuts && lockOuts->count(user)) {
    lockOuts->erase(user);
    writeLockOuts(*lockOuts);
  }
  if (user == view_.userNameField()) {
    mPasswordMismatchCount = 0;
    view_.hideError();
  }
}

bool SignInFlow::isUserExists(const std::string& user) const {
  if (!options_.loginDetailsPathFor) return false;
  const auto stored = platform::PropertyList::readFile(options_.loginDetailsPathFor(user));
  if (!stored || !stored->isDict()) return false;
  const auto& details = *stored->asDict();
  return !replyText(details, "VelmorUsername").empty() || !replyText(details, "Username").empty();
}

void SignInFlow::firstTimeLogin() {
  isFirstTimeLogin = true;
  host_.willLoginForFirstTime(true);
  view_.setUserNameField({});
  view_.setPasswordField({});
  view_.showFloatingWindow();
  host_.displayGuide(true);
}

bool SignInFlow::autoLogin() {
  const auto stored = platform::PropertyList::readFile(options_.lastLoginDetailsPath);
  if (!stored || !stored->isDict()) {
    firstTimeLogin();
    return false;
  }
  const PlistDict& details = *stored->asDict();
  std::string user = replyText(details, "VelmorUsername");
  if (user.empty()) user = replyText(details, "Username");
  if (!user.empty() && options_.machineAdoptStatusPathFor &&
      std::filesystem::exists(options_.machineAdoptStatusPathFor(user))) {
    if (const auto* zts = details.count("isZTS") ? &details.at("isZTS") : nullptr) isZTS = zts->boolValue();
    if (options_.onComputerAdopted) options_.onComputerAdopted();
    return false;
  }
  if (details.count("LoginTypeGoogle")) isLoginThroughGoogle = details.at("LoginTypeGoogle").boolValue();
  const bool remember = !details.count("RememberDetails") || details.at("RememberDetails").intValue(1) != 0;
  const bool sso = details.count("LoginTypeSSO") && details.at("LoginTypeSSO").intValue() != 0;
  if (!remember && !isLoginThroughGoogle) {
    isAutoLogin = false;
    setLoginButtonTitle(kSignedOutTitle);
    if (!user.empty()) {
      if (options_.disconnectFilePathFor)
        (void)platform::SecureFile::writeAtomically(options_.disconnectFilePathFor(user), "1", 0600);
      view_.setUserNameField(user);
      view_.setPasswordField({});
    }
    if (!sso) {
      if (!user.empty()) view_.setUserNameFieldEnabled(false);
      view_.showLoginAsDiffUserButton();
    }
    view_.showFloatingWindow();
    host_.displayGuide(true);
    return false;
  }
  std::string password;
  if (options_.secrets && !user.empty()) {
    auto secret = options_.secrets->secret(options_.localUser, user, "VelmorPassword", &details);
    if (!secret) secret = options_.secrets->secret(options_.localUser, user, "Password", &details);
    password = secret.value_or("");
  }
  if (user.empty() && password.empty()) {
    firstTimeLogin();
    return false;
  }
  isAutoLogin = true;
  view_.setUserNameField(user);
  view_.setPasswordField(password);
  setLoginButtonTitle(kConnectingTitle, user);
  performLogin(LoginRequest{user, password, sso ? "SSO" : ""});
  return true;
}

void SignInFlow::performLogin(const std::optional<LoginRequest>& request, bool fromButton) {
  if (fromButton) isLoginThroughGoogle = false;
  const std::string trimmed = trimmedField(view_.userNameField());
  view_.setUserNameField(trimmed);
  if (!isAutoLogin && !shouldAllowLoginForUser(trimmed)) {
    view_.showError(SignInView::ErrorText::plain(kTooManyAttemptsText));
    return;
  }
  view_.hideError();
  host_.launchMonitor();
  host_.setPvtKeyValidatedcalledOnce(false);

  isSSOUser = false;
  validator_.setIsSSOUser(false);
  std::string user = trimmed, password = view_.passwordField();
  if (request) {
    user = request->username;
    password = request->password;
    if (contains(lowered(request->loginType), "sso")) {
      isSSOUser = true;
      validator_.setIsSSOUser(true);
    }
    if (request->loginType == "gamilLogin") {
      view_.setUserNameField(user);
      view_.setPasswordField(password);
    }
  }
  shouldDisplayError = false;
  if (view_.isAccountListVisible()) user = view_.accountListValue();
  isFirstTimeLogin = !isUserExists(user);
  if (isFirstTimeLogin) host_.willLoginForFirstTime(true);
  view_.setLoginControlsEnabled(false);
  validator_.validateLogin(user, password);
}

void SignInFlow::onEmailBoxClick() {
  const std::string chosen = view_.accountListValue();
  view_.setUserNameField(chosen);
  validator_.validateLogin(chosen, view_.passwordField());
}

void SignInFlow::userValidationDidStart() { view_.setIndicatorsRunning(true); }

void SignInFlow::validationEndedWithoutResult() {
  // A blocked computer or a configuration that did not finish: the view stops waiting.
  if (isAutoLogin) setLoginButtonTitle(kSignedOutTitle);
  view_.setIndicatorsRunning(false);
  view_.setLoginControlsEnabled(true);
}

void SignInFlow::loginValidationFailedWithError(const std::string& text) {
  if (++mPasswordMismatchCount > kToleratedFailures) {
    mPasswordMismatchCount = 0;
    const std::string user = view_.userNameField();
    PlistDict lockOuts = readLockOuts().value_or(PlistDict{});
    lockOuts[user] = PlistValue(platform::PlistDate{options_.clock->systemNow()});
    writeLockOuts(lockOuts);
    view_.showError(SignInView::ErrorText::plain(kTooManyAttemptsText));
    scheduleEnableLogin(user, kLockOut);
    view_.setIndicatorsRunning(false);
    view_.setLoginControlsEnabled(true);
    return;
  }
  validator_.setIsMapped(false);
  // The automatic sign-in's "Connecting" is over: the button offers the sign-in again.
  if (isAutoLogin) setLoginButtonTitle(kSignedOutTitle);
  isAutoLogin = false;
  view_.setIndicatorsRunning(false);
  view_.setLoginControlsEnabled(true);
  isLoginThroughGoogle = false;
  presentFailure(text);
  shouldDisplayError = true;
  if (isSSOUser) view_.setPasswordField({});
  host_.loginFailed();
}

std::string SignInFlow::reactivationAddress(const std::string& user) const {
  if (user.empty()) return options_.siteAddress;
  return options_.siteAddress + "/rurodirize/viewjsp/vdReactivateAccount.jsp?user=" +
         stringByAddingRFC3875PercentEscapesUsingEncodingForKey(user);
}

void SignInFlow::presentFailure(const std::string& text) {
  auto lockFieldAndOfferOtherUser = [this] {
    if (isFirstTimeLogin) return;
    if (!view_.userNameField().empty()) view_.setUserNameFieldEnabled(false);
    view_.showLoginAsDiffUserButton();
  };
  if (text == validator_.emptyUserNameText()) {
    // The site address is a link inside the text.
    const std::string site = options_.siteAddress;
    view_.showError({"Enter your Dunmeer username/email address. If you do not have an account, visit ", site, site,
                     " to subscribe."});
    return;
  }
  if (contains(text, "Reason: Account has been canceled") || contains(text, "Reason: Account has been cancelled") ||
      contains(text, "Reason: Account has expired")) {
    std::string user = view_.userNameField();
    if (user.empty()) user = view_.accountListValue();
    view_.showError({text, "Contact support to re-activate your account.", reactivationAddress(user), ""});
    lockFieldAndOfferOtherUser();
    return;
  }
  if (contains(text, "Reason: Device Id invalid")) {
    view_.showError(SignInView::ErrorText::plain(text));
    lockFieldAndOfferOtherUser();
    return;
  }
  if (const auto admin = adminTwoStepText(text)) return view_.showError(*admin);
  if (text.empty()) return;
  view_.showError(SignInView::ErrorText::plain(text));
  lockFieldAndOfferOtherUser();
}

std::optional<SignInView::ErrorText> SignInFlow::adminTwoStepText(const std::string& text) const {
  const std::string lower = lowered(text);
  if (!contains(lower, "admin has enabled two-factor authentication for your account. sign in to your account via "
                       "web and complete the verification process. learn more"))
    return std::nullopt;
  const std::size_t signIn = lower.find("sign in"), learnMore = lower.find("learn more", signIn);
  SignInView::ErrorText error;
  error.text = text.substr(0, signIn);
  error.linkText = text.substr(signIn, 7);
  error.linkTarget = options_.siteAddress + "/rurodirize/login/loginForm";
  error.after = text.substr(signIn + 7, learnMore - signIn - 7);
  error.secondLinkText = text.substr(learnMore, 10);
  error.secondLinkTarget = options_.siteAddress + HelpPages::path(TwoStepVerification::kHelpPage);
  error.secondAfter = text.substr(learnMore + 10);
  return error;
}

void SignInFlow::loginFoundAssociatedAccounts(const std::vector<std::string>& names, const std::string& forEmail) {
  view_.setIndicatorsRunning(false);
  view_.setUserNameField({});
  view_.setUserNameFieldHidden(true);
  view_.setLoginControlsEnabled(true);
  if (names.size() == 1) {
    view_.setUserNameField(names.front());
    view_.setUserNameFieldHidden(false);
    performLogin();
    return;
  }
  if (isAutoLogin) {
    view_.setUserNameField(forEmail);
    view_.setUserNameFieldHidden(false);
    performLogin();
    return;
  }
  view_.showAccountList(names);
  if (!names.empty()) view_.setUserNameField(names.front());
  shouldDisplayError = true;
  view_.showError(SignInView::ErrorText::plain(kMultipleAccountsText));
  view_.showFloatingWindow();
}

void SignInFlow::updateUserInfoWthAccountStatus(const std::string& status) {
  records_.updateUserInfoWthAccountStatus(status, validator_.mUserName());
}

void SignInFlow::updateUserInfoWthConfigStatus(const std::string& status) {
  records_.updateUserInfoWthConfigStatus(status, validator_.mUserName());
}

std::string SignInFlow::lastAccountName() const {
  const auto text =
      platform::SecureFile::readAll(options_.lastAccountFilePath, platform::SecureFile::kSmallFileBytes);
  return text ? trimmedField(*text) : std::string();
}

void SignInFlow::previousAccountFirstPass(const std::string& user) {
  if (mIsDiffUserLogin) {
    if (mLastLoggedInUser != user) host_.stopOngoingOperationsforUser(mLastLoggedInUser);
    return;
  }
  // The account the last-account file names is the one whose operations may still run.
  const std::string last = lastAccountName();
  if (!last.empty() && last != user) host_.stopOngoingOperationsforUser(last);
}

void SignInFlow::previousAccountSecondPass(const std::string& user) {
  if (mIsDiffUserLogin) {
    if (mLastLoggedInUser != user) {
      host_.deleteScheduledJobsForUser(mLastLoggedInUser);
      (void)platform::SecureFile::remove(options_.lastAccountFilePath);
    }
    return;
  }
  const std::string last = lastAccountName();
  if (!last.empty() && last != user) {
    host_.deleteScheduledJobsForUser(last);
    (void)platform::SecureFile::remove(options_.lastAccountFilePath);
  }
}

void SignInFlow::handOver() {
  mIsOfflineLogin = false;
  const auto dedup = records_.loggedInUserDetails().find("dedup");
  const bool isDedup = dedup != records_.loggedInUserDetails().end() && dedup->second.stringValue() == "on";
  if (isDedup && !records_.loggedInUserDetails().empty())
    host_.setUserData(records_.loggedInUserDetails(), records_.loggedInAccountDetails());
  else
    host_.loginSuccessfulWithDetails(records_.loggedInUserDetails(), records_.loggedInAccountDetails());
}

void SignInFlow::accountConfigurationSuccessful(const std::string& user) {
  if (options_.onAccountConfigured) options_.onAccountConfigured(user);
}

void SignInFlow::accountConfigurationDidFailWithError(const std::string& text, const std::string& user) {
  if (options_.onAccountConfigurationFailed) options_.onAccountConfigurationFailed(text, user);
}

void SignInFlow::loginValidationSuccessful(const PlistDict& reply) {
  const std::string user = replyText(reply, "Username");
  mPasswordMismatchCount = 0;
  enableLogin(user);
  view_.setIndicatorsRunning(false);
  currentUserLogedIn = user;

  const std::string kind = replyText(reply, "acctype");
  viewState.ssl = view_.isSSLChecked();
  viewState.rememberDetails = view_.isRememberChecked() ? 1 : 0;
  viewState.isSSOUser = isSSOUser;
  viewState.isLoginThroughGoogle = isLoginThroughGoogle;
  records_.fillFromReply(reply, viewState);
  if (options_.setUserTypeWithDedupState) options_.setUserTypeWithDedupState(replyText(reply, "dedup") == "on");
  isZTS = kind == "DKSYNC";
  if (isZTS) mUserType = "DKSYNC";

  if (isZTS) {
    const std::string configured = replyText(reply, "cnfgstat");
    if (configured == "NOT SET") {
      view_.showKeyConfigurationView();
      host_.willNeedToConfigureAccountForUser(user);
      return;
    }
    if (configured == "SET" && replyText(reply, "enctype") == "PRIVATE") {
      // Without a stored key the key is asked for; the sign-in goes on once it is entered.
      const bool hasKey = options_.privateKeyCheck ? options_.privateKeyCheck(user) : records_.secretOf("pvtkey").has_value();
      if (!hasKey) {
        if (!options_.privateKeyCheck) view_.showPrivateKeyEntry();
        return;
      }
      if (replyText(reply, "dedup") != "on") host_.authList(records_.loggedInUserDetails());
    }
    if (options_.accountFolderFor) {
      const std::string folder = options_.accountFolderFor(user);
      std::error_code ignored;
      if (std::filesystem::create_directories(folder, ignored))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
      (void)platform::SecureFile::writeAtomically(folder + "/jspserver", replyText(reply, "jspsrvr"), 0600);
    }
  }
  view_.hideError();
  shouldDisplayError = false;
  const std::string type = replyText(reply, "enctype") == "PRIVATE" ? "PRIVATE" : "DEFAULT";
  records_.writeEncType(type, user);
  records_.loggedInUserDetails()["EncType"] = PlistValue(type);

  previousAccountFirstPass(user);
  view_.closeFloatingWindow();
  view_.setLoginControlsEnabled(true);
  handOver();
  previousAccountSecondPass(user);
  if (isLoginThroughGoogle) view_.setPasswordField({});
}

}  // namespace velmor::app
