// The file work of the main controller's start-up: the command marker the storage utility's wrapper reads,
// the verify-selection fix of an over-installation, the move of older flat settings to the per-account
// layout, the notification options of local jobs, and the language list of a language code. Each step
// tolerates a missing file and writes atomically; a failed write is ignored (the next start tries again).
// The paths come from the resource through the main controller; an empty path skips its step. Stateless.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::app {

class MainControllerStartup {
 public:
  struct Files {
    std::string cluCommand;        // "RunCLUCommand"
    std::string lastLoginDetails;  // file id 49
    // "%@" is replaced by the account user name in the two that hold it.
    std::string verifySelection;          // "EnumerationVerifySelectionSettings"
    std::string monitorPreferences;       // "MonitorPreferenceFile"
    std::string appDefaultSettings;       // "AppDefaultSettings"
    std::string batteryStatus;            // "BatteryStatusDetails"
    std::string notificationDetails;      // "NotificationDetailsFilePath"
    std::string notificationRootDetails;  // "NotificationDetailsRootFilePath"
  };
  // The application's own user defaults, asked by key.
  using UserDefault = std::function<std::optional<platform::PlistValue>(const std::string& key)>;

  // The keys of the older flat settings layout that move under the account (two with a trailing blank).
  static const std::vector<std::string>& flatSettingKeys();
  // Display name of an operation -> its code as text, for the operation log index.
  static const std::map<std::string, std::string>& operationTypeTable();
  // The code of an operation's display name; "" when unknown.
  static std::string operationType(const std::string& name);

  // The last signed-in account of the login details ("VelmorUsername", else "Username"); nullopt when the
  // file is missing or names nobody.
  static std::optional<std::string> lastSignedInUser(const std::string& lastLoginDetails);
  // Writes {shouldRunCLUCommand: 0} when no file is there; an existing file is left alone.
  static bool writeCLUCommandFile(const std::string& path);
  // Rewrites the user's entry: "VerifySelection" "1" when the stored value is 0 or less, or 3 or more with
  // hourly enumeration, else the stored value; the frequency always "Days"; the two times copied.
  static bool checkOverInstalationForVerifySelection(const std::string& path, const std::string& user);
  // The settings file per account, from a flat file, the monitor's preferences or the user defaults.
  static bool migrateSettings(const Files& files, const std::optional<std::string>& user,
                              const UserDefault& userDefault);
  // The missed-job option of local jobs and, when missing, the cut-off-time options.
  static void migrateNotificationDetails(const Files& files, const std::optional<std::string>& user,
                                         std::chrono::system_clock::time_point now);
  // The "AppleLanguages" list of a language code.
  static std::vector<std::string> languageListFor(const std::string& code);

  // Replaces every "%@" by the user.
  static std::string withUser(const std::string& pattern, const std::string& user);
};

}  // namespace velmor::app
