/*
 * Decides from the context's current item whether a due job may start, and sends the stop for one
 * that is running. A refusal leaves its reason text and its kind of log record in the
 * SchedulerContext, and the skip record is later written from there, so admission has to run for
 * the same item first and the reset in between must leave both alone. For the watch,
 * scheduleOperationStarted must come first, since the cut-off is reckoned from the time it stores.
 * Admission and watch share one low battery rule; watchMutex_ guards the start time and the stop
 * flag.
 */
#include "daemon/scheduler/ScheduleAdmission.h"

#include <ctime>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFiles.h"
#include "daemon/engine/OperationAdmission.h"
#include "daemon/engine/OperationModelSetup.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/scheduler/ScheduleNextRun.h"
#include "daemon/scheduler/SchedulerContext.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "daemon/scheduler/SchedulerHost.h"
#include "platform/Format.h"
#include "platform/PowerSources.h"

namespace velmor::daemon {
namespace {

using Item = VelmorScheduleItem;

constexpr const char* kNotOfThisMachineText =
    "Scheduled job skipped: its account is not signed in for this user on this computer.";
constexpr const char* kDisabledText = "You have disabled all scheduled jobs.";
constexpr const char* kReindexingText =
    "Unable to perform scheduled local backup as database re-indexing is in progress.";
constexpr const char* kDestinationText =
    "Unable to perform scheduled local backup as destination volume has been ejected or lack proper "
    "permissions. Please choose another volume.";
constexpr const char* kLowBatteryText = "Backup has been skipped due to low battery.";
constexpr const char* kRestoreBusyText =
    "Scheduled restore has been skipped because Interactive restore is in progress. The scheduled restore "
    "may "
    "reinitiate at the next scheduled frequency.";
constexpr const char* kBackupBusyText =
    "Scheduled backup has been skipped because Interactive backup is in progress. The scheduled backup may "
    "reinitiate at the next scheduled frequency.";

// The cut-off switch and time keys of a backup type; nullptr for items without a cut-off.
std::pair<const char*, const char*> cutOffKeys(std::uint32_t backupType) {
  switch (backupType) {
    case 0:
      return {"EnableCutoffTimeKey", "CutoffTimeKey"};
    case 1:
      return {"LocalEnableCutoffTimeKey", "LocalCutoffTimeKey"};
    case 2:
      return {"NetworkDriveEnableCutoffTimeKey", "NetworkDriveCutoffTimeKey"};
    default:
      return {nullptr, nullptr};
  }
}

}  // namespace

// powerSources may be null: getBatteryStatusDetails then gives nullopt and no job is skipped or
// stopped for its battery.
ScheduleAdmission::ScheduleAdmission(SchedulerContext& context, ScheduleNextRun& nextRun,
                                     std::shared_ptr<const platform::PowerSources> powerSources)
    : context_(context), nextRun_(nextRun), powerSources_(std::move(powerSources)) {}

// The text is replaced on each call, but the kind is only set while it is still 0. With a
// re-indexing marker and then a canceled account, the record carries the account's text but keeps
// the kind of the first refusal, or one the context held before.
void ScheduleAdmission::refuse(std::string text, std::int64_t logsUpdateType) {
  context_.setErrorMsg(std::move(text));
  if (context_.logsUpdateType() == 0) context_.setLogsUpdateType(logsUpdateType);
}

// --- Admission ---

bool ScheduleAdmission::shouldStartScheduleOperationForCurrentScheduleItem() {
  const auto item = context_.currentConsideredScheduleItem();
  if (!item) return false;
  // Set afresh for each item, or the false left by a refusal for disabled schedules would carry
  // over to the next one.
  context_.setShouldAddViewLogsWithDetail(true);
  if (!isItemOfThisMachine(*item)) return false;
  if (isSchedulesDisabled()) {
    context_.setShouldAddViewLogsWithDetail(false);
    refuse(kDisabledText);
    return false;
  }
  if (!isAccountValidForScheduleOperation()) return false;
  if (item->backupType() == 1 && !shouldStartScheduleLocalBackup()) return false;
  if (shouldSkipScheduleDueToLowBattery()) {
    refuse(kLowBatteryText);
    return false;
  }
  if (shouldSkipOperationDueToOtherHighPriorityOperationInProgress()) return false;
  return true;
}

bool ScheduleAdmission::profileHoldsAccount(const Item& item) {
  const std::string account = item.accountName();
  // Both names are checked before a path is built from them, so an invalid one is turned away
  // before any file is looked up.
  if (!isValidAccountName(account) || !isValidAccountName(item.profileName())) return false;
  const auto profile = SchedulerFiles::profile(item.profileName());
  const std::string details = profile ? OperationAdmission::loginDetailsPath(profile->home, account) : "";
  return !details.empty() &&
         ProfileFileReader::isOwnedRegularFile(*profile, details, ProfileFileReader::Owners::UserOnly);
}

bool ScheduleAdmission::isItemOfThisMachine(const Item& item) {
  const std::string account = item.accountName();
  const bool belongs = profileHoldsAccount(item);
  if (!belongs) {
    SchedulerFiles::trace(platform::format(
        "Skipping schedule of user %@ profile %@: no login details of the account in that profile", account,
        item.profileName()));
    refuse(kNotOfThisMachineText);
  }
  return belongs;
}

bool ScheduleAdmission::isSchedulesDisabled() {
  // Only the text 0 disables; a file that is missing or cannot be read counts as enabled. The
  // machine's file is asked first, and when it disables, no profile is looked up.
  if (const auto path = SchedulerFiles::path("SchedulerStatusFilePath"))
    if (const auto text = SchedulerFiles::rootText(*path); text && *text == "0") return true;
  // The profile's monitor disables all its scheduled jobs in a file of the profile's own.
  const auto item = context_.currentConsideredScheduleItem();
  const auto profile = item ? SchedulerFiles::profile(item->profileName()) : std::nullopt;
  if (!profile) return false;
  const auto path = SchedulerFiles::path("SchedulerStatusInfoPath", {profile->home});
  if (!path) return false;
  const auto text = SchedulerFiles::profileText(*profile, *path);
  return text && *text == "0";
}

bool ScheduleAdmission::isAccountValidForScheduleOperation() { return true; }

// Takes account and profile from the context, which must already be set for the current item. With
// the destination gone and the account in state E, the destination text is recorded first and then
// replaced by the expired text.
bool ScheduleAdmission::shouldStartScheduleLocalBackup() {
  const std::string account = context_.userConsideredForSchedule();
  const auto profile = SchedulerFiles::profile(context_.profileConsideredForSchedule());
  bool ok = true;
  // All three run; the last failing one's text stays.
  if (const auto marker = SchedulerFiles::path("DatabaseReIndexingStatusPath");
      marker && SchedulerFiles::exists(*marker)) {
    refuse(kReindexingText);
    ok = false;
  }
  // Starts as false, so a profile that cannot be resolved refuses the backup. The permission check
  // file must exist for this account even when the drive itself can be written.
  bool destinationOk = false;
  if (profile) {
    const std::string drive = OperationModelSetup::getLocalBackupDrivePath(*profile, account);
    const auto check = SchedulerFiles::path("DestinationDrivePermissionCheck", {profile->home, account});
    destinationOk = !drive.empty() && DKUtility::isVolume(drive) && DKUtility::isWritableFileAtPath(drive) &&
                    check && DKUtility::isFileExists(*check);
  }
  if (!destinationOk) {
    refuse(kDestinationText);
    ok = false;
  }
  if (!isAccountValidForLocalBackupUserName(account)) ok = false;
  return ok;
}

// Lets the account through when its state is not known: no path, no readable dictionary or no
// accstat entry. Only C, M and E refuse, each with its own text.
bool ScheduleAdmission::isAccountValidForLocalBackupUserName(const std::string& account) {
  const auto path = SchedulerFiles::path("UserInfoPath", {account});
  if (!path) return true;
  const auto info = SchedulerFiles::rootDictionary(*path);
  if (!info) return true;
  auto it = info->find("accstat");
  const std::string state = it == info->end() ? std::string() : it->second.stringValue();
  if (state == "C") {
    refuse(platform::format(
        "Unable to perform the local backup operation.\nReason: Account '%@' has been canceled.", account));
    return false;
  }
  if (state == "M") {
    refuse("Unable to perform the local backup operation.\nReason: Account is under maintenance");
    return false;
  }
  if (state == "E") {
    refuse("Unable to perform the local backup operation.\nReason: Account has been expired.");
    return false;
  }
  return true;
}

std::optional<platform::PlistDict> ScheduleAdmission::getBatteryStatusDetails() const {
  if (!powerSources_) return std::nullopt;
  auto sources = powerSources_->powerSources();
  if (sources.empty()) return std::nullopt;
  return std::move(sources.front());
}

// Used before a job starts and again while it runs, so a change here affects both. Tests on the
// context and the item come before files are read; a missing profile, defaults, battery or
// capacity means the rule does not hold.
bool ScheduleAdmission::lowBatteryRuleHolds(const Item& item) {
  if (!context_.isSystemWithBatteryPower.load()) return false;
  if (item.frequency() != Item::kDaily && item.frequency() != Item::kSelectedDays) return false;
  if (item.backupType() > 2) return false;
  const auto profile = SchedulerFiles::profile(item.profileName());
  if (!profile) return false;
  const auto defaults = SchedulerFiles::accountDefaults(*profile, item.accountName());
  if (!defaults) return false;
  auto button = defaults->find("batteryButtonStatus");
  if (button == defaults->end() || button->second.intValue(0) != 1) return false;
  auto percent = defaults->find("batteryPercent");
  // A missing percentage counts as 0, so a battery that still reads 1 does not hold the job back.
  const std::int64_t threshold = percent == defaults->end() ? 0 : percent->second.intValue(0);
  const auto battery = getBatteryStatusDetails();
  if (!battery || battery->count("Is Charged")) return false;
  auto capacity = battery->find("Current Capacity");
  if (capacity == battery->end()) return false;
  // The threshold itself is included: with batteryPercent at 20, a capacity of 20 holds the job
  // back and 21 does not.
  return capacity->second.intValue(0) <= threshold;
}

bool ScheduleAdmission::shouldSkipScheduleDueToLowBattery() {
  const auto item = context_.currentConsideredScheduleItem();
  return item && lowBatteryRuleHolds(*item);
}

// A restore asks the host about slot type 2 and another item about 0, so each is held up only by
// what is reported for its own slot. Without a host the job goes on.
bool ScheduleAdmission::shouldSkipOperationDueToOtherHighPriorityOperationInProgress() {
  const auto item = context_.currentConsideredScheduleItem();
  SchedulerHost* host = context_.host();
  if (!item || !host) return false;
  const std::string account = context_.userConsideredForSchedule();
  const bool restore = item->scheduleType() == 1;
  const std::int64_t slotType = restore ? 2 : 0;
  if (!host->doesOperationExistForUser(account, slotType)) return false;
  SchedulerFiles::trace(
      "Skipping schedule operation Due To Other High Priority Operation In Progress for current schedule "
      "operation with details " +
      host->getDetailsOfOngoingOperationForUser(account, slotType).dump());
  // Written straight to the context and not through refuse, so this kind replaces one set earlier
  // instead of giving way to it.
  context_.setLogsUpdateType(1);
  context_.setErrorMsg(restore ? kRestoreBusyText : kBackupBusyText);
  return true;
}

void ScheduleAdmission::skipScheduleOperationDueToConfirmationFailureForScheduleItem(const Item& item) {
  nextRun_.resetTimeAndSettingAfterScheduleOperation(std::nullopt);
  writeLogsForScheduleOperationSkip(item);
}

void ScheduleAdmission::writeLogsForScheduleOperationSkip(const Item& item) {
  if (SchedulerHost* host = context_.host())
    host->displayScheduleLogs(item, context_.errorMsg(), context_.shouldAddViewLogsWithDetail(),
                              context_.logsUpdateType());
}

// --- The watch ---

void ScheduleAdmission::scheduleOperationStarted(Time at) {
  // Clearing the flag matters as much as setting the time: left true from the previous job, it
  // would keep the watch from stopping this one.
  std::lock_guard lock(watchMutex_);
  jobStartedAt_ = at;
  stopSent_ = false;
}

// The lock is given up before the checks run, because they take the same non-recursive mutex again
// and would deadlock. A cut-off stop ends the round, so the battery cannot send a second stop for
// the same job.
void ScheduleAdmission::checkCancellationFlagsForCurrentScheuleOperation() {
  {
    std::lock_guard lock(watchMutex_);
    // One stop per job: the job ends through the coordinator.
    if (stopSent_) return;
  }
  if (shouldStopScheduleOperationDueToCuttOff()) return;
  shouldStopScheduleOperationDueLowBattery();
}

bool ScheduleAdmission::shouldStopScheduleOperationDueToCuttOff() {
  const auto item = context_.currentConsideredScheduleItem();
  if (!item) return false;
  const auto [enableKey, timeKey] = cutOffKeys(item->backupType());
  if (!enableKey || item->scheduleType() != 0) return false;
  const auto path =
      SchedulerFiles::path("NotificationDetailsRootFilePath", {context_.userConsideredForSchedule()});
  if (!path) return false;
  const auto details = SchedulerFiles::rootDictionary(*path);
  if (!details) return false;
  auto enabled = details->find(enableKey);
  auto time = details->find(timeKey);
  if (enabled == details->end() || !enabled->second.boolValue(false) || time == details->end() ||
      !time->second.asDate())
    return false;
  std::optional<Time> started;
  {
    std::lock_guard lock(watchMutex_);
    started = jobStartedAt_;
  }
  if (!started) return false;
  // The first time the cut-off's time of day comes round after the job began; a missed tick still stops.
  Time cutOff = ScheduleDates::atTimeOfDay(*started, time->second.asDate()->time);
  // Compared in whole seconds, so a job begun within the cut-off second keeps that day's cut-off.
  // A job begun at 23:30 with a cut-off of 06:00 first gets 06:00 of the same day, which is
  // earlier, and so moves to 06:00 of the next; one begun at 01:00 keeps its own day's.
  if (cutOff < ScheduleDates::wholeSeconds(*started)) cutOff = ScheduleDates::addDays(cutOff, 1);
  // jobStartedAt_ is kept after the job ends, so the in-progress flag is what prevents a stop once
  // nothing is running.
  if (context_.now() < cutOff || !context_.isAnyScheduleOperationInProgress.load()) return false;
  SchedulerFiles::trace("Stopping Schedule due to cut-off");
  ScheduledBackupFailureRecord(context_.clock())
      .updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
          context_.userConsideredForSchedule(), 2, "Backup failed due to cutoff", item->scheduleTime());
  stopSceduleOperationWithCancellationType(kCancelCutOff);
  return true;
}

// Applies the admission's rule again to the running job: one admitted at 25 percent with a limit
// of 20 is stopped once the battery reads 20 or less. Items with a frequency other than daily or
// selected days run on.
bool ScheduleAdmission::shouldStopScheduleOperationDueLowBattery() {
  const auto item = context_.currentConsideredScheduleItem();
  // Restores run on whatever the battery.
  if (!item || item->scheduleType() != 0 || !lowBatteryRuleHolds(*item)) return false;
  stopSceduleOperationWithCancellationType(kCancelLowBattery);
  return true;
}

nlohmann::json ScheduleAdmission::stopDetails() const {
  const auto item = context_.currentConsideredScheduleItem();
  const std::string account = context_.userConsideredForSchedule();
  SchedulerHost* host = context_.host();
  nlohmann::json details = {{"profileName", context_.profileConsideredForSchedule()},
                            {"userName", account},
                            {"operationStartType", 1},
                            {"serverType", host && host->accountTypeOfUser(account) == 2 ? 1 : 0},
                            {"operationData", nlohmann::json::object()}};
  // A missing item is mapped to 99, which falls to the default like other unknown types: the
  // request then goes out without operationType and operationDetailedType.
  switch (item ? item->backupType() : 99) {
    case 0:
      details.update({{"operationType", 0}, {"operationDetailedType", 0}});
      break;
    case 1:
      details.update({{"operationType", 1}, {"operationDetailedType", 8}});
      break;
    case 2:
      details.update({{"operationType", 0}, {"operationDetailedType", 1}});
      break;
    default:
      break;
  }
  return details;
}

void ScheduleAdmission::stopSceduleOperationWithCancellationType(std::int64_t cancellationType) {
  SchedulerFiles::trace("Stop Schedule Operation Cancellation Type : " + std::to_string(cancellationType));
  {
    // The flag is set before the host is called, and the lock is released again by then. The host
    // may therefore report a new start from within the call without a deadlock, and the flag which
    // that start clears is not set again afterwards.
    std::lock_guard lock(watchMutex_);
    stopSent_ = true;
  }
  if (SchedulerHost* host = context_.host()) host->stopOperationForOpDetails(stopDetails(), cancellationType);
}

}  // namespace velmor::daemon
