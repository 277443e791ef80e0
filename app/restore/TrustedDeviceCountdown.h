// The five-minute life of a mailed verification code as the code window shows it. Reads the program's
// clock; the window ticks it every second. Main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/Clock.h"

namespace velmor::app {

class TrustedDeviceCountdown {
 public:
  static constexpr std::chrono::seconds kLifetime{300};
  static constexpr const char* kExpired = "Your verification code has expired! Resend Now!";

  struct Tick {
    bool expired = false;
    std::string label;  // the timer line; empty once expired
  };

  explicit TrustedDeviceCountdown(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

  // Starts (or starts again) the count; answers the first line.
  std::string start();
  Tick tick() const;
  bool isRunning() const { return running_; }
  void stop() { running_ = false; }

  // "Your verification code will expire in mm:ss minutes".
  static std::string label(long long remainingSeconds);

 private:
  std::shared_ptr<platform::Clock> clock_;
  platform::Clock::SteadyTime startDate_{};
  bool running_ = false;
};

}  // namespace velmor::app
