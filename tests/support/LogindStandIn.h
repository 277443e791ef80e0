// A minimal logind on a private bus: a dbus-daemon of the test's own, on which the stand-in owns
// "org.freedesktop.login1", answers Inhibit with one end of a pipe (keeping the other, so the test sees when
// the delay lock is let go) and sends PrepareForSleep or PrepareForShutdown when the test asks. Its bus work
// runs on a thread of its own; the calls of the test are safe from any thread. Header-only; links sd-bus.
#pragma once

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A private bus for one test, stopped when it goes.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* out = popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (fgets(line, sizeof line, out)) address_ = line;
    if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    pclose(out);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' ')) address_.pop_back();
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

// Owns "org.freedesktop.login1" on the bus: answers Inhibit with one end of a pipe (keeping the other, so the
// test sees when the lock is let go) and sends PrepareForSleep when asked. All bus work on its own thread.
class LogindStandIn {
 public:
  explicit LogindStandIn(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
      return;
    if (sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kVtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
      return;
    ready_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~LogindStandIn() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    sd_bus_slot_unref(slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
    for (int fd : lockEnds_) ::close(fd);
  }
  bool ready() const { return ready_; }

  void prepareForSleep(bool sleeping) { pending_.store(sleeping ? 1 : 0); }
  void prepareForShutdown(bool goingDown) { pendingShutdown_.store(goingDown ? 1 : 0); }
  int inhibits() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(lockEnds_.size());
  }
  // The locks asked for of one kind ("sleep", "shutdown").
  int inhibits(const std::string& what) {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& kind : lockKinds_) count += kind == what;
    return count;
  }
  // Whether the lock handed out last (of that kind, when named) has been let go.
  bool lastLockReleased(const std::string& what = {}) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = lockEnds_.size(); i-- > 0;) {
      if (!what.empty() && lockKinds_[i] != what) continue;
      pollfd p{lockEnds_[i], POLLOUT, 0};
      return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
    }
    return false;
  }

 private:
  static int inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindStandIn*>(userdata);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int ends[2];
    if (::pipe(ends) != 0) return -errno;
    const int result = sd_bus_reply_method_return(message, "h", ends[0]);
    ::close(ends[0]);
    std::lock_guard lock(self->mutex_);
    self->lockEnds_.push_back(ends[1]);
    self->lockKinds_.push_back(what);
    return result;
  }
  void run() {
    while (!stop_.load()) {
      const int wanted = pending_.exchange(-1);
      if (wanted >= 0)
        sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", wanted);
      const int shutdown = pendingShutdown_.exchange(-1);
      if (shutdown >= 0)
        sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForShutdown", "b", shutdown);
      const int processed = sd_bus_process(bus_, nullptr);
      if (processed < 0) return;
      if (processed == 0) sd_bus_wait(bus_, 20'000);
    }
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &LogindStandIn::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> pending_{-1};
  std::atomic<int> pendingShutdown_{-1};
  std::mutex mutex_;
  std::vector<int> lockEnds_;
  std::vector<std::string> lockKinds_;
  std::thread thread_;
};

}  // namespace testsupport
