// What the sign-in flow needs of the login window's widgets, so the flow runs without windows in tests and
// the widgets stay thin. Empty defaults. Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmor::app {

class SignInView {
 public:
  // An error text, with a link at its end when linkText is set (the label shows rich text).
  struct ErrorText {
    std::string text;
    std::string linkText;
    std::string linkTarget;
    std::string after;  // text after the link
    // A second link and the text after it.
    std::string secondLinkText = {}, secondLinkTarget = {}, secondAfter = {};
    static ErrorText plain(std::string text) { return {std::move(text), {}, {}, {}}; }
    bool operator==(const ErrorText&) const = default;
  };

  virtual ~SignInView() = default;
  virtual std::string userNameField() const { return {}; }
  virtual void setUserNameField(const std::string& /*text*/) {}
  virtual std::string passwordField() const { return {}; }
  virtual void setPasswordField(const std::string& /*text*/) {}
  virtual void setUserNameFieldEnabled(bool /*enabled*/) {}
  virtual bool isUserNameFieldEnabled() const { return true; }
  virtual void setUserNameFieldHidden(bool /*hidden*/) {}
  virtual void showError(const ErrorText& /*error*/) {}
  virtual void hideError() {}
  virtual void setIndicatorsRunning(bool /*running*/) {}
  virtual void setLoginControlsEnabled(bool /*enabled*/) {}
  virtual void showLoginAsDiffUserButton() {}
  virtual void showFloatingWindow() {}
  virtual void closeFloatingWindow() {}
  virtual bool isAccountListVisible() const { return false; }
  virtual std::string accountListValue() const { return {}; }
  virtual void showAccountList(const std::vector<std::string>& /*names*/) {}
  // Empties and hides the account list; the user-name field shows again.
  virtual void hideAccountList() {}
  virtual void hideLoginAsDiffUserButton() {}
  virtual void setRememberChecked(bool /*checked*/) {}
  // The "Remember me" and SSL boxes, as the sign-in records them.
  virtual bool isRememberChecked() const { return true; }
  virtual bool isSSLChecked() const { return false; }
  // Both fields enabled, the keyboard focus in the user-name field.
  virtual void resetUserNameAndPasswordField() {}
  // The key-configuration view of a new account, and the key entry of a private-key account; each
  // becomes the floating window's view. showLoginView brings the login view back.
  virtual void showKeyConfigurationView() {}
  virtual void showPrivateKeyEntry() {}
  virtual void showLoginView() {}
  enum class Page { login, keyConfiguration, keyEntry };
  virtual Page currentPage() const { return Page::login; }
  // The configuration view: its key fields emptied, its error text, its button and indicator.
  virtual void resetKeyConfiguration() {}
  virtual void setKeyConfigurationError(const std::string& /*text*/) {}
  virtual void setConfiguring(bool /*running*/) {}
  // The key entry's error text and its key field.
  virtual void setKeyEntryError(const std::string& /*text*/) {}
  virtual void clearKeyEntry() {}
};

}  // namespace velmor::app
