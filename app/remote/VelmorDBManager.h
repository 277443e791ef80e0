// The application's side of an older account's listing database: paths the application deletes on the
// server (and paths reported backed up) are queued and written every 3 seconds, on the manager's own
// thread, as a new change file in the user's own changes folder, which the daemon merges into the
// account's listing database. Also writes the listing details file the daemon reads, and answers the
// archive cleanup's questions about what the listing database holds. Queueing is safe from any thread;
// the delegate is told on the main queue.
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

#include "app/remote/ManagerThread.h"
#include "common/db/ListingChangeBatch.h"
#include "common/db/LocalPathPresence.h"
#include "common/db/VDDatabaseWrapper.h"
#include "platform/Clock.h"

namespace velmor::app {

class VelmorDBManager;

// The main controller's side: told on the main queue. Empty defaults.
class VelmorDBManagerDelegate {
 public:
  virtual ~VelmorDBManagerDelegate() = default;
  // An older account's deletions were written: the quota shown is recomputed from the listing database.
  virtual void updateQuotaAfterBackupUsingLDB() {}
  virtual void didDBOperationStoped(VelmorDBManager& /*manager*/) {}
  // The application-interface trace.
  virtual void trace(const std::string& /*line*/) {}
};

// What the signed-in account gives the manager.
struct ListingAccount {
  std::string userName;        // the account user name: the listing database's name
  std::string loggedUserName;  // the typed user name of older accounts
  std::string serverAddress;
  std::string webServerAddress;
  bool isZtsUser = false;
  bool isDefaultKeyAccount = true;
  bool isDedupServer = false;
  std::string mpcName;         // "/" and this computer's folder in the account
  std::string changesFolder;   // the user's own folder of change files
  std::string listingFolder;   // the folder holding the listing database (read only here)
  std::string detailsFile;     // the listing details file shared with the daemon
};

class VelmorDBManager {
 public:
  using Pause = std::function<void(std::chrono::milliseconds)>;
  static constexpr std::chrono::seconds kTickInterval{3};

  // Starts the manager's thread.
  explicit VelmorDBManager(std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  // Stops the thread, then writes what is still queued (unless stopped immediately).
  ~VelmorDBManager();
  VelmorDBManager(const VelmorDBManager&) = delete;
  VelmorDBManager& operator=(const VelmorDBManager&) = delete;

  // The batches' pauses (0.05 s every 50 paths); tests pass one that does not wait.
  void setPause(Pause pause) { pause_ = std::move(pause); }
  // The presence test of the archive-cleanup pass.
  void setPresence(LocalPathPresence presence);

  // Binds the account and writes the listing details file (setLDBDetailsPList).
  void setMainController(const ListingAccount& account);
  // Not owned; must outlive the manager. Called on the main queue.
  void setDelegate(VelmorDBManagerDelegate* delegate) { delegate_ = delegate; }

  void addBackedUpFile(const std::optional<std::string>& path);
  void addFileToDelete(const std::optional<std::string>& path);

  void startDBOperation();
  // The thread ends at the next tick that finds nothing queued.
  void stopDBOperation() { stopDBOperation_ = true; }
  // Ends the thread now; a running batch stops before its next path and what is queued stays unwritten.
  void stopDBOperationImmediately();
  bool isRunning() const { return thread_.isRunning(); }
  // Waits until the ticks that fell due have run.
  void waitForTicks() { thread_.sync(); }

  // One tick: the queued backed-up paths, then the queued deletions, each as one change file.
  void updaterTimer();

  // The user's own folder of the account's change files (resource key "LDBChangesFolder"); empty for a
  // name that is no account name or a resource without the key.
  static std::string changesFolderFor(const std::string& account);

  // The stored form of a Mac path (the machine folder put in front for backup), or of the machine folder.
  std::string ldbWindowsPathWithString(const std::optional<std::string_view>& path, bool forBackup) const;
  // Writes the account's keys into the details file, keeping the others; never the password. Left alone
  // while the daemon lists the same user.
  bool setLDBDetailsPList();

  // --- What the listing database holds (nullopt when it does not open) ---
  std::optional<std::vector<std::string>> getAllEntriesFromMainDBForRsyncWithPathLike(const std::string& macPath);
  // The archive-cleanup pass below the path into the three lists; false when it could not run.
  bool getAllEntriesFromMainDBWithPathLike(const std::string& macPath, const VDDatabaseWrapper::CleanupLists& lists);
  std::optional<std::vector<std::string>> getAllEntriesFromMainDB();
  std::optional<std::vector<std::string>> getAllEntriesFromMainDBForMPC();

 private:
  ListingAccount account() const;
  void threadToUpDateBackupFiles(const std::set<std::string>& paths, const ListingAccount& bound);
  void threadToUpDateDeleteFiles(const std::set<std::string>& paths, const ListingAccount& bound);
  static ListingChangeBatch::Target targetOf(const ListingAccount& bound);
  // Asks for the quota of an older account when the daemon is not listing it, then finishes the file.
  void closeBatch(VDDatabaseWrapper& journal, const ListingAccount& bound);
  void onMain(std::function<void(VelmorDBManagerDelegate&)> call);

  const std::shared_ptr<platform::Clock> clock_;
  Pause pause_;
  LocalPathPresence presence_;
  std::atomic<VelmorDBManagerDelegate*> delegate_{nullptr};
  // Cleared on destruction: main-queue calls posted before it find the manager gone.
  const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  mutable std::mutex accountLock_;
  ListingAccount account_;
  std::mutex mBLock_;
  std::set<std::string> mFilesToBackup_;
  std::mutex mDLock_;
  std::set<std::string> mFilesToDelete_;
  // One tick at a time, on the thread or from the caller.
  std::mutex tickLock_;

  std::atomic<bool> stopDBOperation_{false};
  std::atomic<bool> stopDBOperationImmidietly_{false};
  ManagerThread thread_;
};

}  // namespace velmor::app
