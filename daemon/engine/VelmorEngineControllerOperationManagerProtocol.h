// What the engine pool asks of and tells its operation's manager. Asked from the pool's queue
// "enginesCreationQueue", from engines' threads (the retry limit) and from the caller of a kill; an answer
// must not wait on the pool. The defaults are those of a manager that implements none of the optional calls.
#pragma once

#include <memory>
#include <string>

namespace velmor::daemon {

class VelmorWifiWebDavTransferManager;

class VelmorEngineControllerOperationManagerProtocol {
 public:
  virtual ~VelmorEngineControllerOperationManagerProtocol() = default;

  // The operation is neither cancelled nor failed.
  virtual bool shouldContinueEngineProcessing() = 0;
  // Input-file writing is complete, or the operation is cancelled or failed.
  virtual bool shouldCompleteEngineProcessing() = 0;
  // Every engine has ended. Comes once per operation.
  virtual void enginesControllerDidCompleteAllEnginesProcessing() = 0;
  // The retry limits were passed: the manager ends the operation.
  virtual void stopBackupAsEngineExceededRetryLimit() {}
  // The secure tunnel was given up: the manager stops its tunnel.
  virtual void disableSSLAndKillSSLExe() {}
  // The offline checksum files agree (local backups and restores keep "--def-local" only then).
  virtual bool validateCheckSumsFiles() { return true; }
  // Restores: the remote account part of a restore source.
  virtual std::string getUserAtServerArgument() { return {}; }
  // A Wi-Fi disk backup: the uploader that receives the small files' engine reports (none otherwise).
  virtual std::shared_ptr<VelmorWifiWebDavTransferManager> webdavTransferManager() { return nullptr; }
};

}  // namespace velmor::daemon
