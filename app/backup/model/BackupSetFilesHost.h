// What the set files ask of the tree that owns them: the account's facts, the network drives and mounted
// volumes, and the owner's reactions to a saved set. Every method has an empty default. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmor::app {

class BackupSetFilesHost {
 public:
  virtual ~BackupSetFilesHost() = default;
  // A set file was written: the owner's table re-reads it.
  virtual void BackupSetSavedAtPath(const std::string& /*path*/) {}
  // The shell's split of the online set into its online and network-drive parts.
  virtual void seprateNetworkDriveData() {}
  // The exclusion lists are read again after a load.
  virtual void loadExclusionLists() {}
  // The tree is rebuilt and redrawn after the default set was applied.
  virtual void refreshLocalView() {}
  // The Backup tab's enumeration request of a dedup account (nullopt: no list).
  virtual void startEnumerationForFiles(const std::optional<std::vector<std::string>>& /*files*/) {}
  // Folder loads of the tree still running.
  virtual std::size_t runningFolderLoads() const { return 0; }

  virtual bool isDedupServer() const { return false; }
  virtual bool checkDedupStatusFromPlist() const { return false; }
  virtual std::string planType() const { return {}; }
  virtual void updateListOfNetworkDevices() {}
  virtual bool isNetworkDrive(const std::string& /*path*/) const { return false; }
  // Connected over the network or by USB.
  virtual bool isConnectedViaNetworkOrUSB(const std::string& /*path*/) const { return false; }
  // The mounted volumes as real paths, the start-up volume as "/".
  virtual std::vector<std::string> mountedVolumePaths() const { return {}; }
};

}  // namespace velmor::app
