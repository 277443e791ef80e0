#include "app/shell/ShellSetTrees.h"

#include "common/apphelpers/VDSupportFileManager.h"

namespace velmor::app {

ShellSetTrees::ShellSetTrees(const AppScreens& screens, std::function<std::string()> accountName,
                             std::function<bool()> isDedupServer)
    : screens_(screens) {
  const VDSupportFileManager& files = VDSupportFileManager::vdFileManager();
  if (screens_.backup && !screens_.backup->fileSystemController()) {
    DiskTreeHost::Hooks hooks;
    hooks.accountName = accountName;
    hooks.isDedupServer = isDedupServer;
    hooks.setSaved = [this](const std::string& path) {
      screens_.backup->state().mBackupSetFilePath = path;
      if (screens_.backupSet) screens_.backupSet->readBackupSetFromFile("");
    };
    hooks.enumerate = [this](const std::optional<std::vector<std::string>>& list) {
      screens_.backup->startEnumerationForFiles(list.value_or(std::vector<std::string>{}));
    };
    onlineHost_ = std::make_unique<DiskTreeHost>(std::move(hooks));
    online_ = std::make_unique<FileSystemTreeController>(DiskTreeHost::optionsFromResource(BackupSetTree::kOnline),
                                                         files, *onlineHost_);
    screens_.backup->setFileSystemController(online_.get());
  }
  if (screens_.localBackup && !screens_.localBackup->tvCtrl()) {
    DiskTreeHost::Hooks hooks;
    hooks.accountName = accountName;
    hooks.isDedupServer = isDedupServer;
    hooks.setSaved = [this](const std::string&) { screens_.localBackup->readBackupSetFromFile("NO"); };
    localHost_ = std::make_unique<DiskTreeHost>(std::move(hooks));
    local_ = std::make_unique<FileSystemTreeController>(DiskTreeHost::optionsFromResource(BackupSetTree::kLocal),
                                                        files, *localHost_);
    screens_.localBackup->setTvCtrl(local_.get());
  }
}

ShellSetTrees::~ShellSetTrees() {
  if (online_ && screens_.backup && screens_.backup->fileSystemController() == online_.get())
    screens_.backup->setFileSystemController(nullptr);
  if (local_ && screens_.localBackup && screens_.localBackup->tvCtrl() == local_.get())
    screens_.localBackup->setTvCtrl(nullptr);
}

}  // namespace velmor::app
