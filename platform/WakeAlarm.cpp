#include "platform/WakeAlarm.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

struct SystemWakeAlarm::Impl {
  std::mutex mutex;
  struct Armed {
    SystemTime date;
    UniqueFd fd;
  };
  std::vector<Armed> armed;

  // Closes the timers that have fired: their wake is spent. Requires: mutex held.
  void dropFired() {
    std::erase_if(armed, [](const Armed& alarm) {
      std::uint64_t expirations = 0;
      return ::read(alarm.fd.get(), &expirations, sizeof expirations) ==
             static_cast<ssize_t>(sizeof expirations);
    });
  }
};

SystemWakeAlarm::SystemWakeAlarm() : impl_(std::make_unique<Impl>()) {}

SystemWakeAlarm::~SystemWakeAlarm() = default;

bool SystemWakeAlarm::wakeSystemAt(SystemTime date) {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch());
  // A zero value would disarm the timer instead of arming it; dates before 1970 are no wake.
  if (sinceEpoch.count() <= 0) return false;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<std::time_t>(sinceEpoch.count() / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(sinceEpoch.count() % 1'000'000'000);

  std::lock_guard lock(impl_->mutex);
  impl_->dropFired();
  UniqueFd fd(::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!fd) return false;
  if (::timerfd_settime(fd.get(), TFD_TIMER_ABSTIME, &when, nullptr) != 0) return false;
  impl_->armed.push_back(Impl::Armed{date, std::move(fd)});
  return true;
}

bool SystemWakeAlarm::disarmWakeAt(SystemTime date) {
  std::lock_guard lock(impl_->mutex);
  impl_->dropFired();
  // Closing a timer cancels its wake.
  return std::erase_if(impl_->armed, [&](const Impl::Armed& alarm) { return alarm.date == date; }) != 0;
}

std::size_t SystemWakeAlarm::pendingCount() {
  std::lock_guard lock(impl_->mutex);
  impl_->dropFired();
  return impl_->armed.size();
}

std::shared_ptr<WakeAlarm> WakeAlarm::system() {
  // Never freed: alarms armed before exit stay armed until the process ends.
  static auto* instance = new std::shared_ptr<WakeAlarm>(std::make_shared<SystemWakeAlarm>());
  return *instance;
}

}  // namespace platform
