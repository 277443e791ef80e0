/*
 * Lays out the code dialog and switches it between two states, counting down and expired.
 * setupTwoFactorComponents() enters the first and starts the one-second ticker, whose timeouts run
 * updateTimer() until the countdown reports its end. From then on expired_ keeps the code field
 * and Trust Device disabled, whatever setControlsEnabled() is asked for, until the next setup.
 * Button clicks leave as signals, and the owner answers through the message and control methods.
 */
#include "app/restore/TrustedDeviceWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/restore/TrustedDeviceCheck.h"

namespace velmor::app {

TrustedDeviceWindow::TrustedDeviceWindow(std::shared_ptr<platform::Clock> clock, QWidget* parent)
    : QDialog(parent),
      countdown_(std::move(clock)),
      message_(new QLabel(this)),
      code_(new QLineEdit(this)),
      timer_(new QLabel(this)),
      resendNow_(new QPushButton(TrustedDeviceCountdown::kExpired, this)),
      error_(new QLabel(this)),
      success_(new QLabel(this)),
      trust_(new QPushButton(tr("Trust Device"), this)),
      resend_(new QPushButton(tr("Resend code"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
  setWindowTitle(tr("Trusted device"));
  setModal(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setTextFormat(Qt::PlainText);
  updateTitleWithEmail("your registered address");
  code_->setAlignment(Qt::AlignCenter);
  code_->setPlaceholderText(tr("Verification code"));
  error_->setStyleSheet("color: #c62828;");
  success_->setStyleSheet("color: black;");
  success_->hide();
  // Return in the code field trusts the device with the code typed.
  trust_->setDefault(true);
  // Push buttons in a dialog are auto-default and would take over Return when focused; switching
  // that off leaves Return to Trust Device.
  resend_->setAutoDefault(false);
  cancel_->setAutoDefault(false);
  resend_->setFlat(true);
  resend_->setStyleSheet("text-decoration: underline; color: #1565c0;");
  resendNow_->hide();
  timer_->setAlignment(Qt::AlignCenter);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(resend_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(trust_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addWidget(code_);
  layout->addWidget(error_);
  layout->addWidget(success_);
  layout->addWidget(timer_);
  layout->addWidget(resendNow_);
  layout->addLayout(buttons);

  ticker_.setInterval(1000);
  connect(&ticker_, &QTimer::timeout, this, &TrustedDeviceWindow::updateTimer);
  connect(code_, &QLineEdit::textEdited, this, &TrustedDeviceWindow::codeEdited);
  connect(trust_, &QPushButton::clicked, this, [this] {
    // An empty field is answered here with the error line, so trustRequested always carries at
    // least one character.
    if (code_->text().isEmpty()) {
      verificationCodeError(TrustedDeviceCheck::kEmptyCode);
      return;
    }
    emit trustRequested(code_->text());
  });
  // Both resend buttons emit the same signal; the flag tells the receiver whether the request came
  // from the box shown after expiry.
  connect(resend_, &QPushButton::clicked, this, [this] { emit resendRequested(false); });
  connect(resendNow_, &QPushButton::clicked, this, [this] { emit resendRequested(true); });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    ticker_.stop();
    emit cancelled();
    reject();
  });
}

void TrustedDeviceWindow::updateTitleWithEmail(const std::string& email) {
  message_->setText(QString::fromStdString(TrustedDeviceCheck::instructionText(email)));
}

void TrustedDeviceWindow::setupTwoFactorComponents() {
  // An error line still on show survives the restart; only the text of a hidden one is dropped.
  if (error_->isHidden()) error_->clear();
  ticker_.stop();
  // The first line is set by hand because the ticker's first timeout comes a full second later.
  timer_->setText(QString::fromStdString(countdown_.start()));
  ticker_.start();
  // Must be reset before setControlsEnabled(true) below, which would otherwise leave the code
  // field and Trust Device disabled after a resend.
  expired_ = false;
  code_->clear();
  code_->setFocus();
  setControlsEnabled(true);
  trust_->show();
  timer_->show();
  resendNow_->hide();
}

void TrustedDeviceWindow::updateTimer() {
  const auto tick = countdown_.tick();
  if (!tick.expired) {
    timer_->setText(QString::fromStdString(tick.label));
    return;
  }
  timer_->clear();
  // Expiry is handled once: with the ticker stopped no further timeout arrives until the next
  // setup. The plain resend button is left as it is, beside the box that now appears.
  ticker_.stop();
  countdown_.stop();
  expired_ = true;
  trust_->setEnabled(false);
  code_->setEnabled(false);
  timer_->hide();
  resendNow_->show();
}

void TrustedDeviceWindow::verificationCodeError(const std::string& text) {
  success_->hide();
  error_->setText(QString::fromStdString(text));
  error_->show();
}

void TrustedDeviceWindow::verificationSuccessMessage(const std::string& text) {
  error_->hide();
  success_->setText(QString::fromStdString(text));
  success_->show();
}

void TrustedDeviceWindow::clearMessages() {
  error_->clear();
  error_->hide();
  success_->clear();
  success_->hide();
}

void TrustedDeviceWindow::setControlsEnabled(bool enabled) {
  trust_->setEnabled(enabled && !expired_);
  resend_->setEnabled(enabled);
  code_->setEnabled(enabled && !expired_);
  resendNow_->setEnabled(enabled);
  // Cancel stays usable even while the other controls are disabled, so a request in progress does
  // not trap the person in the dialog.
  cancel_->setEnabled(true);
}

void TrustedDeviceWindow::codeEdited(const QString& text) {
  bool beep = false;
  const std::string kept = TrustedDeviceCheck::filterCodeText(text.toStdString(), beep);
  // Without a beep the field is left alone, which also keeps the cursor where it is. setText()
  // does not emit textEdited, so writing the filtered text back does not call this method again.
  if (!beep) return;
  code_->setText(QString::fromStdString(kept));
  QApplication::beep();
}

}  // namespace velmor::app
