#include "app/login/TwoStepWindows.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/login/LoginColors.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::app {
namespace twostep_detail {

QString tr(const char* text) { return QString::fromStdString(DKLocalizedString(text)); }

QPushButton* filledButton(QWidget* parent, const char* title, const QColor& fill, double size = 16) {
  auto* button = new QPushButton(parent);
  widgets::DKUtility::setButton(button, DKLocalizedString(title), Qt::white, "HelveticaNeue", size, Qt::AlignCenter,
                                60);
  button->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; border-radius: 4px; "
                                       "padding: 6px; } QPushButton:disabled { background-color: #a8b8c8; }")
                            .arg(fill.name()));
  return button;
}

QPushButton* plainButton(QWidget* parent, const char* title) {
  auto* button = new QPushButton(parent);
  widgets::DKUtility::setButton(button, DKLocalizedString(title), Qt::black, "HelveticaNeue", 14, Qt::AlignCenter,
                                30);
  button->setStyleSheet(button->styleSheet() +
                        QStringLiteral("background: white; border: 1px solid #b0b0b0; border-radius: 4px; "
                                       "padding: 6px;"));
  button->setAutoDefault(false);
  return button;
}

QPushButton* linkButton(QWidget* parent, const char* title) {
  auto* button = new QPushButton(parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  widgets::DKUtility::setButton(button, DKLocalizedString(title), QColor::fromRgbF(0, 0.443f, 0.737f),
                                "HelveticaNeue", 12, Qt::AlignLeft, 60);
  button->setStyleSheet(button->styleSheet() + QStringLiteral("border: none;"));
  // Links take no keyboard focus, so typing and Return stay with the code field and its default button.
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoDefault(false);
  return button;
}

void styleWindow(QDialog& window) {
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor::fromRgbF(0.98f, 0.98f, 0.98f));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
}

}  // namespace twostep_detail

using namespace twostep_detail;

TwoStepWindows::TwoStepWindows() {
  buildVerificationWindow();
  buildOneTimeWindow();
}

TwoStepWindows::~TwoStepWindows() {
  closingOurselves_ = true;
  delete verification_.data();
  delete oneTime_.data();
}

void TwoStepWindows::buildVerificationWindow() {
  verification_ = new QDialog();
  QDialog& window = *verification_;
  window.setObjectName(QStringLiteral("TwoStepVerificationWindow"));
  window.setWindowTitle(tr(kVerificationTitle));
  window.setFixedWidth(440);
  styleWindow(window);
  title_ = new QLabel(&window);
  title_->setWordWrap(true);
  title_->setAlignment(Qt::AlignCenter);
  subtitle_ = new QLabel(&window);
  QFont bold(QStringLiteral("Helvetica"));
  bold.setBold(true);
  bold.setPointSizeF(13);
  subtitle_->setFont(bold);
  subtitle_->setAlignment(Qt::AlignCenter);
  code_ = new QLineEdit(&window);
  code_->setObjectName(QStringLiteral("verificationCode"));
  code_->setPlaceholderText(tr("Verification code"));
  verify_ = filledButton(&window, "Verify", widgets::DKUtility::backgroundColorForButtons());
  // Return in the code field presses the default button once.
  verify_->setDefault(true);
  cancel_ = plainButton(&window, "Cancel");
  timerBox_ = new QWidget(&window);
  timerBox_->setAutoFillBackground(true);
  QPalette timerPalette = timerBox_->palette();
  timerPalette.setColor(QPalette::Window, QColor::fromRgbF(0.922f, 0.937f, 0.965f));
  timerBox_->setPalette(timerPalette);
  timer_ = new QLabel(timerBox_);
  timer_->setAlignment(Qt::AlignCenter);
  auto* timerLayout = new QHBoxLayout(timerBox_);
  timerLayout->addWidget(timer_);
  resendNow_ = filledButton(&window, "Your verification code has expired! Resend Now!",
                            QColor::fromRgbF(0.808f, 0.290f, 0.290f), 11);
  resendNow_->hide();
  resendNow_->setAutoDefault(false);
  resendCode_ = linkButton(&window, "Resend code");
  clickHereTop_ = linkButton(&window, "Didn't receive the code? Click here to resend");
  trust_ = new QCheckBox(tr("&Trust this computer"), &window);
  // Its mnemonic toggles it without taking the focus from the code field.
  trust_->setFocusPolicy(Qt::NoFocus);
  emailLabel_ = new QLabel(
      QStringLiteral("<span style=\"color: #276cba;\">%1</span> %2")
          .arg(tr("Receive verification code"), tr("via email address")),
      &window);
  emailButton_ = linkButton(&window, "Send code by email");
  help_ = linkButton(&window, "Help");
  help_->setObjectName(QStringLiteral("verificationCodeHelp"));
  message_ = new widgets::VDVerificationCodeAnimatedTextfield(&window);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->hide();
  error_ = new widgets::VDVerificationCodeAnimatedTextfield(&window);
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #c00000;"));
  error_->hide();

  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(8);
  layout->addWidget(title_);
  layout->addWidget(subtitle_);
  layout->addWidget(clickHereTop_, 0, Qt::AlignCenter);
  layout->addWidget(timerBox_);
  layout->addWidget(resendNow_);
  layout->addWidget(code_);
  layout->addWidget(error_);
  layout->addWidget(message_);
  layout->addWidget(trust_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(resendCode_);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addWidget(verify_);
  layout->addLayout(buttons);
  auto* email = new QHBoxLayout;
  email->addWidget(emailLabel_);
  email->addWidget(emailButton_);
  email->addStretch();
  email->addWidget(help_);
  layout->addLayout(email);

  auto call = [this](std::function<void()> TwoStepWindows::Actions::*action) {
    return [this, action] {
      if (actions_.*action) (actions_.*action)();
    };
  };
  QObject::connect(verify_, &QPushButton::clicked, &window, call(&Actions::verify));
  QObject::connect(cancel_, &QPushButton::clicked, &window, call(&Actions::cancel));
  QObject::connect(resendNow_, &QPushButton::clicked, &window, call(&Actions::resendNow));
  QObject::connect(resendCode_, &QPushButton::clicked, &window, call(&Actions::resendCode));
  QObject::connect(clickHereTop_, &QPushButton::clicked, &window, call(&Actions::clickHereToResend));
  QObject::connect(emailButton_, &QPushButton::clicked, &window, call(&Actions::codeByEmail));
  QObject::connect(help_, &QPushButton::clicked, &window, call(&Actions::help));
  QObject::connect(trust_, &QCheckBox::clicked, &window, [this](bool on) {
    if (actions_.trust) actions_.trust(on);
  });
  QObject::connect(code_, &QLineEdit::textEdited, &window, [this] {
    if (actions_.codeChanged) actions_.codeChanged(false);
  });
  QObject::connect(&window, &QDialog::finished, &window, [this] {
    if (!closingOurselves_ && actions_.closed) actions_.closed();
  });
}

void TwoStepWindows::buildOneTimeWindow() {
  oneTime_ = new QDialog();
  QDialog& window = *oneTime_;
  window.setObjectName(QStringLiteral("OneTimeCodeWindow"));
  window.setWindowTitle(tr(kOneTimeTitle));
  window.setFixedWidth(400);
  styleWindow(window);
  auto* heading = new QLabel(tr("Enter the code from your authenticator application"), &window);
  heading->setWordWrap(true);
  heading->setAlignment(Qt::AlignCenter);
  oneTimeCode_ = new QLineEdit(&window);
  oneTimeCode_->setObjectName(QStringLiteral("oneTimeCode"));
  submit_ = filledButton(&window, "Submit Code", widgets::DKUtility::backgroundColorForButtons());
  submit_->setDefault(true);
  oneTimeCancel_ = plainButton(&window, "Cancel");
  oneTimeError_ = new widgets::VDVerificationCodeAnimatedTextfield(&window);
  oneTimeError_->setWordWrap(true);
  oneTimeError_->setStyleSheet(QStringLiteral("color: #c00000;"));
  oneTimeError_->hide();
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->addWidget(heading);
  layout->addWidget(oneTimeCode_);
  layout->addWidget(oneTimeError_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(oneTimeCancel_);
  buttons->addWidget(submit_);
  layout->addLayout(buttons);
  auto run = [this](std::function<void()> TwoStepWindows::Actions::*action) {
    return [this, action] {
      if (actions_.*action) (actions_.*action)();
    };
  };
  QObject::connect(submit_, &QPushButton::clicked, &window, run(&Actions::submit));
  QObject::connect(oneTimeCancel_, &QPushButton::clicked, &window, run(&Actions::cancelOneTime));
  QObject::connect(oneTimeCode_, &QLineEdit::textEdited, &window, [this] {
    if (actions_.codeChanged) actions_.codeChanged(true);
  });
  QObject::connect(&window, &QDialog::finished, &window, [this] {
    if (!closingOurselves_ && actions_.closed) actions_.closed();
  });
}

void TwoStepWindows::setParentWindow(QWidget* mainWindow) {
  mainWindow_ = mainWindow;
  for (QDialog* window : {verification_.data(), oneTime_.data()}) {
    window->setParent(mainWindow, Qt::Dialog);
    window->setModal(false);
  }
}

void TwoStepWindows::present(QDialog& window) {
  if (!window.isVisible()) {
    window.adjustSize();
    const QRect frame = widgets::DKUtility::centerFrameForWindow(window);
    if (!frame.isEmpty())
      window.move(frame.topLeft());
    else if (mainWindow_)
      window.move(mainWindow_->geometry().center() - window.rect().center());
    window.show();
  }
  window.raise();
  window.activateWindow();
}

void TwoStepWindows::showVerificationWindow() {
  present(*verification_);
  verification_->setFocusProxy(nullptr);
  code_->setFocus(Qt::OtherFocusReason);
}

void TwoStepWindows::showOneTimeWindow() {
  present(*oneTime_);
  oneTimeCode_->setFocus();
}

void TwoStepWindows::closeWindows() {
  closingOurselves_ = true;
  verification_->close();
  oneTime_->close();
  closingOurselves_ = false;
}

void TwoStepWindows::setTitles(const std::string& title, const std::string& subtitle) {
  title_->setText(QString::fromStdString(title));
  subtitle_->setText(QString::fromStdString(subtitle));
}

void TwoStepWindows::setEmailOptionShown(bool shown) {
  emailLabel_->setVisible(shown);
  emailButton_->setVisible(shown);
  emailButton_->setEnabled(shown);
}

void TwoStepWindows::setTimerText(const std::string& text) { timer_->setText(QString::fromStdString(text)); }

void TwoStepWindows::setExpired(bool expired) {
  timerBox_->setVisible(!expired);
  resendNow_->setVisible(expired);
  verify_->setEnabled(!expired);
  code_->setEnabled(!expired);
  clickHereTop_->setEnabled(!expired);
  trust_->setVisible(!expired);
  if (!expired) {
    resendCode_->setEnabled(true);
    trust_->setEnabled(true);
  }
}

void TwoStepWindows::setVerificationCode(const std::string& code) { code_->setText(QString::fromStdString(code)); }

void TwoStepWindows::setOneTimeCode(const std::string& code) { oneTimeCode_->setText(QString::fromStdString(code)); }

void TwoStepWindows::setTrustChecked(bool checked) { trust_->setChecked(checked); }

void TwoStepWindows::showMessage(const std::string& text, bool error) {
  message_->setStyleSheet(error ? QStringLiteral("color: #c00000;") : QStringLiteral("color: black;"));
  message_->setAnimatedText(text);
  message_->setVisible(!text.empty());
}

void TwoStepWindows::showCodeError(const std::string& text) {
  error_->setAnimatedText(text);
  error_->setVisible(!text.empty());
}

void TwoStepWindows::showOneTimeError(const std::string& text) {
  oneTimeError_->setAnimatedText(text);
  oneTimeError_->setVisible(!text.empty());
}

void TwoStepWindows::clearErrors() {
  error_->setAnimatedText("");
  error_->hide();
  oneTimeError_->setAnimatedText("");
  oneTimeError_->hide();
}

void TwoStepWindows::setControlsEnabled(bool enabled) {
  for (QWidget* control : {static_cast<QWidget*>(verify_), static_cast<QWidget*>(cancel_),
                           static_cast<QWidget*>(code_), static_cast<QWidget*>(oneTimeCode_),
                           static_cast<QWidget*>(submit_), static_cast<QWidget*>(oneTimeCancel_)})
    control->setEnabled(enabled);
  clickHereTop_->setEnabled(enabled && message_->text().isEmpty());
  // The other ways to ask for a new code wait for the answer too: a new request would replace the one out.
  resendCode_->setEnabled(enabled);
  resendNow_->setEnabled(enabled);
  emailButton_->setEnabled(enabled && !emailButton_->isHidden());
  if (enabled && resendNow_->isVisible()) {
    verify_->setEnabled(false);
    code_->setEnabled(false);
  }
}

void TwoStepWindows::beep() { QApplication::beep(); }

}  // namespace velmor::app
