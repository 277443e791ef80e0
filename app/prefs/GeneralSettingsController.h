// The settings tab: the general settings, the computer's name and the language over their models, the
// bandwidth, exclusion and advanced views inside its groups, and the save of them all. The view is made
// on first use and owned by whoever shows it (the main window); every call is safe while there is none.
// Main thread only, except the rename on the server, which runs on a global queue.
#pragma once

#include <QPointer>
#include <memory>

#include "app/prefs/AppLanguage.h"
#include "app/prefs/ComputerNickName.h"
#include "app/prefs/GeneralSettings.h"
#include "app/prefs/SettingsViewController.h"
#include "platform/DistributedNotificationCenter.h"

class QWidget;

namespace velmor::app {

class AdvanceSettingsController;
class ExcludeSettingsController;
class GeneralSettingsView;
class NetworkSettingsController;

class GeneralSettingsController : public SettingsViewController {
 public:
  struct Parts {
    NetworkSettingsController* network = nullptr;
    ExcludeSettingsController* exclude = nullptr;
    AdvanceSettingsController* advance = nullptr;
    std::function<ComputerNickName::Account()> account;
    AppLanguage::Preferences languagePreferences;
    AppLanguage::Relauncher relaunch;
    std::string languageFile;
    std::shared_ptr<platform::Clock> clock;
    // The machine has a power source (the battery controls show).
    bool hasBattery = false;
  };

  GeneralSettingsController(PrefsHost& host, Parts parts);
  ~GeneralSettingsController() override;

  GeneralSettings& general() { return general_; }
  ComputerNickName& computerName() { return name_; }
  AppLanguage& language() { return language_; }
  GeneralSettingsView* view();

  // SettingsViewController
  void loadPrefrences(bool fromButton) override;
  void savePreferences() override;
  void saveSettings(bool fromSender) override;
  void lockDetails() override;
  void resetUI() override;
  void updateMPCName() override;
  void redrawGeneralView() override;
  std::string mpcNameText() const override;
  void setMpcNameTextEnabled(bool enabled) override;
  void mpcNamefromFile() override { refreshFiles(); name_.mpcNamefromFile(); }
  void setIsLoginSuccessForVerifySucess(bool value) override { general_.setIsLoginSuccessForVerifySucess(value); }
  void removeCdpHelpPanel() override;
  void ChangeLocalizedLanguageTo(const std::string& language) override;

  // The actions of the controls.
  void cdpCheckboxSelected(bool on);
  void nowAction();
  void onlineHelp();
  // The help panel shown while continuous backup is being turned on; nullptr when closed.
  QWidget* cdpPanel() const { return cdpPanel_; }

 private:
  void refreshFiles();
  // Stores every value of the tab and its views and tells the others; false when a settings file could
  // not be written (the person is told so).
  bool storePreferences();
  GeneralSettingsForm readForm() const;
  void showForm(const GeneralSettingsForm& form);
  void showToolTips();
  void markDirty();
  void connectControls();

  PrefsHost& host_;
  Parts parts_;
  GeneralSettings general_;
  ComputerNickName name_;
  AppLanguage language_;
  GeneralSettingsForm shown_;
  QPointer<GeneralSettingsView> view_;
  QPointer<QWidget> cdpPanel_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // timers reach the controller only while it lives
  platform::DistributedNotificationCenter::ObserverToken loadObserver_ = 0;
  bool filling_ = false;
};

}  // namespace velmor::app
