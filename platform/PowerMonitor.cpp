/*
 * Keeps a registry of observers by kind and feeds it from logind's signals on one thread. That
 * thread subscribes, takes the delay locks, then alternates between processing bus messages and
 * short waits until the stop flag is set. A signal handler turns the message into a batch of
 * observers, passes it to the poster or a fresh thread, and waits a bounded time before it lets
 * the matching lock go. The registry and the poster each have their own mutex, and neither is held
 * while observers run.
 */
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

// The bus connection and the delay locks, touched only on the monitor's thread.
struct LogindPowerMonitor::Bus {
  LogindPowerMonitor* owner = nullptr;
  sd_bus* bus = nullptr;
  UniqueFd sleepInhibitor;
  UniqueFd shutdownInhibitor;

  // A delay lock: logind waits (up to its own limit) for it to be let go before suspending or powering off.
  UniqueFd takeInhibitor(const char* what, const char* why) {
    UniqueFd lock;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", what,
                           "Velmor", why, "delay") >= 0) {
      int received = -1;
      // The descriptor read here belongs to the reply and is closed with it, so a duplicate is
      // kept. The duplicate is close-on-exec, since a copy inherited by a started program would
      // keep the lock held after ours is closed.
      if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0)
        lock = UniqueFd(::fcntl(received, F_DUPFD_CLOEXEC, 3));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return lock;
  }
  void takeSleepInhibitor() {
    sleepInhibitor = takeInhibitor("sleep", "Scheduled jobs arm their wake before the machine sleeps");
  }
  void takeShutdownInhibitor() {
    shutdownInhibitor =
        takeInhibitor("shutdown", "Running operations are stopped before the machine powers off");
  }

  static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Bus*>(userdata);
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    if (sleeping) {
      self->owner->dispatch(Kind::WillSleep, LogindPowerMonitor::kReleaseWait);
      // The observers have returned (or run too long): the machine may go.
      self->sleepInhibitor = UniqueFd();
    } else {
      // Taken before the observers are told, so a suspend that follows at once is already delayed
      // again.
      self->takeSleepInhibitor();
      // With a wait of zero the bus thread goes straight on: nothing is held back for did-wake
      // observers.
      self->owner->dispatch(Kind::DidWake, std::chrono::milliseconds(0));
    }
    return 0;
  }

  static int onPrepareForShutdown(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Bus*>(userdata);
    int goingDown = 0;
    if (sd_bus_message_read(message, "b", &goingDown) < 0) return 0;
    if (goingDown) {
      self->owner->dispatch(Kind::WillPowerOff, LogindPowerMonitor::kReleaseWait);
      self->shutdownInhibitor = UniqueFd();
    } else {
      // The power-off was called off: the next one waits for the observers again.
      self->takeShutdownInhibitor();
    }
    return 0;
  }
};

LogindPowerMonitor::LogindPowerMonitor(std::string busAddress, unsigned watch)
    : busAddress_(std::move(busAddress)), watch_(watch) {}

// The thread uses this object's members, so it must end first. An idle thread sees the flag within
// one 200 ms wait; one inside dispatch finishes that first.
LogindPowerMonitor::~LogindPowerMonitor() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void LogindPowerMonitor::setObserverPoster(Poster poster) {
  std::lock_guard lock(posterMutex_);
  poster_ = std::move(poster);
}

void LogindPowerMonitor::dispatch(Kind kind, std::chrono::milliseconds wait) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  // Shared with the batch, which may still be running after the wait below has given up and this
  // call has returned.
  auto done = std::make_shared<Done>();
  // The batch owns copies of the observers and does not touch the monitor. An observer removed
  // after this point can therefore still run once.
  auto batch = [toRun = observers(kind), done] {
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
  // Copied out so the poster is called without the mutex and may itself set another poster.
  Poster poster;
  {
    std::lock_guard lock(posterMutex_);
    poster = poster_;
  }
  if (poster)
    poster(std::move(batch));
  else
    std::thread(std::move(batch)).detach();
  // Locked only after the hand-over: a poster that runs the batch on the spot needs this mutex to
  // mark it done.
  std::unique_lock lock(done->mutex);
  // The predicate catches a batch that finished before the wait began, whose notification nobody
  // heard.
  done->changed.wait_for(lock, wait, [&] { return done->done; });
}

void LogindPowerMonitor::start() {
  // The thread stays joinable even after its loop has ended, so a second start never makes
  // another.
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
    // A message bus expects a greeting from each client before other calls; connections opened by
    // address do not send it unless marked as bus clients.
    if (opened >= 0) opened = sd_bus_set_bus_client(state.bus, 1);
    if (opened >= 0) opened = sd_bus_start(state.bus);
  }
  sd_bus_slot* sleepSlot = nullptr;
  sd_bus_slot* shutdownSlot = nullptr;
  auto subscribe = [&](sd_bus_slot** slot, const char* member, sd_bus_message_handler_t handler) {
    return sd_bus_match_signal(state.bus, slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", member, handler, &state) >= 0;
  };
  // Each kind that is not watched counts as subscribed; one failed subscription among the watched
  // ones keeps the loop from starting.
  const bool subscribed =
      opened >= 0 &&
      (!(watch_ & kSleep) || subscribe(&sleepSlot, "PrepareForSleep", &Bus::onPrepareForSleep)) &&
      (!(watch_ & kShutdown) || subscribe(&shutdownSlot, "PrepareForShutdown", &Bus::onPrepareForShutdown));
  if (subscribed) {
    // Locks come after the subscriptions, so none is held without a handler that can let it go.
    if (watch_ & kSleep) state.takeSleepInhibitor();
    if (watch_ & kShutdown) state.takeShutdownInhibitor();
    listening_.store(true);
    while (!stop_.load()) {
      const int processed = sd_bus_process(state.bus, nullptr);
      if (processed < 0) break;
      // A positive result means more may be queued; waiting starts only once the queue is empty.
      if (processed > 0) continue;
      if (sd_bus_wait(state.bus, kWaitMicroseconds) < 0) break;
    }
  }
  listening_.store(false);
  sd_bus_slot_unref(sleepSlot);
  sd_bus_slot_unref(shutdownSlot);
  // The locks themselves close when state leaves scope, so logind does not go on waiting for a
  // monitor that has stopped.
  if (state.bus) sd_bus_flush_close_unref(state.bus);
}

PowerMonitor::ObserverId PowerMonitor::addWillSleepObserver(Observer observer) {
  return add(Kind::WillSleep, std::move(observer));
}

PowerMonitor::ObserverId PowerMonitor::addDidWakeObserver(Observer observer) {
  return add(Kind::DidWake, std::move(observer));
}

PowerMonitor::ObserverId PowerMonitor::addWillPowerOffObserver(Observer observer) {
  return add(Kind::WillPowerOff, std::move(observer));
}

PowerMonitor::ObserverId PowerMonitor::add(Kind kind, Observer observer) {
  std::lock_guard lock(mutex_);
  const ObserverId id = nextId_++;
  // Ids only grow and the map is ordered by id, which is what makes observers run in the order
  // they were added.
  observers_.emplace(id, std::make_pair(kind, std::move(observer)));
  return id;
}

void PowerMonitor::removeObserver(ObserverId id) {
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

void PowerMonitor::notifyWillSleep() { notify(Kind::WillSleep); }
void PowerMonitor::notifyDidWake() { notify(Kind::DidWake); }
void PowerMonitor::notifyWillPowerOff() { notify(Kind::WillPowerOff); }

// Returns copies so that callers run them without the mutex; an observer may then add or remove
// observers without deadlock.
std::vector<PowerMonitor::Observer> PowerMonitor::observers(Kind kind) {
  std::vector<Observer> toRun;
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : observers_)
    if (entry.first == kind) toRun.push_back(entry.second);
  return toRun;
}

void PowerMonitor::notify(Kind kind) {
  for (const Observer& observer : observers(kind)) observer();
}

std::shared_ptr<PowerMonitor> PowerMonitor::system() {
  // Never freed: it listens for the life of the process.
  static auto* instance = [] {
    auto monitor = std::make_shared<LogindPowerMonitor>();
    monitor->start();
    // The pointer lives on the heap so that no static destructor joins the thread at exit.
    return new std::shared_ptr<PowerMonitor>(monitor);
  }();
  return *instance;
}

}  // namespace platform
