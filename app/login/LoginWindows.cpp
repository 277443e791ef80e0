#include "app/login/LoginWindows.h"

#include <algorithm>

#include <QLayout>

#include <QFontMetrics>
#include <QSignalBlocker>

#include "app/login/LoginColors.h"
#include "common/apphelpers/AppLocalizedString.h"

namespace velmor::app {

LoginWindows::LoginWindows()
    : loginView_(std::make_unique<LoginView>()),
      panelView_(std::make_unique<AccountPanelView>()),
      keyConfiguration_(std::make_unique<KeyConfigurationView>(
          QString::fromStdString(DKLocalizedString("ApplicationFullName")))),
      keyEntry_(std::make_unique<KeyEntryView>(QString::fromStdString(DKLocalizedString("ApplicationFullName")))) {
  loginView_->setFixedHeight(kPlainHeight);
}

LoginWindows::~LoginWindows() {
  if (floatingView_) release(floating_, *floatingView_);
  release(panel_, *panelView_);
}

QWidget& LoginWindows::pageView() {
  switch (page_) {
    case Page::keyConfiguration:
      return *keyConfiguration_;
    case Page::keyEntry:
      return *keyEntry_;
    case Page::login:
      break;
  }
  return *loginView_;
}

void LoginWindows::switchTo(Page page) {
  const bool shown = isFloatingWindowVisible();
  if (floatingView_) release(floating_, *floatingView_);
  floatingView_ = nullptr;
  page_ = page;
  if (shown || page != Page::login) displayFloatingWindow();
}

void LoginWindows::hideAccountList() {
  loginView_->accountList()->clear();
  loginView_->accountList()->hide();
  loginView_->userNameField()->show();
}

void LoginWindows::hideLoginAsDiffUserButton() { loginView_->differentUserButton()->hide(); }

// Set by the program, not pressed: the box's own action (telling the shell) does not run.
void LoginWindows::setRememberChecked(bool checked) {
  const QSignalBlocker quiet(loginView_->rememberMeBox());
  loginView_->rememberMeBox()->setChecked(checked);
}

bool LoginWindows::isRememberChecked() const { return loginView_->rememberMeBox()->isChecked(); }

bool LoginWindows::isSSLChecked() const { return loginView_->sslBox()->isChecked(); }

void LoginWindows::resetUserNameAndPasswordField() {
  loginView_->userNameField()->setEnabled(true);
  loginView_->passwordField()->setEnabled(true);
  loginView_->userNameField()->setFocus();
}

void LoginWindows::showKeyConfigurationView() {
  resetKeyConfiguration();
  switchTo(Page::keyConfiguration);
}

void LoginWindows::showPrivateKeyEntry() { switchTo(Page::keyEntry); }

void LoginWindows::showLoginView() {
  if (page_ != Page::login) switchTo(Page::login);
}

void LoginWindows::resetKeyConfiguration() {
  keyConfiguration_->keyField()->clear();
  keyConfiguration_->confirmationField()->clear();
  keyConfiguration_->errorLabel()->clear();
  keyConfiguration_->configureButton()->setEnabled(true);
}

void LoginWindows::setKeyConfigurationError(const std::string& text) {
  keyConfiguration_->errorLabel()->setText(QString::fromStdString(text));
}

void LoginWindows::setConfiguring(bool running) {
  keyConfiguration_->configureButton()->setEnabled(!running);
  keyConfiguration_->indicator()->setVisible(running);
}

void LoginWindows::setKeyEntryError(const std::string& text) {
  keyEntry_->errorLabel()->setText(QString::fromStdString(text));
}

void LoginWindows::clearKeyEntry() { keyEntry_->keyField()->clear(); }

void LoginWindows::setMainWindow(QWidget* mainWindow, QWidget* anchor) {
  mainWindow_ = mainWindow;
  anchor_ = anchor;
}

void LoginWindows::release(QPointer<AttachedWindow>& window, QWidget& view) {
  if (!window) return;
  view.hide();
  view.setParent(nullptr);
  delete window.data();
  window = nullptr;
}

int LoginWindows::loginViewHeight(bool shouldDisplayError, int lineHeight) {
  if (shouldDisplayError && lineHeight > 14) return 15 + lineHeight + 286;
  return kPlainHeight;
}

bool LoginWindows::mentionsProxySettings(const std::string& text) {
  const QString lower = QString::fromStdString(text).toLower();
  for (const char* phrase : {"proxy settings", "proxy-einstellungen", "configuración del proxy",
                             "configuración de proxy", "paramètres du proxy"})
    if (lower.contains(QString::fromUtf8(phrase))) return true;
  return false;
}

std::string LoginWindows::richText(const ErrorText& error) {
  auto escaped = [](const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  };
  auto link = [&](const std::string& text, const std::string& target) {
    if (text.empty()) return QString();
    return QStringLiteral("<a href=\"%1\" style=\"color: %2;\">%3</a>")
        .arg(QString::fromStdString(target).toHtmlEscaped(), loginLinkColor().name(), escaped(text));
  };
  const QString html = escaped(error.text) + link(error.linkText, error.linkTarget) + escaped(error.after) +
                       link(error.secondLinkText, error.secondLinkTarget) + escaped(error.secondAfter);
  return html.toStdString();
}

void LoginWindows::displayFloatingWindow() {
  const bool withError = shouldDisplayError_ ? shouldDisplayError_() : !loginView_->errorLabel()->isHidden();
  if (withError) {
    // The text's height as it wraps in the label (one line's at the least), so no line is cut off.
    QLabel* label = loginView_->errorLabel();
    int lineHeight = QFontMetrics(label->font()).height();
    const QMargins margins = loginView_->layout() ? loginView_->layout()->contentsMargins() : QMargins();
    const int width = loginView_->width() - margins.left() - margins.right();
    if (label->hasHeightForWidth() && width > 0) lineHeight = std::max(lineHeight, label->heightForWidth(width));
    loginView_->setFixedHeight(loginViewHeight(true, lineHeight));
    loginView_->proxySettingsButton()->setVisible(mentionsProxySettings(errorText_));
  }
  if (floating_ && floating_->isHidden()) return;
  if (floatingView_) release(floating_, *floatingView_);
  if (!mainWindow_) return;
  floatingView_ = &pageView();
  floating_ = new AttachedWindow(mainWindow_, anchor_, floatingView_, false);
  floating_->show();
  floating_->raise();
  floating_->activateWindow();
  if (page_ == Page::keyConfiguration)
    keyConfiguration_->defaultType()->setFocus();
  else if (page_ == Page::keyEntry)
    keyEntry_->keyField()->setFocus();
  else if (loginView_->userNameField()->isEnabled() && !loginView_->userNameField()->isHidden())
    loginView_->userNameField()->setFocus();
  else
    loginView_->passwordField()->setFocus();
}

void LoginWindows::hideFloatingWindow() {
  if (!isFloatingWindowVisible() || !floatingView_) return;
  release(floating_, *floatingView_);
  floatingView_ = nullptr;
}

bool LoginWindows::isFloatingWindowVisible() const { return floating_ && floating_->isVisible(); }

void LoginWindows::changeAttachedWindowFrame() {
  if (floating_) floating_->place();
  if (panel_) panel_->place();
}

void LoginWindows::showDisconnectWindow(const std::string& accountName, bool isStorageService) {
  if (isFloatingWindowVisible()) return;
  panelView_->differentUserButton()->show();
  panelView_->setBandwidthTestShown(isStorageService);
  panelView_->setAccountName(QString::fromStdString(accountName));
  if (panel_ && panel_->isHidden()) return;
  release(panel_, *panelView_);
  if (!mainWindow_) return;
  panel_ = new AttachedWindow(mainWindow_, anchor_, panelView_.get(), true);
  panel_->show();
  panel_->raise();
  // The keyboard goes to the panel's first button, so Tab reaches the rest and Escape closes it.
  panelView_->firstButton()->setFocus(Qt::PopupFocusReason);
}

void LoginWindows::closeDisconnectWindow() {
  if (isDisconnectWindowVisible()) release(panel_, *panelView_);
}

bool LoginWindows::isDisconnectWindowVisible() const { return panel_ && panel_->isVisible(); }

bool LoginWindows::accountPanelHolds(QPoint inMainWindow) const {
  if (!isDisconnectWindowVisible() || !mainWindow_) return false;
  // The panel is a child of the main window: its geometry is in the main window's coordinates.
  if (panel_->geometry().contains(inMainWindow)) return true;
  return anchor_ && QRect(anchor_->mapTo(mainWindow_.data(), QPoint(0, 0)), anchor_->size()).contains(inMainWindow);
}

std::string LoginWindows::userNameField() const { return loginView_->userNameField()->text().toStdString(); }

void LoginWindows::setUserNameField(const std::string& text) {
  loginView_->userNameField()->setText(QString::fromStdString(text));
}

std::string LoginWindows::passwordField() const { return loginView_->passwordField()->text().toStdString(); }

void LoginWindows::setPasswordField(const std::string& text) {
  loginView_->passwordField()->setText(QString::fromStdString(text));
}

void LoginWindows::setUserNameFieldEnabled(bool enabled) { loginView_->userNameField()->setEnabled(enabled); }

bool LoginWindows::isUserNameFieldEnabled() const { return loginView_->userNameField()->isEnabled(); }

void LoginWindows::setUserNameFieldHidden(bool hidden) { loginView_->userNameField()->setHidden(hidden); }

void LoginWindows::showError(const ErrorText& error) {
  errorText_ = error.text + error.linkText + error.after + error.secondLinkText + error.secondAfter;
  if (trace_) trace_("Told the person: " + errorText_ + "\n");
  loginView_->errorLabel()->setText(QString::fromStdString(richText(error)));
  loginView_->errorLabel()->show();
}

void LoginWindows::hideError() {
  errorText_.clear();
  loginView_->errorLabel()->clear();
  loginView_->errorLabel()->hide();
  loginView_->proxySettingsButton()->hide();
  loginView_->setFixedHeight(kPlainHeight);
}

void LoginWindows::setIndicatorsRunning(bool running) { loginView_->indicator()->setVisible(running); }

void LoginWindows::setLoginControlsEnabled(bool enabled) {
  loginView_->loginButton()->setEnabled(enabled);
  loginView_->passwordField()->setEnabled(enabled);
  loginView_->accountList()->setEnabled(enabled);
}

void LoginWindows::showLoginAsDiffUserButton() { loginView_->differentUserButton()->show(); }

bool LoginWindows::isAccountListVisible() const { return !loginView_->accountList()->isHidden(); }

std::string LoginWindows::accountListValue() const {
  return loginView_->accountList()->currentText().toStdString();
}

void LoginWindows::showAccountList(const std::vector<std::string>& names) {
  QComboBox* list = loginView_->accountList();
  list->clear();
  for (const auto& name : names) list->addItem(QString::fromStdString(name));
  list->setCurrentIndex(names.empty() ? -1 : 0);
  list->show();
}

}  // namespace velmor::app
