// Wakes the machine from suspend at a date. The system alarm arms a CLOCK_REALTIME_ALARM timer, which the
// kernel lets only a process with the wake-alarm capability (root) create, and keeps its descriptor until the
// timer has fired: closing it earlier would cancel the wake. Implementations are safe to call from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace platform {

class WakeAlarm {
 public:
  using SystemTime = std::chrono::system_clock::time_point;

  virtual ~WakeAlarm() = default;

  // Arms a wake at the date; true when the alarm is armed. A date already past fires at once.
  virtual bool wakeSystemAt(SystemTime date) = 0;
  // Withdraws the wakes armed for the date that have not fired; true when there was one.
  virtual bool disarmWakeAt(SystemTime /*date*/) { return false; }

  // The process's system alarm.
  static std::shared_ptr<WakeAlarm> system();
};

// The system alarm. One made apart from system() (tests) cancels its pending alarms when it goes.
class SystemWakeAlarm final : public WakeAlarm {
 public:
  SystemWakeAlarm();
  ~SystemWakeAlarm() override;
  SystemWakeAlarm(const SystemWakeAlarm&) = delete;
  SystemWakeAlarm& operator=(const SystemWakeAlarm&) = delete;

  bool wakeSystemAt(SystemTime date) override;
  bool disarmWakeAt(SystemTime date) override;
  // Alarms armed and not yet fired.
  std::size_t pendingCount();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
