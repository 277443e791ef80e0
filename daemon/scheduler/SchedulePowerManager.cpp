/*
 * Arms and withdraws wake alarms around scheduled jobs, and suspends or powers off the machine
 * after them. Two wakes are tracked apart: scheduledWake_ for the next waiting item and
 * runningJobWake_ for a job already under way, while didWake_ tells whether the latest arming
 * succeeded. The mutex guards these fields and the pending suspend; alarm calls are made outside
 * it, on values copied or computed first. The after-job step clears both wakes before it decides
 * whether to suspend.
 */
#include "daemon/scheduler/SchedulePowerManager.h"

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/Settings.h"
#include "daemon/scheduler/SchedulerContext.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/PowerActions.h"
#include "platform/WakeAlarm.h"

namespace velmor::daemon {
namespace {

constexpr auto kPowerDelay = std::chrono::seconds(40);

}  // namespace

// Null arguments select the system's own alarm and power actions. The setting is read once here,
// so a later change does not reach the default actions already built.
SchedulePowerManager::SchedulePowerManager(SchedulerContext& context,
                                           std::shared_ptr<platform::WakeAlarm> wakeAlarm,
                                           std::shared_ptr<platform::PowerActions> powerActions)
    : context_(context),
      wakeAlarm_(wakeAlarm ? std::move(wakeAlarm) : platform::WakeAlarm::system()),
      powerActions_(powerActions ? std::move(powerActions)
                                 : std::make_shared<platform::LogindPowerActions>(powerActionsAllowed())) {}

SchedulePowerManager::~SchedulePowerManager() {
  // Without the cancel, a suspend could still follow within 40 seconds of this object going away.
  std::lock_guard lock(mutex_);
  if (pendingSleep_) context_.clock()->cancel(*pendingSleep_);
}

bool SchedulePowerManager::powerActionsAllowed() {
  // Only the exact text "false" turns power actions off; any other value leaves them on.
  return Settings::shared().text("AllowPowerActions", "true") != "false";
}

// Reads the profile's settings anew on every call, so a change by the user counts from the next
// sleep on.
bool SchedulePowerManager::shouldWakeForUser(std::string_view account, std::string_view profileName) {
  const auto profile = SchedulerFiles::profile(profileName);
  if (!profile) return false;
  const auto defaults = SchedulerFiles::accountDefaults(*profile, account);
  if (!defaults) return false;
  auto wake = defaults->find("SleepWakeupModeKey");
  return wake != defaults->end() && wake->second.boolValue(false);
}

bool SchedulePowerManager::shouldPreventSystemSleepForOngoingScheduleOperation() {
  if (!context_.isAnyScheduleOperationInProgress.load()) return false;
  if (!shouldWakeForUser(context_.userConsideredForSchedule(), context_.profileConsideredForSchedule()))
    return false;
  const Time at = context_.now() + kPowerDelay;
  // The alarm is called before the mutex is taken, so readers of the state do not wait for it.
  const bool armed = wakeAlarm_->wakeSystemAt(at);
  {
    std::lock_guard lock(mutex_);
    didWake_ = armed;
    if (armed) runningJobWake_ = at;
  }
  SchedulerFiles::trace(std::string("Waking system due to ongoing schedule backup operation ") +
                        (armed ? "1" : "0"));
  // True means the running job wants the machine awake, even if the alarm could not be armed; the
  // trace line tells the two apart.
  return true;
}

void SchedulePowerManager::wakeSystemForUpcomingScheduleOperation() {
  const Time now = context_.now();
  std::optional<Time> best;
  if (const auto entries = ScheduleArchive::read(context_.schedulerPlistPath())) {
    for (const auto& item : ScheduleArchive::items(*entries)) {
      // Only waiting items still ahead can want a wake.
      if (item.status() != VelmorScheduleItem::kScheduled || item.scheduleTime() <= now) continue;
      // Cheap test first: settings are read only for an item earlier than the best so far. With
      // 02:00 not wanting a wake and 03:00 and 05:00 wanting one, 03:00 is chosen and 05:00 is
      // never looked up.
      if (best && item.scheduleTime() >= *best) continue;
      if (shouldWakeForUser(item.accountName(), item.profileName())) best = item.scheduleTime();
    }
  }
  std::optional<Time> previous;
  {
    std::lock_guard lock(mutex_);
    previous = scheduledWake_;
  }
  // A wake for an item that moved or went is withdrawn.
  if (previous && previous != best) wakeAlarm_->disarmWakeAt(*previous);
  if (!best) {
    std::lock_guard lock(mutex_);
    scheduledWake_.reset();
    didWake_ = false;
    return;
  }
  const bool armed = previous == best || wakeAlarm_->wakeSystemAt(*best);
  {
    std::lock_guard lock(mutex_);
    scheduledWake_ = best;
    didWake_ = armed;
  }
  SchedulerFiles::trace(std::string("Scheduling waking system for scheduled backup operation ") +
                        (armed ? "1" : "0"));
}

void SchedulePowerManager::resetScheduledSleep() {
  std::optional<Time> withdraw;
  {
    std::lock_guard lock(mutex_);
    // A wake whose time has been reached is left in place, because then the alarm may be what woke
    // the machine and didWake_ must survive until the job is done.
    if (!scheduledWake_ || *scheduledWake_ <= context_.now()) return;
    withdraw = scheduledWake_;
    scheduledWake_.reset();
    didWake_ = false;
  }
  SchedulerFiles::trace("Resetting scheduled wake, system removed from sleep before schedule wake");
  wakeAlarm_->disarmWakeAt(*withdraw);
}

void SchedulePowerManager::putSystemToSleepPostScheduleOperation() {
  std::optional<Time> jobWake;
  {
    std::lock_guard lock(mutex_);
    // Clears didWake_ without consulting it, so a caller that wants to suspend only after a forced
    // wake must ask didWakeUpSystemFromSleepDuringBackup before this call.
    scheduledWake_.reset();
    didWake_ = false;
    jobWake = runningJobWake_;
    runningJobWake_.reset();
  }
  // Done ahead of the early returns below, so a leftover job wake is withdrawn even when the
  // machine is not put to sleep.
  if (jobWake && *jobWake > context_.now()) wakeAlarm_->disarmWakeAt(*jobWake);
  // "0" minutes: the user never lets the machine sleep on mains power.
  if (Settings::shared().text("SystemSleepTimerMinutes", "") == "0") return;
  const auto marker = SchedulerFiles::path("SystemIdleStateFilePath");
  if (!marker || !SchedulerFiles::exists(*marker)) {
    SchedulerFiles::trace(
        "Skipping putting System to sleep after schedule operation as system currently not in idle state");
    return;
  }
  SchedulerFiles::trace(
      "Putting System to sleep after schedule operation due to force wake as system in idle state");
  const auto clock = context_.clock();
  std::weak_ptr<platform::PowerActions> actions = powerActions_;
  std::lock_guard lock(mutex_);
  // At most one suspend is pending; a second job ending within the delay starts the 40 seconds
  // again.
  if (pendingSleep_) clock->cancel(*pendingSleep_);
  // The callback holds only a weak reference to the actions and nothing of this object, so a late
  // call does nothing once they are gone.
  pendingSleep_ = clock->callAt(clock->now() + kPowerDelay, [actions] {
    auto target = actions.lock();
    if (target) target->suspend();
  });
}

void SchedulePowerManager::shutDownSystem() {
  SchedulerFiles::trace("You have selected full power shutdown option, now Mac is shutting down.");
  // The profile is that of the job just run, so the context must still name it when this is
  // called. Without a profile there is no uid to check or to ask for, and nothing happens.
  const auto profile = SchedulerFiles::profile(context_.profileConsideredForSchedule());
  if (!profile) return;
  // One account's setting never powers off a machine another user is working on.
  if (powerActions_->anotherUserIsActive(profile->uid)) {
    SchedulerFiles::trace("The power-off is not asked for: another user has an active session");
    return;
  }
  if (!powerActions_->powerOff(profile->uid)) SchedulerFiles::trace("The system refused the power-off");
}

bool SchedulePowerManager::didWakeUpSystemFromSleepDuringBackup() const {
  std::lock_guard lock(mutex_);
  // Tells that a wake was armed and not yet cleared, not that the machine really slept.
  return didWake_;
}

std::optional<SchedulePowerManager::Time> SchedulePowerManager::scheduledSystemWakeDate() const {
  std::lock_guard lock(mutex_);
  // Covers the wake for a waiting item only; the one for a running job is not reported here.
  return scheduledWake_;
}

}  // namespace velmor::daemon
