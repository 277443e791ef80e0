/*
 * Builds the bandwidth, exclusion and advanced controllers over one host, then the settings
 * controller, which gets plain pointers to those three. Options left out fall back to the shared
 * account, the real relaunch and the machine's power sources. An unsaved mark from a view passes
 * through Host to the settings controller and then to the hooks.
 */
#include "app/prefs/PrefsScreens.h"

#include <QCoreApplication>
#include <QProcess>

#include "app/prefs/GeneralSettingsView.h"
#include "app/prefs/PrefsWidgets.h"
#include "common/foundation/User.h"
#include "platform/PowerSources.h"

namespace velmor::app {

// The hooks, with the unsaved-changes mark going to the settings tab.
class PrefsScreens::Host : public HookedPrefsHost {
 public:
  using HookedPrefsHost::HookedPrefsHost;
  void setSettingsDirty(bool dirty) override {
    // Null until the settings controller has been built, and again during destruction.
    if (settings) settings->setIsDirtyWindow(dirty);
    HookedPrefsHost::setSettingsDirty(dirty);
  }
  GeneralSettingsController* settings = nullptr;
};

PrefsScreens::PrefsScreens(Options options) : host_(std::make_unique<Host>(std::move(options.hooks), options.center)) {
  // Comes before the controllers, so texts they look up are already translated.
  PrefsWidgets::installTranslator();
  network_ = std::make_unique<NetworkSettingsController>(*host_);
  exclude_ = std::make_unique<ExcludeSettingsController>(*host_);
  advance_ = std::make_unique<AdvanceSettingsController>(*host_, std::move(options.folders));
  advance_->initialize();
  GeneralSettingsController::Parts parts;
  parts.network = network_.get();
  parts.exclude = exclude_.get();
  parts.advance = advance_.get();
  parts.account = options.account ? std::move(options.account) : sharedAccount;
  parts.languagePreferences = std::move(options.languagePreferences);
  parts.relaunch = options.relaunch ? std::move(options.relaunch) : relaunchProgram;
  parts.languageFile = std::move(options.languageFile);
  parts.clock = std::move(options.clock);
  // The optional is tested for presence, so a given false is kept and the power sources are not
  // asked.
  parts.hasBattery = options.hasBattery ? *options.hasBattery : !platform::PowerSources().powerSources().empty();
  settings_ = std::make_unique<GeneralSettingsController>(*host_, std::move(parts));
  host_->settings = settings_.get();
}

// settings_ is destroyed first, being declared last; clearing the pointer keeps later calls from
// the other controllers off a dead object.
PrefsScreens::~PrefsScreens() { host_->settings = nullptr; }

QWidget* PrefsScreens::settingsPage() { return settings_->view(); }

PrefsHost& PrefsScreens::host() { return *host_; }

ComputerNickName::Account PrefsScreens::sharedAccount() {
  const User& user = User::sharedUser();
  return {user.userName(), user.encodedPwd(), user.encodedPrivKey(), user.port(), user.zTSServerIP()};
}

void PrefsScreens::relaunchProgram() {
  QStringList arguments = QCoreApplication::arguments();
  // The first argument is the program's own name, which startDetached takes separately; left in,
  // it would reach the new process as an extra argument.
  if (!arguments.isEmpty()) arguments.removeFirst();
  QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
  QCoreApplication::quit();
}

}  // namespace velmor::app
