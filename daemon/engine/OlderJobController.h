// One job of the older interactive route: what the "BackupRestore" steering asks of it. The older operation
// controllers (daemon/legacy) implement it; tests register fakes. Every call may come from the main thread
// while the job works on its own; implementations are thread-safe.
#pragma once

#include <optional>
#include <string>

#include "daemon/engine/JobProgressMessage.h"

namespace velmor::daemon {

class OlderJobController {
 public:
  virtual ~OlderJobController() = default;

  // The profile the job was registered for; a steering request naming another profile leaves the job alone.
  // Empty: the job answers any profile the client may act for.
  virtual std::string profileName() const { return {}; }
  // Whether the job takes a stop request at all; one that does not ends the handling of a "Stop".
  virtual bool respondsToStop() const { return true; }
  // Marks set before a stop: an online backup restarting for a changed backup set, verifying now or with
  // modified exclusions; a local backup stopped by its timer.
  virtual void setBackupSetChange(bool) {}
  virtual void setVerifyNow(bool) {}
  virtual void setExcludeSettingsModified(bool) {}
  virtual void setStoppedByTimer(bool) {}

  virtual void stop() {}
  virtual void pause() {}
  virtual void resume() {}
  // A backup's throttle value as the client sent it.
  virtual void bandwidthChanged(const std::string&) {}
  // A volume was unmounted while the job runs (its mount point).
  virtual void volumeUnmountNotificationForVolumeName(const std::string&) {}

  // What a client that connects again is told of the job.
  virtual bool isPaused() const { return false; }
  // The progress message kept while paused.
  virtual std::optional<JobProgressMessage> pauseStateMessage() const { return std::nullopt; }
  virtual bool isRetrying() const { return false; }
  // The last state message the job sent.
  virtual std::optional<JobProgressMessage> stateMessage() const { return std::nullopt; }
  // A local backup whose Wi-Fi transfer of small files has started.
  virtual bool hasWifiSmallFilesTransferStarted() const { return false; }
  // A restore from a local disk ("IntRestore" then reports as "IntLocalRestore").
  virtual bool isLocalDiskRestore() const { return false; }
};

}  // namespace velmor::daemon
