// The console dashboard's row of one session on the WebSocket route ("userinformation": last backup status,
// account state, open alerts), the root-only retry file of a final write that failed, and the alert store
// of each profile (a small property list in the profile's home, owned by its user, 0600, replaced
// atomically; each profile's file changes under a mutex of its own). Operation-status notifications are
// taken only for the session's own account and profile. Owned by the session; safe to call from any
// thread; a dashboard write blocks its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/foundation/ServerTimeToken.h"
#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class DashboardStatus {
 public:
  struct Session {
    std::function<std::string()> userName, profileName, parentName, macID, machineName, nickName;
    std::function<velmor::ServerTimeToken()> token;
    std::function<bool()> isReachable;
    std::function<std::optional<OperationProfile>(const std::string& profile)> profileForName;
    // Whether the registry holds a block entry for the profile.
    std::function<bool(const std::string& profile)> isProfileBlocked;
    // The account's retry file; empty means none.
    std::function<std::string(const std::string& account)> lastBackupStatusPath;
    // The console alert code of an alert text (the log records' table); empty means 100 for every text.
    std::function<int(const std::string& alert)> alertCode;
    // Writes the row to "userinformation"; the console's answer, nullopt when none came.
    std::function<std::optional<nlohmann::json>(const nlohmann::json& record)> write;
    // Runs a blocking step off the caller's thread.
    std::function<void(std::function<void()>)> runInBackground;
  };

  // Progress values of a dashboard write.
  static constexpr int kRunning = 1;
  static constexpr int kNoNewStatus = 1001;

  explicit DashboardStatus(Session session);

  // The row with last-backup status s (the stored one when s is empty) written; see the progress values.
  void updateBackupStatusInDashboard(const std::string& status, int progress, bool isLastActivity);
  // The retry file's status written again in the background.
  void updateLastBackupStatusInDashboard();
  // "t_d": d 0 enabled, 1 web access off, 2 blocked, 3 both.
  std::string getAccountStatusOfProfile(const std::string& profile, std::int64_t aliveTime) const;
  // The "logOperationStatus" notification's user information.
  void logOperationStatus(const platform::PlistDict& userInfo);

  void removeAllAlertsCodesOnBackupSuccessforProfile(const std::string& profile);
  void writeBackupAlertWithString(const std::string& alert, const std::string& profile);
  void writeAlertWithString(const std::string& alert, const std::string& profile, bool raise);
  // Base64 of the compact JSON list of {"type", "errcode"} of the profile's codes; "" without codes.
  std::string getAlertsForProfile(const std::string& profile) const;
  std::optional<std::string> getLastBackupStatusForProfile(const std::string& profile) const;
  // The profile's codes as console alert items, "<item type="C/100" errcode="C"/>" each; "" without codes.
  std::string getAlertItemsForProfile(const std::string& profile) const;
  // "LastBackupStatus" of the profile's status file (created when missing).
  void writeLastBackupStatus(const std::string& profile, const std::string& status);
  // The computer's folder name in the account: the multiple-computer state's, else the machine's name.
  static std::string mpcNameForUserName(const std::string& account);

  // The record a write sends (for a given t and alert text).
  nlohmann::json dashboardRecord(const std::string& status, std::int64_t t, const std::string& alert,
                                 bool isLastActivity) const;

 private:
  std::optional<std::string> statusFilePath(const OperationProfile& profile) const;
  std::optional<platform::PlistDict> readStatusFile(const std::string& profile) const;
  // Reads, changes and writes back the profile's status file under its mutex.
  void changeStatusFile(const std::string& profile, bool createWhenMissing,
                        const std::function<void(platform::PlistDict&)>& change);
  std::mutex& profileMutex(const std::string& profile) const;
  int alertCode(const std::string& alert) const;

  const Session session_;
  mutable std::mutex mutexesMutex_;
  mutable std::map<std::string, std::unique_ptr<std::mutex>> profileMutexes_;
};

}  // namespace velmor::daemon
