/*
 * Opens the set windows on request and keeps them for the next opening. Before each opening the
 * tab's current tree and parts are compared with the ones the kept window was built over, and a
 * difference has the window built anew. For the local window this object also acts as host and
 * forwards its calls to the Local tab's own host.
 */
#include "app/shell/ShellSetWindows.h"

#include "app/backup/BackupViewController.h"
#include "app/backup/LocalBackupViewController.h"
#include "common/apphelpers/VDSupportFileManager.h"

namespace velmor::app {

ShellSetWindows::ShellSetWindows(const AppScreens& screens, Context context)
    : screens_(screens), context_(std::move(context)) {
  // The daemon's deletion counts close the online window.
  if (screens_.backup) screens_.backup->setSetWindowCloser([this] {
    // Nothing to close until a first opening has made the window. The closure captures this
    // object, so the destructor has to take it back from the tab, which lives longer.
    if (online_) online_->closeBackupsetWindow();
  });
}

ShellSetWindows::~ShellSetWindows() {
  if (screens_.backup) screens_.backup->setSetWindowCloser(nullptr);
}

BackupSetWindowsDesktop* ShellSetWindows::backupTabWindows() {
  BackupViewController* tab = screens_.backup;
  if (!tab || !tab->tabHost() || !tab->enumeration()) return nullptr;
  auto* tree = dynamic_cast<FileSystemTreeController*>(tab->fileSystemController());
  if (!tree) return nullptr;
  // May be null, unlike the online tree: the windows are then made without a network tree.
  auto* network = dynamic_cast<FileSystemTreeController*>(tab->netWorkystemController());
  // One changed part is enough to rebuild. If the tab gets a new enumeration while its trees stay,
  // the old window would go on using the former one.
  if (!online_ || onlineTree_ != tree || networkTree_ != network || onlineHost_ != tab->tabHost() ||
      enumeration_ != tab->enumeration()) {
    // The old windows go before the new ones are made, so the two never exist side by side over
    // the same tab.
    online_.reset();
    BackupSetWindowsDesktop::Hooks hooks;
    hooks.setSaveChangesBoxHidden = context_.setSaveChangesBoxHidden;
    hooks.setMainUI = [this] {
      if (screens_.backupContainer) screens_.backupContainer->setMainUI();
    };
    // Either window's save rewrites the online set's files: the set table and the tab's view read them again.
    hooks.reloadSetTable = [this](BackupSetWindows::Kind) {
      if (screens_.backupSet) screens_.backupSet->readBackupSetFromFile("");
      if (context_.reloadOnlineSet) context_.reloadOnlineSet();
    };
    hooks.isAnyBackupRinning = [tab] { return tab->isAnyBackupRinning(); };
    hooks.setTableTimersPaused = context_.setTableTimersPaused;
    online_ = std::make_unique<BackupSetWindowsDesktop>(
        BackupSetWindows::Parts{tab->state(), *tab->tabHost(), *tab->enumeration()}, *tree, network,
        VDSupportFileManager::vdFileManager(), std::move(hooks), parent());
    // Remember what the windows were built over; the comparison above relies on these being
    // updated together with online_.
    onlineTree_ = tree;
    networkTree_ = network;
    onlineHost_ = tab->tabHost();
    enumeration_ = tab->enumeration();
  }
  return online_.get();
}

void ShellSetWindows::changeOnlineSet() {
  if (BackupSetWindowsDesktop* windows = backupTabWindows()) windows->changeBackupset();
}

void ShellSetWindows::changeNetworkDriveSet() {
  if (BackupSetWindowsDesktop* windows = backupTabWindows()) windows->changeBackupSetMappedDrive();
}

void ShellSetWindows::changeLocalSet() {
  LocalBackupViewController* tab = screens_.localBackup;
  auto* tree = tab ? dynamic_cast<FileSystemTreeController*>(tab->tvCtrl()) : nullptr;
  if (!tree) return;
  if (!local_ || localTree_ != tree) {
    local_.reset();
    // The base is private, so the conversion has to happen here, inside the class; make_unique
    // could not do it.
    LocalTreeViewHost& host = *this;
    local_ = std::make_unique<LocalTreeViewWindow>(*tree, host, VDSupportFileManager::vdFileManager(), parent());
    localTree_ = tree;
  }
  local_->open();
}

void ShellSetWindows::dismissLocalSaveChanges() {
  if (local_) local_->controller().dismissSaveChanges();
}

void ShellSetWindows::sendData(const nlohmann::json& message, int tag) {
  // The tab is not tested in these host methods: they are reached through the local window, which
  // changeLocalSet makes only when the tab and its tree exist.
  screens_.localBackup->tabHost().sendData(message, tag);
}

std::string ShellSetWindows::consoleUserName() const { return screens_.localBackup->tabHost().consoleUserName(); }

std::string ShellSetWindows::accountUserName() const { return screens_.localBackup->tabHost().accountUserName(); }

void ShellSetWindows::updateDetailsServer(const std::string& channel) {
  screens_.localBackup->tabHost().updateDetailsServer(channel);
}

void ShellSetWindows::readLocalBackupSet() { screens_.localBackup->readBackupSetFromFile("NO"); }

void ShellSetWindows::setSaveChangesBoxHidden(bool hidden) {
  if (context_.setSaveChangesBoxHidden) context_.setSaveChangesBoxHidden(hidden);
}

}  // namespace velmor::app
