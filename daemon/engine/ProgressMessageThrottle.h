// Keeps an operation's progress messages to clients at most one per quarter second; the lines in between
// still reach the logs. Runs on the clock's steady time, so a test moves it by hand and a change of the
// wall clock does not stop the messages. Safe to call from any thread (the engines report concurrently).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Clock.h"

namespace velmor::daemon {

class ProgressMessageThrottle {
 public:
  static constexpr std::chrono::milliseconds kInterval{250};

  explicit ProgressMessageThrottle(std::shared_ptr<platform::Clock> clock = platform::Clock::real());

  // The operation has started: the first message may follow one interval later.
  void operationDidStart();
  // Whether a message may go out now; when it may, now becomes the time of the last message. Before the
  // start is known a message is always due, so a client never waits for one that will not come.
  bool shouldSendNow();

 private:
  std::shared_ptr<platform::Clock> clock_;
  std::mutex mutex_;
  std::optional<platform::Clock::SteadyTime> progressMsgTime_;
};

}  // namespace velmor::daemon
