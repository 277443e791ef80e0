/*
 * Runs the status menu's immediate commands against files shared with the daemon. Each check reads
 * its file anew, and the login details are asked for at each use, so answers follow the current
 * account and the current jobs. A file that cannot be read counts as no job or no request.
 * backupNow passes through shouldExecuteBackup and the scheduler state before it asks the
 * scheduler for an item; showProgress only leaves a mark in a file. Messages go through the Ui
 * callbacks, and an unset one is skipped.
 */
#include "monitor/status/StatusMenuCommands.h"

#include <unistd.h>

#include <ctime>
#include <utility>

#include "common/foundation/SchedulerStateFile.h"
#include "monitor/status/StatusHelpers.h"
#include "platform/Format.h"
#include "platform/LoginItems.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace menu_commands_detail {

// Whether the account's CurrentJobs list holds an operation of that start type.
bool runs(const std::optional<platform::PlistDict>& jobs, const std::string& account, std::int64_t startType) {
  // The empty account is ruled out here because loginText returns an empty string when nobody's
  // details are available.
  if (!jobs || account.empty()) return false;
  auto entry = jobs->find(account);
  if (entry == jobs->end() || !entry->second.asArray()) return false;
  for (const auto& job : *entry->second.asArray()) {
    const platform::PlistDict* fields = job.asDict();
    if (!fields) continue;
    auto type = fields->find("operationStartType");
    // An entry without an integer type is passed over rather than ending the search. For a list
    // holding types 3 and 1, asking for 1 gives true and asking for 0 gives false.
    if (type != fields->end() && type->second.isInteger() && type->second.intValue() == startType) return true;
  }
  return false;
}

}  // namespace menu_commands_detail

using menu_commands_detail::runs;

StatusMenuCommands::StatusMenuCommands(Files files, Ui ui, MonitorScheduler& scheduler,
                                       std::function<std::optional<platform::PlistDict>()> loginDetails,
                                       std::string applicationFullName)
    : files_(std::move(files)),
      ui_(std::move(ui)),
      scheduler_(scheduler),
      loginDetails_(std::move(loginDetails)),
      applicationFullName_(std::move(applicationFullName)) {}

// No callable, no details and no such key all give an empty string, which the callers take as no
// account.
std::string StatusMenuCommands::loginText(const char* key) const {
  const auto details = loginDetails_ ? loginDetails_() : std::nullopt;
  if (!details) return {};
  auto it = details->find(key);
  return it == details->end() ? std::string() : it->second.stringValue();
}

bool StatusMenuCommands::writeShared(const std::string& path, const std::string& text) const {
  // The scheduler's files are machine-wide, the daemon's and the users' programs' (group velmor).
  const bool written = platform::SecureFile::writeAtomically(path, text, 0660).ok();
  if (!written && ui_.trace) ui_.trace("The scheduler file " + path + " could not be written\n");
  return written;
}

bool StatusMenuCommands::shouldExecuteBackup() {
  const auto jobs = StatusHelpers::readDictionary(files_.currentJobs);
  // Only start type 0 blocks; a scheduled operation, type 1, does not stop the user from asking
  // for a backup.
  if (runs(jobs, loginText("Username"), 0)) {
    if (ui_.panel) ui_.panel("Backup is in progress. Wait till it is complete to begin the backup on this machine.");
    return false;
  }
  return true;
}

bool StatusMenuCommands::isBackupInProgress() const {
  // Read once, so the interactive and the scheduled checks see the same snapshot of the jobs.
  const auto jobs = StatusHelpers::readDictionary(files_.currentJobs);
  const std::string account = loginText("Username");
  if (runs(jobs, account, 0)) return true;
  // A scheduled operation of any account that has an item of the schedules.
  if (!jobs) return false;
  // The jobs are keyed by account, and an item carries two names, so both are tried as the key.
  for (const auto& item : scheduler_.velmorSchedulerDetailsForAllUsers())
    if (runs(jobs, item.velmorUserName(), 1) || runs(jobs, item.accountName(), 1)) return true;
  return false;
}

void StatusMenuCommands::backupNow() {
  if (!shouldExecuteBackup()) return;
  // The daemon marks an immediate job while it waits; a mark with no item left is stale.
  mSchedulerStateStr_ = scheduler_.velmorSchedulerDetailsForAllUsers().empty()
                            ? std::string("0")
                            : SchedulerStateFile::read(files_.schedulerState);
  // Any text but "0" refuses the request. The refusals up to here leave newSchedule_ alone, so a
  // job that was pending still counts as pending.
  if (mSchedulerStateStr_ != "0") {
    if (ui_.displayWindowWithAlertMsg)
      ui_.displayWindowWithAlertMsg("Immediate schedule has already been scheduled. Please try after it completes.");
    return;
  }
  // Cleared before the attempt, so that immediateJobPending is false if the scheduler returns no
  // item.
  newSchedule_.reset();
  scheduler_.loadNib();
  if (auto item = scheduler_.backupNow()) {
    newSchedule_ = std::move(item);
    return;
  }
  if (ui_.displayWindowWithAlertMsg)
    ui_.displayWindowWithAlertMsg(
        platform::format("Please login to the %@ and configure a backup set", applicationFullName_));
}

void StatusMenuCommands::showProgress(bool restoreShown) {
  // A shown restore is enough by itself to pass, even when no backup runs.
  if (!isBackupInProgress() && !restoreShown) {
    if (ui_.displayWindowWithAlertMsg) ui_.displayWindowWithAlertMsg("No backup operation is in progress");
    return;
  }
  if (ui_.trace) ui_.trace("Start of showProgress: In MonitorController");
  writeShared(files_.schedulerProgress, "1");
  if (ui_.trace) ui_.trace("Exit of showProgress: In MonitorController");
}

// Goes by the status of the scheduler's items, not by the CurrentJobs file that isBackupInProgress
// reads, so the two can give different answers.
std::string StatusMenuCommands::usernameOfJobInProgress() const {
  for (const auto& item : scheduler_.velmorSchedulerDetailsForAllUsers())
    if (item.status() == VelmorScheduleItem::kInProgress) return item.velmorUserName();
  return {};
}

void StatusMenuCommands::displayScheduleDetails() {
  const std::string name = loginText("DunmeerUserName");
  if (name.empty()) return;
  // The record is the daemon's: the monitor remembers that it acted rather than writing it.
  const auto record = StatusHelpers::readDictionary(platform::format(files_.backupFailCount, name));
  bool asked = false;
  if (record)
    if (auto it = record->find("ViewScheduleDetails"); it != record->end()) asked = it->second.boolValue(false);
  // Acts on the change from not asked to asked. Reads of true, true, false, true open the window
  // on the first and the last. A missing record counts as not asked and so arms it again.
  if (asked && !scheduleDetailsSeen_ && ui_.manageSchedules) ui_.manageSchedules();
  scheduleDetailsSeen_ = asked;
}

bool StatusMenuCommands::manageLaunchOnStartup(const std::optional<platform::PlistDict>& accountSettings,
                                               const std::string& program, const std::string& name) {
  // Stays false when there are no settings or no such key, so the login item is added by default.
  bool off = false;
  if (accountSettings)
    if (auto it = accountSettings->find("launchOnStartup"); it != accountSettings->end())
      off = it->second.intValue(1) == 0;
  return off ? platform::LoginItems::hide(kLoginItemFile, name, program)
             : platform::LoginItems::add(kLoginItemFile, name, program);
}

}  // namespace velmor::monitor
