// The record batches of the older two-engine backup flow: every file an engine reports becomes, in
// batches, a change-file row of the account's record database (online), a row of the destination drive's
// database (local), and a backed-up mark in the account's file database. Only the older job path fills
// the buffers; the live start-up does not start it. Both engines take and clear their buffers under one
// lock. Safe to call from the engines' threads and the housekeeping ticks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor {
class LocalVDDatabaseWrapper;
class VDDatabaseWrapper;
}  // namespace velmor

namespace velmor::daemon {

class DriveIndexFolder;

class OlderFlowRecordBatches {
 public:
  enum class Engine { one, two, other };
  // "LDBFilePath", "LDBFileSize"; for local backups the path itself -> version, "folderID", "mpcName",
  // "encFilename" and, for dedup accounts, "checkSum".
  using Record = platform::PlistDict;

  static constexpr std::size_t kFileDatabaseBatch = 2000;
  static constexpr std::size_t kOnlineBatch = 1000;
  static constexpr std::size_t kSmallFileLocalBatch = 1000;
  static constexpr std::size_t kLocalBatch = 5000;
  static constexpr std::size_t kDirectLocalBatch = 3;

  // What the batches ask of the daemon.
  class Host {
   public:
    virtual ~Host() = default;
    virtual std::string account() = 0;  // the daemon's current account
    virtual std::string profile() = 0;  // the profile of the running operation
    virtual bool isDedup(const std::string& account) = 0;
    virtual bool isVolume(const std::string& path) = 0;
    // Marks the paths backed up in the file database (and, for continuous protection, adds them to its
    // cleanup table).
    virtual void markBackedUp(const std::vector<std::string>& paths, const std::string& profile, bool cdp) = 0;
    // The batch time stamp: the account's "BKPTimestamp" detail, when there is one.
    virtual std::optional<std::string> batchTimestamp() = 0;
    // "/" and this computer's folder name of the account.
    virtual std::string mpcFolder(const std::string& account) = 0;
    // Runs work on a concurrent queue (tests run it at once).
    virtual void dispatch(std::function<void()> work) = 0;
  };

  // The flags of the running older operation.
  struct State {
    bool isLocalBackup = false;
    bool isLessThan3MBBackupStartedSchB = false;
    bool isVelmorWifiDevice = false;
    bool isCDPBackupRunning = false;
    std::string localBackupDestinationPath;
    std::string volumePathOfCurrentLocalBackup;
  };

  // Requires: the host outlives this object.
  explicit OlderFlowRecordBatches(Host& host);
  ~OlderFlowRecordBatches();
  OlderFlowRecordBatches(const OlderFlowRecordBatches&) = delete;
  OlderFlowRecordBatches& operator=(const OlderFlowRecordBatches&) = delete;

  void setState(const State& state);
  // The one-second waits of new databases (tests pass one that does not sleep).
  void setPause(std::function<void(std::chrono::milliseconds)> pause);

  void addBackedUpFile(const std::string& path);
  void updateDBinBackground();
  void updateDataIntoMainDBIsCDP(bool cdp);
  void insertRecord(const std::optional<Record>& record, Engine engine, bool flush);
  void insertRecordinLocalDB(const std::optional<Record>& record, Engine engine, bool flush);
  void insertRecordInDB();
  void commitEngine1Files();
  void commitEngine2Files();
  void unInitializeDatabaseForEngine(Engine engine);

  // Sizes, for the housekeeping and tests.
  std::size_t pendingBackedUpFiles() const;
  std::size_t bufferSize(Engine engine) const;
  std::string changeFilePath(Engine engine) const;

 private:
  std::vector<Record> takeBuffer(Engine engine);
  void commitOnline(Engine engine);
  void commitLocal();
  std::optional<std::string> localFolder(const std::string& account) const;
  // The index folder below the current local backup's drive, made where missing and held.
  std::shared_ptr<const DriveIndexFolder> heldFolder(const std::string& folder) const;
  std::string timestamp();
  std::vector<platform::PlistValue> localRow(const Record& record, const std::string& account, const std::string& mpc,
                                             bool& complete) const;

  Host& host_;
  std::function<void(std::chrono::milliseconds)> pause_;
  mutable std::mutex stateMutex_;
  State state_;
  int wifrArididIndex_ = 0;

  mutable std::mutex filesLock_;  // mFilesToBackups and backupFileArrays
  std::set<std::string> filesToBackUp_;
  std::vector<std::string> backupFileArrays_;

  mutable std::mutex localBackupLock_;  // the two record buffers
  std::vector<Record> engine1_, engine2_;

  std::recursive_mutex databaseMutex_;  // the handles and paths below
  std::unique_ptr<velmor::VDDatabaseWrapper> engine1Database_, engine2Database_;
  // The folder engine1LocalDatabase_'s files lie in, held while it is kept (and so declared before it).
  std::shared_ptr<const DriveIndexFolder> engine1Folder_;
  std::unique_ptr<velmor::LocalVDDatabaseWrapper> engine1LocalDatabase_;
  std::string dbFilePath1_, dbFilePath2_;
};

}  // namespace velmor::daemon
