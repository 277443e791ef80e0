// What the daemon link's dispatch and the core-operation router ask of the main controller: the signed-in
// account's facts, the alerts and the tab list's marks, the monitor, the application's preferences and
// the per-account files. The main controller implements it; the defaults answer for no account and reach
// the program's own files and trace. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor::app {

class MainControllerActions {
 public:
  virtual ~MainControllerActions() = default;

  // The signed-in account ("" when none) and its kind.
  virtual std::string signedInAccountName() const { return {}; }
  virtual bool isDedupServer() const { return false; }
  virtual bool isZUZUser() const { return false; }
  virtual bool isNewDBZtsUser() const { return false; }
  // The enumeration status file of a dedup account says the enumeration is done.
  virtual bool checkDedupStatusFromPlist() const { return false; }

  // Alerts (modal: they return when closed).
  virtual void ArchiveCleanupDBRecreationComplete(bool /*success*/) {}
  virtual void ShowAlertForEncryptionVerification() {}
  virtual void showAlertForBackupUnderway() {}
  // The daemon did not store a setting the person saved; the reason is its sentence.
  virtual void settingNotSaved(const std::string& /*reason*/) {}
  // Makes sure the monitor runs.
  virtual void launchMonitor() {}
  // Marks of the tab list.
  virtual void setMIsTrashTreeViewRestoreProgress(bool /*running*/) {}
  virtual void setTrashSearchInProgress(bool /*running*/) {}
  virtual void setSearchInProgress(bool /*running*/) {}

  // The application's preferences (its user defaults).
  virtual std::optional<platform::PlistValue> preferenceValue(const std::string& /*key*/) const { return std::nullopt; }
  virtual void setPreference(const std::string& /*key*/, const platform::PlistValue& /*value*/) {}
  virtual void synchronizePreferences() {}

  // The path of an application file id; the app's file table by default.
  virtual std::string pathForApplicationFile(int fileId) const;
  // The folder of the files the daemon writes for the web console's commands to this account
  // ("DriveDefaultsSettings.Plist", "destDrive", "RestorePath"); from the resource key
  // "RemoteDetailsFolderPath" with the account, in the program user's home, by default.
  virtual std::string remoteDetailsFolder() const;
  // The home of `LoggedInprofileName`; the program user's by default.
  virtual std::string homeFolder() const;
  // Whether the path lies on a volume mounted now (a folder of the volumes root on a device of its own).
  virtual bool isOnMountedVolume(const std::string& path) const;

  // The app-interface trace, a whole line; DKLogger's by default.
  virtual void trace(const std::string& line);
};

}  // namespace velmor::app
