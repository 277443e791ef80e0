// The schedule's move after a scheduled older job, as timers on the job's queue: while a continuous backup
// still runs, the move looks again every 3 seconds, 21 times at most, and then goes on regardless; the
// archive's items then move on in one locked change (an item a change of its backup set cancelled goes
// back, for an account that is not a storage-service account), no profile shows a backup in progress any
// more, and 5 seconds later the web console of the job's profile is asked to push its schedule. Nothing
// blocks a thread. One per driver; safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/foundation/VelmorScheduleItem.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacySchedulePost.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"

namespace velmor::daemon {

class LegacyScheduleMoveOn {
 public:
  static constexpr int kContinuousChecks = 21;
  static constexpr std::chrono::seconds kContinuousCheckInterval{3};
  static constexpr std::chrono::seconds kSchedulerPushDelay{5};

  // The job whose schedule moves on.
  struct Job {
    std::string archivePath;
    std::string account;
    // The job's profile; the console user when empty.
    std::string profile;
    LegacySchedulePost::PostFacts facts;
  };

  LegacyScheduleMoveOn(LegacyHost& host, std::shared_ptr<platform::DispatchQueue> queue,
                       std::shared_ptr<platform::Clock> clock);
  ~LegacyScheduleMoveOn();
  LegacyScheduleMoveOn(const LegacyScheduleMoveOn&) = delete;
  LegacyScheduleMoveOn& operator=(const LegacyScheduleMoveOn&) = delete;

  // A change of its backup set cancelled the scheduled job of this item: the next move puts it back.
  void backupSetChangeCancelled(VelmorScheduleItem item);
  // Starts the move of the job's schedule; an earlier move still waiting is dropped.
  void postScheduleSettings(Job job);
  // No timer fires after this returns (the driver goes).
  void stop();

 private:
  void waitForContinuousBackup(const std::shared_ptr<Job>& job, int checks);
  void move(const std::shared_ptr<Job>& job);
  // The timer takes the slot's place (the one there is cancelled); after stop() it is cancelled instead.
  void keep(std::unique_ptr<platform::DispatchTimer>& slot, std::unique_ptr<platform::DispatchTimer> timer);
  std::unique_ptr<platform::DispatchTimer> timerFor(std::function<void()> handler,
                                                    std::chrono::steady_clock::duration after);

  LegacyHost& host_;
  const std::shared_ptr<platform::DispatchQueue> queue_;
  const std::shared_ptr<platform::Clock> clock_;
  std::mutex mutex_;
  bool stopped_ = false;
  // The flag and its item (isSchBackupCancelDueToBackupSetChanged, resetSchBckupItem).
  std::optional<VelmorScheduleItem> putBack_;
  std::unique_ptr<platform::DispatchTimer> continuousCheck_;
  std::unique_ptr<platform::DispatchTimer> schedulerPush_;
};

}  // namespace velmor::daemon
