// The older local backup's view of the account's destination index updater: bound to the run's drive at
// its start (the files' facts read as the run's profile user), fed every progress record (its byte size kept
// for the index), and flushed at every end, so the last files of a run reach the index even when they never
// filled a batch. A failed or cancelled run takes no file after its end. Called on the daemon's main thread; the updater writes on its own queue.
#pragma once

#include <memory>

#include "daemon/dedup/LocalVelmorDBManager.h"
#include "daemon/legacy/ZTSLocalOperationController.h"

namespace velmor::daemon {

class LegacyLocalIndex final : public ZTSLocalOperationController::IndexUpdater {
 public:
  // Requires: manager is not null.
  explicit LegacyLocalIndex(std::shared_ptr<LocalVelmorDBManager> manager) : manager_(std::move(manager)) {}

  // A progress record as the updater keeps it: the record's own texts and numbers, its "filesize" in bytes
  // when the record gives them.
  static platform::PlistDict indexRecord(const nlohmann::json& record);

  bool bind(const ZTSLocalOperationController::IndexRun& run) override;
  void addBackedUpFile(const nlohmann::json& record) override;
  void setMIsLocalBackupRunning(bool running) override { manager_->setMIsLocalBackupRunning(running); }
  void stopDBOperation() override { manager_->stopDBOperation(); }
  void backupOperationFinished() override;

 private:
  const std::shared_ptr<LocalVelmorDBManager> manager_;
};

}  // namespace velmor::daemon
