// The application's side of a local backup destination's device database: deletions made from the
// application are handed to the daemon ("DeleteFilesFromDB" through the shell's link), which removes them
// from the destination's database; files reported backed up are written every 10 seconds as a progress
// database of the destination, merged later. Also writes the destination's details file. Queueing is
// safe from any thread; ticks run on the manager's own thread, backed-up batches one at a time on a
// queue of their own; the delegate is called on the main queue.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/remote/ManagerThread.h"
#include "common/db/DataBaseWrapper.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class LocalVelmorDBManager;

// The main controller's side, called on the main queue. Empty defaults.
class LocalVelmorDBManagerDelegate {
 public:
  virtual ~LocalVelmorDBManagerDelegate() = default;
  // The shell's link to the daemon.
  virtual void sendData(const nlohmann::json& /*message*/, int /*tag*/) {}
  virtual void didDBOperationStoped(LocalVelmorDBManager& /*manager*/) {}
};

// What the signed-in account and its destination give the manager.
struct LocalDestinationAccount {
  std::string userName;
  std::string serverAddress;
  std::string webServerAddress;
  bool isZtsUser = true;
  bool isDefaultKeyAccount = true;
  std::string mpcName;            // "/" and this computer's folder in the account
  std::string consoleUserName;    // the profile that asks
  std::string currentBackupPath;  // taken out of the paths of ".idxlist" files
  std::string pathToUpdate;       // the destination's database folder
  std::string detailsFile;        // the destination's details file shared with the daemon
};

class LocalVelmorDBManager {
 public:
  using Pause = std::function<void(std::chrono::milliseconds)>;
  static constexpr std::chrono::seconds kTickInterval{10};
  // While a local backup runs, backed-up files are written only once this many are queued.
  static constexpr std::size_t kBatchDuringBackup = 1000;

  // Starts the manager's thread.
  explicit LocalVelmorDBManager(std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  // Sends and writes what is still queued, then waits for the batches.
  ~LocalVelmorDBManager();
  LocalVelmorDBManager(const LocalVelmorDBManager&) = delete;
  LocalVelmorDBManager& operator=(const LocalVelmorDBManager&) = delete;

  // The batches' pause (2 ms every second file); tests pass one that does not wait.
  void setPause(Pause pause) { pause_ = std::move(pause); }
  // Binds the destination and writes its details file.
  void setMainController(const LocalDestinationAccount& account);
  // Not owned; must outlive the manager.
  void setDelegate(LocalVelmorDBManagerDelegate* delegate) { delegate_ = delegate; }

  // The record of one backed-up file ("filename", "VersionNumber", "folderID", "mpcName",
  // "encFilename"); a file below "/private/" is kept in the storage details only.
  void addBackedUpFile(const std::optional<platform::PlistDict>& record);
  void addFileToDelete(const std::optional<std::string>& path);

  void setMIsLocalBackupRunning(bool running) { mIsLocalBackupRunning_ = running; }
  bool mIsLocalBackupRunning() const { return mIsLocalBackupRunning_; }
  void setMIsWifiDevice(bool wifi) { mIsWifiDevice_ = wifi; }
  bool mIsWifiDevice() const { return mIsWifiDevice_; }

  void startDBOperation();
  // Ends the thread and hands over what is queued at once (deletions are never left behind).
  void stopDBOperation();
  // Ends the thread now; a running batch stops before its next file and nothing queued is sent.
  void stopDBOperationImmediately();
  bool isRunning() const { return thread_.isRunning(); }
  // Waits until the ticks that fell due and the batches they started have run.
  void waitForTicks();

  // One tick.
  void updaterTimer();

  // The destination's form of a path (the machine folder in capitals on a Wi-Fi device).
  std::string ldbWindowsPathWithString(const std::optional<std::string_view>& path, bool forBackup) const;
  bool setLDBDetailsPList();

  // The destination's entries for a path: every file of a folder of this computer, the path alone when
  // the device database holds it as a file, else none.
  std::vector<std::string> getAllEntriesFromMainDBWithPathLike(const std::string& path);

 private:
  struct Batch {
    std::map<std::string, std::string> backupFileSet;
    std::map<std::string, platform::PlistDict> ztsInfo;
  };
  LocalDestinationAccount account() const;
  void tick(bool force);
  void threadToUpDateBackupFiles(const Batch& batch, const LocalDestinationAccount& bound);
  void onMain(std::function<void(LocalVelmorDBManagerDelegate&)> call);

  const std::shared_ptr<platform::Clock> clock_;
  Pause pause_;
  std::atomic<LocalVelmorDBManagerDelegate*> delegate_{nullptr};
  const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  mutable std::mutex accountLock_;
  LocalDestinationAccount account_;
  std::recursive_mutex mBLock_;
  std::map<std::string, std::string> mFilesToBackup_;
  std::map<std::string, platform::PlistDict> mZTSInfo_;
  std::recursive_mutex mDLock_;
  std::set<std::string> mFilesToDelete_;
  std::mutex tickLock_;

  std::atomic<bool> mIsLocalBackupRunning_{false};
  std::atomic<bool> mIsWifiDevice_{false};
  std::atomic<bool> stopDBOperation_{false};
  std::atomic<bool> stopDBOperationImmidietly_{false};

  // The application's merge front: it tells nobody after a merge.
  DataBaseWrapper commonDatabaseHandler_{DataBaseWrapper::silentNotifier()};
  const std::shared_ptr<platform::DispatchQueue> batches_ = platform::DispatchQueue::serial("velmor.app.local-db");
  ManagerThread thread_;
};

}  // namespace velmor::app
