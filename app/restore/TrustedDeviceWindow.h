// The trusted-device code window: the instruction text, the code field (digits only, a beep for anything
// else), the five-minute countdown or, once it ran out, the resend box, Trust Device, Resend code and
// Cancel, and the error and success lines. It reports the person's actions as signals; the tab runs the
// requests. Only from the GUI thread.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <string>

#include "app/restore/TrustedDeviceCountdown.h"

namespace velmor::app {

class TrustedDeviceWindow : public QDialog {
  Q_OBJECT

 public:
  TrustedDeviceWindow(std::shared_ptr<platform::Clock> clock, QWidget* parent = nullptr);

  void updateTitleWithEmail(const std::string& email);
  // Starts the countdown, empties and focuses the field, enables the controls.
  void setupTwoFactorComponents();
  // One second of the countdown; shows the resend box once it ran out.
  void updateTimer();
  void verificationCodeError(const std::string& text);
  void verificationSuccessMessage(const std::string& text);
  void setControlsEnabled(bool enabled);
  // Hides and empties the error and success lines.
  void clearMessages();

  QLineEdit* codeField() const { return code_; }
  QPushButton* trustButton() const { return trust_; }
  QPushButton* resendNowButton() const { return resendNow_; }
  QLabel* timerLabel() const { return timer_; }
  QLabel* errorLabel() const { return error_; }
  bool isExpired() const { return expired_; }

 signals:
  void trustRequested(const QString& code);
  void resendRequested(bool fromExpiredBox);
  void cancelled();

 private:
  void codeEdited(const QString& text);

  TrustedDeviceCountdown countdown_;
  QTimer ticker_;
  QLabel* message_;
  QLineEdit* code_;
  QLabel* timer_;
  QPushButton* resendNow_;
  QLabel* error_;
  QLabel* success_;
  QPushButton* trust_;
  QPushButton* resend_;
  QPushButton* cancel_;
  bool expired_ = false;
};

}  // namespace velmor::app
