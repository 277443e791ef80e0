/*
 * Builds up to three file trees, each with a host whose hooks lead back into this object, and
 * hands them to the backup tabs as their controllers. Changes made in a tree go out through those
 * hooks to the screens, the daemon and the notification center. Changes made elsewhere come in
 * through two observers, which update the marks or reload the trees from disk. The destructor
 * undoes both directions before the trees are destroyed.
 */
#include "app/shell/ShellSetTrees.h"

#include "app/backup/BackupSetWindows.h"
#include "app/prefs/AdminLocks.h"
#include "app/prefs/ExclusionSettings.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

DiskTreeHost::Hooks ShellSetTrees::hooksFor(bool online) {
  DiskTreeHost::Hooks hooks;
  hooks.accountName = context_.accountName;
  hooks.isDedupServer = context_.isDedupServer;
  // Without an isDedupServer hook the account counts as not dedup, so the change is allowed.
  hooks.mayChangeExclusions = [this] { return !(context_.isDedupServer && context_.isDedupServer()); };
  hooks.exclusionChanged = [this](const std::string& path, bool excluded) {
    // The path travels under a key that tells the direction: excluding /data/a posts {"add":
    // "/data/a"}, including it again posts {"remove": "/data/a"}.
    platform::NotificationCenter::defaultCenter().post(DKLocalizedString("AddRemoveFileToExclude"),
                                                       {{excluded ? "add" : "remove", platform::PlistValue(path)}});
    if (screens_.exclude) screens_.exclude->loadExcludePreference();
    if (screens_.backup && context_.isDedupServer && context_.isDedupServer()) {
      // Both flags are set before the scan is requested, so that it starts with them in place.
      screens_.backup->setEnumNow(true);
      screens_.backup->setIsCallFromSetting(true);
      screens_.backup->startEnumerationForFiles({"ExcludeSettings"});
    }
    if (context_.send) {
      context_.send({{"type", "ExcludeChanged"},
                     {"data",
                      {{"Profile", context_.consoleUserName ? context_.consoleUserName() : std::string()},
                       {"UserName", context_.accountName ? context_.accountName() : std::string()}}}});
    }
  };
  hooks.timeMachineListChanged = [this] {
    if (context_.notices) context_.notices->post(DKLocalizedString("MonitorTimeMachineFileBackup"));
  };
  if (online) {
    hooks.separateNetworkDriveData = context_.separateNetworkDriveData;
    // The online tree's exclude item waits while the administrator locks the exclusions, the set is scanned
    // or a backup runs.
    hooks.exclusionItemEnabled = [this] {
      if (screens_.backup && (screens_.backup->isBackupsetEnumerationInProgress() || screens_.backup->mBackupRunning()))
        return false;
      const std::string account = context_.accountName ? context_.accountName() : std::string();
      // Read from the account's file at each call, so a changed lock counts without rebuilding the
      // tree. Lock details that cannot be had count as unlocked.
      const auto locks = AdminLocks::read(ExclusionSettings::Files::fromResource(account).lockDetails);
      return !(locks && AdminLocks::isLocked(*locks, "exclude"));
    };
    hooks.setSaved = [this](const std::string& path) {
      // The tab's screen takes the path and has the set view read the set again.
      if (BackupTabScreen* screen = screens_.backup->screen())
        screen->BackupSetSavedAtPath(path);
      else
        screens_.backup->state().mBackupSetFilePath = path;
      if (screens_.backupSet) screens_.backupSet->readBackupSetFromFile("");
    };
    hooks.enumerate = [this](const std::optional<std::vector<std::string>>& list) {
      // No list and an empty list look the same to the scan.
      screens_.backup->startEnumerationForFiles(list.value_or(std::vector<std::string>{}));
    };
    // A drop on a dedup account's set while its backup runs restarts the backup with the change, when the
    // person wants that.
    hooks.confirmDrop = [this] {
      // Accounts that are not dedup, or whose status check fails, drop without a question and
      // leave the scan flag alone. Otherwise the flag is cleared first and set again only when the
      // question is answered with 1: answering "No" during a backup refuses the drop and leaves it
      // cleared. With a backup running and no ask hook, the drop is refused too.
      if (!context_.isDedupServer || !context_.isDedupServer() || !DKUtility::checkDedupStatusFromPlist()) return true;
      screens_.backup->setEnumNow(false);
      if (!screens_.backup->isAnyBackupRinning()) return true;
      if (!context_.ask || context_.ask(std::string(BackupSetWindows::kRestartQuestion), {"Yes", "No"}) != 1)
        return false;
      screens_.backup->setEnumNow(true);
      return true;
    };
  } else {
    hooks.setSaved = [this](const std::string&) { screens_.localBackup->readBackupSetFromFile("NO"); };
  }
  return hooks;
}

// The "object" entry names the key that holds the payload. {"object": "Remove", "Remove": "/a"}
// gives one removed path; {"object": "add", "add": ["/a", "/b"]} gives two added ones. The
// spelling of the kind matters, array entries that are not texts are skipped, and a notice that
// yields no path leaves the trees untouched.
void ShellSetTrees::exclusionsEdited(const platform::PlistDict& info) {
  const auto object = info.find("object");
  const std::string kind = object == info.end() ? std::string() : object->second.stringValue();
  const auto value = info.find(kind);
  if (value == info.end()) return;
  std::vector<std::string> added;
  std::vector<std::string> removed;
  if (kind == "Remove" && value->second.asString()) removed.push_back(*value->second.asString());
  if (kind == "add" && value->second.asArray())
    for (const auto& path : *value->second.asArray())
      if (path.asString()) added.push_back(*path.asString());
  if (added.empty() && removed.empty()) return;
  for (FileSystemTreeController* tree : {online_.get(), local_.get(), network_.get()})
    if (tree) tree->exclusionsChangedElsewhere(added, removed);
}

ShellSetTrees::ShellSetTrees(const AppScreens& screens, Context context)
    : screens_(screens), context_(std::move(context)) {
  const VDSupportFileManager& files = VDSupportFileManager::vdFileManager();
  // A tab that already has a controller keeps it, and no tree is made here for it; the accessor
  // for that tree then returns null.
  if (screens_.backup && !screens_.backup->fileSystemController()) {
    // The host comes first because the tree is built over it. The header declares each host before
    // its tree, so the tree is also destroyed first; keep that order.
    onlineHost_ = std::make_unique<DiskTreeHost>(hooksFor(true));
    online_ = std::make_unique<FileSystemTreeController>(DiskTreeHost::optionsFromResource(BackupSetTree::kOnline),
                                                         files, *onlineHost_);
    screens_.backup->setFileSystemController(online_.get());
  }
  // The network-drive set window's tree belongs to the Backup tab as well: it reads and writes the online
  // set's files, which keep the network-drive set apart.
  if (screens_.backup && !screens_.backup->netWorkystemController()) {
    networkHost_ = std::make_unique<DiskTreeHost>(hooksFor(true));
    network_ = std::make_unique<FileSystemTreeController>(DiskTreeHost::optionsFromResource(BackupSetTree::kOnline),
                                                          files, *networkHost_);
    screens_.backup->setNetWorkystemController(network_.get());
  }
  if (screens_.localBackup && !screens_.localBackup->tvCtrl()) {
    localHost_ = std::make_unique<DiskTreeHost>(hooksFor(false));
    local_ = std::make_unique<FileSystemTreeController>(DiskTreeHost::optionsFromResource(BackupSetTree::kLocal),
                                                        files, *localHost_);
    screens_.localBackup->setTvCtrl(local_.get());
  }
  if (online_ || local_) {
    // The exclusion preferences' edits ("add" with paths, "Remove" with one path) move the marks at once;
    // they post on the main thread.
    exclusionObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        DKLocalizedString("MainAppAddRemoveFileToExclude"),
        [this](const platform::NotificationCenter::Notification& notice) { exclusionsEdited(notice.userInfo); });
  }
  if (context_.notices && (online_ || local_)) {
    // A notice already queued on the main queue may still run after the observer is removed. The
    // callback therefore holds a weak pointer and tests it before it touches this object.
    std::weak_ptr<bool> alive = alive_;
    permissionObserver_ = context_.notices->observe(
        DKLocalizedString("gotPermissionInfo"),
        [this, alive](const platform::DistributedNotificationCenter::Notification&) {
          if (alive.expired()) return;
          for (FileSystemTreeController* tree : {online_.get(), local_.get(), network_.get()})
            if (tree) tree->loadDataFromDisk();
        },
        platform::DispatchQueue::main());
  }
}

ShellSetTrees::~ShellSetTrees() {
  if (exclusionObserver_ != 0) platform::NotificationCenter::defaultCenter().removeObserver(exclusionObserver_);
  // A token other than 0 exists only if notices was set, so the pointer needs no test here.
  if (permissionObserver_ != 0) context_.notices->removeObserver(permissionObserver_);
  alive_.reset();
  // The tab is cleared only if it still points at this object's tree; a controller set by someone
  // else in the meantime stays. The trees themselves go after this body, so no tab is left with a
  // pointer to a destroyed one.
  if (online_ && screens_.backup && screens_.backup->fileSystemController() == online_.get())
    screens_.backup->setFileSystemController(nullptr);
  if (network_ && screens_.backup && screens_.backup->netWorkystemController() == network_.get())
    screens_.backup->setNetWorkystemController(nullptr);
  if (local_ && screens_.localBackup && screens_.localBackup->tvCtrl() == local_.get())
    screens_.localBackup->setTvCtrl(nullptr);
}

}  // namespace velmor::app
