// The daemon's side of the size display: the application asks for sizes through a flag file per channel
// (online and local backup set) in the console user's home; each check reads the flag and the set's size
// list, and starts, restarts or stops that channel's background size calculator. Owns the two calculators
// and their result delegates for the life of the daemon. The checks run on the housekeeping tick, the
// client entries on the main thread and the local stop on remote management's: every member is safe from
// any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/DKSizeCalculationDelegate.h"
#include "daemon/core/SizeResultFiles.h"
#include "platform/Clock.h"
#include "platform/FileIdentity.h"

namespace velmor::daemon {

class BackupSetSizeWatch {
 public:
  // What a check asks of a channel's calculator; the daemon's is a background VDSizeCalculator.
  class Calculator {
   public:
    virtual ~Calculator() = default;
    // True while items are waiting or a run goes.
    virtual bool isCalculating() const = 0;
    virtual void setShouldStopSizeCalculation(bool stop) = 0;
    // The id of a size process it runs, -1 when none.
    virtual int processIdentifier() const = 0;
    virtual void initializeExcludeControllerWithUserName(std::string_view userName,
                                                         std::string_view profileName) = 0;
    // Starts measuring the items with the user's rights.
    virtual void calculateSizeForFilePaths(std::vector<std::string> paths,
                                           platform::FileIdentity::User asUser) = 0;
    // The channel's set changed: a running measurement ends and the next check measures again.
    virtual void setShouldBackupsetChanged(bool changed) = 0;
  };

  struct Environment {
    std::function<std::string()> consoleUserName;
    DKSizeCalculationDelegate::ProfileLookup profileLookup;  // empty: the password database
    std::function<std::optional<platform::FileIdentity::User>(std::string_view)> identityLookup;  // likewise
    DKSizeCalculationDelegate::AccountType accountType;
    std::function<void(int processId)> killProcess;  // empty: DaemonUpkeep::killFileManagerWithProcessID
    std::shared_ptr<platform::Clock> clock;          // empty: the real clock
  };

  // Two requests closer than this start once, on the tick after.
  static constexpr std::chrono::seconds kRestartInterval{5};

  // The daemon's watch: two background VDSizeCalculators (online and local) with their delegates.
  static std::unique_ptr<BackupSetSizeWatch> makeForDaemon(Environment environment);

  BackupSetSizeWatch(Environment environment, std::unique_ptr<Calculator> online,
                     std::unique_ptr<Calculator> local,
                     std::shared_ptr<DKSizeCalculationDelegate> onlineDelegate,
                     std::shared_ptr<DKSizeCalculationDelegate> localDelegate);
  ~BackupSetSizeWatch();
  BackupSetSizeWatch(const BackupSetSizeWatch&) = delete;
  BackupSetSizeWatch& operator=(const BackupSetSizeWatch&) = delete;

  // One check of the online and of the local channel.
  void backupSetDidChange();
  void localBackupSetDidChange();

  // Empties the channel's flag (no request).
  void unscheduleSizeCalculation(bool local);
  // A flag left "<account>.progress" becomes "<account>" again, so the next check runs it anew.
  void reStartSizeCalacualtion(bool local);
  // Remote management changed the local set: no local request, and a running local measurement ends.
  void stopLocalBackgroundSizeCalculator();

  // "CalculateSize": every item of both sets is measured for display, on channels not busy now.
  void CalculateSizeOnVelmorAppLaunchAndSuccessfullLogin(std::string_view account);
  // "StopSizeCalculation" and "Logout".
  void StopSizeCalculationOfUIDisplay();
  // "BackupSetChanged" for the channel.
  void backupSetChanged(bool local);

  // The account the online channel measures now (empty before the first start).
  std::string mBackugroundSizeCalculationUser() const;
  DKSizeCalculationDelegate& delegate(bool local) { return local ? *localDelegate_ : *onlineDelegate_; }
  Calculator& calculator(bool local) { return local ? *local_ : *online_; }

 private:
  void check(bool local);
  void stopCalculator(Calculator& calculator);
  std::optional<SizeResultFiles> consoleFiles(std::string* consoleUser = nullptr) const;

  Environment env_;
  std::unique_ptr<Calculator> online_;
  std::unique_ptr<Calculator> local_;
  std::shared_ptr<DKSizeCalculationDelegate> onlineDelegate_;
  std::shared_ptr<DKSizeCalculationDelegate> localDelegate_;

  mutable std::mutex mutex_;
  std::optional<platform::Clock::SteadyTime> previousStart_;       // mPreviousSizeCalculatedTime
  std::optional<platform::Clock::SteadyTime> localPreviousStart_;  // mLocalPreviousSizeCalculatedTime
  std::string onlineUser_;
};

}  // namespace velmor::daemon
