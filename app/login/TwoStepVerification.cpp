#include "app/login/TwoStepVerification.h"

#include <cctype>
#include <cstdio>

#include <filesystem>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/DKUtilitySystem.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"

namespace velmor::app {

using platform::PlistDict;

TwoStepVerification::TwoStepVerification(Options options, LoginValidator& validator, TwoStepView& view,
                                         LoginValidatorDelegate& flow)
    : options_(std::move(options)), validator_(validator), view_(view), flow_(flow) {
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (!options_.post)
    options_.post = [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
  if (!options_.readTrust)
    options_.readTrust = [](const std::string& user) { return DKUtility::readTrustInfoForUser(user); };
  if (!options_.writeTrust)
    options_.writeTrust = [](const std::string& user, const nlohmann::json& value) {
      // The record's folder (the account's own under the user's configuration) may not exist yet.
      const std::string pattern = DKLocalizedString("macInfoPath");
      if (!user.empty() && user != "." && user != ".." && user.find('/') == std::string::npos &&
          pattern != "macInfoPath") {
        const std::filesystem::path folder =
            std::filesystem::path(platform::Paths::standardize(platform::format(pattern, user, user))).parent_path();
        std::error_code ignored;
        if (std::filesystem::create_directories(folder, ignored))
          std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
      }
      return DKUtility::updateTrustInfoForUser(user, value);
    };
}

TwoStepVerification::~TwoStepVerification() { stopCountdown(); }

std::string TwoStepVerification::maskedAddress(const std::string& email) {
  const auto at = email.find('@');
  return std::string(11, '*') + "@" + (at == std::string::npos ? std::string() : email.substr(at + 1));
}

std::string TwoStepVerification::countdownText(std::chrono::seconds remaining) {
  const long long seconds = std::max<long long>(0, remaining.count());
  char clock[48];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld", seconds / 60, seconds % 60);
  return std::string("Your verification code will expire in ") + clock + " minutes";
}

std::string TwoStepVerification::trustUser() const {
  if (!options_.userInfoPathFor) return {};
  const auto it = mUserDetailsForVerifyCode_.find("Username");
  if (it == mUserDetailsForVerifyCode_.end()) return {};
  // The user-info file's name; the signing-in account's own when that file cannot be read here (it lives
  // in the daemon's folder).
  const auto info = platform::PropertyList::readDictionary(options_.userInfoPathFor(it->second.stringValue()));
  if (!info) return it->second.stringValue();
  const auto name = info->find("Username");
  return name == info->end() ? it->second.stringValue() : name->second.stringValue();
}

void TwoStepVerification::check(const PlistDict& reply, std::function<void(bool)> done) {
  mUserDetailsForVerifyCode_ = reply;
  done_ = std::move(done);
  if (const std::string user = trustUser(); !user.empty() && options_.readTrust(user) != 0) return finish(true);
  validator_.checkFor2FAEnabled([this](const LoginValidator::TwoStepStatus& status) { statusArrived(status); });
}

void TwoStepVerification::showVerificatoinCodeError(const std::string& text) {
  const auto trace = [this](const std::string& line) {
    if (options_.trace)
      options_.trace(line);
    else
      DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
  };
  trace(" --  showVerificatoinCodeError entry : errorMessage:" + text + " --");
  view_.showMessage(text, true);
  view_.showOneTimeError(text);
  trace(" --  showVerificatoinCodeError exit --");
}

bool TwoStepVerification::beginRequest() {
  if (requestOut_) return false;
  requestOut_ = true;
  return true;
}

bool TwoStepVerification::endRequest(std::uint64_t session) {
  if (session != session_) return false;
  requestOut_ = false;
  return true;
}

void TwoStepVerification::endSession() {
  ++session_;
  requestOut_ = false;
}

void TwoStepVerification::statusArrived(const LoginValidator::TwoStepStatus& status) {
  if (status.message) showVerificatoinCodeError(*status.message);
  switch (status.answer) {
    case LoginValidator::TwoStepAnswer::codeSent:
      return showWindowFor(status);
    case LoginValidator::TwoStepAnswer::notEnabled:
      return finish(true);
    case LoginValidator::TwoStepAnswer::adminRequired:
      done_ = nullptr;
      return flow_.loginValidationFailedWithError(kAdminRequiredText);
    case LoginValidator::TwoStepAnswer::notCompleted:
      done_ = nullptr;
      return flow_.loginValidationFailedWithError(LoginValidator::kSignInFailedText);
  }
}

void TwoStepVerification::showWindowFor(const LoginValidator::TwoStepStatus& status) {
  const int type = validator_.twoStepVerificationType();
  if (type == 3) {
    view_.setOneTimeCode({});
    view_.setControlsEnabled(true);
    view_.showOneTimeWindow();
    return;
  }
  if (type == 1) view_.setTitles(status.title, maskedAddress(status.subtitle));
  if (type == 2) view_.setTitles(status.title, status.subtitle);
  view_.setControlsEnabled(true);
  startCountdown(false);
  validator_.updateIsAlterEmail(false);
  view_.setEmailOptionShown(type == 2);
  view_.showVerificationWindow();
}

void TwoStepVerification::stopCountdown() {
  if (stopTimer_) stopTimer_->cancel();
  stopTimer_.reset();
  counting_ = false;
}

void TwoStepVerification::startCountdown(bool keepTrust) {
  stopCountdown();
  view_.setTimerText(countdownText(kCodeLifetime));
  startDate_ = options_.clock->systemNow();
  view_.setVerificationCode({});
  view_.setExpired(false);
  if (!keepTrust) view_.setTrustChecked(false);
  counting_ = true;
  stopTimer_ = std::make_unique<platform::DispatchTimer>(options_.post, options_.clock);
  stopTimer_->setEventHandler([this] { tick(); });
  stopTimer_->setTimer(std::chrono::seconds(1), std::chrono::seconds(1));
  stopTimer_->resume();
}

void TwoStepVerification::tick() {
  const std::chrono::duration<double> elapsed = options_.clock->systemNow() - startDate_;
  const double remaining = static_cast<double>(kCodeLifetime.count()) - elapsed.count();
  if (remaining > 0.9) {
    view_.setTimerText(countdownText(std::chrono::seconds(static_cast<long long>(remaining))));
    return;
  }
  stopCountdown();
  view_.setExpired(true);
  view_.clearErrors();
}

void TwoStepVerification::verifyTwoStepAuth() {
  if (requestOut_) return;
  validator_.updateIsAlterEmail(false);
  view_.clearErrors();
  const std::string code = view_.verificationCode();
  if (code.empty()) return view_.showCodeError(kEmptyCodeText);
  runCodeCheck(code, true);
}

void TwoStepVerification::submitOneTimeCode() {
  if (requestOut_) return;
  view_.clearErrors();
  const std::string code = view_.oneTimeCode();
  if (code.empty()) return view_.showOneTimeError(kEmptyCodeText);
  runCodeCheck(code, false);
}

void TwoStepVerification::runCodeCheck(const std::string& code, bool fromVerificationWindow) {
  if (!beginRequest()) return;
  view_.setControlsEnabled(false);
  validator_.validateOTPCode(code, [this, fromVerificationWindow, session = session_](
                                       const LoginValidator::CodeCheck& check) {
    if (!endRequest(session)) return;
    if (check.refusal) twoFactorErrorText_ = *check.refusal;
    if (check.shownAtOnce) showVerificatoinCodeError(*check.shownAtOnce);
    if (!check.accepted) return codeCheckRefused();
    view_.setControlsEnabled(true);
    if (fromVerificationWindow) {
      const std::string user = trustUser();
      if (!user.empty())
        options_.writeTrust(user, nlohmann::json{{"twofaType", view_.isTrustChecked() ? "1" : "0"}});
    }
    finish(true);
  });
}

void TwoStepVerification::codeCheckRefused() {
  if (!twoFactorErrorText_.empty()) {
    view_.showMessage(twoFactorErrorText_, true);
    view_.showOneTimeError(twoFactorErrorText_);
  }
  view_.setControlsEnabled(true);
}

void TwoStepVerification::finish(bool accepted) {
  endSession();
  stopCountdown();
  view_.closeWindows();
  auto done = std::move(done_);
  done_ = nullptr;
  if (done) done(accepted);
}

void TwoStepVerification::cancelTwoStepAuth() {
  endSession();
  validator_.updateIsAlterEmail(false);
  stopCountdown();
  view_.closeWindows();
  done_ = nullptr;
  if (options_.restoreSignInView) options_.restoreSignInView();
  view_.clearErrors();
}

void TwoStepVerification::cancelOneTimeCode() {
  endSession();
  view_.closeWindows();
  done_ = nullptr;
  if (options_.restoreSignInView) options_.restoreSignInView();
}

void TwoStepVerification::windowClosed() {
  endSession();
  validator_.updateIsAlterEmail(false);
  stopCountdown();
  // A close after an accepted code is the sign-in's own; closeWindows() does not come here.
  done_ = nullptr;
  if (options_.restoreSignInView) options_.restoreSignInView();
}

void TwoStepVerification::clickHereToResendAction() {
  if (!beginRequest()) return;
  isFromClickHere_ = true;
  stopCountdown();
  view_.setControlsEnabled(false);
  validator_.checkFor2FAEnabled([this, session = session_](const LoginValidator::TwoStepStatus& status) {
    if (!endRequest(session)) return;
    if (status.answer == LoginValidator::TwoStepAnswer::codeSent) {
      view_.showMessage(kCodeSentText, false);
      startCountdown(true);
      if (validator_.twoStepVerificationType() == 3) view_.showOneTimeWindow();
    } else {
      view_.showMessage(status.message.value_or(LoginValidator::kCodeNotSentText), true);
    }
    view_.setControlsEnabled(true);
    isFromClickHere_ = false;
  });
}

void TwoStepVerification::resendOnCodeExpiry(bool) {
  if (!beginRequest()) return;
  stopCountdown();
  view_.setControlsEnabled(false);
  validator_.checkFor2FAEnabled([this, session = session_](const LoginValidator::TwoStepStatus& status) {
    if (!endRequest(session)) return;
    if (status.answer == LoginValidator::TwoStepAnswer::codeSent) {
      view_.showMessage(kCodeSentText, false);
      startCountdown(false);
      if (validator_.twoStepVerificationType() == 3) view_.showOneTimeWindow();
    } else {
      view_.showMessage(LoginValidator::kCodeNotSentText, true);
    }
    view_.setControlsEnabled(true);
  });
}

void TwoStepVerification::receiveVerificationCodeByEmailAction() {
  if (!beginRequest()) return;
  view_.setVerificationCode({});
  startCountdown(false);
  validator_.updateIsAlterEmail(true);
  view_.setControlsEnabled(false);
  validator_.checkFor2FAEnabled([this, session = session_](const LoginValidator::TwoStepStatus& status) {
    if (!endRequest(session)) return;
    view_.setControlsEnabled(true);
    if (status.answer == LoginValidator::TwoStepAnswer::codeSent) {
      view_.setEmailOptionShown(false);
      const int type = validator_.twoStepVerificationType();
      if (type == 1) view_.setTitles(status.title, maskedAddress(status.subtitle));
      return;
    }
    stopCountdown();
    view_.showMessage(LoginValidator::kCodeNotSentText, true);
    view_.setEmailOptionShown(true);
    validator_.updateIsAlterEmail(false);
  });
}

void TwoStepVerification::verificationCodeHelpAction() {
  if (options_.openHelp) options_.openHelp();
}

void TwoStepVerification::trustThisDeviceAction(bool on) {
  if (!on) return;
  const bool kept = options_.askTrust && options_.askTrust(kTrustQuestion);
  if (!kept) view_.setTrustChecked(false);
}

void TwoStepVerification::controlTextDidChange(bool oneTimeField) {
  std::string code = oneTimeField ? view_.oneTimeCode() : view_.verificationCode();
  if (code.empty() || std::isdigit(static_cast<unsigned char>(code.back()))) return;
  // The whole last character, however many bytes it takes.
  while (!code.empty() && (static_cast<unsigned char>(code.back()) & 0xC0) == 0x80) code.pop_back();
  if (!code.empty()) code.pop_back();
  if (oneTimeField)
    view_.setOneTimeCode(code);
  else
    view_.setVerificationCode(code);
  view_.beep();
}

}  // namespace velmor::app
