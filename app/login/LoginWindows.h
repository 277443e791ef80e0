// The two small windows attached to the main window's title-bar login button: the floating login window
// (the login view, sized for an error text, with "Proxy Settings" after a proxy-related error) and the
// account panel of a signed-in account, at most one of each. It is the sign-in flow's view: the flow reads
// and sets the fields and texts through SignInView. Without a main window nothing is shown, but the
// fields still work (the flow runs the same). GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/login/AccountPanelView.h"
#include "app/login/AttachedWindow.h"
#include "app/login/KeyConfigurationView.h"
#include "app/login/KeyEntryView.h"
#include "app/login/LoginView.h"
#include "app/login/SignInView.h"

namespace velmor::app {

class LoginWindows : public SignInView {
 public:
  static constexpr int kPlainHeight = 261;

  LoginWindows();
  ~LoginWindows() override;
  LoginWindows(const LoginWindows&) = delete;
  LoginWindows& operator=(const LoginWindows&) = delete;

  // The main window and its title-bar login button, under which both windows open.
  void setMainWindow(QWidget* mainWindow, QWidget* anchor);
  // Whether an error text is on show, for the floating window's height (the flow's shouldDisplayError).
  void setShouldDisplayError(std::function<bool()> shouldDisplayError) {
    shouldDisplayError_ = std::move(shouldDisplayError);
  }
  // Where a shown error text is traced, so the trace tells what the person was told.
  void setTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

  LoginView& loginView() { return *loginView_; }
  KeyConfigurationView& keyConfigurationView() { return *keyConfiguration_; }
  KeyEntryView& keyEntryView() { return *keyEntry_; }
  AccountPanelView& accountPanel() { return *panelView_; }

  // The floating login window: a visible one is replaced, a hidden existing one left alone.
  void displayFloatingWindow();
  void hideFloatingWindow();
  bool isFloatingWindowVisible() const;
  AttachedWindow* floatingWindow() const { return floating_; }
  // Places both windows again (the main window moved or changed size).
  void changeAttachedWindowFrame();
  // The account panel: nothing while the floating window shows. isStorageService shows "Bandwidth Test".
  void showDisconnectWindow(const std::string& accountName, bool isStorageService);
  void closeDisconnectWindow();
  bool isDisconnectWindowVisible() const;
  // A point of the main window inside the visible account panel or on its anchor.
  bool accountPanelHolds(QPoint inMainWindow) const;
  AttachedWindow* disconnectWindow() const { return panel_; }

  // The login view's height for an error text whose one-line height is lineHeight.
  static int loginViewHeight(bool shouldDisplayError, int lineHeight);
  // The error text names the proxy settings (in one of the program's languages).
  static bool mentionsProxySettings(const std::string& text);
  // The label's rich text of an error: the text escaped, line breaks kept, the link an anchor.
  static std::string richText(const ErrorText& error);

  // SignInView
  std::string userNameField() const override;
  void setUserNameField(const std::string& text) override;
  std::string passwordField() const override;
  void setPasswordField(const std::string& text) override;
  void setUserNameFieldEnabled(bool enabled) override;
  bool isUserNameFieldEnabled() const override;
  void setUserNameFieldHidden(bool hidden) override;
  void showError(const ErrorText& error) override;
  void hideError() override;
  void setIndicatorsRunning(bool running) override;
  void setLoginControlsEnabled(bool enabled) override;
  void showLoginAsDiffUserButton() override;
  void showFloatingWindow() override { displayFloatingWindow(); }
  void closeFloatingWindow() override { hideFloatingWindow(); }
  bool isAccountListVisible() const override;
  std::string accountListValue() const override;
  void showAccountList(const std::vector<std::string>& names) override;
  void hideAccountList() override;
  void hideLoginAsDiffUserButton() override;
  void setRememberChecked(bool checked) override;
  bool isRememberChecked() const override;
  bool isSSLChecked() const override;
  void resetUserNameAndPasswordField() override;
  void showKeyConfigurationView() override;
  void showPrivateKeyEntry() override;
  void showLoginView() override;
  Page currentPage() const override { return page_; }
  void resetKeyConfiguration() override;
  void setKeyConfigurationError(const std::string& text) override;
  void setConfiguring(bool running) override;
  void setKeyEntryError(const std::string& text) override;
  void clearKeyEntry() override;

 private:
  // Takes the view back from its window and deletes the window.
  void release(QPointer<AttachedWindow>& window, QWidget& view);
  QWidget& pageView();
  // Shows the page in the floating window, replacing what it showed.
  void switchTo(Page page);

  std::unique_ptr<LoginView> loginView_;
  std::unique_ptr<AccountPanelView> panelView_;
  std::unique_ptr<KeyConfigurationView> keyConfiguration_;
  std::unique_ptr<KeyEntryView> keyEntry_;
  Page page_ = Page::login;
  QWidget* floatingView_ = nullptr;
  QPointer<QWidget> mainWindow_;
  QPointer<QWidget> anchor_;
  QPointer<AttachedWindow> floating_;
  QPointer<AttachedWindow> panel_;
  std::function<bool()> shouldDisplayError_;
  std::function<void(const std::string&)> trace_;
  std::string errorText_;
};

}  // namespace velmor::app
