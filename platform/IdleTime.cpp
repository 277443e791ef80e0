#include "platform/IdleTime.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

namespace platform {

namespace {

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct TextDeleter {
  void operator()(char* text) const { std::free(text); }
};

std::chrono::microseconds monotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::microseconds(now.tv_nsec / 1000);
}

class LogindIdleTime final : public IdleTime {
 public:
  explicit LogindIdleTime(std::string seatsFolder) : seatsFolder_(std::move(seatsFolder)) {}

  std::chrono::nanoseconds idleTime() const override {
    struct stat info {};
    if (::stat(seatsFolder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    char* rawSession = nullptr;
    if (sd_seat_get_active("seat0", &rawSession, nullptr) < 0 || rawSession == nullptr) return {};
    const std::unique_ptr<char, TextDeleter> session(rawSession);

    sd_bus* rawBus = nullptr;
    if (sd_bus_open_system(&rawBus) < 0) return {};
    const std::unique_ptr<sd_bus, BusDeleter> bus(rawBus);

    char* rawPath = nullptr;
    if (sd_bus_path_encode("/org/freedesktop/login1/session", session.get(), &rawPath) < 0) return {};
    const std::unique_ptr<char, TextDeleter> path(rawPath);

    int idle = 0;
    if (sd_bus_get_property_trivial(bus.get(), "org.freedesktop.login1", path.get(),
                                    "org.freedesktop.login1.Session", "IdleHint", nullptr, 'b', &idle) < 0 ||
        !idle)
      return {};
    std::uint64_t sinceMicroseconds = 0;
    if (sd_bus_get_property_trivial(bus.get(), "org.freedesktop.login1", path.get(),
                                    "org.freedesktop.login1.Session", "IdleSinceHintMonotonic", nullptr, 't',
                                    &sinceMicroseconds) < 0 ||
        sinceMicroseconds == 0)
      return {};
    const auto since = std::chrono::microseconds(sinceMicroseconds);
    const auto now = monotonicNow();
    if (now <= since) return {};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now - since);
  }

 private:
  std::string seatsFolder_;
};

}  // namespace

std::shared_ptr<IdleTime> IdleTime::system(std::string seatsFolder) {
  return std::make_shared<LogindIdleTime>(std::move(seatsFolder));
}

}  // namespace platform
