// What an older operation controller asks of the engine manager of its run: start a backup or a restore,
// pause and resume it, cancel it, and let go of it. The storage-service manager implements it; tests and
// later managers may give their own. Called on the daemon's main thread.
#pragma once

namespace velmor::daemon {

class LegacyEngineManager {
 public:
  virtual ~LegacyEngineManager() = default;

  // Each returns at once; the run goes on and ends with one outcome to the delegate.
  virtual void startBackup() = 0;
  virtual void startRestore() = 0;
  virtual void pause(bool paused) = 0;
  virtual void CancelBackupProcess() = 0;
  virtual void CancelRestoreProcess() = 0;
  virtual bool isRunning() const = 0;
  // Drops every delayed call and timer of the manager; called before the controller lets it go.
  virtual void cancleAllperformSelector() = 0;
};

}  // namespace velmor::daemon
