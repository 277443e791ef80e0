// What the operation manager asks of the writer of its engines' input lists (the backup creators and the
// restore creator implement it): stop writing, and the backup-set items found missing before the run.
// Called from the manager's and the engines' threads; implementations guard their state.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::daemon {

class EngineInputFileWriter {
 public:
  virtual ~EngineInputFileWriter() = default;

  // No list is written after this returns.
  virtual void stopProcessFileCreation() = 0;
  // Backup-set files and folders missing before the run.
  virtual std::vector<std::string> missingFileBackupsetContent() const = 0;
  virtual std::vector<std::string> missingFolderBackupsetContent() const = 0;
  // Missing files that were already backed up: {"FILE_PATH": path, "BACKUP_STATUS": state} records.
  virtual std::vector<nlohmann::json> missingSyncFileBackupsetContentDetails() const { return {}; }
};

}  // namespace velmor::daemon
