// What the main window's reactions ask of the screens beside the tab list: their controls switched on or
// off as a whole, the login screen's attached windows kept with the main window, the backup container laid
// out again, the restore screen's verification window. Defaults do nothing until a screen is built.
// GUI thread only.
#pragma once

namespace velmor::app {

class MainWindowScreens {
 public:
  virtual ~MainWindowScreens() = default;
  virtual void setBackupControlsStatus(bool /*enabled*/) {}
  virtual void setLocalBackupControlsStatus(bool /*enabled*/) {}
  virtual void setBackupContainerControlsStatus(bool /*enabled*/) {}
  virtual void setNetworkDriveBackupSetControlsStatus(bool /*enabled*/) {}
  // Login screen.
  virtual void changeAttachedWindowFrame() {}
  virtual bool signInWindowVisible() const { return false; }
  virtual void displayFloatingWindow() {}
  virtual bool disconnectWindowVisible() const { return false; }
  virtual void showDisconnectWindow() {}
  // Backup container.
  virtual void setMainUI() {}
  // Restore screen: its two-step verification window is visible.
  virtual bool twoStepWindowVisible() const { return false; }
};

}  // namespace velmor::app
