// What a thumbnail upload tells its controller: the upload list is written and the upload starts, and the
// upload is over (successful or not). Called on the upload's thread; empty defaults.
#pragma once

namespace velmor::daemon {

class ThumbnailBackupManager;

class ThumbnailBackupHandler {
 public:
  virtual ~ThumbnailBackupHandler() = default;
  virtual void didThumbnailBackupStarted(ThumbnailBackupManager& /*manager*/) {}
  virtual void didThumbnailBackupFinished(ThumbnailBackupManager& /*manager*/) {}
};

}  // namespace velmor::daemon
