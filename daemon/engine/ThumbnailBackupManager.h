// Uploads one thumbnail work folder with the session uploader (thumbnail option on), up to five attempts
// five seconds apart, and sweeps the account's old work folders. Made by its controller, which it reports
// to; one upload at a time, on the upload's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/Backup.h"
#include "daemon/engine/ThumbnailBackupHandler.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class ThumbnailBackupManager {
 public:
  // Runs one prepared uploader over the list file and server path; 0 on success. Tests replace it.
  using UploadRunner =
      std::function<int(Backup& uploader, const std::string& listFile, const std::string& serverPath)>;

  // The upload of one work folder ("BACKUP_SOURCE_FILE", "DESTINATION_PATH", "RELATIVE_PATH").
  struct ImageList {
    std::string backupSourceFile;
    std::string destinationPath;
    std::string relativePath;
  };

  static constexpr std::string_view kProgressMarker = "thumbnail_progress";
  static constexpr std::string_view kUploadListName = "source.txt";
  static constexpr std::string_view kErrorFileName = "error.rtf";
  static constexpr std::string_view kWorkFolderPrefix = "Thumbs_";
  static constexpr int kAttempts = 5;
  static constexpr std::chrono::seconds kRetryWait{5};
  // Work folders this old, with no upload running in them, are left over.
  static constexpr std::chrono::seconds kLeftoverAge{14400};

  explicit ThumbnailBackupManager(std::shared_ptr<platform::Clock> clock = platform::Clock::real(),
                                  UploadRunner runner = {});

  void SetUserName(std::string v) { mUserName_ = std::move(v); }
  const std::string& UserName() const { return mUserName_; }
  void SetPassword(std::string v) { mPassword_ = std::move(v); }
  void SetServerIP(std::string v) { mServerIP_ = std::move(v); }
  const std::string& ServerIP() const { return mServerIP_; }
  void SetPortStr(std::string v) { mPortStr_ = std::move(v); }
  const std::string& PortStr() const { return mPortStr_; }
  void SetZTSUser(bool v) { mIsZTSuser_ = v; }
  bool isZTSUser() const { return mIsZTSuser_; }
  void SetDefaultKeyFlag(bool v) { mIsDefaultKey_ = v; }
  bool isDefaultKey() const { return mIsDefaultKey_; }
  void SetPrivateKeyPath(std::string v) { mPrivateKeyPath_ = std::move(v); }
  void SetExecutorPath(std::string v) { mExecutorPath_ = std::move(v); }
  const std::string& ExecutorPath() const { return mExecutorPath_; }
  void setSyncFolderPath(std::string v) { mSyncFolderPath_ = std::move(v); }
  const std::string& syncFolderPath() const { return mSyncFolderPath_; }
  void setDeviceID(std::string v) { deviceID_ = std::move(v); }
  const std::string& deviceID() const { return deviceID_; }
  // Not owned: the controller, which outlives its uploads.
  void setBackupDelegate(ThumbnailBackupHandler* delegate) { thumbnailBackupDelegate_ = delegate; }
  void setBackupSuccessStatus(bool v) { mBackupStatus_ = v; }
  bool isBackupSuccess() const { return mBackupStatus_; }
  void setIsUploadCanceled(bool v) { isUploadCanceled_ = v; }

  // Lists the thumbnails of the work folder and uploads them to the server path.
  void backupFolder(const std::string& workFolder, const std::string& serverPath);
  // One upload with its retries; sets the success status.
  void backupImageList(const ImageList& list);
  static bool isDirectory(const std::string& path);
  // The upload list of a work folder: "/" + each file's path inside it, sorted, without the markers, the
  // lists, error files, checksum files and the utility's temporary folders.
  static std::vector<std::string> uploadPaths(const std::string& workFolder, std::string_view syncFolderPath);

  // Removes the "Thumbs_" work folders in `folder` that are at least kLeftoverAge old and hold no upload
  // now. Nothing happens unless `folder` lies in the account's RootUserFolder `rootUserFolder`.
  static void removeLeftoverWorkFolders(const std::string& folder, const std::string& rootUserFolder,
                                        platform::Clock::SystemTime now);
  // Start-up: no upload runs yet, so every work folder in `folder` goes (same place check).
  static void removeAllWorkFolders(const std::string& folder, const std::string& rootUserFolder);

 private:
  std::shared_ptr<platform::Clock> clock_;
  UploadRunner runner_;
  std::string mUserName_, mPassword_, mServerIP_, mPortStr_, mExecutorPath_, mPrivateKeyPath_;
  std::string mSyncFolderPath_ = "/";
  std::string deviceID_;
  bool mIsDefaultKey_ = false;
  bool mIsZTSuser_ = true;
  ThumbnailBackupHandler* thumbnailBackupDelegate_ = nullptr;
  std::atomic<bool> mBackupStatus_{false};
  std::atomic<bool> isUploadCanceled_{false};
};

}  // namespace velmor::daemon
