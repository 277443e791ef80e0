// Saves the extended attributes of the items of a backup folder beside it as attribute lists
// (".__<entry>.idxlist", one per entry: the entry's and its direct children's "user." attributes) and
// writes them back after a restore. Links are never followed; a saved name is applied only to the entry
// itself or to a direct child found by listing its folder, so a list cannot aim a write elsewhere. The lists
// are uploaded with the storage utility on a thread of their own, with the account settings as they were
// when the upload was asked for. One shared instance; safe from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/PlistValue.h"

namespace velmor {
class Backup;
}

namespace velmor::app {

class VDXattrBackupManager {
 public:
  static constexpr int kAttempts = 5;
  // Runs one upload attempt: 0 when it succeeded. The default runs the storage utility (BackupData).
  using UploadRunner = std::function<int(Backup& uploader, const std::string& listFile, const std::string& serverPath)>;

  static VDXattrBackupManager& SharedVDXattrBackupManager();

  // The account of the uploads; set before backupFile.
  void SetUserName(std::string value);
  void SetPassword(std::string value);
  void SetServerIP(std::string value);
  void SetPortStr(std::string value);
  void SetExecutorPath(std::string value);
  void SetPrivateKeyPath(std::string value);
  void SetZTSUser(bool value);
  void SetDefaultKeyFlag(bool value);
  void setMIsLocalBackup(bool value);

  // The attribute list of an entry of `folder`.
  static std::string attributeListPath(const std::string& folder, const std::string& entry);

  // For every entry of the backup folder, its list in listFolder (written atomically, mode 0600).
  void storeXattributesForTimeMachine(const std::string& backupFolder, const std::string& inFile);
  // For every entry of the restored folder that is no list: its list read, removed, and applied.
  void resetXattributesForTimeMachine(const std::string& restoredFolder);

  // Writes the upload list ("source.txt": the names of the folder's lists, one a line) and uploads the lists
  // into the server folder on a new thread; returns at once.
  void backupFile(const std::string& listFolder, const std::string& serverFolder);
  // The upload of {"BACKUP_SOURCE_FILE", "DESTINATION_PATH", "RELATIVE_PATH"}: up to kAttempts runs, the
  // folder's "error.rtf" emptied before each. True when one succeeded.
  bool backupXattributeList(const std::map<std::string, std::string>& upload);
  // Waits until no upload thread runs.
  void waitForUploads();

  void setUploadRunnerForTesting(UploadRunner runner);

 private:
  VDXattrBackupManager() = default;

  struct Settings {
    std::string userName, password, serverIP, port, executorPath, privateKeyPath;
    bool isZTSUser = true;
    bool isDefaultKey = false;
    bool isLocalBackup = false;
  };
  static bool upload(const Settings& settings, const UploadRunner& runner, const std::map<std::string, std::string>& upload);

  std::mutex mutex_;
  std::condition_variable uploadsChanged_;
  int uploadsRunning_ = 0;
  Settings settings_;
  UploadRunner runner_;
};

}  // namespace velmor::app
