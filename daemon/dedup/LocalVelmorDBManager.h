// Keeps the index database of a local backup destination in step with a running local backup: every file
// the utility has written there becomes an index row. One per account, kept by the registry for the
// daemon's life and bound again by every local backup. Adds are safe from any thread; batches are written
// one at a time on the manager's serial queue, so the backup never waits for the index.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/ListingDetails.h"
#include "daemon/engine/DriveIndexFolder.h"
#include "platform/DispatchQueue.h"
#include "platform/FileIdentity.h"
#include "platform/PlistValue.h"

namespace velmor {
class LocalDBQueueWrapper;
}

namespace velmor::daemon {

class LocalVelmorDBManagerHost {
 public:
  virtual ~LocalVelmorDBManagerHost() = default;
  // The one shared wrapper of the index `name` in the held folder, made there when missing.
  virtual std::shared_ptr<LocalDBQueueWrapper> getLocalFMDBQueueWrapperObject(
      std::shared_ptr<const DriveIndexFolder> folder, const std::string& name, bool isDedupUser) = 0;
};

struct LocalListingBinding {
  std::string userName;
  std::string mpcName;
  std::string pathToUpdate;  // the destination's index folder, ending with "/"
  std::string volumesRoot;   // the destination must be a volume mounted below it
  std::string deviceId;      // this account's device: its "dbpaths.xml" entry gives the disk id
  std::string ldbDetailsFile;  // the local LDB details file, rewritten by every binding
  LDBDetailsValues details;
  // Whose rights the backed-up files' facts are read with; none: the daemon's own. A file that user cannot
  // reach is not indexed.
  std::optional<platform::FileIdentity::User> sourceReader;
};

class LocalVelmorDBManager {
 public:
  using Pause = std::function<void(std::chrono::milliseconds)>;
  static constexpr std::size_t kBatchAbove = 1000;

  // host must outlive the manager (the registry owns both).
  LocalVelmorDBManager(std::string userName, LocalVelmorDBManagerHost& host);
  ~LocalVelmorDBManager();
  LocalVelmorDBManager(const LocalVelmorDBManager&) = delete;
  LocalVelmorDBManager& operator=(const LocalVelmorDBManager&) = delete;

  void setPause(Pause pause) { pause_ = std::move(pause); }
  // false (nothing bound) when the index folder is not below a volume of the volumes root or cannot be
  // made there without following a link. Binding rewrites the local LDB details file.
  bool setCoreOperationUserObject(const LocalListingBinding& binding);

  // The progress record of one finished file ("filename", "VersionNumber", "filesize", "checkSum",
  // "folderID", "mpcName", "encFilename"); 1,001 pending files start a batch.
  void addBackedUpFile(const std::optional<platform::PlistDict>& record);
  // Queues what is pending as one batch.
  void addFilesToDB();
  // Waits until the queued batches are written.
  void waitForBatches();

  std::string ldbWindowsPathWithString(const std::optional<std::string_view>& path, bool forBackup);
  // The disk id and index folder from "dbpaths.xml" beside the index folder: the entry of this device.
  void getDiskId();

  std::string diskId() const;
  std::string dbPath() const;
  bool isDedupServer() const { return isDedupServer_; }
  void setIsDedupServer(bool value) { isDedupServer_ = value; }
  bool mIsLocalBackupRunning() const { return mIsLocalBackupRunning_; }
  void setMIsLocalBackupRunning(bool value) { mIsLocalBackupRunning_ = value; }
  void stopDBOperationImmediately() { stopDBOperationImmidietly_ = true; }
  // The normal stop after a failed or cancelled run: what is pending is still written (addFilesToDB), but
  // no file that arrives later is taken, until the next binding starts the updater again.
  void stopDBOperation() { stopDBOperation_ = true; }

  // Makes each folder of path below the mount point volumesRoot/<volume>, opened from there down without
  // following a link, and holds the last. nullopt when path is not below a mounted volume or a link stands
  // in the way.
  static std::optional<DriveIndexFolder> createIndexFolder(const std::string& path, const std::string& volumesRoot);

 private:
  struct Batch {
    std::map<std::string, std::string> backupFileSet;
    std::map<std::string, platform::PlistDict> ztsInfo;
  };
  void threadToUpDateBackupFiles(const Batch& batch, const LocalListingBinding& bound);
  LocalListingBinding binding() const;

  const std::string userName_;
  LocalVelmorDBManagerHost& host_;
  Pause pause_;
  mutable std::mutex stateLock_;
  LocalListingBinding binding_;
  std::string diskId_;
  std::string dbPath_;
  std::recursive_mutex mBLock_;
  std::map<std::string, std::string> mFilesToBackup_;
  std::map<std::string, platform::PlistDict> mZTSInfo_;
  std::atomic<bool> isDedupServer_{false};
  std::atomic<bool> mIsLocalBackupRunning_{false};
  std::atomic<bool> stopDBOperationImmidietly_{false};
  std::atomic<bool> stopDBOperation_{false};
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace velmor::daemon
