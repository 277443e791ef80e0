// What two-step verification needs of its two windows (the verification window for e-mailed and texted
// codes, the one-time code window for authenticator codes), so the steps run without windows in tests.
// Empty defaults. Main thread only.
#pragma once

#include <string>

namespace velmor::app {

class TwoStepView {
 public:
  virtual ~TwoStepView() = default;
  // Shows the window (brought to the front when it shows already).
  virtual void showVerificationWindow() {}
  virtual void showOneTimeWindow() {}
  virtual bool isVerificationWindowVisible() const { return false; }
  virtual bool isOneTimeWindowVisible() const { return false; }
  // Closes both windows; their close handler is not told.
  virtual void closeWindows() {}
  virtual void setTitles(const std::string& /*title*/, const std::string& /*subtitle*/) {}
  // The option of a code by e-mail instead of a text message.
  virtual void setEmailOptionShown(bool /*shown*/) {}
  virtual void setTimerText(const std::string& /*text*/) {}
  // The expired state: the resend box instead of the countdown, no code entry, no trust box.
  virtual void setExpired(bool /*expired*/) {}
  virtual std::string verificationCode() const { return {}; }
  virtual void setVerificationCode(const std::string& /*code*/) {}
  virtual std::string oneTimeCode() const { return {}; }
  virtual void setOneTimeCode(const std::string& /*code*/) {}
  virtual bool isTrustChecked() const { return false; }
  virtual void setTrustChecked(bool /*checked*/) {}
  // The verification window's message label (red for errors, black otherwise), cleared after a while.
  virtual void showMessage(const std::string& /*text*/, bool /*error*/) {}
  virtual bool hasMessage() const { return false; }
  // The error label of the verification window and the one of the one-time window.
  virtual void showCodeError(const std::string& /*text*/) {}
  virtual void showOneTimeError(const std::string& /*text*/) {}
  virtual void clearErrors() {}
  // Controls and progress indicators while a request is out.
  virtual void setControlsEnabled(bool /*enabled*/) {}
  virtual void beep() {}
};

}  // namespace velmor::app
