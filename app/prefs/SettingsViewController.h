// The settings screen as far as the shell and the daemon link drive it. Empty defaults until its own issue
// builds it; the unsaved-changes mark and the computer-name field's state are kept. Main thread only.
#pragma once

#include <string>

namespace velmor::app {

class SettingsViewController {
 public:
  virtual ~SettingsViewController() = default;
  virtual void loadPrefrences(bool /*fromButton*/) {}
  virtual void savePreferences() {}
  virtual void lockDetails() {}
  virtual void updateMPCName() {}
  virtual void redrawGeneralView() {}
  virtual void resetUI() {}
  // The computer name shown in the computer-name field (`mpcNameText`).
  virtual std::string mpcNameText() const { return {}; }
  virtual void setMpcNameTextEnabled(bool enabled) { mpcNameTextEnabled_ = enabled; }
  bool mpcNameTextEnabled() const { return mpcNameTextEnabled_; }
  virtual void setIsDirtyWindow(bool dirty) { isDirtyWindow_ = dirty; }
  bool isDirtyWindow() const { return isDirtyWindow_; }

  virtual void mpcNamefromFile() {}
  virtual void saveSettings(bool /*fromSender*/) {}
  virtual void setIsLoginSuccessForVerifySucess(bool /*value*/) {}
  virtual void removeCdpHelpPanel() {}
  // Switches the application's language and restarts it.
  virtual void ChangeLocalizedLanguageTo(const std::string& /*language*/) {}
  virtual void resetSettingsTabZUZUser() {}
  virtual void resetSettingsTabRsyncUser() {}

 private:
  bool mpcNameTextEnabled_ = true;
  bool isDirtyWindow_ = false;
};

}  // namespace velmor::app
