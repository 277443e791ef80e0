// What the housekeeping ticks and the scheduled re-enumeration ask of the daemon, answered by the daemon
// controller, its registry, its coordinator and its upkeep. Owned by the controller, which outlives it.
#pragma once

#include <memory>
#include <string>

#include "daemon/core/ConsoleWatcher.h"
#include "daemon/core/HousekeepingTicks.h"
#include "daemon/core/ScheduledEnumeration.h"
#include "daemon/core/UpdateHandOver.h"

namespace velmor::daemon {

class VelmorDaemonController;

class HousekeepingHostAdapter final : public HousekeepingTicks::Host,
                                      public ScheduledEnumeration::Host,
                                      public ConsoleWatcher::Host,
                                      public UpdateHandOver::Host {
 public:
  explicit HousekeepingHostAdapter(VelmorDaemonController& controller);

  // The files of the profile user; nullopt for a name that is invalid or no local user.
  static std::optional<ScheduledEnumeration::ProfileEntry> profileEntry(const std::string& profile);
  // Whether the storage-service details file (a format taking the account) exists for the account, else for
  // the fallback account; a name that is no plain account name makes no path.
  static bool storageServiceDetailsExist(const std::string& detailsFormat, const std::string& account,
                                         const std::optional<std::string>& fallbackAccount);
  // Writes "0" to "pause.txt" in the scheduler user's folder (a format taking the user) when that folder
  // exists; a name that is no plain account name writes nothing. Answers whether it wrote.
  static bool writeSchedulerPauseState(const std::string& folderFormat, const std::string& schedulerUser);
  ScheduledEnumeration& scheduledEnumeration() { return scheduled_; }
  UpdateHandOver& updateHandOver() { return update_; }

  // HousekeepingTicks::Host
  void handOverUpdate() override;
  bool accountNamesMissing() override;
  std::optional<platform::PlistDict> readLastLoginDetails() override;
  void setUserData(const std::optional<platform::PlistDict>& details) override;
  void checkForEnumeration() override;
  void stopAllOperations() override;
  bool isAnyBackupOrRestoreRunning() override;
  void killPreviousDunmeerSchRsyncExcutables() override;
  void cleanupLogFiles() override;
  void backupSetDidChange() override;
  void localBackupSetDidChange() override;
  bool hasStorageServiceDetails() override;
  void exitDaemon(int status) override;

  // ScheduledEnumeration::Host
  bool isDedupAccount(std::string_view account) override;
  bool isOnlineBackupRunning(std::string_view account) override;
  int checksumStatus(std::string_view account, std::string_view profile) override;
  void startEnumeration(const nlohmann::json& details) override;
  void stopBackupAndRestartEnumerationAndBackupWithDetails(const nlohmann::json& details) override;

  // ConsoleWatcher::Host
  std::string currentUserName() override;
  std::string consoleUserNow() override;
  bool hasLoginSession(const std::string& user) override;
  std::string sessionLogPath() override;
  std::string gVelmorUserName() override;
  void setRestartPending() override;
  void updateSchedularPauseState() override;
  void setPresentConsoleUserName(const std::string& user) override;
  void addProfileHome(const std::string& user) override;
  void writeUserHomePath() override;
  void postToMain(std::function<void()> work) override;
  std::optional<bool> scheduledOlderJobRestore() override;
  void sendToAllMonitors(const nlohmann::json& message, int tag) override;

  // UpdateHandOver::Host
  std::optional<UpdateHandOver::User> consoleUser() override;
  bool isDunmeerApplictionRunning() override;
  bool isBackupOrRestoreOfKnownProfileRunning() override;
  void sendUpdateProgress(const std::string& profile) override;

 private:
  VelmorDaemonController& controller_;
  ScheduledEnumeration scheduled_;
  UpdateHandOver update_;
};

}  // namespace velmor::daemon
