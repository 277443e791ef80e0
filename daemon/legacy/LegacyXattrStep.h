// The attribute lists of the other system's backup databases ("Backups.backupdb") that an older backup's set
// leads to: each database's side files are written into a work folder of its own run (root's, below the
// account's root-only folder: a run folder, then "1", "12", "123"...) and uploaded beside the database on the
// server. The databases are found and read with the profile user's file-system identity, on a worker
// thread; a database the user cannot read is skipped. A run's folder goes after that run's last upload, so
// a slow upload is never cut short by the next run. Holds only values fixed at construction; safe from any
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/engine/ClientUser.h"
#include "daemon/engine/ClientVDXattrBackupManager.h"
#include "daemon/legacy/LegacyKind.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class LegacyXattrStep {
 public:
  static constexpr const char* kDatabaseName = "Backups.backupdb";

  struct Run {
    std::vector<std::string> backupSet;
    ClientUser user;
    int accountType = 0;
    // The engine manager's device id (dedup accounts) and destination path (the computer's folder).
    std::string deviceId;
    std::string destinationPath;
  };

  // The runner and the queue may be given by tests; none means the storage utility and a worker queue.
  LegacyXattrStep(LegacyKind kind, std::string profile, ClientVDXattrBackupManager::UploadRunner runner = {},
                  std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  // The database a backup-set item leads to: a volume holding one, or the database around a path inside one.
  // Checked as the calling thread's identity allows; nullopt when the item leads to none.
  static std::optional<std::string> databasePathFor(const std::string& item);
  // The same with the volumes root given (read before the caller takes the user's identity).
  static std::optional<std::string> databasePathFor(const std::string& item, const std::string& volumesRoot);
  // Where the database's side files go on the server.
  static std::string serverLocation(LegacyKind kind, int accountType, const std::string& destinationPath,
                                    const std::string& databasePath);
  // The n-th database's folder name (from 1): "1", "12", "123"...
  static std::string folderName(std::size_t n);

  // Runs the step on the worker; `done` (optional) is called there after the run's last upload and the
  // removal of its folder.
  void backupXattributes(Run run, std::function<void()> done = {});

 private:
  void configure(ClientVDXattrBackupManager& manager, const Run& run) const;
  void runNow(const Run& run) const;

  LegacyKind kind_;
  std::string profile_;
  ClientVDXattrBackupManager::UploadRunner runner_;
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace velmor::daemon
