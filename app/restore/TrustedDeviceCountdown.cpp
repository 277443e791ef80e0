/*
 * Works out the timer line from the time elapsed since the last start, read anew from the clock on
 * each tick, so a late or skipped tick does not make the count drift.
 */
#include "app/restore/TrustedDeviceCountdown.h"

#include "platform/Format.h"

namespace velmor::app {

std::string TrustedDeviceCountdown::label(long long remainingSeconds) {
  if (remainingSeconds < 0) remainingSeconds = 0;
  return platform::format("Your verification code will expire in %02lld:%02lld minutes", remainingSeconds / 60,
                          remainingSeconds % 60);
}

std::string TrustedDeviceCountdown::start() {
  startDate_ = clock_->now();
  running_ = true;
  return label(kLifetime.count());
}

TrustedDeviceCountdown::Tick TrustedDeviceCountdown::tick() const {
  const double elapsed = std::chrono::duration<double>(clock_->now() - startDate_).count();
  const double remaining = static_cast<double>(kLifetime.count()) - elapsed;
  // The limit is 0.9 and not 0: with 0.95 s left the line still reads 00:00, and from about 299.1
  // s after the start the code counts as expired.
  if (!running_ || remaining <= 0.9) return {true, {}};
  return {false, label(static_cast<long long>(remaining))};
}

}  // namespace velmor::app
