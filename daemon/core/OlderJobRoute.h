// The older interactive job route: the "BackupRestore" command, the older layout of the CurrentJobs file
// (account → job kind → profile) and the key checksum files of that route. A "Start" that passes the
// controller factory's checks is recorded, registered and started; steering states ("Stop", "Pause",
// "Resume", "BandwidthChanged") act on jobs of the registry alone, and only on a job of the message's
// profile. Owned by the daemon controller; called on the main thread, the file writers from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "daemon/core/OlderJobRegistry.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/engine/CurrentJobsFile.h"
#include "daemon/legacy/LegacyControllerFactory.h"

namespace velmor::daemon {

class OlderJobRoute {
 public:
  using Json = nlohmann::json;
  struct Host {
    // The daemon controller's older-job flags (disk ejected, verify now, exclusions modified).
    std::function<void(const std::function<void(OlderJobState&)>&)> withState;
    // A backup of the account and profile runs through the core operations.
    std::function<bool(std::string_view account, std::string_view profile)> isAnyBackupRunning;
    std::function<void(const Json& message, int tag, std::string_view profile, std::string_view account)>
        sendToApplicationOfProfile;
    // The account's online enumeration hears that its backup completed, so waiting work can run.
    std::function<void(std::string_view account, std::string_view profile)> onlineBackupCompleted;
    std::function<void(std::string_view subsystem)> notAvailable;
    // Tells the profile's watching browsers that an operation ended (operation, console progress type).
    std::function<void(std::string_view operation, std::string_view progressType, std::string_view profile,
                       std::string_view account)>
        stopProgressChannel;
  };

  static constexpr int kTagApplication = 100;

  OlderJobRoute(OlderJobRegistry& registry, Host host, CurrentJobsFile currentJobs = CurrentJobsFile());

  // The "BackupRestore" handler. The caller has checked that the client may act for "Profile".
  void checkForBackup(const Json& job);

  // The maker of the controllers of a "Start"; without one a start only reports that it is not available.
  // Requires: the factory outlives the route.
  void setControllerFactory(LegacyControllerFactory* factory) { factory_ = factory; }

  // A client of the profile connected again: the paused and retrying jobs of the account on that profile
  // send their states to the profile's application (never to another profile's).
  void UserpauseState(std::string_view account, std::string_view profile);
  void UserRetryState(std::string_view account, std::string_view profile);

  // The profile's list of local drives marks driveName refused (permission 0). The list is the user's file
  // in the home's application folder; a missing or unreadable list refuses nothing.
  static bool isLocalDriveRefused(std::string_view profile, std::string_view driveName);

  // The route's flag that a backup is about to restart: a start without "ResetBackupFlag" then waits.
  bool backupWillRestart() const { return backupWillRestart_.load(); }
  void setBackupWillRestart(bool restart) { backupWillRestart_.store(restart); }

  // Older-layout CurrentJobs entries, under the file's one lock. An account whose value is in the
  // coordinator's layout is left alone (false): its running operations must stay listed.
  bool writeDaemonJobforUser(std::string_view account, std::string_view ofType, std::string_view ofprofile);
  // Removes the kind (the account goes with its last one) and the job from the registry.
  bool OperationFinishedForUser(std::string_view account, std::string_view ofType, std::string_view atProfile);

  // The key checksum files: keyPath is the account's key path without its "ENCL" suffix, rootUserFolder
  // the account's root-only folder. Root-owned, 0600, written atomically.
  static bool createTempCheckSums(std::string_view account, const std::string& keyPath,
                                  const std::string& rootUserFolder);
  // Yes only when both pairs exist with equal contents.
  static bool validateCheckSums(std::string_view account, const std::string& keyPath,
                                const std::string& rootUserFolder);

 private:
  // The job was registered for the profile (or for none).
  static bool isJobOfProfile(const OlderJobController& job, std::string_view profile);
  void steer(const Json& job, const std::string& kind, const std::string& account);
  // Checks, records, registers and starts the job; a refused start leaves no trace but the daemon's.
  void startLegacyJob(const Json& job, const std::string& profile, const std::string& account);

  OlderJobRegistry& registry_;  // the registry outlives the route (both owned by the daemon)
  Host host_;
  CurrentJobsFile currentJobs_;
  LegacyControllerFactory* factory_ = nullptr;
  std::atomic<bool> backupWillRestart_{false};
};

}  // namespace velmor::daemon
