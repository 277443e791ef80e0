// A profile's start-backup timer record, kept by the registry under the profile. The record owns its
// timer; the timer runs on the main loop and is always stopped there. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class Timer;
}

namespace velmor::daemon {

class VelmorDaemonController;

class TimerData {
 public:
  TimerData() = default;
  // Stops a valid timer at once.
  ~TimerData();
  TimerData(const TimerData&) = delete;
  TimerData& operator=(const TimerData&) = delete;

  // The pending start-backup timer, or nullptr. Requires: set and read on the main thread.
  platform::Timer* startBackupTimer() const;
  void setStartBackupTimer(std::unique_ptr<platform::Timer> timer);

  // Minutes to wait before the backup starts.
  std::int64_t timerCount() const;
  void setTimerCount(std::int64_t count);
  bool isTimerEnabled() const;
  void setIsTimerEnabled(bool enabled);
  std::string username() const;
  void setUsername(std::string name);
  bool isCDPEvent() const;
  void setIsCDPEvent(bool cdp);
  // The daemon controller, not owned; its lifetime is the process's.
  VelmorDaemonController* mainController() const;
  void setMainController(VelmorDaemonController* controller);

  // Stops and releases the timer on the main thread, later; nothing when there is none.
  void InvalidateTimerData();
  // Kept from the design; they do nothing.
  void initiateBackupTimer(std::int64_t) {}
  void checkForTimerCount(std::int64_t) {}

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::Timer> startBackupTimer_;
  std::int64_t timerCount_ = 0;
  bool isTimerEnabled_ = false;
  std::string username_;
  bool isCDPEvent_ = false;
  VelmorDaemonController* mainController_ = nullptr;
};

}  // namespace velmor::daemon
