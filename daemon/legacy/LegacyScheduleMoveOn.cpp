/*
 * Moves the schedule on after a job through a chain of timers on one queue. postScheduleSettings
 * starts the checks for a continuous backup, move then changes the archive and clears the progress
 * states, and a last timer asks the host to push the schedule. mutex_ guards the stop flag, the
 * item to put back and the two timer slots; timers are taken out under it but cancelled after it
 * is released.
 */
#include "daemon/legacy/LegacyScheduleMoveOn.h"

#include "common/logging/DKBackupProgressLogger.h"

namespace velmor::daemon {

LegacyScheduleMoveOn::LegacyScheduleMoveOn(LegacyHost& host, std::shared_ptr<platform::DispatchQueue> queue,
                                           std::shared_ptr<platform::Clock> clock)
    : host_(host), queue_(std::move(queue)), clock_(clock ? std::move(clock) : platform::Clock::real()) {}

LegacyScheduleMoveOn::~LegacyScheduleMoveOn() { stop(); }

void LegacyScheduleMoveOn::stop() {
  std::unique_ptr<platform::DispatchTimer> check, push;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step that empties the slots, so a keep that comes later sees it and
    // cancels its timer instead of storing it.
    stopped_ = true;
    check = std::move(continuousCheck_);
    push = std::move(schedulerPush_);
  }
  if (check) check->cancel();
  if (push) push->cancel();
}

void LegacyScheduleMoveOn::backupSetChangeCancelled(VelmorScheduleItem item) {
  std::lock_guard lock(mutex_);
  // One item is held at a time; a second call before the next move replaces the first item.
  putBack_ = std::move(item);
}

std::unique_ptr<platform::DispatchTimer> LegacyScheduleMoveOn::timerFor(std::function<void()> handler,
                                                                        std::chrono::steady_clock::duration after) {
  auto timer = std::make_unique<platform::DispatchTimer>(queue_, clock_);
  timer->setEventHandler(std::move(handler));
  timer->setTimer(after);
  timer->resume();
  return timer;
}

void LegacyScheduleMoveOn::postScheduleSettings(Job job) {
  // The job is shared because each waiting timer's handler holds it until the next check.
  auto shared = std::make_shared<Job>(std::move(job));
  std::unique_ptr<platform::DispatchTimer> earlier;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    earlier = std::move(continuousCheck_);
  }
  if (earlier) earlier->cancel();
  waitForContinuousBackup(shared, 0);
}

// checks counts the looks already made. If the backup keeps running, looks 0 to 20 happen at 0, 3,
// ... 60 seconds; the call with 21 comes at 63 seconds and moves on without asking the host.
void LegacyScheduleMoveOn::waitForContinuousBackup(const std::shared_ptr<Job>& job, int checks) {
  if (checks < kContinuousChecks && host_.isOlderContinuousBackupRunning()) {
    // Looked at again on the job's queue; the thread is never held.
    // The timer that called here is replaced: it is done already, and cancelling it from its own handler
    // is allowed.
    keep(continuousCheck_, timerFor([this, job, checks] { waitForContinuousBackup(job, checks + 1); },
                                    kContinuousCheckInterval));
    return;
  }
  if (checks >= kContinuousChecks)
    DKBackupProgressLogger::progressLogger().logDaemonTrace(
        "postScheduleSettings: the continuous backup is still running, the schedule moves on regardless", true);
  move(job);
}

void LegacyScheduleMoveOn::move(const std::shared_ptr<Job>& job) {
  // A copy, so the put-back item is added for this move and the shared job keeps its own facts.
  LegacySchedulePost::PostFacts facts = job->facts;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // The put-back is taken only for an account that is not a storage-service account; the flag stays
    // set otherwise, as it was.
    if (putBack_ && host_.accountTypeOfUser(job->account) != 0) {
      facts.putBack = std::move(putBack_);
      // Moving from an optional leaves it engaged, so without the reset the next move would put
      // back an emptied item.
      putBack_.reset();
    }
  }
  LegacySchedulePost::postScheduleSettings(job->archivePath, facts, clock_->systemNow());
  host_.clearBackupProgressStates();
  const nlohmann::json details{{"BackupType", "online"},
                               {"Profile", job->profile.empty() ? facts.consoleUser : job->profile},
                               {"UserName", job->account},
                               {"ChannelType", "Scheduler"}};
  // The details are captured by value because they outlive this call. A second move within the 5
  // seconds replaces the timer, so the earlier push is dropped.
  keep(schedulerPush_, timerFor([this, details] { host_.updatescheduler(details); }, kSchedulerPushDelay));
}

void LegacyScheduleMoveOn::keep(std::unique_ptr<platform::DispatchTimer>& slot,
                                std::unique_ptr<platform::DispatchTimer> timer) {
  std::unique_ptr<platform::DispatchTimer> old;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      // The timer was already resumed by timerFor, so after a stop it has to be cancelled, not
      // just left out of the slot.
      old = std::move(timer);
    } else {
      old = std::move(slot);
      slot = std::move(timer);
    }
  }
  if (old) old->cancel();
}

}  // namespace velmor::daemon
