// How long nobody has touched the console's keyboard or mouse. The system source asks logind for the idle
// hint of the console session (seat0's active session); where there is no such session the answer is 0,
// so the machine never counts as idle. Implementations are safe to call from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace platform {

class IdleTime {
 public:
  virtual ~IdleTime() = default;

  // Time since the last user input; zero when it cannot be read or nobody is at the console.
  virtual std::chrono::nanoseconds idleTime() const = 0;

  // logind's idle hint of the console session. seatsFolder is where logind keeps its seats; when it does
  // not exist logind is taken to be absent.
  static std::shared_ptr<IdleTime> system(std::string seatsFolder = "/run/systemd/seats");
};

}  // namespace platform
