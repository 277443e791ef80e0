// The console settings store's host in the daemon: profiles from the password database, accounts and sends
// through the registry, token renewal through the profile's console session (or a sign-in), and the
// reactions handed to the controller's subsystems on the main queue. Requires: the controller outlives this
// object (both live until the process ends). Safe to call from any thread.
#pragma once

#include "daemon/remote/ConsoleStoreHost.h"

namespace velmor::daemon {

class VelmorDaemonController;

class DaemonConsoleStoreHost : public ConsoleStoreHost {
 public:
  explicit DaemonConsoleStoreHost(VelmorDaemonController& controller) : controller_(controller) {}

  std::optional<platform::ProfileFiles::Profile> profileFor(const std::string& profile) override;
  int typeOfUser(const std::string& account) override;
  std::string getZTSSrvPort(const std::string& profile) override;
  std::optional<velmor::ServerTimeToken> resetServerTimeForUser(const std::string& account,
                                                                const std::string& profile) override;
  // Whether a renewal's account names this user: the plain name (any case) or the console's form of it,
  // which the WebSocket route's records carry.
  static bool namesAccount(const std::string& userName, const std::string& account);
  void sendData(const nlohmann::json& message, int tag, const std::string& profile) override;
  void sendDataForUser(const nlohmann::json& message, int tag, const std::string& profile,
                       const std::string& account) override;
  void receivedCDPUpdateMessageWithDetails(const nlohmann::json& details) override;
  void cdpExcludeChanged(const std::string& account) override;
  void excludeSettingsChangesObservedForDedupUserFromRemote(const nlohmann::json& details) override;
  void onlineBackupSetChangedFromRemote(const nlohmann::json& details) override;
  void initializePersistence(const std::string& profile) override;
  void receivedBandwidthThrottleChangedMessageWithDetails(const nlohmann::json& details) override;
  void enumerationNowFromSetting(const std::string& account, const std::string& profile) override;
  void initiateBackupTimer(const nlohmann::json& details) override;
  void disableAllNotificationswithDetails(const std::string& value, const std::string& profile,
                                          const std::string& account) override;
  std::string fetchAndCreateVerifyBackupsetSettingForProfile(const std::string& profile,
                                                             const std::string& account) override;
  void parseAndWriteVerifyBackupsetSettingWithData(const std::string& data, const std::string& profile,
                                                   const std::string& account) override;

 private:
  VelmorDaemonController& controller_;
};

}  // namespace velmor::daemon
