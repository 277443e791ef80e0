/*
 * Readies the online and local backup file trees for the account signing in. Nothing is kept
 * between calls: each one gets the screens as they are now and finds the trees through two helpers
 * that give null for a screen that is absent, so a missing tree is skipped.
 */
#include "app/shell/SignInBackupSets.h"

namespace velmor::app {

namespace {

FileSystemController* onlineTree(const AppScreens& screens) {
  return screens.backup ? screens.backup->fileSystemController() : nullptr;
}

FileSystemController* localTree(const AppScreens& screens) {
  return screens.localBackup ? screens.localBackup->tvCtrl() : nullptr;
}

}  // namespace

void SignInBackupSets::loadTrees(const AppScreens& screens, const std::string& account) {
  for (FileSystemController* tree : {onlineTree(screens), localTree(screens)}) {
    if (!tree) continue;
    // The name goes in before the load, because the load reads the set files of that account.
    tree->setMUserName(account);
    tree->loadDataFromDisk();
  }
}

bool SignInBackupSets::chooseDefaultSelections(const AppScreens& screens, const Facts& facts) {
  if (facts.firstSignIn) {
    // A dedup account that already has an online set keeps the selection it made.
    if (facts.dedupServer && !facts.dedupFirstSignIn) return false;
    if (auto* tree = onlineTree(screens)) tree->setDefaultBackupSetCheckStateToOne(true);
    if (auto* tree = localTree(screens)) tree->setDefaultBackupSetCheckStateToOne(false);
    return true;
  }
  // The two checks are independent: with only the local set file missing, the online tree keeps
  // the marks it loaded.
  if (!facts.localSetExists)
    if (auto* tree = localTree(screens)) tree->setDefaultBackupSetCheckStateToOne(false);
  if (!facts.onlineSetExists)
    if (auto* tree = onlineTree(screens)) tree->setDefaultBackupSetCheckStateToOne(false);
  return false;
}

bool SignInBackupSets::separateNetworkDriveData(const AppScreens& screens, bool dedupServer,
                                                const std::string& account) {
  bool split = false;
  if (dedupServer && screens.backup) {
    if (auto* networkTree = screens.backup->netWorkystemController()) networkTree->setMUserName(account);
    if (auto* tree = onlineTree(screens); tree && tree->seprateNetworkDriveBackupSet()) {
      // A missing scheduler skips only this step; the split still counts and true is returned.
      if (screens.scheduler) screens.scheduler->setNetworkDriveScheduleDuringOverInstallation();
      split = true;
    }
  }
  if (screens.backupContainer) screens.backupContainer->setMainUI();
  return split;
}

}  // namespace velmor::app
