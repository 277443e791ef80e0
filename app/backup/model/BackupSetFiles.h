// The set files of one checkbox tree: the set the daemon reads (the online or the local set), the online
// set's network-drive part, the size files with their companions and flag files, the dedup order and
// detail files, the expand/collapse keys of the network-drive list and the history archive; loading them
// back into the tree model as stored paths. Every file is the user's own, written atomically 0600 in a
// 0700 folder (made when missing). Size and detail files are retried up to 3 times, 1 s apart, by timer.
// Holds the model, the file table and the host as references the owner keeps alive. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/model/BackupSetFilesHost.h"
#include "app/backup/model/TreeViewController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/PlistValue.h"

namespace velmor::app {

enum class BackupSetTree { kOnline, kLocal, kNone };

class BackupSetFiles {
 public:
  static constexpr ApplicationFileId kBackupsetPath = 19;
  static constexpr ApplicationFileId kNetworkDriveBackupSetPath = 20;
  static constexpr ApplicationFileId kLocalBackupsetPath = 21;
  static constexpr ApplicationFileId kBackupsetSizePath = 76;
  static constexpr ApplicationFileId kNetworkDriveSizePath = 77;
  static constexpr ApplicationFileId kDedupBackupsetSize = 78;
  static constexpr ApplicationFileId kDedupBackupsetOrder = 79;
  static constexpr ApplicationFileId kOldBackupsetSize = 80;
  static constexpr ApplicationFileId kOldBackupsetOrder = 81;
  static constexpr ApplicationFileId kLocalBackupsetSizePath = 82;
  static constexpr ApplicationFileId kBackupsetSizeFlagPath = 84;
  static constexpr ApplicationFileId kLocalBackupsetSizeFlagPath = 85;
  static constexpr ApplicationFileId kExpendCollapse = 115;
  static constexpr ApplicationFileId kNewOnlineBackupsetSizePath = 121;
  static constexpr ApplicationFileId kNewLocalBackupsetSizePath = 122;
  static constexpr int kWriteAttempts = 3;

  // Runs a block after a delay on the main thread; the default posts to the main queue.
  using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  BackupSetFiles(BackupSetTree tree, TreeViewController& model, const VDSupportFileManager& files,
                 BackupSetFilesHost& host, Scheduler scheduler = {});

  BackupSetTree tree() const { return tree_; }
  // The set file: id 19 online, 21 local, none otherwise.
  std::optional<std::string> pathForDataFile() const;
  // The history archive, beside the set file.
  std::optional<std::string> pathForHistoryFile() const;

  // Writes the set (and on a dedup account the network-drive part), then the size, order and flag files.
  void saveDataToDisk();
  void saveEmptyDataToDisk();
  void saveHistoryDataToDisk();
  void clearBackupSet() { model_.setMBackupSet({}); }
  // Reads the set back into the model's stored paths, then saves and has the exclusions read again.
  void loadDataFromDisk();
  void remoteLoadDataFromDisk() { loadDataFromDisk(); }
  // After the monitor reports repaired permissions: the files are read again; the selection stays.
  void gotPermissionInfo() { loadDataFromDisk(); }

  void saveBackupSetForSizeCalculation(const std::vector<std::string>& list, bool isNetworkDrive);
  void saveBackupSetForSizeCalculationForDedup(const std::vector<std::string>& list);
  // Moves the network-drive members of the online set to their own file; true when it found any.
  bool seprateNetworkDriveBackupSet();
  // A volume was mounted or unmounted at the path: the split runs again when it holds a member. True when
  // the split was asked for.
  bool volumesChanged(const std::string& devicePath);
  // Checks the default folders of the home that have nodes and are not checked, saves, has the tree
  // rebuilt and reads the set back.
  void addDefaultBackupset();
  // The default set 5 s from now, once no folder load is left (looked at every second); then, for the
  // online tree of a dedup account with its dedup status on, the enumeration request (["FirstTimeLogin"]
  // on the first sign-in).
  void setDefaultBackupSetCheckStateToOne(bool firstLogin);

  // The stored path of the set files as a tree path; nullopt for a path that does not begin with "/".
  std::optional<std::string> treePathForStoredPath(const std::string& stored) const;

 private:
  // The file's configured location; none when the resource gives no absolute path (a missing key would
  // otherwise name a file in the working folder).
  std::string path(ApplicationFileId id) const {
    std::string location = files_.pathForApplicationFile(id);
    return location.starts_with('/') ? location : std::string();
  }
  bool isVolumePath(const std::string& path, const std::vector<std::string>& volumes) const;
  void writeExpandCollapse(bool hasNetworkMembers);
  // Writes the value now and, on failure, again 1 s later up to the attempt limit; a newer write of the
  // same file drops a pending retry. done (when given) hears the outcome once.
  void writeWithRetries(const std::string& path, platform::PlistValue value,
                        std::function<void(bool)> done = {});
  void writeAttempt(std::string file, platform::PlistValue value, std::function<void(bool)> done, int attempt,
                    std::uint64_t generation);
  void writeSizeFiles(std::string sizePath, std::string companionPath, std::string flagPath,
                      platform::PlistDict sizes, int attempt, std::uint64_t generation);
  void writeFlagFile(const std::string& flagPath);
  void addDefaultBackupsetWhenLoadsEnd(bool firstLogin);

  BackupSetTree tree_;
  TreeViewController& model_;
  const VDSupportFileManager& files_;
  BackupSetFilesHost& host_;
  Scheduler scheduler_;
  // The generation of the newest write per file; a retry of an older one is dropped.
  std::map<std::string, std::uint64_t> generations_;
  std::uint64_t nextGeneration_ = 0;
  // Blocks scheduled for later check that the object still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::app
