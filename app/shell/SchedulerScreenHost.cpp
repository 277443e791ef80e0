/*
 * Passes the schedule editor's requests on to the main controller and to the tab list, backup,
 * local-backup, restore or scheduler screen concerned. Screens are looked up on the controller at
 * the moment of a call and not kept, so one that appears or goes away later needs no notice here.
 * Where the lookup gives null, a command does nothing and a question gets a fixed answer. The
 * object holds just a reference to the controller and the asker, so the controller has to outlive
 * it.
 */
#include "app/shell/SchedulerScreenHost.h"

#include "app/scheduler/SchedulerController.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDTabViewController.h"

namespace velmor::app {

bool SchedulerScreenHost::sendData(const nlohmann::json& message, int tag) { return controller_.sendData(message, tag); }

// Nothing is stored for later: a heading set while there is no tab list is lost, and the caller
// has to set it again once the list exists.
void SchedulerScreenHost::setSchedulerMiniHeadingString(const std::string& heading,
                                                        const std::optional<std::string>& itemUserName) {
  if (auto* tabs = controller_.tabViewController()) tabs->setSchedulerMiniHeadingString(heading, itemUserName);
}

void SchedulerScreenHost::setNextScheduleString(const std::string& text,
                                                std::optional<std::chrono::system_clock::time_point> time) {
  if (auto* tabs = controller_.tabViewController()) tabs->setNextScheduleString(text, time);
}

void SchedulerScreenHost::displayTabHeaderButtons(bool show) {
  if (auto* tabs = controller_.tabViewController()) tabs->displayTabHeaderButtons(show);
}

void SchedulerScreenHost::setSaveChangesBoxHidden(bool hidden) {
  if (auto* tabs = controller_.tabViewController()) tabs->setSaveChangesBoxHidden(hidden);
}

void SchedulerScreenHost::showNote(const std::string& text, const std::string& more) {
  if (auto* tabs = controller_.tabViewController()) tabs->showNote(text, more);
}

void SchedulerScreenHost::displayLocalBackupView() {
  if (auto* tabs = controller_.tabViewController()) tabs->displayLocalBackupView();
}

void SchedulerScreenHost::setSearchPlaceholder(const std::string& text) {
  if (auto* tabs = controller_.tabViewController()) tabs->setMLocalizablePlaceHolder(text);
}

void SchedulerScreenHost::upgrade() { controller_.upgrade(); }

// True needs both a running operation and one that is not interactive, so a backup the person
// started answers false just as an idle screen does. A missing screen counts as idle.
bool SchedulerScreenHost::runsScheduledOperation(Screen screen) const {
  switch (screen) {
    case Screen::backup: {
      const auto* backup = controller_.backupController();
      return backup && backup->mBackupRunning() && !backup->mInteractiveOperation();
    }
    case Screen::localBackup: {
      const auto* local = controller_.localBackupController();
      return local && local->mBackupRunning() && !local->mInteractiveOperation();
    }
    case Screen::restore: {
      const auto* restore = controller_.restoreController();
      return restore && restore->isRestoreRunning() && !restore->isInteractive();
    }
  }
  // Reached only by a value outside the three cases, since each of them returns.
  return false;
}

// Scheduled and interactive backups count alike, online or local; a running restore does not make
// this true.
bool SchedulerScreenHost::backupRuns() const {
  const auto* backup = controller_.backupController();
  const auto* local = controller_.localBackupController();
  return (backup && backup->mBackupRunning()) || (local && local->mBackupRunning());
}

// Stops whatever the screen runs without asking how it was started; runsScheduledOperation is the
// call that tells the two apart.
void SchedulerScreenHost::stopProcess(Screen screen) {
  switch (screen) {
    case Screen::backup:
      if (auto* backup = controller_.backupController()) backup->stopProcess();
      break;
    case Screen::localBackup:
      if (auto* local = controller_.localBackupController()) local->stopProcess();
      break;
    case Screen::restore:
      if (auto* restore = controller_.restoreController()) restore->stopProcess();
      break;
  }
}

// Goes through the core operations with the account's name, so it works without the screen being
// there. The last branch takes whatever is neither backup nor local backup, so a new Screen value
// would be sent as Restore until it gets a branch of its own.
void SchedulerScreenHost::sendScheduleStopForUser(Screen screen, const std::string& account) {
  const auto kind = screen == Screen::backup        ? CoreOperations::ScheduleStop::Backup
                    : screen == Screen::localBackup ? CoreOperations::ScheduleStop::LocalBackup
                                                    : CoreOperations::ScheduleStop::Restore;
  controller_.coreOperations().sendScheduleStop(kind, account);
}

void SchedulerScreenHost::setBackupLocationButtonEnabled(bool enabled) {
  if (auto* backup = controller_.backupController()) backup->setBackupLocationButtonEnabled(enabled);
}

void SchedulerScreenHost::setVolumesPopUpButtonEnabled(bool enabled) {
  if (auto* local = controller_.localBackupController()) local->setVolumesPopUpButtonEnabled(enabled);
}

// With no restore screen the answer is 1 and neither callback is passed on. Otherwise the restore
// screen gets two ways to finish: saving the schedule or dismissing the changes. Both look the
// scheduler up when they run, and both capture this object, which must still exist by then.
int SchedulerScreenHost::checkForTrustedIPBeforeScheduleRestore() {
  RemoteViewController* restore = controller_.restoreController();
  if (!restore) return 1;
  return restore->checkForTrustedIPBeforeScheduleRestore(
      [this] {
        if (auto* scheduler = controller_.schedulerController()) scheduler->saveSchedularChanges(false);
      },
      [this] {
        if (auto* scheduler = controller_.schedulerController()) scheduler->dismissSaveChanges();
      });
}

bool SchedulerScreenHost::isParentAccount() const { return controller_.account().isSuperAccount; }

bool SchedulerScreenHost::monitorRuns() const { return controller_.monitorRuns(); }

void SchedulerScreenHost::launchMonitor() { controller_.launchMonitor(); }

int SchedulerScreenHost::ask(const std::string& message, const std::vector<std::string>& buttons) {
  return asker_ ? asker_(message, buttons) : 0;
}

void SchedulerScreenHost::trace(const std::string& line) { controller_.trace(line); }

}  // namespace velmor::app
