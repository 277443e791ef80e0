// The backup-set windows of the backup screens: the Backup tab's change button opens the online set window
// over the tab's online tree, the Local backup tab's change button the local set window over the local
// tree. A window is made at its first opening, over the tree and the tab's parts of that time, and made
// again when they changed; a tab without a tree opens nothing. The network-drive window comes with the
// Backup tab's network tree, when the tab has one. A save reaches the Backup tab's set view through the
// tree's saved-set report and through the window's set-table reload; the daemon's deletion counts close the
// online window (the tab's closeBackupsetWindow). The local window's tab host speaks for it to the daemon
// and the web console. The screens and the parent outlive this. GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/backup/BackupSetWindowsDesktop.h"
#include "app/backup/LocalTreeViewWindow.h"
#include "app/link/AppScreens.h"

namespace velmor::app {

class ShellSetWindows : private LocalTreeViewHost {
 public:
  struct Context {
    // The tab list's changes-saved notice.
    std::function<void(bool)> setSaveChangesBoxHidden;
    // The Backup tab's set view reads the set again.
    std::function<void()> reloadOnlineSet;
    // The windows' parent (the main window); none when null.
    std::function<QWidget*()> parent;
    // The set tables' refresh held while a set window is open.
    std::function<void(bool)> setTableTimersPaused;
  };

  ShellSetWindows(const AppScreens& screens, Context context);
  ~ShellSetWindows() override;

  // The Backup tab's change button.
  void changeOnlineSet();
  // The change button of the Backup tab's network-drive set; nothing without the tab's network tree.
  void changeNetworkDriveSet();
  // The Local backup tab's change button.
  void changeLocalSet();
  // The local window's pending changes-saved notice goes at once.
  void dismissLocalSaveChanges();

  BackupSetWindowsDesktop* onlineWindows() const { return online_.get(); }
  LocalTreeViewWindow* localWindow() const { return local_.get(); }

 private:
  // LocalTreeViewHost: the Local tab's host answers.
  void sendData(const nlohmann::json& message, int tag) override;
  std::string consoleUserName() const override;
  std::string accountUserName() const override;
  void updateDetailsServer(const std::string& channel) override;
  void readLocalBackupSet() override;
  void setSaveChangesBoxHidden(bool hidden) override;

  QWidget* parent() const { return context_.parent ? context_.parent() : nullptr; }
  // The Backup tab's windows over its trees and parts of now; null when the tab has no tree.
  BackupSetWindowsDesktop* backupTabWindows();

  AppScreens screens_;
  Context context_;
  std::unique_ptr<BackupSetWindowsDesktop> online_;
  // What the online windows were made over.
  FileSystemController* onlineTree_ = nullptr;
  FileSystemController* networkTree_ = nullptr;
  BackupTabHost* onlineHost_ = nullptr;
  EnumerationRequests* enumeration_ = nullptr;
  std::unique_ptr<LocalTreeViewWindow> local_;
  FileSystemController* localTree_ = nullptr;
};

}  // namespace velmor::app
