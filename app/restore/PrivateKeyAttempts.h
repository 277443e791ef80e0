// Counts the failed encryption-key entries of the Restore tab's listings in a row. From the eleventh on the
// person is told to wait; ten minutes after such a failure the count starts again from 0. Any listing
// failure of another kind also starts it again. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace velmor::app {

class PrivateKeyAttempts {
 public:
  static constexpr std::uint64_t kAllowedAttempts = 10;
  static constexpr std::chrono::seconds kResetDelay{600};

  explicit PrivateKeyAttempts(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

  // A failed key: the count grows; answers the text the key entry shows.
  std::string recordKeyFailure();
  // A listing failure of another kind.
  void recordOtherFailure() { resetPrivateKeyAttemptsCount(); }
  void resetPrivateKeyAttemptsCount();
  std::uint64_t attemptsForprivateKey();

 private:
  void applyDueReset();

  std::shared_ptr<platform::Clock> clock_;
  std::uint64_t attempts_ = 0;
  std::optional<platform::Clock::SteadyTime> resetAt_;
};

}  // namespace velmor::app
