// The run of an older rsync backup on the manager's run thread: the tunnel (required: without it no run
// goes), the walk of the set with the profile's file rights, batches of 1,901 found paths filtered by the
// account's rules and dealt into lists of at most 950 paths for the two engines, and the first start of
// each engine. A run with nothing for the engines ends at once with its one outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/apphelpers/FolderEnumerator.h"
#include "common/apphelpers/folderEnumeratorDelegateProtocol.h"
#include "daemon/legacy/LegacyBackupSetFilter.h"

namespace velmor::daemon {

class RsyncOperationManager;

class RsyncBackupRun : public folderEnumeratorDelegateProtocol {
 public:
  static constexpr std::size_t kBatch = 1901;
  static constexpr std::string_view kNoFiles = "No Files to backup";
  static constexpr std::string_view kNotWalkable = "The backup set cannot be read with the profile's rights.";

  explicit RsyncBackupRun(RsyncOperationManager& manager) : m_(manager) {}

  void ExecuteBackup();
  void stop();
  bool walking() const { return walking_.load(); }
  // The filtration of one batch (no link rule, a root rule skips each path, the rules traced every time);
  // paths a list cannot carry are reported.
  std::vector<std::string> getBackupSetAfterFiltration(const std::vector<std::string>& paths);
  // Deals the paths alternately into two lists (the 1st, 3rd, ... for engine 2, the 2nd, 4th, ... for
  // engine 1) and writes each at 950 paths and at the end.
  void writeRestoreSetToOperationFiles(const std::vector<std::string>& paths);
  // Found paths waiting for their batch.
  std::size_t pendingPaths();

  void didFoundFile(const std::string& path) override;
  void didEndCalculation() override;

 private:
  void prepare();
  bool writeBackupSetList(const std::vector<std::string>& paths, int engine);

  RsyncOperationManager& m_;
  std::unique_ptr<LegacyBackupSetFilter> filter_;
  std::unique_ptr<FolderEnumerator> enumerator_;
  std::mutex lock_;
  std::vector<std::string> selected_;
  std::atomic<bool> walking_{false};
};

}  // namespace velmor::daemon
