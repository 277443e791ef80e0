// The backup-set table of a backup screen, as far as the shell and the daemon's messages drive it. Empty
// defaults; its own issue builds the table. Main thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor::app {

class BackupsetViewController {
 public:
  virtual ~BackupsetViewController() = default;
  // Recomputes the set's size from its file.
  virtual void readBackupSetFromFile(const std::string& /*reason*/) {}
  virtual void reloadBackupsetView() {}
  virtual void updateFileCount(const nlohmann::json& /*details*/) {}
  virtual void checkForFileCountAndSize() {}
  virtual void startScanning(const std::string& /*text*/) {}
  virtual void stopScanning() {}
  virtual void startBackupSetTimer() {}
  virtual void setTableMenu() {}
  virtual void displayGuide(bool /*show*/) {}
  virtual void refreshView() {}
};

}  // namespace velmor::app
