// The two code windows of two-step verification as non-modal dialogs over the main window: the
// verification window (title and address, code field, "Verify", the countdown or the expired box with its
// resend button, "Resend code", the trust box, the code-by-e-mail option, a message label and an error
// label, both clearing themselves) and the one-time code window ("Submit Code"). Both are placed on the
// main window's saved frame.
// Thin: the actions go to callbacks; a window the user closes reports it once. GUI thread only.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>

#include "app/login/TwoStepView.h"
#include "common/widgets/VDVerificationCodeAnimatedTextfield.h"

namespace velmor::app {

class TwoStepWindows : public TwoStepView {
 public:
  static constexpr const char* kVerificationTitle = "Two-step verification";
  static constexpr const char* kOneTimeTitle = "One-time verification code";

  struct Actions {
    std::function<void()> verify, submit, cancel, cancelOneTime, closed;
    std::function<void()> clickHereToResend, resendCode, resendNow, codeByEmail, help;
    std::function<void(bool)> trust;
    std::function<void(bool oneTime)> codeChanged;
  };

  TwoStepWindows();
  ~TwoStepWindows() override;
  void setParentWindow(QWidget* mainWindow);
  void setActions(Actions actions) { actions_ = std::move(actions); }

  QDialog* verificationWindow() const { return verification_.data(); }
  QDialog* oneTimeWindow() const { return oneTime_.data(); }
  QLineEdit* codeField() const { return code_; }
  QLineEdit* oneTimeCodeField() const { return oneTimeCode_; }
  QCheckBox* trustBox() const { return trust_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* verifyButton() const { return verify_; }
  QPushButton* resendCodeButton() const { return resendCode_; }
  QPushButton* resendNowButton() const { return resendNow_; }
  QPushButton* emailButton() const { return emailButton_; }
  QPushButton* helpButton() const { return help_; }

  // TwoStepView
  void showVerificationWindow() override;
  void showOneTimeWindow() override;
  bool isVerificationWindowVisible() const override { return verification_->isVisible(); }
  bool isOneTimeWindowVisible() const override { return oneTime_->isVisible(); }
  void closeWindows() override;
  void setTitles(const std::string& title, const std::string& subtitle) override;
  void setEmailOptionShown(bool shown) override;
  void setTimerText(const std::string& text) override;
  void setExpired(bool expired) override;
  std::string verificationCode() const override { return code_->text().toStdString(); }
  void setVerificationCode(const std::string& code) override;
  std::string oneTimeCode() const override { return oneTimeCode_->text().toStdString(); }
  void setOneTimeCode(const std::string& code) override;
  bool isTrustChecked() const override { return trust_->isChecked(); }
  void setTrustChecked(bool checked) override;
  void showMessage(const std::string& text, bool error) override;
  bool hasMessage() const override { return !message_->text().isEmpty(); }
  void showCodeError(const std::string& text) override;
  void showOneTimeError(const std::string& text) override;
  void clearErrors() override;
  void setControlsEnabled(bool enabled) override;
  void beep() override;

 private:
  void buildVerificationWindow();
  void buildOneTimeWindow();
  void present(QDialog& window);

  Actions actions_;
  QPointer<QWidget> mainWindow_;
  // Ours, unless the main window they were given to as parent deleted them first.
  QPointer<QDialog> verification_;
  QPointer<QDialog> oneTime_;
  bool closingOurselves_ = false;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLineEdit* code_ = nullptr;
  QPushButton* verify_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QWidget* timerBox_ = nullptr;
  QLabel* timer_ = nullptr;
  QPushButton* resendNow_ = nullptr;
  QPushButton* resendCode_ = nullptr;
  QPushButton* clickHereTop_ = nullptr;
  QCheckBox* trust_ = nullptr;
  QLabel* emailLabel_ = nullptr;
  QPushButton* emailButton_ = nullptr;
  QPushButton* help_ = nullptr;
  widgets::VDVerificationCodeAnimatedTextfield* message_ = nullptr;
  widgets::VDVerificationCodeAnimatedTextfield* error_ = nullptr;
  QLineEdit* oneTimeCode_ = nullptr;
  QPushButton* submit_ = nullptr;
  QPushButton* oneTimeCancel_ = nullptr;
  widgets::VDVerificationCodeAnimatedTextfield* oneTimeError_ = nullptr;
};

}  // namespace velmor::app
