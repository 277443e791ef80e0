// Small services of the monitor that several of its parts share: the reminder shown when backups have
// failed for days, whether the account has a scheduled online backup, the General tab's battery fields,
// whether the account's remote management polls, and the account's private key. Files are read without
// following links; a missing or unreadable file makes each check skip its action. Main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "monitor/prefs/MonitorPreferences.h"
#include "monitor/scheduler/MonitorScheduler.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class StatusHelpers {
 public:
  using Time = std::chrono::system_clock::time_point;

  struct Files {
    std::string backupFailCount;       // BackupFailCountFilePath, "%@" the account
    std::string appDefaultSettings;    // AppDefaultSettings, standardized
    std::string cancelledAccount;      // CancelledAccountInfoPath, "%@" the account
    std::string notificationDetails;   // NotificationDetailsFilePath, "%@" the home folder, "%@" the account
    std::string batteryStatus;         // BatteryStatus.plist in the application root folder
    std::string accountLoginDetails;   // LoginDetailsFilePath, "%@" the account
    std::string encKey;                // EncKeyPath, "%@" the account
    std::string homeFolder;
  };

  // Requires: scheduler outlives this.
  StatusHelpers(Files files, MonitorScheduler& scheduler, std::string profileName,
                std::function<void(const std::string&)> trace);

  // `checkforAnyScheduledJobForUser:`: the profile has an online backup item of the account.
  bool checkforAnyScheduledJobForUser(const std::string& account) const;

  // What `checkForBackupFailedDays` found: the message, the days, the last success, and whether the window
  // is to show (not while that account's scheduled backup runs).
  struct Reminder {
    std::string message;
    long days = 0;
    Time lastSuccess;
    bool show = true;
  };
  // Over the login details' "VelmorUsername"; nullopt when no reminder is due.
  std::optional<Reminder> checkForBackupFailedDays(const platform::PlistDict* loginDetails, Time now) const;

  // `refreshBatteryStatus:`: fills the General tab's battery fields from the account's entry of the
  // machine's battery file (the daemon stores one entry per account).
  void refreshBatteryStatus(MonitorPreferences& preferences, const std::string& account) const;

  // `shouldFollowPollingFlowForUser:`: false only when the account's login details say
  // "remote_manage_websock_server" "yes".
  bool shouldFollowPollingFlowForUser(const std::string& account) const;

  // `privateKeyValueForUser:`: the account's private key from the keychain (the encoded variant when its
  // marker file exists); the scrambled stored value is only a fallback.
  std::optional<std::string> privateKeyValueForUser(const std::string& account,
                                                    const platform::PlistDict* loginDetails) const;

  // `deleteFile:`: removes what is at path; errors are ignored.
  static void deleteFile(const std::string& path);

  // A dictionary read without following a link at path; nullopt when there is none.
  static std::optional<platform::PlistDict> readDictionary(const std::string& path);
  // The account's entry of the settings file (AppDefaultSettings); nullopt when there is none.
  std::optional<platform::PlistDict> accountSettings(const std::string& account) const;

 private:
  Files files_;
  MonitorScheduler& scheduler_;
  std::string profileName_;
  std::function<void(const std::string&)> trace_;
};

}  // namespace velmor::monitor
