/*
 * Builds the online set window and, given a network tree, the network-drive one, and connects each
 * in both directions: its buttons call the shared logic, and the logic gets a pointer to the
 * window.
 */
#include "app/backup/BackupSetWindowsDesktop.h"

namespace velmor::app {

BackupSetWindowsDesktop::BackupSetWindowsDesktop(BackupSetWindows::Parts parts, FileSystemTreeController& online,
                                                 FileSystemTreeController* network,
                                                 const VDSupportFileManager& files, Hooks hooks, QWidget* parent,
                                                 BackupSetWindows::Scheduler scheduler)
    : hooks_(std::move(hooks)), logic_(parts, *this, files, std::move(scheduler)) {
  logic_.setTrees(&online, network);
  onlineWindow_ = std::make_unique<BackupSetWindow>(online, QStringLiteral("Backup Set"), parent);
  onlineWindow_->setActions({[this] { logic_.saveChanges(); }, [this] { logic_.cancelChanges(); },
                             [this] { logic_.cancelChanges(); }});
  // A plain pointer: the window stays owned by onlineWindow_, which is declared after logic_ and
  // so is destroyed before it.
  logic_.setWindow(BackupSetWindows::Kind::kOnline, onlineWindow_.get());
  // Without a network tree networkWindow_ stays null, and changeBackupSetMappedDrive() tests that
  // before it calls the logic.
  if (network) {
    networkWindow_ = std::make_unique<BackupSetWindow>(*network, QStringLiteral("Network Drive Backup Set"), parent);
    networkWindow_->setActions({[this] { logic_.saveNetworkDriveChanges(); },
                                [this] { logic_.cancelNetworkBackepSetWindow(); },
                                [this] { logic_.cancelNetworkBackepSetWindow(); }});
    logic_.setWindow(BackupSetWindows::Kind::kNetworkDrive, networkWindow_.get());
  }
}

}  // namespace velmor::app
