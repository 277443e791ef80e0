#include "daemon/managers/DedupChecksumWait.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <string>

#include "common/foundation/Settings.h"

namespace velmor::daemon {

DedupChecksumWait::DedupChecksumWait(std::shared_ptr<platform::Clock> clock, std::chrono::milliseconds round)
    : clock_(clock ? std::move(clock) : platform::Clock::real()), round_(round) {}

std::chrono::seconds DedupChecksumWait::configuredLimit() {
  const std::optional<std::string> text = velmor::Settings::shared().text(kLimitSetting);
  if (!text) return kDefaultLimit;
  long long seconds = 0;
  const auto result = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (result.ec != std::errc() || result.ptr != text->data() + text->size() || seconds <= 0) return kDefaultLimit;
  return std::chrono::seconds(seconds);
}

void DedupChecksumWait::sleepRound() const {
  std::mutex mutex;
  std::condition_variable woke;
  bool fired = false;
  clock_->callAt(clock_->now() + round_, [&] {
    std::lock_guard lock(mutex);
    fired = true;
    woke.notify_all();
  });
  std::unique_lock lock(mutex);
  woke.wait(lock, [&] { return fired; });
}

DedupChecksumWait::Result DedupChecksumWait::waitForChecksum(const Checks& checks,
                                                             std::chrono::milliseconds limit) const {
  // Counted in rounds, not read off the clock, so a clock set back cannot stretch the wait.
  std::chrono::milliseconds waited{0};
  while (true) {
    if (checks.cancelled()) return Result::cancelled;
    if (checks.complete()) return Result::complete;
    if (waited >= limit) return Result::timedOut;
    checks.trace("Waiting for checksum to complete during process check sum data");
    sleepRound();
    waited += round_;
  }
}

}  // namespace velmor::daemon
