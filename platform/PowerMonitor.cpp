#include "platform/PowerMonitor.h"

#include <fcntl.h>
#include <pthread.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

// Waits between looks at the stop flag.
constexpr std::uint64_t kWaitMicroseconds = 200'000;

}  // namespace

// The bus connection and the delay lock, touched only on the monitor's thread.
struct LogindPowerMonitor::Bus {
  LogindPowerMonitor* owner = nullptr;
  sd_bus* bus = nullptr;
  UniqueFd inhibitor;

  // A delay lock: logind waits (up to its own limit) for it to be let go before suspending.
  void takeInhibitor() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep",
                           "Velmor", "Scheduled jobs arm their wake before the machine sleeps",
                           "delay") >= 0) {
      int received = -1;
      if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0)
        inhibitor = UniqueFd(::fcntl(received, F_DUPFD_CLOEXEC, 3));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }

  static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Bus*>(userdata);
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    if (sleeping) {
      self->owner->dispatch(true, LogindPowerMonitor::kReleaseWait);
      // The observers have returned (or run too long): the machine may go.
      self->inhibitor = UniqueFd();
    } else {
      self->takeInhibitor();
      self->owner->dispatch(false, std::chrono::milliseconds(0));
    }
    return 0;
  }
};

LogindPowerMonitor::LogindPowerMonitor(std::string busAddress) : busAddress_(std::move(busAddress)) {}

LogindPowerMonitor::~LogindPowerMonitor() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void LogindPowerMonitor::setObserverPoster(Poster poster) {
  std::lock_guard lock(posterMutex_);
  poster_ = std::move(poster);
}

void LogindPowerMonitor::dispatch(bool willSleep, std::chrono::milliseconds wait) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  auto batch = [toRun = observers(willSleep), done] {
    for (const Observer& observer : toRun) {
      try {
        observer();
      } catch (...) {
        // An observer's failure is its own; the others still run.
      }
    }
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->changed.notify_all();
  };
  Poster poster;
  {
    std::lock_guard lock(posterMutex_);
    poster = poster_;
  }
  if (poster)
    poster(std::move(batch));
  else
    std::thread(std::move(batch)).detach();
  std::unique_lock lock(done->mutex);
  done->changed.wait_for(lock, wait, [&] { return done->done; });
}

void LogindPowerMonitor::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void LogindPowerMonitor::run() {
  pthread_setname_np(pthread_self(), "PowerMonitor");
  Bus state;
  state.owner = this;
  int opened = -1;
  if (busAddress_.empty()) {
    opened = sd_bus_open_system(&state.bus);
  } else if (sd_bus_new(&state.bus) >= 0) {
    opened = sd_bus_set_address(state.bus, busAddress_.c_str());
    if (opened >= 0) opened = sd_bus_set_bus_client(state.bus, 1);
    if (opened >= 0) opened = sd_bus_start(state.bus);
  }
  sd_bus_slot* slot = nullptr;
  if (opened >= 0 && sd_bus_match_signal(state.bus, &slot, "org.freedesktop.login1",
                                         "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                         "PrepareForSleep", &Bus::onPrepareForSleep, &state) >= 0) {
    state.takeInhibitor();
    listening_.store(true);
    while (!stop_.load()) {
      const int processed = sd_bus_process(state.bus, nullptr);
      if (processed < 0) break;
      if (processed > 0) continue;
      if (sd_bus_wait(state.bus, kWaitMicroseconds) < 0) break;
    }
  }
  listening_.store(false);
  sd_bus_slot_unref(slot);
  if (state.bus) sd_bus_flush_close_unref(state.bus);
}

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

std::vector<PowerMonitor::Observer> PowerMonitor::observers(bool willSleep) {
  const Kind kind = willSleep ? Kind::WillSleep : Kind::DidWake;
  std::vector<Observer> toRun;
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : observers_)
    if (entry.first == kind) toRun.push_back(entry.second);
  return toRun;
}

void PowerMonitor::notify(Kind kind) {
  for (const Observer& observer : observers(kind == Kind::WillSleep)) observer();
}

std::shared_ptr<PowerMonitor> PowerMonitor::system() {
  // Never freed: it listens for the life of the process.
  static auto* instance = [] {
    auto monitor = std::make_shared<LogindPowerMonitor>();
    monitor->start();
    return new std::shared_ptr<PowerMonitor>(monitor);
  }();
  return *instance;
}

}  // namespace platform
