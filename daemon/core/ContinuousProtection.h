// The daemon's side of continuous protection: owns the one continuous-protection controller and its host,
// starts it at start-up for the last-login account and the console user, and turns the client messages
// that concern it (the settings message, logins, logouts, backup-set and exclusion changes) into its calls
// once the client may act for the names it gives. Lives on the main loop's thread. Requires: the daemon
// controller outlives it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace platform {
class Clock;
}

namespace velmor::daemon {

class ClientLinkConnection;
class DaemonCDPHost;
class VelmorDaemonController;
class VelmorZTSCDPBackupController;

class ContinuousProtection {
 public:
  using Socket = std::shared_ptr<ClientLinkConnection>;
  static constexpr std::chrono::seconds kLoginDelay{20};

  // A clock of nullptr means the real one (the login delay and every wait of protection are timed by it).
  explicit ContinuousProtection(VelmorDaemonController& controller, std::shared_ptr<platform::Clock> clock = nullptr);
  ~ContinuousProtection();

  // Start-up: protection for the account of the last login and the console user (login name).
  void start(const std::string& account, const std::string& consoleUser);
  VelmorZTSCDPBackupController& ztsCDPBackupController() { return *backup_; }

  // "CDPTimer" ({"userName", "profileName"}): the account's settings changed.
  void cdpTimerMessage(const nlohmann::json& data, const Socket& socket);
  // After "NormalLogin" (normal) or "AutoLogin" ({"velmorUserName", "profileName"}): protection is set up
  // again 20 seconds later, for a client that may act for the profile and an account its login details name,
  // unless another profile's protection is on (loginMayServe, checked again when the delay ends): one user's
  // login never stops or takes over another user's protection.
  void loginMessage(const nlohmann::json& data, const Socket& socket, bool normal);
  // A login of the profile may stop and set up the one controller: it serves nobody, serves that profile, or
  // its protection is off (no watch, no timer).
  static bool loginMayServe(const VelmorZTSCDPBackupController& backup, std::string_view profile);
  // "Logout" of the served account and profile stops protection.
  void logoutMessage(const nlohmann::json& data, const Socket& socket);
  // "BackupSetChanged", and "EnumerationNow" with a changed set or exclusions of the account on the
  // profile (only when the protection is that profile's and account's).
  void backupSetChanged();
  void enumerationNowChanged(const std::string& account, const std::string& profile);
  // "ExcludeChanged" ({"UserName"}).
  void excludeSettingsChanged(const nlohmann::json& data, const Socket& socket);

 private:
  // What the delayed login call reaches the controller through; cleared before the controller goes.
  struct Target {
    std::mutex mutex;
    VelmorZTSCDPBackupController* backup = nullptr;
  };

  VelmorDaemonController& controller_;
  std::shared_ptr<platform::Clock> clock_;
  std::unique_ptr<DaemonCDPHost> host_;
  std::unique_ptr<VelmorZTSCDPBackupController> backup_;
  std::shared_ptr<Target> target_ = std::make_shared<Target>();
};

}  // namespace velmor::daemon
