#include "daemon/scheduler/VelmorSchedulerController.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <map>
#include <tuple>

#include "common/foundation/DKScheduleItem.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/Settings.h"
#include "daemon/engine/OperationModelSetup.h"
#include "daemon/scheduler/ScheduleAccountScript.h"
#include "daemon/scheduler/ScheduleAdmission.h"
#include "daemon/scheduler/ScheduleChangeRequests.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/scheduler/ScheduleNextRun.h"
#include "daemon/scheduler/SchedulePowerManager.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "daemon/scheduler/SchedulerHost.h"
#include "platform/Format.h"
#include "platform/PowerSources.h"
#include "platform/RunLoop.h"
#include "platform/SecureFile.h"
#include "platform/Timer.h"

namespace velmor::daemon {
namespace {

using Item = VelmorScheduleItem;
using Json = nlohmann::json;

constexpr const char* kRestoreLocationMissingText =
    "Scheduled restore has been skipped because its restore location could not be read.";
constexpr const char* kNoOperationText = "Scheduled job skipped: its kind of backup is not known.";
constexpr const char* kNotStartedText = "Scheduled job skipped: it could not be started.";
constexpr const char* kRefusedStartText =
    "Scheduled job skipped: another operation of the account began before it could start.";

std::string flagText(bool value) { return value ? "1" : "0"; }

std::chrono::steady_clock::duration tickIntervalSetting() {
  const std::string text = Settings::shared().text("SchedulerTickSeconds", "30");
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (!end || *end != '\0' || seconds < 1 || seconds > 3600) return std::chrono::seconds(30);
  return std::chrono::seconds(seconds);
}

std::string dateDescription(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(buffer, n);
}

}  // namespace

VelmorSchedulerController::VelmorSchedulerController(Options options)
    : options_(std::move(options)), context_(options_.clock) {
  if (!options_.powerSources) options_.powerSources = std::make_shared<platform::PowerSources>();
  if (!options_.pause) options_.pause = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  nextRun_ = std::make_unique<ScheduleNextRun>(context_);
  admission_ = std::make_unique<ScheduleAdmission>(context_, *nextRun_, options_.powerSources);
  accountScript_ = std::make_unique<ScheduleAccountScript>(context_);
  power_ = std::make_unique<SchedulePowerManager>(context_, options_.wakeAlarm, options_.powerActions);
  changeRequests_ = std::make_unique<ScheduleChangeRequests>(context_);
}

VelmorSchedulerController::~VelmorSchedulerController() { stopWatcher(); }

void VelmorSchedulerController::stopWatcher() {
  if (!watcher_.joinable()) return;
  loop_->stop();
  watcher_.join();
  loop_.reset();
}

void VelmorSchedulerController::setDaemonController(SchedulerHost* host) { context_.setHost(host); }

// --- Start-up ---

void VelmorSchedulerController::inititalizeScheduler() {
  SchedulerFiles::trace("Initializing scheduler for the first time");
  context_.setSchedulerPlistPath(SchedulerFiles::path("SchedulerSettingsFile").value_or(""));
  if (!ScheduleArchive::claim(context_.schedulerPlistPath()))
    SchedulerFiles::trace("The lock of the schedule archive could not be made the daemon's alone");
  context_.isAnyScheduleOperationInProgress.store(false);
  resettingOldSchedules();
  configureScheduledItems();
  checkForBatteryPower();
}

void VelmorSchedulerController::resettingOldSchedules() {
  SchedulerHost* host = context_.host();
  const std::string consoleUser = host ? host->consoleUserName() : std::string();
  ScheduleArchive::update(context_.schedulerPlistPath(), [&](ScheduleArchive::Entries& entries) {
    for (auto& entry : entries) {
      if (!entry.item) continue;
      Item item = ScheduleNextRun::setUserNameAndProcessReferenceFile(*entry.item, consoleUser);
      ScheduleNextRun::normaliseDays(item);
      entry.item = std::move(item);
    }
  });
}

void VelmorSchedulerController::configureScheduledItems() {
  SchedulerHost* host = context_.host();
  const std::string consoleUser = host ? host->consoleUserName() : std::string();
  const Time now = context_.now();
  ScheduleArchive::update(context_.schedulerPlistPath(), [&](ScheduleArchive::Entries& entries) {
    std::erase_if(entries, [&](ScheduleArchive::Entry& entry) {
      if (!entry.item) return false;
      Item& item = *entry.item;
      if (item.status() == Item::kInProgress || item.status() == Item::kCanceled) {
        item.setStatus(Item::kScheduled);
      } else if (item.scheduleTime() < now && item.frequency() == Item::kImmediate &&
                 (item.status() == Item::kScheduled || item.status() == Item::kCompleted)) {
        return true;
      }
      // Only an item from before profiles becomes the console user's; an item of a profile stays its own.
      if (item.profileName().empty() && !consoleUser.empty()) item.setProfileName(consoleUser);
      if (item.processReferenceFile().empty() || item.processReferenceFile().front() != '/')
        item = ScheduleNextRun::setUserNameAndProcessReferenceFile(item, consoleUser);
      return false;
    });
  });
}

void VelmorSchedulerController::checkForBatteryPower() {
  const bool battery = !options_.powerSources->powerSources().empty();
  context_.isSystemWithBatteryPower.store(battery);
  SchedulerFiles::trace("Is battery power device = " + flagText(battery));
}

void VelmorSchedulerController::startScheduleWatching() {
  if (watcher_.joinable()) return;
  const auto interval = options_.tickInterval.count() > 0 ? options_.tickInterval : tickIntervalSetting();
  loop_ = std::make_unique<platform::RunLoop>();
  watcher_ = std::thread([this, interval] {
    pthread_setname_np(pthread_self(), "ScheduleWatch");
    // One timer on this thread's loop: a long tick delays the next, and ticks never overlap.
    platform::Timer timer(
        *loop_, interval, true, [this] { readSchedulerSettingPlist(); }, context_.clock());
    loop_->run();
    timer.invalidate();
  });
}

// --- The tick ---

void VelmorSchedulerController::readSchedulerSettingPlist() {
  try {
    tick();
  } catch (const std::exception& error) {
    SchedulerFiles::trace(std::string("Exception in the schedule tick: ") + error.what());
    if (marked_) abandon(*marked_);
  } catch (...) {
    SchedulerFiles::trace("Exception in the schedule tick");
    if (marked_) abandon(*marked_);
  }
  marked_.reset();
}

bool VelmorSchedulerController::shouldStartMissedScheduleJob(const Item& item) {
  SchedulerHost* host = context_.host();
  const std::string profileName =
      item.profileName().empty() && host ? host->consoleUserName() : item.profileName();
  const auto profile = SchedulerFiles::profile(profileName);
  if (!profile) return false;
  const auto path = SchedulerFiles::path("NotificationDetailsFilePath", {profile->home, item.accountName()});
  if (!path) return false;
  const auto details = SchedulerFiles::profileDictionary(*profile, *path);
  if (!details) return false;
  const char* key = "startMissedJobState";
  switch (item.backupType()) {
    case 0:
      key = "startMissedJobState";
      break;
    case 1:
      key = "localStartMissedJobState";
      break;
    case 2:
      key = "networkDriveStartMissedJobState";
      break;
    default:
      if (details->count("restoreStartMissedJobState")) key = "restoreStartMissedJobState";
      break;
  }
  auto it = details->find(key);
  return it != details->end() && it->second.boolValue(false);
}

bool VelmorSchedulerController::isDue(const Item& item, bool startMissed) const {
  if (item.status() != Item::kScheduled) return false;
  const Time now = context_.now();
  const std::int64_t minutes = ScheduleDates::wholeMinutes(item.scheduleTime(), now);
  const bool within = minutes >= 0 && minutes <= 15;
  return within || item.scheduleBackupWillRestart() || (startMissed && item.scheduleTime() < now);
}

bool VelmorSchedulerController::normaliseNewItems() {
  const auto entries = ScheduleArchive::read(context_.schedulerPlistPath());
  if (!entries) return true;
  bool any = false;
  for (const auto& entry : *entries) {
    if (!entry.item) {
      any = any || DKScheduleItem::isElement(entry.raw);
      continue;
    }
    Item copy = *entry.item;
    any = any || ScheduleNextRun::normaliseDays(copy);
  }
  if (!any) return true;
  bool timedOut = false;
  ScheduleArchive::updateWithin(
      context_.schedulerPlistPath(),
      [](ScheduleArchive::Entries& all) {
        for (auto& entry : all) {
          // An item an older version archived in its older form is a schedule like any other: from here on
          // it is kept in the current form (its other keys stay), so that the watcher runs it.
          if (!entry.item)
            if (const auto older = DKScheduleItem::fromArchive(entry.raw)) entry.item = older->toScheduleItem();
          if (entry.item) ScheduleNextRun::normaliseDays(*entry.item);
        }
        return true;
      },
      options_.tickLockTimeout, &timedOut);
  return !timedOut;
}

void VelmorSchedulerController::tick() {
  if (context_.isAnyScheduleOperationInProgress.load()) {
    admission_->checkCancellationFlagsForCurrentScheuleOperation();
    return;
  }
  // Every step below may change the archive: a tick that cannot have its lock waits for the next.
  if (!ScheduleArchive::waitForLock(context_.schedulerPlistPath(), options_.tickLockTimeout) ||
      !normaliseNewItems()) {
    SchedulerFiles::trace("Schedule tick skipped: the schedule archive stayed locked");
    return;
  }
  const auto entries = ScheduleArchive::read(context_.schedulerPlistPath());
  if (!entries) return;
  const std::vector<Item> items = ScheduleArchive::items(*entries);
  std::vector<bool> startMissed;
  startMissed.reserve(items.size());
  // One read of a switch per profile, account and kind, however many items share it.
  std::map<std::tuple<std::string, std::string, std::uint32_t>, bool> switches;
  // Only a due Immediate item takes priority over the rest.
  bool immediate = false;
  for (const Item& item : items) {
    const auto key = std::make_tuple(item.profileName(), item.accountName(),
                                     std::min<std::uint32_t>(item.backupType(), 3));
    auto known = switches.find(key);
    if (known == switches.end()) known = switches.emplace(key, shouldStartMissedScheduleJob(item)).first;
    startMissed.push_back(known->second);
    if (item.frequency() == Item::kImmediate && isDue(item, startMissed.back())) immediate = true;
  }
  const Time now = context_.now();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (immediate && item.frequency() != Item::kImmediate) continue;
    context_.consider(item);
    const std::int64_t minutes = ScheduleDates::wholeMinutes(item.scheduleTime(), now);
    const bool within = minutes >= 0 && minutes <= 15;
    const bool due = isDue(item, startMissed[i]);
    context_.resetRecord();
    if (!due) {
      if (item.scheduleTime() < now)
        nextRun_->resetScheduleTimeAsCurrentTimeCrossedScheduleTimeForScheduleItem(item);
      else if (item.scheduleType() == 0)
        nextRun_->checkBackupFailurNotification(item);
      continue;
    }
    runDueItem(item, within, startMissed[i]);
    return;
  }
}

std::optional<Item> VelmorSchedulerController::markInProgress(const Item& item) {
  std::optional<Item> marked;
  bool timedOut = false;
  ScheduleArchive::updateWithin(
      context_.schedulerPlistPath(),
      [&](ScheduleArchive::Entries& entries) {
        const auto at = ScheduleArchive::find(entries, item);
        if (!at) return false;
        ScheduleArchive::Entry entry = std::move(entries[*at]);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
        entry.item->setStatus(Item::kInProgress);
        entry.item->setScheduleBackupWillRestart(false);
        marked = *entry.item;
        entries.push_back(std::move(entry));
        return true;
      },
      options_.tickLockTimeout, &timedOut);
  if (timedOut) SchedulerFiles::trace("Schedule tick skipped: the schedule archive stayed locked");
  return marked;
}

void VelmorSchedulerController::runDueItem(const Item& item, bool within, bool startMissed) {
  SchedulerFiles::trace(platform::format(
      "Considering Schedule operation as Schedule time occured or start missed job state set for schedule "
      "Backup type %@ user %@ profile %@ scheduleBackupWillRestart %@ fifteenMinsDiffFlag %@ "
      "StartMissedJobState %@",
      item.backupTypeString().value_or("(null)"), item.accountName(), item.profileName(),
      flagText(item.scheduleBackupWillRestart()), flagText(within), flagText(startMissed)));
  const bool ownItem = admission_->isItemOfThisMachine(item);
  if (ownItem && item.scheduleType() == 0) stopZtsCDPBackup();
  if (ownItem)
    if (const auto marker = SchedulerFiles::path("RootUserFolder", {item.accountName()}))
      ::unlink((*marker + "/NoScheduledJobs.txt").c_str());
  marked_ = markInProgress(item);
  // Another program changed or removed the item meanwhile: the next tick sees what it left.
  if (!marked_) return;
  context_.consider(*marked_);
  if (!ownItem) context_.setShouldAddViewLogsWithDetail(true);
  if (!ownItem || !admission_->shouldStartScheduleOperationForCurrentScheduleItem()) {
    SchedulerFiles::trace("Skipping Schedule operation evrn after it was considered");
    admission_->skipScheduleOperationDueToConfirmationFailureForScheduleItem(*marked_);
    marked_.reset();
    return;
  }
  const auto request = scheduleRequestForItem(*marked_);
  if (!request) {
    abandon(*marked_);
    return;
  }
  const bool scriptCalled = accountScript_->makeScriptCallPerDay();
  SchedulerFiles::trace(
      "------------------------------Starting Schedule operation : Login script result : "
      "isScriptCalledSuccessfully: " +
      flagText(scriptCalled) + "----------------------------");
  context_.isAnyScheduleOperationInProgress.store(true);
  admission_->scheduleOperationStarted(context_.now());
  setBackupUserDetailPlist();
  accountScript_->resetGuard();
  SchedulerHost* host = context_.host();
  const bool taken = host && host->startScheduleOperationWithDetails(*request);
  if (!taken) {
    context_.setErrorMsg(kRefusedStartText);
    abandon(*marked_);
    return;
  }
  marked_.reset();
}

void VelmorSchedulerController::abandon(const Item& item) {
  if (context_.errorMsg().empty()) context_.setErrorMsg(kNotStartedText);
  if (context_.logsUpdateType() == 0) context_.setLogsUpdateType(5);
  context_.setShouldAddViewLogsWithDetail(true);
  admission_->skipScheduleOperationDueToConfirmationFailureForScheduleItem(item);
  context_.isAnyScheduleOperationInProgress.store(false);
  marked_.reset();
}

std::optional<CoreOperationRequest> VelmorSchedulerController::scheduleRequestForItem(const Item& item) {
  const std::string account = item.accountName();
  SchedulerHost* host = context_.host();
  CoreOperationRequest request;
  request.set("profileName", item.profileName());
  request.set("userName", account);
  request.set("operationStartType", CoreOperationRequest::kScheduleStart);
  const int type = host ? host->accountTypeOfUser(account) : 0;
  request.set("serverType", type == 2 ? 1 : type == 3 ? 3 : 0);
  request.set("actionType", CoreOperationRequest::kActionStart);
  Json data = Json::object();
  const auto profile = SchedulerFiles::profile(item.profileName());
  if (item.scheduleType() == 1) {
    request.set("operationType", 2);
    request.set("operationDetailedType", 2);
    std::optional<std::string> location;
    if (profile)
      if (const auto folder = SchedulerFiles::path("UserFolder", {profile->home, account}))
        location = SchedulerFiles::profileText(*profile, *folder + "/RestorePath");
    // The restore main controller checks the location as it checks any restore request's.
    if (!location || location->empty()) {
      context_.setErrorMsg(kRestoreLocationMissingText);
      return std::nullopt;
    }
    data["restoreLocation"] = *location;
  } else {
    switch (item.backupType()) {
      case 0:
        request.set("operationType", 0);
        request.set("operationDetailedType", 0);
        break;
      case 1: {
        request.set("operationType", 1);
        request.set("operationDetailedType", 8);
        const std::string drive =
            profile ? OperationModelSetup::getLocalBackupDrivePath(*profile, account) : "";
        data["localBackupDestination"] = drive;
        break;
      }
      case 2:
        request.set("operationType", 0);
        request.set("operationDetailedType", 1);
        break;
      default:
        context_.setErrorMsg(kNoOperationText);
        return std::nullopt;
    }
  }
  request.set("operationData", data);
  return request;
}

void VelmorSchedulerController::stopZtsCDPBackup() {
  SchedulerHost* host = context_.host();
  if (!host) return;
  const Json details = {{"profileName", context_.profileConsideredForSchedule()},
                        {"userName", context_.userConsideredForSchedule()}};
  host->stopZTSCDPBackupOperationWithDetails(details);
  for (int i = 0; i < 41 && host->isZTSCDPBackupRunning(details); ++i)
    options_.pause(std::chrono::seconds(3));
}

void VelmorSchedulerController::setBackupUserDetailPlist() {
  const std::string account = context_.userConsideredForSchedule();
  const auto path = SchedulerFiles::path("LDBDetailsFilePath", {account});
  if (!path) return;
  auto details = SchedulerFiles::rootDictionary(*path);
  if (!details) return;
  bool autoSync = false;
  if (const auto profile = SchedulerFiles::profile(context_.profileConsideredForSchedule()))
    if (const auto defaults = SchedulerFiles::accountDefaults(*profile, account))
      if (auto it = defaults->find("AutomaticSync"); it != defaults->end())
        autoSync = it->second.boolValue(false);
  (*details)["BKPTimestamp"] = dateDescription(context_.now());
  (*details)["IsScheduleBackupRun"] = true;
  (*details)["ISAutosyncEnabled"] = autoSync;
  SchedulerFiles::writeRootDictionary(*path, *details);
}

// --- From the coordinator ---

void VelmorSchedulerController::resetSchedulerPlistAfterScheduleOperationWithDetails(const Json& details) {
  SchedulerFiles::trace(
      platform::format("Resetting Scheduler Plist After Schedule Operation With Details user : %@ profile %@",
                       context_.userConsideredForSchedule(), context_.profileConsideredForSchedule()));
  nextRun_->resetTimeAndSettingAfterScheduleOperation(details);
}

void VelmorSchedulerController::scheduleOperationCompletedWithDetails(const Json& details) {
  const std::string account = context_.userConsideredForSchedule();
  const std::string profile = context_.profileConsideredForSchedule();
  if (SchedulerHost* host = context_.host())
    host->invokeConnectedChannels(profile, {{"BackupType", "online"},
                                            {"Profile", profile},
                                            {"UserName", account},
                                            {"ChannelType", "Scheduler"}});
  if (const auto folder = SchedulerFiles::path("RootUserFolder", {account}))
    platform::SecureFile::writeAtomically(*folder + "/pause.txt", "0");
  const bool shutDown = details.is_object() && details.contains("shouldShutDown") &&
                        details["shouldShutDown"].is_boolean() && details["shouldShutDown"].get<bool>();
  if (shutDown)
    power_->shutDownSystem();
  else if (power_->didWakeUpSystemFromSleepDuringBackup())
    power_->putSystemToSleepPostScheduleOperation();
}

void VelmorSchedulerController::resetSchedulerFlagOnScheduleOperationCompletion() {
  SchedulerFiles::trace(
      "------------------------------Resetting Is Any Schedule Operation In Progress After Schedule "
      "Operation------------------------------");
  context_.isAnyScheduleOperationInProgress.store(false);
}

bool VelmorSchedulerController::shouldPreventSystemSleepForOngoingScheduleOperation() {
  return power_->shouldPreventSystemSleepForOngoingScheduleOperation();
}

void VelmorSchedulerController::wakeSystemForUpcomingScheduleOperation() {
  power_->wakeSystemForUpcomingScheduleOperation();
}

void VelmorSchedulerController::resetScheduledSleep() { power_->resetScheduledSleep(); }

std::optional<VelmorSchedulerController::Time> VelmorSchedulerController::getCurrentConsideredScheduleTime()
    const {
  const auto item = context_.currentConsideredScheduleItem();
  if (!item) return std::nullopt;
  return item->scheduleTime();
}

}  // namespace velmor::daemon
