// The extended attributes of the entries of a backup folder of the other system ("Backups.backupdb"): one
// list file per entry (".__<entry>.idxlist", the entry's and its direct items' "user." attributes) in a
// root-owned work folder, uploaded beside the entries on a thread of its own; and the reverse, applying
// such lists found in a folder. The user's files are read and changed with the profile user's file-system
// identity. One per backup operation; setters before use, then any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/logging/Backup.h"

namespace velmor::daemon {

class ClientVDXattrBackupManager {
 public:
  // Runs one prepared uploader over the list file and server path; 0 on success. Tests replace it.
  using UploadRunner =
      std::function<int(Backup& uploader, const std::string& listFile, const std::string& serverPath)>;

  static constexpr std::string_view kListSuffix = ".idxlist";
  static constexpr int kAttempts = 5;

  explicit ClientVDXattrBackupManager(UploadRunner runner = {});

  void SetUserName(std::string v) { settings_.userName = std::move(v); }
  const std::string& UserName() const { return settings_.userName; }
  void SetPassword(std::string v) { settings_.password = std::move(v); }
  const std::string& Password() const { return settings_.password; }
  void SetServerIP(std::string v) { settings_.serverIP = std::move(v); }
  const std::string& ServerIP() const { return settings_.serverIP; }
  void SetPortStr(std::string v) { settings_.port = std::move(v); }
  const std::string& portString() const { return settings_.port; }
  void SetExecutorPath(std::string v) { settings_.executorPath = std::move(v); }
  const std::string& exePath() const { return settings_.executorPath; }
  void SetPrivateKeyPath(std::string v) { settings_.privateKeyPath = std::move(v); }
  const std::string& privateKeyPath() const { return settings_.privateKeyPath; }
  void SetZTSUser(bool v) { settings_.isZTSUser = v; }
  bool isZTSUser() const { return settings_.isZTSUser; }
  void SetDefaultKeyFlag(bool v) { settings_.isDefaultKey = v; }
  bool isDefaultKey() const { return settings_.isDefaultKey; }
  void setMIsLocalBackup(bool v) { settings_.isLocalBackup = v; }
  bool mIsLocalBackup() const { return settings_.isLocalBackup; }
  void setDeviceID(std::string v) { settings_.deviceID = std::move(v); }
  const std::string& deviceID() const { return settings_.deviceID; }
  // The user whose rights the user's files are read and changed with (none: the daemon's own).
  void setProfile(std::string profile) { profile_ = std::move(profile); }

  // Writes the list file of each entry of `folder` into `outputFolder` (root's, created by the caller).
  void storeXattributesForTimeMachine(const std::string& folder, const std::string& outputFolder);
  // Lists the ".idxlist" files of the output folder in its "source.txt" and uploads them to the server
  // path on a new thread.
  void backupFile(const std::string& outputFolder, const std::string& serverPath);
  // The upload itself ("BACKUP_SOURCE_FILE", "DESTINATION_PATH", "RELATIVE_PATH"); true when it went up.
  bool backupXattributeList(const std::string& sourceFile, const std::string& destinationPath,
                            const std::string& relativePath);
  // Applies the list files of `folder` to the entries beside them and removes every list file.
  void resetXattributesForTimeMachine(const std::string& folder);

  // Blocks until the uploads started so far have ended.
  void waitForUploads();

 private:
  struct Settings {
    std::string userName, password, serverIP, port, executorPath, privateKeyPath, deviceID;
    bool isZTSUser = true;
    bool isDefaultKey = false;
    bool isLocalBackup = false;
  };
  struct Uploads {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
  };
  static bool upload(const Settings& settings, const UploadRunner& runner, const std::string& sourceFile,
                     const std::string& destinationPath, const std::string& relativePath);

  Settings settings_;
  std::string profile_;
  UploadRunner runner_;
  std::shared_ptr<Uploads> uploads_ = std::make_shared<Uploads>();
};

}  // namespace velmor::daemon
