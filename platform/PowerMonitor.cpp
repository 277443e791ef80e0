#include "platform/PowerMonitor.h"

#include <fcntl.h>
#include <pthread.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

// Listens on the system bus for the life of the process.
class LogindPowerMonitor final : public PowerMonitor {
 public:
  void start() {
    std::thread([this] { run(); }).detach();
  }

 private:
  // A delay lock: logind waits (up to its own limit) for it to be let go before suspending.
  UniqueFd takeInhibitor(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    UniqueFd fd;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep",
                           "Velmor", "Scheduled jobs arm their wake before the machine sleeps",
                           "delay") >= 0) {
      int received = -1;
      if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0)
        fd = UniqueFd(::fcntl(received, F_DUPFD_CLOEXEC, 3));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return fd;
  }

  static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindPowerMonitor*>(userdata);
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    if (sleeping) {
      self->notifyWillSleep();
      self->inhibitor_ = UniqueFd();
    } else {
      self->inhibitor_ = self->takeInhibitor(self->bus_);
      self->notifyDidWake();
    }
    return 0;
  }

  void run() {
    pthread_setname_np(pthread_self(), "PowerMonitor");
    if (sd_bus_open_system(&bus_) < 0) return;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus_, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep",
                            &LogindPowerMonitor::onPrepareForSleep, this) < 0) {
      sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
      return;
    }
    inhibitor_ = takeInhibitor(bus_);
    while (true) {
      const int processed = sd_bus_process(bus_, nullptr);
      if (processed < 0) break;
      if (processed > 0) continue;
      if (sd_bus_wait(bus_, UINT64_MAX) < 0) break;
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
  }

  sd_bus* bus_ = nullptr;
  UniqueFd inhibitor_;
};

}  // namespace

PowerMonitor::ObserverId PowerMonitor::addWillSleepObserver(Observer observer) {
  return add(Kind::WillSleep, std::move(observer));
}

PowerMonitor::ObserverId PowerMonitor::addDidWakeObserver(Observer observer) {
  return add(Kind::DidWake, std::move(observer));
}

PowerMonitor::ObserverId PowerMonitor::add(Kind kind, Observer observer) {
  std::lock_guard lock(mutex_);
  const ObserverId id = nextId_++;
  observers_.emplace(id, std::make_pair(kind, std::move(observer)));
  return id;
}

void PowerMonitor::removeObserver(ObserverId id) {
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

void PowerMonitor::notifyWillSleep() { notify(Kind::WillSleep); }
void PowerMonitor::notifyDidWake() { notify(Kind::DidWake); }

void PowerMonitor::notify(Kind kind) {
  std::vector<Observer> toRun;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : observers_)
      if (entry.first == kind) toRun.push_back(entry.second);
  }
  for (const Observer& observer : toRun) observer();
}

std::shared_ptr<PowerMonitor> PowerMonitor::system() {
  static auto* instance = [] {
    auto monitor = std::make_shared<LogindPowerMonitor>();
    monitor->start();
    return new std::shared_ptr<PowerMonitor>(monitor);
  }();
  return *instance;
}

}  // namespace platform
