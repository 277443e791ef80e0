// What the older route's engine managers share: the run's account, profile user and folders as the
// controller sets them up, the throttle sources, the run's work folder with its control files (made for the
// profile's user when the daemon runs as root), and the hand-over of blocks to the main queue that lets a
// waiting run thread go when the manager goes. Each manager adds its engines, lists and counters.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/engine/ClientUser.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/legacy/LegacyEngineManagerDelegate.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

class LegacyManagerSetup {
 public:
  LegacyManagerSetup(const LegacyManagerSetup&) = delete;
  LegacyManagerSetup& operator=(const LegacyManagerSetup&) = delete;

  // ---- set-up, in the order the controllers call it ----
  void setDelegate(std::weak_ptr<LegacyEngineManagerDelegate> delegate) { delegate_ = std::move(delegate); }
  const ClientUser& user() const { return user_; }
  // The local user the engines run as and whose files the run reads and writes.
  void setProfile(OperationProfile profile) { profile_ = std::move(profile); }
  const OperationProfile& profile() const { return profile_; }
  void setRelativeOperation(bool relative) { performRelative_ = relative; }
  void setApplicationSupportFolder(std::string folder) { userFolder_ = std::move(folder); }
  void setBackupSourceFolder(std::string folder) { sourceFolder_ = std::move(folder); }
  const std::string& backupSourceFolder() const { return sourceFolder_; }
  const std::string& DestinationPath() const { return destination_; }
  void setForOB(bool forOB) { forOB_ = forOB; }
  void setRestore(bool restore) { isRestore_ = restore; }
  bool isRestore() const { return isRestore_; }
  void setExecutorPath(std::string path) { executor_ = std::move(path); }
  const std::string& executorPath() const { return executor_; }
  void setFileFolderSetForOperation(std::vector<std::string> set) { set_ = std::move(set); }
  const std::vector<std::string>& fileFolderSetForOperation() const { return set_; }
  // The daemon's preference list and the idle-state file the bandwidth value comes from.
  void setThrottleSources(std::string preferenceList, std::string idleStateFile);

  // ---- work folder and control files ----
  void deleteTempFilePaths();
  // Makes the work folder anew (the profile's, 0700), writes "0" into the cancel file and, for a backup,
  // the bandwidth value.
  bool createTempFilePaths();
  void removeTempFilePaths();
  void setCancel(bool cancel);
  // "1": the run goes.
  void startRSyncOperation();
  const std::string& workFolder() const;
  std::string sourceFile(int engine) const;

  // ---- bandwidth throttle: the preference's value for the machine's state, written to the work folder ----
  std::string getCurrentBandwidthThrottleValeKey() const;
  std::string getBandwidthThrottleVale() const;
  void setBandwidthThrottleValue(const std::string& value);
  std::optional<std::string> bandWidthThrottleValue() const;
  void initBandwidthThrottle();
  // The tick of the elapsed-time timer: a changed value or key is written (not while paused).
  void setBandwidthThrottle();
  // The part of the daemon's preference list the throttle reads.
  virtual platform::PlistDict throttlePreferences() const = 0;

 protected:
  // runName names the manager's run in the trace.
  LegacyManagerSetup(std::shared_ptr<platform::Clock> clock, std::shared_ptr<platform::DispatchQueue> mainQueue,
                     std::string runName);
  virtual ~LegacyManagerSetup() = default;

  template <typename Call>
  void tellDelegate(Call call) {
    if (const auto delegate = delegate_.lock()) call(*delegate);
  }
  std::optional<platform::SecureFile::Owner> owner() const;
  // Runs the block on the main queue and waits for it (at once when already there); a block handed over
  // runs only while the manager lives, and the wait ends when the manager goes.
  void onMainAndWait(const std::function<void()>& block);
  // Hands the block to the main queue without waiting; it runs only while the manager lives.
  void postToMain(std::function<void()> block);
  // Blocks handed over no longer run; the manager's destructor calls it first.
  void closeMainGate();

  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::DispatchQueue> main_;
  struct MainGate {
    std::mutex mutex;
    std::atomic<bool> alive{true};
  };
  std::shared_ptr<MainGate> gate_ = std::make_shared<MainGate>();
  std::weak_ptr<LegacyEngineManagerDelegate> delegate_;
  ClientUser user_;
  OperationProfile profile_;
  bool performRelative_ = false;
  std::string userFolder_;
  std::string sourceFolder_;
  std::string destination_;
  bool forOB_ = false;
  bool isRestore_ = false;
  std::string executor_;
  std::vector<std::string> set_;
  std::string preferenceList_;
  std::string idleStateFile_;
  std::unique_ptr<OperationWorkFolder> workFolder_;
  std::atomic<bool> paused_{false};
  // The manager's counters and the throttle's last value and key.
  mutable std::recursive_mutex counters_;
  std::string previousThrottle_;
  std::string throttleKey_;

 private:
  std::string runName_;
};

}  // namespace velmor::daemon
