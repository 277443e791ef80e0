// The files the application and the daemon leave for the monitor, and what the monitor does with them: the
// command file (acted on once, then deleted), the three marker files, the silent-install file, the
// schedules-state file's first titles and tooltip, and the language list of a language change. The
// effects go to the controller through MonitorShellActions. Main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/status/StatusMenuRules.h"

namespace velmor::monitor {


class MonitorShellActions {
 public:
  virtual ~MonitorShellActions() = default;
  virtual void disablePreferences() {}
  virtual void OpenPreferences() {}
  virtual void selectPreferenceTab(int /*row*/) {}
  virtual void showErrorReport() {}
  virtual void showLogsFrom(int /*period*/) {}
  virtual void orderLogWindowFront() {}
  virtual void remoteInstall() {}
  virtual void manageSchedules() {}
  virtual void showPopOverMessegeWithContent(const std::string& /*text*/) {}
  virtual void setSchedulerItemTitle(int /*tag*/, const std::string& /*title*/) {}
  virtual void setStatusMenuToolTipWithMessage(const std::string& /*message*/) {}
};

class MonitorCommands {
 public:
  struct Files {
    std::string commandFile;              // MonitorLaunchPath
    std::string viewLogsMarker;           // the "viewLogs" marker
    std::string remoteInstallMarker;      // the "remoteInstall" marker
    std::string manageSchedulesMarker;    // the "viewManageScheduleJobs" marker
    std::string silentInstallFile;        // "silentInstall.txt"
    std::string schedulesStateFile;       // SchedulerStatusInfoPath
  };
  struct Texts {
    std::string applicationFullName;      // ApplicationFullName
    std::string disableCommand;           // the value of DisablePreferencesNotification
  };

  // Files and texts from the monitor's resource, the home folder expanded.
  static Files resourceFiles();
  static Texts resourceTexts();

  // Requires: actions outlives this.
  MonitorCommands(Files files, Texts texts, MonitorShellActions& actions);

  // The start's file steps: the command file, then the signed-out state when there are no login details.
  void actOnStartFiles(bool hasLoginDetails);
  // The command file, when there is one: acted on, then deleted. True when there was one.
  bool actOnCommandFile();
  // The marker files, each acted on and deleted (`shouldShowLogView` without the log view's set-up).
  void shouldShowLogView();
  // A silent install that finished while the monitor was away: reported once.
  void reportFinishedSilentInstall();
  // `showUpdateInProgress`: the silent-install file, then the popover.
  void showUpdateInProgress();
  // The schedules-state file's titles and first tooltip; returns the text read (empty when missing).
  std::string applySchedulesState();

  // `getdate`: the next-check date of the date file (calendar fields of local time); 600 seconds ago
  // when the file does not read as a dictionary, so a check is due.
  static std::chrono::system_clock::time_point getdate(const std::string& dateFile,
                                                       std::chrono::system_clock::time_point now);
  // `AutomaticUpdate:`'s rule: no update runs, the next-check date has come, and the account's
  // "AutoUpdate" is not false.
  static bool automaticUpdateDue(bool updateRunning, std::chrono::system_clock::time_point now,
                                 std::chrono::system_clock::time_point next, std::optional<bool> autoUpdate);
  // The daily timer runs only for a bundle version that does not end in "00".
  static bool startsDailyUpdateTimer(const std::string& bundleVersion) { return !bundleVersion.ends_with("00"); }

  // The language list for a change asked for userName; nullopt when it is another account's.
  static std::optional<std::vector<std::string>> languagesForChange(const std::string& userName,
                                                                    const std::string& language,
                                                                    const std::string& signedInAccount);

 private:
  Files files_;
  Texts texts_;
  MonitorShellActions& actions_;
};

}  // namespace velmor::monitor
