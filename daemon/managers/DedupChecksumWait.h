// The wait of a dedup account's database-fed backup for the profile's checksum pass: looks every round
// (2 s) until the pass is complete, and ends early when the operation is cancelled or when the time limit
// (setting "DBFetchChecksumWaitLimitSeconds", 6 hours by default) has passed, so a pass that never ends
// cannot hold the backup for ever. Used on the operation's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/Clock.h"

namespace velmor::daemon {

class DedupChecksumWait {
 public:
  static constexpr std::string_view kLimitSetting = "DBFetchChecksumWaitLimitSeconds";
  static constexpr std::chrono::seconds kDefaultLimit{6 * 60 * 60};

  enum class Result { complete, cancelled, timedOut };

  struct Checks {
    std::function<bool()> complete;
    std::function<bool()> cancelled = [] { return false; };
    std::function<void(std::string_view)> trace = [](std::string_view) {};
  };

  explicit DedupChecksumWait(std::shared_ptr<platform::Clock> clock = platform::Clock::real(),
                             std::chrono::milliseconds round = std::chrono::seconds(2));

  // The limit from the settings file; the default when it is missing or not a positive number.
  static std::chrono::seconds configuredLimit();

  Result waitForChecksum(const Checks& checks, std::chrono::milliseconds limit) const;

 private:
  void sleepRound() const;

  const std::shared_ptr<platform::Clock> clock_;
  const std::chrono::milliseconds round_;
};

}  // namespace velmor::daemon
