#include "daemon/scheduler/VelmorZTSCDPBackupController.h"

#include <sys/stat.h>

#include "daemon/scheduler/CDPBackupRules.h"

namespace velmor::daemon {

VelmorZTSCDPBackupController::VelmorZTSCDPBackupController(std::string userName, std::string profileName,
                                                           int accountType, std::string spillPath,
                                                           CDPBackupHost& host)
    : userName_(std::move(userName)),
      profileName_(std::move(profileName)),
      accountType_(accountType),
      host_(host),
      changeSet_(std::move(spillPath)) {}

bool VelmorZTSCDPBackupController::shouldConsiderForBackup(const std::string& path) {
  if (host_.shouldExcludeFromEnumerationForFolder(path)) return false;
  if (!CDPBackupRules::doesExistInBackupSet(path, backupSetArray_)) return false;
  if (path.find("Backups.backupdb") != std::string::npos) return false;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  return true;
}

void VelmorZTSCDPBackupController::updateCDP(const CDPChangeRecord& record) {
  if (accountType_ == 0 && !isCDPRunning_.load()) return;
  std::string path;
  if (record.type != "Delete") {
    const bool moved = record.type == "FolderMove" || record.type == "Rename";
    path = (moved ? record.newPath : record.filePath).value_or("");
  }
  if (accountType_ != kAccountTypeDedup) {
    if (!path.empty() && shouldConsiderForBackup(path)) changeSet_.add(path);
    return;
  }
  if (!path.empty() && currentSelectionStatus_.load() != 0 && shouldConsiderForBackup(path)) changeSet_.add(path);
  host_.enumerationUpdateCDP(record);
}

void VelmorZTSCDPBackupController::checkCDP(std::chrono::system_clock::time_point now) {
  if (!isCDPRunning_.load()) return;
  if (changeSet_.empty() && !changeSet_.spillFileExists()) return;
  if (host_.isOnlineBackupRunning(userName_, profileName_)) {
    changeSet_.spillIfFull();
    return;
  }
  if (CDPBackupRules::checkAnyScheduleJobNow(host_.scheduleItems(), now)) return;
  changeSet_.cdpFilesFromTempFileList();
  if (changeSet_.empty()) return;
  const std::vector<std::string> paths = changeSet_.takeForBackup();
  if (paths.empty()) return;
  // A start that is refused (another backup won the race, the account is busy) keeps its paths for the next tick.
  if (!host_.startCDPBackupOperationWithDetails(userName_, profileName_, paths)) changeSet_.putBack(paths);
}

}  // namespace velmor::daemon
