// Keeps the file database of one account and profile in step with the profile's backup set: walks the set
// (as the profile's user) into the kept file table, removes the rows of files that went after a complete
// walk, keeps the per-item size lists, tells the profile's application what it is doing, and hands over
// to the continuous-protection merge (DedupCdpMerge) and the checksum pass (DedupChecksumPass).
// One per profile and backup type, made and registered by the daemon controller, always as a shared_ptr.
// Configure (setters) before the first run. startEnumeration runs on the caller's thread; the flags and
// counters are atomics, and every other call is safe from any thread. Stopped is final.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/db/FileRecordEntries.h"
#include "platform/Clock.h"
#include "platform/FileIdentity.h"

namespace platform {
class DispatchQueue;
}

namespace velmor {
class DataBaseController;
class FolderEnumerator;
}  // namespace velmor

namespace velmor::daemon {

class DedupCdpMerge;
class DedupChecksumPass;
class DedupEnumerationHost;
class VelmorOperationFileExcludeController;

// The waits and values of an enumeration; tests shorten the waits to 0 and run them on a ManualClock.
struct DedupEnumerationOptions {
  std::shared_ptr<platform::Clock> clock = platform::Clock::real();
  // The profile's home folder; looked up in the password database when absent.
  std::optional<std::string> homeFolder;
  // The walker's pauses when the walk is paced (storage-service accounts, folder-move runs, during an
  // online backup), and otherwise (nullopt: the walker's own).
  double pacedFolderPause = 0.01;
  double pacedFilePause = 0.02;
  std::optional<double> walkerFolderPause;
  std::optional<double> walkerFilePause;
  // The order file's existence test (up to three times) and the re-read of an empty set.
  std::chrono::milliseconds orderFileRetryWait{5000};
  std::chrono::milliseconds emptySetRetryWait{2000};
  // Before asking for the next backup.
  std::chrono::milliseconds backupTimerWait{5000};
  // The continuous-protection tick: first after the delay, then every interval.
  std::chrono::milliseconds cdpTimerStartDelay{5000};
  std::chrono::milliseconds cdpTickInterval{5000};
  // Between pages of the exclusion re-evaluation under renamed folders.
  std::chrono::milliseconds excludePageWait{1000};
  // Run the modification-date check after each checksum run (nothing in the daemon sets it).
  bool shouldCalculateMDTChecksum = false;
};

class DedupFileEnumeration : public std::enable_shared_from_this<DedupFileEnumeration> {
 public:
  static constexpr std::size_t kInsertBatch = 4000;
  static constexpr std::size_t kDisplayEvery = 500;
  static constexpr std::size_t kQueuedInsertsLimit = 3;
  // A local backup onto FAT cannot hold a file of 4 GiB or more.
  static constexpr std::int64_t kFatFileLimit = 4'294'967'296;
  static constexpr int kSizePushEvery = 3;

  static std::shared_ptr<DedupFileEnumeration> create(DedupEnumerationOptions options = {});
  ~DedupFileEnumeration();
  DedupFileEnumeration(const DedupFileEnumeration&) = delete;
  DedupFileEnumeration& operator=(const DedupFileEnumeration&) = delete;

  // --- Configuration, before the first run ---
  void setBackupType(std::string type) { backupType_ = std::move(type); }
  const std::string& backupType() const { return backupType_; }
  // Not owned in the sense of the design; kept alive here since the enumeration's threads use it.
  void setMainController(std::shared_ptr<DedupEnumerationHost> host) { host_ = std::move(host); }
  void setUserName(std::string name) { userName_ = std::move(name); }
  const std::string& userName() const { return userName_; }
  void setProfileName(std::string name) { profileName_ = std::move(name); }
  const std::string& profileName() const { return profileName_; }
  void setPort(std::string port) { port_ = std::move(port); }
  const std::string& port() const { return port_; }
  void setEncodedPassword(std::string value) { encodedPassword_ = std::move(value); }
  const std::string& encodedPassword() const { return encodedPassword_; }
  void setEncodedPrivateKey(std::string value) { encodedPrivateKey_ = std::move(value); }
  const std::string& encodedPrivateKey() const { return encodedPrivateKey_; }
  void setUserAtServer(std::string value) { userAtServer_ = std::move(value); }
  const std::string& userAtServer() const { return userAtServer_; }
  void setMIsLocalBackup(bool value) { mIsLocalBackup_.store(value); }
  bool mIsLocalBackup() const { return mIsLocalBackup_.load(); }
  void setIsFatFS(bool value) { isFatFS_.store(value); }
  bool isFatFS() const { return isFatFS_.load(); }
  const DedupEnumerationOptions& options() const { return options_; }

  // --- Runs ---
  // The full walk, or (while isCDPEnumerationRunning) the re-walk of moved folders. Returns when the walk
  // and its inserts are done.
  void startEnumeration();
  // Walks only the given paths (files added to the backup set).
  void startEnumerationForSelectedFoldersOrFiles(const std::vector<std::string>& paths);
  // Final: ends every loop at its next test, stops running utilities and drops queued inserts. Once only.
  void stopEnumeration();
  void sendCurrentFileCountAndSizeToClient();
  // A volume came or went below the volumes root.
  void volumeMounted(const std::string& volumePath);
  void volumeUnmounted(const std::string& volumePath);

  // --- Exclusion ---
  bool shouldExcludeFromEnumerationForFolder(const std::string& path);
  // The walker's look at an entry, kept for the exclusion question and the report that follow it.
  static void willExamineEntry(const std::string& path, const struct stat& linkInfo);
  bool isPathExcluded(const std::string& path);

  // --- State ---
  bool isEnumerationProgress() const { return isEnumerationProgress_.load(); }
  bool stopEnum() const { return stopEnum_.load(); }
  bool isCDPEnumerationRunning() const { return isCDPEnumerationRunning_.load(); }
  void setIsCDPEnumerationRunning(bool value) { isCDPEnumerationRunning_.store(value); }
  bool isValidBackupSet() const { return isValidBackupSet_.load(); }
  bool isScanningRun() const { return isScanningRun_.load(); }
  void setIsScanningRun(bool value) { isScanningRun_.store(value); }
  bool didExclude() const { return didExclude_.load(); }
  std::int64_t fileCountUpdation() const { return fileCountUpdation_.load(); }
  std::int64_t fileSizeUpdation() const { return fileSizeUpdation_.load(); }
  std::int64_t mTotalBytes() const { return mTotalBytes_.load(); }
  std::vector<std::string> backupSetForEnumeration() const;
  void setBackupSetForEnumeration(std::vector<std::string> set);
  std::set<std::string> ejectedVolumesSet() const;
  // The last full walk ran to its end with every batch stored (so its unreported rows were removed).
  bool lastWalkComplete() const { return lastWalkComplete_.load(); }

  // --- Collaborators ---
  DedupCdpMerge& cdp() { return *cdp_; }
  DedupChecksumPass& checksum() { return *checksum_; }
  int checksumCreationStatus() const;
  void setIsBackupInitiatedChecksum(bool value);
  void cdpCheckSumCalculation(bool fromTimer);
  void performCDPOperationOnBackupOrEnumerationCompletion();
  void resetFileFatcher(const std::vector<std::string>& backupSet, const std::vector<std::string>& deletedPaths);

  // --- Used by the collaborators ---
  std::shared_ptr<DedupEnumerationHost> host() const { return host_; }
  std::shared_ptr<velmor::DataBaseController> fileDatabase() const;
  int accountType() const;
  bool isDedupServer() const { const int t = accountType(); return t == 1 || t == 2; }
  // "Local" for a local backup, else "Online": the backup type the database is asked with.
  std::string databaseBackupType() const { return mIsLocalBackup() ? "Local" : "Online"; }
  // The profile's home folder; empty when unknown.
  const std::string& homeFolder();
  // The profile's user for file work; nullopt when the profile names no local user.
  const std::optional<platform::FileIdentity::User>& profileUser();
  // A path of the resource key formatted with the home folder and the account; empty when unknown.
  std::string profileFile(std::string_view key);
  // The dedup status file says "0": this account is no longer enumerated.
  bool isDedupStatusOff();
  void trace(const std::string& line) const;
  void send(const nlohmann::json& message) const;
  // An online backup (detailed type other than 1, 8, 9) of this account and profile runs.
  bool isOnlineBackupRunning() const;
  // No backup runs, or only a network-drive one (detailed type 1).
  bool mayMergeAfterWork() const;
  // Blocks on the options' clock; returns early when stopped.
  void sleepFor(std::chrono::milliseconds duration) const;
  // Asks for the next backup (dedup servers only).
  void startBackupWhenEnumerationCompleted(bool isCDP);
  // Until a batch is stored or the walk ends, given the last seen generation; returns the new one.
  std::uint64_t waitForInsertOrWalkEnd(std::uint64_t seen) const;
  std::uint64_t insertGeneration() const;

 private:
  class WalkDelegate;
  friend class WalkDelegate;

  explicit DedupFileEnumeration(DedupEnumerationOptions options);

  // Walker callbacks.
  void didFoundFile(const std::string& path);
  void resetFileSizeCount();
  void backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path);
  void writeSizeInPlist(const std::string& path);

  std::vector<std::string> readBackupSet();
  std::vector<std::string> readOrderedSet(const std::string& path);
  void walk(const std::vector<std::string>& paths);
  void endOfWalk(bool fullWalk);
  void insertFilesInDataBase();
  void queueInsert(std::vector<EnumeratedFileRecord> records);
  // Waits until no insert is queued or running.
  void drainInserts();
  void resetSizeList();
  void pushSizeDetails();
  void writePermissionDeniedList();
  void setPaced();
  void refreshAccountType();
  // Sets isEnumerationProgress and wakes the checksum pass.
  void setProgress(bool running);

  DedupEnumerationOptions options_;
  std::shared_ptr<DedupEnumerationHost> host_;
  std::string backupType_ = "Online";
  std::string userName_;
  std::string profileName_;
  std::string port_;
  std::string encodedPassword_;
  std::string encodedPrivateKey_;
  std::string userAtServer_;

  std::atomic<bool> isEnumerationProgress_{false};
  std::atomic<bool> stopEnum_{false};
  std::atomic<bool> stopped_{false};  // stopEnumeration ran
  std::atomic<bool> isCDPEnumerationRunning_{false};
  std::atomic<bool> isValidBackupSet_{false};
  std::atomic<bool> isScanningRun_{false};
  std::atomic<bool> mIsLocalBackup_{false};
  std::atomic<bool> isFatFS_{false};
  std::atomic<bool> didExclude_{false};
  std::atomic<bool> lastWalkComplete_{false};
  std::atomic<bool> selectiveWalk_{false};
  static constexpr int kTypeNotAsked = -2;
  std::atomic<int> accountType_{kTypeNotAsked};
  std::atomic<std::int64_t> fileCountUpdation_{0};
  std::atomic<std::int64_t> fileSizeUpdation_{0};
  std::atomic<std::int64_t> mTotalBytes_{0};
  // Walking thread only.
  std::int64_t fileCountForCurrentFolder_ = 0;
  std::int64_t sizeForCurrentFolder_ = 0;
  int sizePushCounter_ = 0;
  nlohmann::json sizeDetails_ = nlohmann::json::object();

  mutable std::mutex setMutex_;
  std::vector<std::string> backupSetForEnumeration_;
  std::set<std::string> ejectedVolumesSet_;

  mutable std::mutex pendingMutex_;  // mLockforSelectedFile
  std::vector<EnumeratedFileRecord> mSelectedFilePaths_;

  // The insert queue and what it has: queued or running inserts, failed batches kept for a retry, the
  // row keys the stored batches reported, and a generation that moves with every stored batch.
  std::shared_ptr<platform::DispatchQueue> insertQueue_;
  mutable std::mutex insertMutex_;
  mutable std::condition_variable insertChanged_;
  std::size_t insertsPending_ = 0;
  std::vector<std::vector<EnumeratedFileRecord>> failedBatches_;
  std::vector<std::int64_t> foundRowIds_;
  std::uint64_t insertGeneration_ = 0;
  bool walkEnded_ = true;

  std::mutex homeMutex_;
  std::optional<std::string> home_;
  std::optional<std::optional<platform::FileIdentity::User>> user_;

  std::mutex excludeMutex_;
  std::unique_ptr<VelmorOperationFileExcludeController> excludes_;

  std::shared_ptr<velmor::FolderEnumerator> walker_;
  std::shared_ptr<WalkDelegate> walkDelegate_;
  std::unique_ptr<DedupCdpMerge> cdp_;
  std::unique_ptr<DedupChecksumPass> checksum_;
  std::shared_ptr<platform::DispatchQueue> backupTimerQueue_;
};

}  // namespace velmor::daemon
