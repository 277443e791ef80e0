#include "app/login/LoginView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/login/LoginColors.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::app {

LoginView::LoginView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LoginView"));
  setFixedWidth(kWidth);
  userName_ = new QLineEdit(this);
  userName_->setObjectName(QStringLiteral("userName"));
  userName_->setPlaceholderText(QString::fromStdString(DKLocalizedString("Username or email address")));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("password"));
  password_->setEchoMode(QLineEdit::Password);
  password_->setPlaceholderText(QString::fromStdString(DKLocalizedString("Password")));
  accounts_ = new QComboBox(this);
  accounts_->setEditable(false);
  accounts_->hide();
  remember_ = new QCheckBox(this);
  remember_->setChecked(true);
  widgets::DKUtility::setButton(remember_, DKLocalizedString("Remember me"), Qt::gray, "Helvetica", 11,
                                Qt::AlignCenter, 30);
  ssl_ = new QCheckBox(this);
  ssl_->setObjectName(QStringLiteral("sslBox"));
  widgets::DKUtility::setButton(ssl_, DKLocalizedString("SSL"), Qt::gray, "Helvetica", 11, Qt::AlignCenter, 30);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("errorLabel"));
  error_->setWordWrap(true);
  error_->setTextFormat(Qt::RichText);
  error_->setStyleSheet(QStringLiteral("color: #b22222;"));
  error_->hide();
  login_ = new QPushButton(this);
  login_->setObjectName(QStringLiteral("loginButton"));
  widgets::DKUtility::setButton(login_, DKLocalizedString("Login"), Qt::white, "Helvetica", 13, Qt::AlignCenter,
                                30);
  login_->setStyleSheet(login_->styleSheet() +
                        QStringLiteral("background-color: %1; border-radius: 4px; padding: 6px;")
                            .arg(widgets::DKUtility::backgroundColorForButtons().name()));
  login_->setDefault(true);
  differentUser_ = linkButton("Login as a different user", 13);
  differentUser_->hide();
  forgot_ = linkButton("Forgot Password?", 11);
  create_ = linkButton("Create new account", 13);
  proxy_ = linkButton("Proxy Settings", 13);
  proxy_->hide();
  social_ = linkButton("Sign in with a social account", 13);
  social_->hide();
  help_ = linkButton("?", 13);
  help_->setObjectName(QStringLiteral("loginHelp"));
  help_->setToolTip(QString::fromStdString(DKLocalizedString("Online Help")));
  indicator_ = new QProgressBar(this);
  indicator_->setRange(0, 0);
  indicator_->setTextVisible(false);
  indicator_->setMaximumHeight(6);
  indicator_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 12);
  layout->setSpacing(8);
  layout->addWidget(userName_);
  layout->addWidget(accounts_);
  layout->addWidget(password_);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(remember_);
  boxes->addStretch();
  boxes->addWidget(ssl_);
  layout->addLayout(boxes);
  layout->addWidget(error_);
  layout->addWidget(proxy_, 0, Qt::AlignLeft);
  layout->addWidget(indicator_);
  layout->addWidget(login_);
  layout->addWidget(differentUser_, 0, Qt::AlignCenter);
  layout->addWidget(forgot_, 0, Qt::AlignCenter);
  layout->addWidget(social_, 0, Qt::AlignCenter);
  layout->addStretch();
  auto* bottom = new QHBoxLayout;
  help_->setFixedWidth(24);
  bottom->addSpacing(24);  // keeps "Create new account" centred
  bottom->addStretch();
  bottom->addWidget(create_);
  bottom->addStretch();
  bottom->addWidget(help_);
  layout->addLayout(bottom);

  auto call = [](const std::function<void()>& action) {
    if (action) action();
  };
  connect(login_, &QPushButton::clicked, this, [this, call] { call(actions_.login); });
  connect(password_, &QLineEdit::returnPressed, this, [this, call] { call(actions_.login); });
  connect(userName_, &QLineEdit::returnPressed, this, [this, call] { call(actions_.login); });
  connect(differentUser_, &QPushButton::clicked, this, [this, call] { call(actions_.differentUser); });
  connect(accounts_, &QComboBox::activated, this, [this, call](int) { call(actions_.accountChosen); });
  connect(forgot_, &QPushButton::clicked, this, [this, call] { call(actions_.forgotPassword); });
  connect(create_, &QPushButton::clicked, this, [this, call] { call(actions_.createAccount); });
  connect(proxy_, &QPushButton::clicked, this, [this, call] { call(actions_.proxySettings); });
  connect(social_, &QPushButton::clicked, this, [this, call] { call(actions_.socialSignIn); });
  connect(help_, &QPushButton::clicked, this, [this, call] { call(actions_.help); });
  connect(remember_, &QCheckBox::toggled, this, [this](bool on) {
    if (actions_.rememberMe) actions_.rememberMe(on);
  });
  connect(error_, &QLabel::linkActivated, this, [this](const QString& target) {
    if (actions_.link) actions_.link(target.toStdString());
  });
}

QPushButton* LoginView::linkButton(const char* title, double size) {
  auto* button = new QPushButton(this);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  widgets::DKUtility::setButton(button, DKLocalizedString(title), loginLinkColor(), "Helvetica", size,
                                Qt::AlignCenter, 30);
  button->setStyleSheet(button->styleSheet() + QStringLiteral("border: none;"));
  return button;
}

}  // namespace velmor::app
