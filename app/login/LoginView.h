// The login view's controls: user-name and password fields, the e-mail account list, the "Remember me" and
// SSL boxes, the error label (rich text; its links report through onLink), the login button, "Login as a
// different user", the page links, the help button and an activity indicator. Thin: every action goes to a callback the login windows
// set. GUI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

namespace velmor::app {

class LoginView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 261;

  struct Actions {
    std::function<void()> login;
    std::function<void()> differentUser;
    std::function<void()> accountChosen;
    std::function<void(const std::string&)> link;  // an anchor of the error text
    std::function<void()> forgotPassword;
    std::function<void()> createAccount;
    std::function<void()> proxySettings;
    std::function<void()> socialSignIn;
    std::function<void(bool)> rememberMe;
    std::function<void()> help;  // the sign-in help page
  };

  explicit LoginView(QWidget* parent = nullptr);
  void setActions(Actions actions) { actions_ = std::move(actions); }

  QLineEdit* userNameField() const { return userName_; }
  QLineEdit* passwordField() const { return password_; }
  QComboBox* accountList() const { return accounts_; }
  QCheckBox* rememberMeBox() const { return remember_; }
  // The older accounts' SSL tunnel: the box's state goes into the sign-in's records.
  QCheckBox* sslBox() const { return ssl_; }
  // Opens the sign-in help; its tag is the help page's.
  QPushButton* helpButton() const { return help_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* loginButton() const { return login_; }
  QPushButton* differentUserButton() const { return differentUser_; }
  QPushButton* proxySettingsButton() const { return proxy_; }
  // The social sign-in button; hidden at set-up.
  QPushButton* socialSignInButton() const { return social_; }
  QProgressBar* indicator() const { return indicator_; }

 private:
  QPushButton* linkButton(const char* title, double size);

  Actions actions_;
  QLineEdit* userName_;
  QLineEdit* password_;
  QComboBox* accounts_;
  QCheckBox* remember_;
  QCheckBox* ssl_;
  QPushButton* help_;
  QLabel* error_;
  QPushButton* login_;
  QPushButton* differentUser_;
  QPushButton* forgot_;
  QPushButton* create_;
  QPushButton* proxy_;
  QPushButton* social_;
  QProgressBar* indicator_;
};

}  // namespace velmor::app
