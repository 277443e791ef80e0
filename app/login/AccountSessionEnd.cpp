#include "app/login/AccountSessionEnd.h"

#include <filesystem>

#include "platform/PropertyList.h"

namespace velmor::app {

using platform::PlistDict;

namespace sessionend_detail {

std::string text(const PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it == dict.end() || !it->second.isString() ? std::string() : it->second.stringValue();
}

}  // namespace sessionend_detail

using sessionend_detail::text;

AccountSessionEnd::AccountSessionEnd(Options options, SignInFlow& flow, LoginValidator& validator,
                                     AccountRecords& records, SignInView& view, LoginViewControllerDelegate& host)
    : options_(std::move(options)), flow_(flow), validator_(validator), records_(records), view_(view), host_(host) {
  if (!options_.secrets) options_.secrets = std::make_shared<const LoginSecrets>();
}

std::string AccountSessionEnd::lastAccount() const {
  const auto stored = platform::PropertyList::readDictionary(options_.lastLoginDetailsPath);
  if (!stored) return {};
  const std::string name = text(*stored, "VelmorUsername");
  return name.empty() ? text(*stored, "Username") : name;
}

bool AccountSessionEnd::isAdopted(const std::string& account) const {
  std::error_code ec;
  return !account.empty() && options_.adoptionMarkerPathFor &&
         std::filesystem::exists(options_.adoptionMarkerPathFor(account), ec);
}

bool AccountSessionEnd::interactiveJobRuns(const std::string& account) const {
  const auto jobs = platform::PropertyList::readDictionary(options_.currentJobsPath);
  if (!jobs) return false;
  const auto entries = jobs->find(account);
  if (entries == jobs->end() || !entries->second.isArray()) return false;
  for (const auto& entry : *entries->second.asArray()) {
    const auto* job = entry.asDict();
    if (!job || text(*job, "profileName") != options_.consoleUser) continue;
    const auto start = job->find("operationStartType");
    const std::int64_t type = start == job->end() ? 0 : start->second.intValue();
    // Scheduled (1) and continuous (2) work goes on in the daemon: the first of this user's other jobs asks.
    if (type != 1 && type != 2) return true;
  }
  return false;
}

void AccountSessionEnd::resetLoginView(Variant variant) {
  validator_.setIsMapped(false);
  flow_.isAutoLogin = false;
  if (options_.setLoginButtonTitle) options_.setLoginButtonTitle("Login to your account ");
  flow_.isDisconnected = true;
  if (options_.closeAccountPanel) options_.closeAccountPanel();
  view_.hideAccountList();
  view_.setUserNameFieldHidden(false);
  const bool empty = view_.userNameField().empty();
  if (variant == Variant::logOut) {
    if (empty)
      view_.showLoginAsDiffUserButton();
    else
      view_.setUserNameFieldEnabled(false);
    view_.setLoginControlsEnabled(true);
    view_.setIndicatorsRunning(false);
  } else if (empty) {
    view_.hideLoginAsDiffUserButton();
  }
  view_.showLoginView();
}

void AccountSessionEnd::fillFields() {
  const auto stored = platform::PropertyList::readDictionary(options_.lastLoginDetailsPath);
  if (!stored) return;
  const std::string account = lastAccount();
  const auto remember = stored->find("RememberDetails");
  const bool remembered = remember == stored->end() || remember->second.intValue(1) != 0;
  std::string password;
  if (remembered && !account.empty()) {
    auto secret = options_.secrets->secret(options_.localUser, account, "VelmorPassword", &*stored);
    if (!secret) secret = options_.secrets->secret(options_.localUser, account, "Password", &*stored);
    password = secret.value_or("");
  }
  view_.setUserNameField(account);
  view_.setPasswordField(password);
}

bool AccountSessionEnd::DisconnectAccount() {
  const std::string account = lastAccount();
  if (!account.empty() && !isAdopted(account) && interactiveJobRuns(account) && options_.ask &&
      !options_.ask(kStopQuestion))
    return false;
  resetLoginView(Variant::logOut);
  fillFields();
  if (flow_.isLoginThroughGoogle) view_.setPasswordField({});
  if (options_.clearRecords) options_.clearRecords();
  if (!account.empty() && !isAdopted(account)) view_.showFloatingWindow();
  host_.resetWindowsAfterSessionEnd();
  host_.onDisconnect();
  return true;
}

void AccountSessionEnd::blockProfile() {
  view_.setUserNameFieldEnabled(false);
  resetLoginView(Variant::block);
  fillFields();
  if (options_.clearRecords) options_.clearRecords();
  view_.showFloatingWindow();
  host_.resetWindowsAfterSessionEnd();
  host_.blockProfileFromWeb();
}

void AccountSessionEnd::performLogOutOnAccountCancel(const std::optional<std::string>& message) {
  view_.setUserNameFieldEnabled(false);
  resetLoginView(Variant::cancelled);
  if (!lastAccount().empty()) {
    fillFields();
    if (!message) records_.updateUserInfoWthAccountStatus("C", lastAccount());
  }
  if (options_.clearRecords) options_.clearRecords();
  flow_.loginValidationFailedWithError(message.value_or(kCancelledText));
  view_.showFloatingWindow();
  host_.resetWindowsAfterSessionEnd();
}

void AccountSessionEnd::resetLoginWindowIfComputerIsAdopted() {
  flow_.loginValidationFailedWithError(kReplacedText);
  flow_.isDisconnected = false;
  view_.setPasswordField({});
  view_.showLoginAsDiffUserButton();
}

bool AccountSessionEnd::loginAsDifferentUser() {
  flow_.isLoginThroughGoogle = false;
  std::string question = "If you switch to another %@ account on this computer, you will lose all your scheduled "
                         "backup jobs. \n\nAre you sure you want to switch your account?";
  question.replace(question.find("%@"), 2, options_.applicationName);
  if (options_.ask && !options_.ask(question)) {
    flow_.mIsDiffUserLogin = false;
    return false;
  }
  view_.showFloatingWindow();
  flow_.mIsDiffUserLogin = true;
  flow_.mLastLoggedInUser = view_.userNameField();
  view_.setUserNameField({});
  view_.setPasswordField({});
  view_.setUserNameFieldEnabled(true);
  view_.hideError();
  view_.setLoginControlsEnabled(true);
  view_.hideLoginAsDiffUserButton();
  view_.hideAccountList();
  view_.setRememberChecked(true);
  return true;
}

}  // namespace velmor::app
