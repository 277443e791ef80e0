// The Backup tab's set windows on the desktop: the online and the network-drive set windows over their
// trees, run by the set windows' logic. The tab makes one once its host is given and calls
// changeBackupset() and changeBackupSetMappedDrive() from its change buttons; the screens around the
// windows (the changes-saved notice, the container's layout, the set tables) are reached through hooks.
// GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/backup/BackupSetWindow.h"
#include "app/backup/BackupSetWindows.h"

namespace velmor::app {

class BackupSetWindowsDesktop : private BackupSetWindows::Screens {
 public:
  struct Hooks {
    std::function<void(bool)> setSaveChangesBoxHidden;
    std::function<void()> setMainUI;
    std::function<void(BackupSetWindows::Kind)> reloadSetTable;
    std::function<void(bool)> setTableTimersPaused;
    std::function<bool()> isAnyBackupRinning;
  };

  // network may be null: the network-drive window then does not open.
  BackupSetWindowsDesktop(BackupSetWindows::Parts parts, FileSystemTreeController& online,
                          FileSystemTreeController* network, const VDSupportFileManager& files, Hooks hooks,
                          QWidget* parent = nullptr, BackupSetWindows::Scheduler scheduler = {});

  void changeBackupset() { logic_.changeBackupset(); }
  void changeBackupSetMappedDrive() {
    if (networkWindow_) logic_.changeBackupSetMappedDrive();
  }
  void closeBackupsetWindow() { logic_.closeBackupsetWindow(); }
  BackupSetWindows& logic() { return logic_; }
  BackupSetWindow& onlineWindow() { return *onlineWindow_; }
  // Null without a network tree.
  BackupSetWindow* networkWindow() const { return networkWindow_.get(); }

 private:
  void setSaveChangesBoxHidden(bool hidden) override {
    if (hooks_.setSaveChangesBoxHidden) hooks_.setSaveChangesBoxHidden(hidden);
  }
  void setMainUI() override {
    if (hooks_.setMainUI) hooks_.setMainUI();
  }
  void reloadSetTable(BackupSetWindows::Kind kind) override {
    if (hooks_.reloadSetTable) hooks_.reloadSetTable(kind);
  }
  void setTableTimersPaused(bool paused) override {
    if (hooks_.setTableTimersPaused) hooks_.setTableTimersPaused(paused);
  }
  bool isAnyBackupRinning() const override { return hooks_.isAnyBackupRinning && hooks_.isAnyBackupRinning(); }

  Hooks hooks_;
  BackupSetWindows logic_;
  std::unique_ptr<BackupSetWindow> onlineWindow_;
  std::unique_ptr<BackupSetWindow> networkWindow_;
};

}  // namespace velmor::app
