// What one engine run tells the engine pool: a retry, the end of its task, and the files its output named.
// Calls come from the engines' threads (the end through the run's completion action); the pool serialises
// them on its own queue and lock.
#pragma once

#include <cstdint>

namespace velmor::daemon {

class VelmorEngineControllerProtocol {
 public:
  virtual ~VelmorEngineControllerProtocol() = default;

  // A retryable error; retry says whether the engine will run the utility again.
  virtual void engineDidReceiveRetryWithEngineNumber(std::int64_t engineNumber, bool retry) = 0;
  // The engine's task has ended (run to its end, stopped, or retired without running).
  virtual void didCompleteEngineTaskWithEngineNumber(std::int64_t engineNumber,
                                                     std::int64_t engineRetryCount) = 0;
  // Files the engine's output reported.
  virtual void totalOutputFileFromEngine(std::uint64_t count) = 0;
  // An engine over the secure tunnel reached its fourth retry.
  virtual void relaunchEnginesAndDisableSSl() {}
};

}  // namespace velmor::daemon
