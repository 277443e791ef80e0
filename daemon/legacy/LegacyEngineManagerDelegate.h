// What an older engine manager tells the controller that drives it, and what it asks of it: the run's start,
// its file list, progress, per-file errors, retries, its one outcome, the bandwidth value in effect, and the
// controller's own flags. The kinds' controllers implement it; tests record it. Every default does nothing
// or answers "none". The manager holds its delegate weakly. Calls come from the manager's run thread or the
// main loop, as each says.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class LegacyEngineManagerDelegate {
 public:
  virtual ~LegacyEngineManagerDelegate() = default;

  // Run thread: the run passed its resets.
  virtual void operationDidStart() {}
  // Run thread: the file list is complete, with the bytes found.
  virtual void operationDidFinishFileListGeneration(std::int64_t /*bytes*/) {}
  virtual void backupsetSizeCalculationDidFinishSuccessfully() {}
  // Main loop: a file progressed or finished (the progress record).
  virtual void operationDidReceiveData(const nlohmann::json& /*record*/) {}
  // A per-file error or note for the session log; the file when there is one.
  virtual void operationDidReceiveErrors(const std::string& /*message*/, const std::optional<std::string>& /*file*/) {}
  virtual void operationStartedRetrying() {}
  // The outcome: exactly one of these four per run.
  virtual void operationDidFinishSuccessfully() {}
  virtual void operationDidFailWithError(const std::string& /*message*/) {}
  virtual void operationDidFailWithOverQuota(const std::string& /*message*/) {}
  virtual void operationDidCancel() {}
  // The bandwidth value or its settings key was written.
  virtual void bandwidthThrottleValueDidChanged(const std::string& /*value*/, const std::string& /*key*/) {}
  // The small-file phase of a Wi-Fi device backup began or ended.
  virtual void isLessThan3MBBackupStartedDidChange(bool /*started*/) {}
  // A Wi-Fi storage device's transfers: a progress record (told also while the run is paused); the files of
  // a zip that never reached the device, taken off the success count; the files of zip n put in place.
  virtual void operationDidReceiveDataForWifrAridid(const nlohmann::json& /*record*/) {}
  virtual void reduceSuccessCountWithCount(std::int64_t /*count*/) {}
  virtual void renameDktFileWithIndex(const std::string& /*index*/) {}

  // What the manager asks of its main controller.
  virtual bool EnableExcludeHiddenFiles() { return false; }
  virtual void setEnginesStopped(bool /*stopped*/) {}
  virtual void setMEnumerationDone(bool /*done*/) {}
  virtual void setMTotalFileCount(std::int64_t /*count*/) {}
  virtual void setIsSearchRunning(bool /*running*/) {}
  // A restore took up an item (a file's path, or a folder's first component).
  virtual void addToRestoreSet(const std::string& /*item*/) {}
  // The session-log file of the run, for skipped-file lines; empty without one.
  virtual std::string sessionFilePath() { return {}; }
  // Run thread: the file database of the run's account and profile; nullptr without one.
  virtual std::shared_ptr<velmor::DataBaseController> fileDatabase() { return nullptr; }
  // Run thread: whether the account's walk of its online backup set runs now, and its checksum pass's state
  // (0 none, 1 running, 2 done).
  virtual bool isEnumerationInProgress() { return false; }
  virtual int checksumInsertionState() { return 0; }
  // Run thread: the account's walk of its online backup set starts again over the kept file database.
  virtual void restartBackupSetWalk() {}
};

}  // namespace velmor::daemon
