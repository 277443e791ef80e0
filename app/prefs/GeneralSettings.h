// The general tab's rules without the window: which groups show for the account, the load of its values
// from the account settings file, the continuous-backup file and the verification file, the save that
// writes only the tab's keys under the files' locks and tells the daemon and the monitor, the filters of
// the typed numbers and the texts of the tool tips. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/prefs/GeneralSettingsForm.h"
#include "app/prefs/PrefsHost.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class GeneralSettings {
 public:
  struct Files {
    std::string appDefaultSettings;  // the account settings file (user's own)
    std::string cdp;                 // the account's continuous-backup file (machine)
    std::string verification;        // the account's verification file (user's own)
    std::string lockDetails;         // the administrator locks (read only)
    std::string userInfo;            // the account info, for the plan check (read only)
    // The files of the signed-in account from the resource; empty paths without an account.
    static Files fromResource(const std::string& account);
  };

  // Which groups the tab shows for the account kind.
  struct Layout {
    bool language = false;
    bool cdp = true;
    bool startBackupTimer = false;
    bool verification = false;
  };

  GeneralSettings(Files files, PrefsHost& host, std::shared_ptr<platform::Clock> clock);

  void setFiles(Files files) { files_ = std::move(files); }
  const Files& files() const { return files_; }
  Layout layout() const;
  // Writes the default verification entry at the next load (set at sign-in).
  void setIsLoginSuccessForVerifySucess(bool value) { loginSuccessForVerify_ = value; }

  // The stored values with the defaults of the table. Moves older root values into the entry and clears
  // the older start-backup timer, each one locked update.
  GeneralSettingsForm load();
  // Stores the form, with "CDPTimer" to the daemon when continuous backup changed. Nothing without an
  // account. false when a write failed.
  bool save(const GeneralSettingsForm& form);
  // After the whole tab saved: "ReloadPreferences" to the monitor and "RemoteManage" Settings.
  void announceSaved();

  // The refusal of continuous backup for the plan, or nullopt when it may be turned on.
  std::optional<std::string> continuousBackupRefusal() const;

  // The days field's filter (digits only; a leading "0" empties; empty becomes "2"; at most 30 in days).
  static std::string filterDays(std::string_view text, bool unitIsDays = true);
  // A failure-percentage stepper's value: 10 at most.
  static int stepPercent(int value) { return value >= 10 ? 10 : value; }
  static std::string failureToolTip(int percent);
  static std::string specialFailureToolTip(int percent);
  static std::string batteryToolTip(int percent);
  // The continuous-backup frequencies' stored forms and titles.
  static std::string frequencyValue(CdpFrequency frequency);
  static CdpFrequency frequencyFromValue(std::string_view value);
  static std::string frequencyTitle(CdpFrequency frequency);

 private:
  bool saveVerification(const GeneralSettingsForm& form);
  void writeDefaultVerificationWhenMissing();

  Files files_;
  PrefsHost& host_;
  std::shared_ptr<platform::Clock> clock_;
  bool loginSuccessForVerify_ = false;
};

}  // namespace velmor::app
