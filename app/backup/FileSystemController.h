// A backup screen's file tree, as far as the shell and the daemon's messages drive it. Its own issue
// builds the tree; here every operation does nothing. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace velmor::app {

class FileSystemController {
 public:
  virtual ~FileSystemController() = default;
  virtual void initialize() {}
  virtual void setMUserName(const std::string& /*user*/) {}
  virtual void loadDataFromDisk() {}
  virtual void remoteLoadDataFromDisk() {}
  virtual void refreshLocalView() {}
  virtual void reloadData() {}
  virtual void monitorVolumes() {}
  // A volume was mounted or unmounted at the path: a dedup account's set holding members there is split
  // again between the online and the network-drive set. True when it was.
  virtual bool volumesChanged(const std::string& /*devicePath*/) { return false; }
  // The set as read back, handed to size calculation.
  virtual void saveBackupSetForSizeCalculation(const std::vector<std::string>& /*set*/, bool /*isNetworkDrive*/) {}
  virtual void RefreshWithinitialize() {}
  virtual void RefreshWithoutinitialize() {}
  virtual void deselectRow() {}
  // Splits the online set into online and network-drive parts when it holds network-drive items.
  virtual bool seprateNetworkDriveBackupSet() { return false; }
  virtual void setDefaultBackupSetCheckStateToOne(bool /*state*/) {}
  virtual void setMPlanType(const std::string& /*plan*/) {}
  virtual void setTableColumnHeader() {}
  // The checkbox tree model behind the set, when the tree has one; both removals rewrite the set files.
  virtual bool hasTreeModel() const { return false; }
  virtual void removeAllNode() {}
  virtual void removeNodesWithPathArray(const std::vector<std::string>& /*paths*/) {}
  virtual void saveWithReload(bool /*reload*/) {}
  // Rewrites the set files from the tree.
  virtual void saveDataToDisk() {}
  // A dropped path joins the set.
  virtual void addPathForBackup(const std::string& /*path*/, bool /*shouldSave*/) {}
  // The tree's history-folder entries (`TimeMachineList`) after a removal.
  virtual void handleTimeMachine() {}
  virtual void handleTimeMachinePath(const std::string& /*path*/) {}
};

}  // namespace velmor::app
