// What the schedule editor asks of the rest of the application: the daemon link, the main window's
// scheduler panel and saved notice, the backup, local-backup and restore screens (their running flags,
// stops and controls), the monitor, questions and messages, the trace. Defaults do nothing, answer "no",
// "not running" or "trusted", so a test or a screen not built yet needs only what it uses. Main thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::app {

class SchedulerHost {
 public:
  virtual ~SchedulerHost() = default;

  // --- Daemon link ---
  virtual bool sendData(const nlohmann::json& /*message*/, int /*tag*/) { return false; }

  // --- Scheduler panel and the tab list ---
  virtual void setSchedulerMiniHeadingString(const std::string& /*heading*/,
                                             const std::optional<std::string>& /*itemUserName*/) {}
  // The panel's text under its heading; time: the item's whose time the text shows, none for other texts.
  virtual void setNextScheduleString(const std::string& /*text*/,
                                     std::optional<std::chrono::system_clock::time_point> /*time*/) {}
  virtual void displayTabHeaderButtons(bool /*show*/) {}
  virtual void setSaveChangesBoxHidden(bool /*hidden*/) {}
  // A note for the person that stays until closed (the schedule made for them at the first sign-in): a
  // short line, and more words shown on demand.
  virtual void showNote(const std::string& /*text*/, const std::string& /*more*/) {}
  virtual void displayLocalBackupView() {}
  virtual void setSearchPlaceholder(const std::string& /*text*/) {}

  // --- Screens ---
  enum class Screen { backup, localBackup, restore };
  // The screen runs an operation it did not start itself (a scheduled one).
  virtual bool runsScheduledOperation(Screen /*screen*/) const { return false; }
  // The backup or local-backup screen runs a backup, whoever started it.
  virtual bool backupRuns() const { return false; }
  virtual void stopProcess(Screen /*screen*/) {}
  // The screen's stop request for the account's scheduled run.
  virtual void sendScheduleStopForUser(Screen /*screen*/, const std::string& /*account*/) {}
  virtual void setBackupLocationButtonEnabled(bool /*enabled*/) {}
  virtual void setVolumesPopUpButtonEnabled(bool /*enabled*/) {}
  // 1 trusted, 0 the check failed, 2 a one-time code was sent (the restore screen saves again later).
  virtual int checkForTrustedIPBeforeScheduleRestore() { return 1; }
  virtual void upgrade() {}
  // The signed-in account is a parent account (its sub-accounts' alerts are registered with the daemon).
  virtual bool isParentAccount() const { return false; }

  // --- The monitor ---
  virtual bool monitorRuns() const { return false; }
  virtual void launchMonitor() {}

  // --- Questions, messages, trace ---
  // The answer: 1 for the first button, 0 for the second, -1 for the third.
  virtual int ask(const std::string& /*message*/, const std::vector<std::string>& /*buttons*/) { return 0; }
  virtual void trace(const std::string& /*line*/) {}
};

}  // namespace velmor::app
