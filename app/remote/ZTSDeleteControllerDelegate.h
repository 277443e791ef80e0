// What a delete tells its owner, on the main queue, and what it asks of it. Bodies are empty by default.
#pragma once

#include <string>

namespace velmor::app {

class ZTSDeleteController;

// The screen that owns a delete: the backup screen's deletes are archive cleanups.
enum class DeleteScreen { backupView, other };

class ZTSDeleteControllerDelegate {
 public:
  virtual ~ZTSDeleteControllerDelegate() = default;
  virtual void deleteDidStart(ZTSDeleteController& /*controller*/) {}
  // An item is gone from the server.
  virtual void deleteDidReceiveData(const std::string& /*path*/) {}
  // An item could not be deleted (or could not be listed).
  virtual void deleteDidReceiveErrors(const std::string& /*path*/) {}
  virtual void deleteDidFinishSuccessfully(ZTSDeleteController& /*controller*/) {}
  virtual void deleteDidFailWithError(const std::string& /*error*/, ZTSDeleteController& /*controller*/) {}
  virtual void deleteDidRetry() {}
  virtual void deleteDidCancel(ZTSDeleteController& /*controller*/) {}
  // The utility reports a computer folder as moved.
  virtual void deleteFilesForRenamedmpc(const std::string& /*path*/) {}
  // An archive-cleanup list has been run: its paths leave the cleanup tables.
  virtual void deleteFilesFromCleanupTablesForFilePath(const std::string& /*path*/) {}

  virtual DeleteScreen deleteScreen() const { return DeleteScreen::other; }
  virtual std::string mRestoreDeviceId() const { return {}; }
};

}  // namespace velmor::app
