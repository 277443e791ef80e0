// Records what an online backup of one account has put on the server: storage-service accounts' paths go
// into the cleanup table of the profile's file database in batches, rsync accounts' into change files of
// the account's listing folder, which also drive its used quota. One per account, kept by the registry for
// the daemon's life and bound again by every online backup. The feeding and flush calls are safe from any
// thread; ticks run on the manager's serial queue and file-database flushes one at a time on a second one.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/RecordsWriteProblem.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"

namespace velmor::daemon {

// What the manager needs of the profile's file database and the account registry.
class VelmorDBManagerHost {
 public:
  virtual ~VelmorDBManagerHost() = default;
  // The backed-up paths of a finished batch go into the profile's cleanup table (blocks until stored).
  // Answers why they could not be, nullopt when they were.
  virtual std::optional<RecordsWriteProblem> recordBackedUpFiles(const std::vector<std::string>& paths,
                                                                 const std::string& account,
                                                                 const std::string& profile) = 0;
  // A continuous-protection batch of an account of type 0: rows built from the files on disk.
  virtual void recordProtectedFiles(const std::vector<std::string>& paths, const std::string& account,
                                    const std::string& profile) = 0;
  virtual int typeOfUser(std::string_view account) = 0;
};

// What one online backup binds the manager to; the caller resolves the account's files.
struct ListingBinding {
  std::string userName;
  std::string profileName;
  std::string mpcName;
  int serverType = 0;  // 0 storage service, 3 rsync
  std::string ldbFolder;        // the account's listing folder (change files, listing database)
  std::string ldbDetailsFile;   // "BKPTimestamp", "isLDBOperationInProgress", "Subaccount Path"
  std::string userDetailsFile;  // the quota pair
  std::string ldbTempFolder;    // preferred over ldbFolder for the quota sum when it exists
  // What the LDB details file names: the typed user name of older accounts, the servers, the key kind.
  std::string loggedUserName;
  std::string serverAddress;
  std::string webServerAddress;
  bool isDefaultKeyAccount = true;
};

class VelmorDBManager {
 public:
  using Pause = std::function<void(std::chrono::milliseconds)>;
  static constexpr std::size_t kFlushBatch = 2000;
  static constexpr std::chrono::seconds kTickInterval{3};

  // host must outlive the manager (the registry owns both).
  VelmorDBManager(std::string userName, VelmorDBManagerHost& host,
                  std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  ~VelmorDBManager();
  VelmorDBManager(const VelmorDBManager&) = delete;
  VelmorDBManager& operator=(const VelmorDBManager&) = delete;

  // The journal loops' pauses and the change files' open wait (tests pass one that does not wait).
  void setPause(Pause pause) { pause_ = std::move(pause); }

  // Binds to an online backup and starts the ticks (creates the listing folder when missing).
  void setCoreOperationUserObject(const ListingBinding& binding);

  void addBackedUpFile(const std::optional<std::string>& path);
  void addFileToDelete(const std::optional<std::string>& path);

  // Moves pending paths to the batch; a batch of 2,000 or more is flushed.
  void updateDBinBackground();
  // Flushes the batch whatever its size.
  void updateDataIntoMainDB();

  // One 3-second tick (the timer calls it on the manager's queue).
  void tick();
  void startDBOperation();
  void stopDBOperation() { stopDBOperation_ = true; }
  void stopDBOperationImmediately();
  // Flushes or journals everything pending, on the calling thread; for an account leaving the registry.
  void drain();

  std::string ldbWindowsPathWithString(const std::optional<std::string_view>& path, bool forBackup) const;
  // Sets the binding's keys in the LDB details file, keeping the others; the password is never stored.
  bool setLDBDetailsPList();
  void updateQuotaAfterBackupUsingLDB();

  const std::string& mUserName() const { return userName_; }
  bool isDedupServer() const { return isDedupServer_; }
  void setIsDedupServer(bool value) { isDedupServer_ = value; }
  bool isZtsUser() const { return isZtsUser_; }
  bool isCDP() const { return isCDP_; }
  void setIsCDP(bool value) { isCDP_ = value; }
  bool isOperationFinished() const { return isOperationFinished_; }
  void setIsOperationFinished(bool value) { isOperationFinished_ = value; }
  bool mDBOperationDone() const { return mDBOperationDone_; }
  void setMDBOperationDone(bool value) { mDBOperationDone_ = value; }
  bool isRunning() const;
  std::size_t pendingBackupCount() const;
  // The backed-up files of the bound backup that the file database did not take; nullopt while every
  // batch was taken.
  std::optional<UnrecordedFiles> unrecordedFiles() const;

 private:
  ListingBinding binding() const;
  void threadToUpDateBackupFiles(const std::set<std::string>& paths, const ListingBinding& bound);
  void threadToUpDateDeleteFiles(const std::set<std::string>& paths, const ListingBinding& bound);
  bool ldbOperationIdle(const ListingBinding& bound) const;
  void pause(std::chrono::milliseconds duration) const;

  const std::string userName_;
  VelmorDBManagerHost& host_;
  std::shared_ptr<platform::Clock> clock_;
  Pause pause_;

  mutable std::mutex bindingLock_;
  ListingBinding binding_;

  mutable std::mutex mBLock_;
  std::set<std::string> mFilesToBackup_;
  std::mutex mDLock_;
  std::set<std::string> mFilesToDelete_;
  mutable std::mutex batchLock_;
  std::vector<std::string> backupFileArray_;
  mutable std::mutex unrecordedLock_;
  std::optional<UnrecordedFiles> unrecorded_;

  std::atomic<bool> stopDBOperation_{false};
  std::atomic<bool> stopDBOperationImmidietly_{false};
  std::atomic<bool> isOperationFinished_{false};
  std::atomic<bool> isDedupServer_{false};
  std::atomic<bool> isZtsUser_{false};
  std::atomic<bool> isCDP_{false};
  std::atomic<bool> mDBOperationDone_{false};

  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::DispatchQueue> flushQueue_;
  mutable std::mutex timerLock_;
  std::unique_ptr<platform::DispatchTimer> updaterTimer_;
};

}  // namespace velmor::daemon
