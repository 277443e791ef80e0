// What an older operation asks of the daemon controller: its client sends, the account facts the registry
// answers, the job's release, the console link and the daemon-wide flags of the older route. The daemon
// controller implements it; tests pass their own. Every default does nothing or answers "none". Called on
// the daemon's main thread unless a method says otherwise.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/BackupListingFeed.h"
#include "daemon/engine/ConsoleDashboardLink.h"
#include "daemon/engine/ConsoleProgressChannel.h"

namespace platform {
class PowerActions;
}

namespace velmor {
class DataBaseController;
class VelmorUserData;
}  // namespace velmor

namespace velmor::daemon {

class ThumbnailOperationManager;

class LegacyHost {
 public:
  virtual ~LegacyHost() = default;

  // Every application connection signed in with the account: for notices of the account as a whole, never
  // for one profile's job (those go to that profile's clients).
  virtual void sendToApplicationsOfAccount(const nlohmann::json& /*message*/, int /*tag*/,
                                           std::string_view /*account*/) {}
  // Every monitor connection.
  virtual void sendToAllMonitors(const nlohmann::json& /*message*/, int /*tag*/) {}
  // The monitor connection of the profile.
  virtual void sendToMonitorOfProfile(const nlohmann::json& /*message*/, int /*tag*/, std::string_view /*profile*/) {}
  // The profiles signed in to the account now; nullopt for a name that is no account name.
  virtual std::optional<std::set<std::string>> profilesForUser(std::string_view /*account*/) const {
    return std::nullopt;
  }
  // 0 storage service, 1 and 2 dedup kinds, 3 rsync.
  virtual int accountTypeOfUser(std::string_view /*account*/) { return 3; }
  // The storage server's port of the profile's last sign-in ("443" without one).
  virtual std::string getZTSSrvPort(std::string_view /*profile*/) { return "443"; }
  // The account's own private key from the daemon's key file; nullopt when it uses the default key.
  virtual std::optional<std::string> privateKeyValueForUser(std::string_view /*account*/) { return std::nullopt; }
  // The job leaves the CurrentJobs file and the registry.
  virtual bool OperationFinishedForUser(std::string_view /*account*/, std::string_view /*ofType*/,
                                        std::string_view /*atProfile*/) {
    return false;
  }
  // The profile's web-console link now; nullopt without one.
  virtual std::optional<ConsoleDashboardLink> consoleDashboardLink(std::string_view /*profile*/) {
    return std::nullopt;
  }
  // The profile's console progress channels get the stop item of the operation kind ("Backup", "Restore").
  virtual void stopProgressChannel(std::string_view /*operation*/, std::string_view /*progressType*/,
                                   std::string_view /*profile*/, std::string_view /*account*/) {}
  // A subsystem this build lacks was asked for.
  virtual void notAvailable(std::string_view /*subsystem*/) {}
  // The daemon-wide flag that the disk of a local operation was ejected while it ran.
  virtual bool isDiskEjectedWhileBackupIsInprogress() { return false; }
  virtual void setDiskEjectedWhileBackupIsInprogress(bool /*ejected*/) {}

  // --- What an online backup asks besides ---
  // The account the console user's profile is signed in to; empty when none.
  virtual std::string consoleProfileAccount() { return {}; }
  // The profile's own application, only while that profile is signed in with the account.
  virtual void sendToApplicationOfProfile(const nlohmann::json& /*message*/, int /*tag*/, std::string_view /*profile*/,
                                          std::string_view /*account*/) {}
  // The account's thumbnail manager; nullptr without one.
  virtual std::shared_ptr<ThumbnailOperationManager> thumbnailCtrlForUser(const VelmorUserData& /*user*/,
                                                                          std::string_view /*profile*/) {
    return nullptr;
  }
  // The backup's updates of the account's listing and file databases; nullptr without them.
  virtual std::shared_ptr<BackupListingFeed> listingFeedForBackup(const BackupListingContext& /*backup*/) {
    return nullptr;
  }
  // The file database of (account, profile); nullptr without one.
  virtual std::shared_ptr<DataBaseController> dbControllerForUser(std::string_view /*account*/,
                                                                  std::string_view /*profile*/) {
    return nullptr;
  }
  // Whether the account's walk of the backup set of that type ("Online", "Local") in the profile runs now,
  // and the state of its checksum pass (0 none, 1 running, 2 done). Any thread.
  virtual bool isEnumerationInProgressForUser(std::string_view /*account*/, std::string_view /*profile*/,
                                              std::string_view /*backupType*/) {
    return false;
  }
  virtual int isChecksumInsertionInProgressForUser(std::string_view /*account*/, std::string_view /*profile*/,
                                                   std::string_view /*backupType*/) {
    return 0;
  }
  // The account's walk of its backup set of that type starts again over the kept file database (a walk
  // that runs stops first); false when none could start. Any thread.
  virtual bool restartBackupSetWalk(std::string_view /*account*/, std::string_view /*profile*/,
                                    std::string_view /*backupType*/) {
    return false;
  }
  // A backup of the set ended ("bckp"): the record database hears of it.
  virtual void notifyDaemonWithOpCode(std::string_view /*opCode*/, const std::vector<std::string>& /*forbackupset*/,
                                      std::string_view /*forUser*/, std::string_view /*inProfile*/) {}
  // The profile's console progress channels now; empty without a console link.
  virtual std::vector<std::shared_ptr<ConsoleProgressChannel>> consoleProgressChannels(std::string_view /*profile*/) {
    return {};
  }

  // --- What the older job driver asks besides ---
  // An older job starts: the cancel entry learns its account, profile and kind, and its once-per-job reset
  // of the account's checksum records may run again.
  struct OlderJobStart {
    std::string account;
    std::string profile;
    bool restore = false;
    bool continuous = false;
    bool local = false;  // a backup to a drive: its records are the "Local" ones
    std::string operation;  // the job's operation text of its progress messages ("SchOnlineBackup", ...)
  };
  virtual void olderJobStarts(const OlderJobStart& /*job*/) {}
  // The older job's session log once it has one; the job closed (its running state goes).
  virtual void olderJobSessionLog(std::string_view /*path*/) {}
  virtual void olderJobEnds() {}
  // A scheduled job's schedule moved on: no profile shows a backup in progress any more.
  virtual void clearBackupProgressStates() {}
  // The web console of a profile is asked to push its schedule record ("BackupType", "Profile", "UserName",
  // "ChannelType").
  virtual void updatescheduler(const nlohmann::json& /*details*/) {}
  // The system's power actions for a power-off after a job; nullptr where none may be asked for.
  virtual std::shared_ptr<platform::PowerActions> powerActions() { return nullptr; }
  // The account's quota and account fields of a desktop notice.
  virtual nlohmann::json desktopNotificationDetails(std::string_view /*account*/) { return nlohmann::json::object(); }
  // The cancel entry cancelled the running older job.
  virtual bool isOlderJobCancelled() { return false; }
  // An older continuous backup runs now. Any thread.
  virtual bool isOlderContinuousBackupRunning() { return false; }
  // An older online backup closed: the files it stored that are still pending are written after a short wait.
  virtual void updateStatusCleanInDBInBackground() {}
  // The battery is at or below the charge at which the account's settings stop a scheduled backup, and
  // that stop is on.
  virtual bool isBatteryLowForScheduledBackup(std::string_view /*account*/) { return false; }
  // Files an older online backup stored, marked backed up in the file database of (account, profile).
  virtual void markBackedUp(std::string_view /*account*/, std::string_view /*profile*/,
                            const std::vector<std::string>& /*paths*/, bool /*continuous*/) {}
};

}  // namespace velmor::daemon
