// What the console settings store asks of the daemon: the profiles' homes and ids, the accounts' kinds, the
// console session's token renewal, the client-link sends and the reactions to applied settings (continuous
// protection, bandwidth, backup timer, enumeration restart). The daemon installs one at start-up; tests
// hand in a fake that records every call. The defaults do nothing. Implementations are safe to call from
// any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/foundation/ServerTimeToken.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

class ConsoleStoreHost {
 public:
  virtual ~ConsoleStoreHost() = default;

  // The local user of a profile (home, ids); nullopt for an unknown one.
  virtual std::optional<platform::ProfileFiles::Profile> profileFor(const std::string& profile) {
    return platform::ProfileFiles::forUser(profile);
  }
  // 0 storage-service account, 2 dedup account, 3 older rsync account (1 is treated as 2).
  virtual int typeOfUser(const std::string& account) {
    (void)account;
    return 0;
  }
  // The storage server's port of the profile ("443" when none is stored).
  virtual std::string getZTSSrvPort(const std::string& profile) {
    (void)profile;
    return "443";
  }
  // A new session token for the account and profile: the session's renewal when the profile's session is
  // the account's, else a sign-in. nullopt when none came.
  virtual std::optional<velmor::ServerTimeToken> resetServerTimeForUser(const std::string& account,
                                                                        const std::string& profile) {
    (void)account, (void)profile;
    return std::nullopt;
  }

  // Client-link sends: to the profile's monitor, and to the account's application on the profile.
  virtual void sendData(const nlohmann::json& message, int tag, const std::string& profile) {
    (void)message, (void)tag, (void)profile;
  }
  virtual void sendDataForUser(const nlohmann::json& message, int tag, const std::string& profile,
                               const std::string& account) {
    (void)message, (void)tag, (void)profile, (void)account;
  }

  // --- Reactions to applied settings ---
  // The continuous-protection settings file changed ({"profileName", "userName"}).
  virtual void receivedCDPUpdateMessageWithDetails(const nlohmann::json& details) { (void)details; }
  // The exclusions changed: continuous protection re-reads them when it runs for this account.
  virtual void cdpExcludeChanged(const std::string& account) { (void)account; }
  // A dedup account's exclusions changed from the console ({"Profile", "UserName"}): enumeration and backup
  // start again.
  virtual void excludeSettingsChangesObservedForDedupUserFromRemote(const nlohmann::json& details) {
    (void)details;
  }
  // A dedup account's online set changed from the console ({"userName", "profileName", "cancelType": 5}):
  // continuous protection takes the new set, then enumeration and backup start again.
  virtual void onlineBackupSetChangedFromRemote(const nlohmann::json& details) { (void)details; }
  // The profile's console session queues the profile's full record set again (none without a session).
  virtual void initializePersistence(const std::string& profile) { (void)profile; }
  // The bandwidth limits changed ({"profileName", "userName"}).
  virtual void receivedBandwidthThrottleChangedMessageWithDetails(const nlohmann::json& details) {
    (void)details;
  }
  // The console asked for a verification enumeration now.
  virtual void enumerationNowFromSetting(const std::string& account, const std::string& profile) {
    (void)account, (void)profile;
  }
  // The start-backup timer changed ({"StartBackupTimer", "StartBackupTimerTextFieldValue", "profileName",
  // "userName"}).
  virtual void initiateBackupTimer(const nlohmann::json& details) { (void)details; }
  // Notifications switched on or off from the console.
  virtual void disableAllNotificationswithDetails(const std::string& value, const std::string& profile,
                                                  const std::string& account) {
    (void)value, (void)profile, (void)account;
  }
  // The verify-selection setting of a dedup account: its record text, and the apply of a received one.
  virtual std::string fetchAndCreateVerifyBackupsetSettingForProfile(const std::string& profile,
                                                                     const std::string& account) {
    (void)profile, (void)account;
    return {};
  }
  virtual void parseAndWriteVerifyBackupsetSettingWithData(const std::string& data,
                                                           const std::string& profile,
                                                           const std::string& account) {
    (void)data, (void)profile, (void)account;
  }
};

}  // namespace velmor::daemon
