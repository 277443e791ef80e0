// The token of one console session and the thread that keeps it current. The token stands for the console
// server's time; every 10 seconds it moves on by 10 seconds, so it follows the console's clock whatever the
// local clock says. A renewal replaces the token at once, so the next request already carries it. On the
// WebSocket route renewals are spaced at least 900 seconds apart per account and profile. The token is a
// credential: it never reaches a trace. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <functional>
#include <thread>

#include "common/foundation/ServerTimeToken.h"
#include "platform/Clock.h"

namespace platform {
class RunLoop;
class Timer;
}

namespace velmor::daemon {

class SessionToken {
 public:
  static constexpr std::chrono::seconds kTick{10};
  static constexpr std::chrono::seconds kRenewalSpacing{900};

  // A clock of nullptr means Clock::real().
  explicit SessionToken(std::shared_ptr<platform::Clock> clock = nullptr);

  // Takes a token (at the start, or from a renewal): the console time and the token change together.
  void set(const velmor::ServerTimeToken& token);
  velmor::ServerTimeToken current() const;
  // The console time the token stands for; nullopt without a token.
  std::optional<std::int64_t> consoleSeconds() const;
  // One timer tick: the token moves on by 10 seconds. Nothing without a token.
  void tick();

  // Whether a renewal for this key may go out now. On the WebSocket route a renewal less than 900 seconds
  // after the last one admitted for the key is refused; an admitted one is remembered. The polling route
  // admits every renewal.
  bool admitRenewal(const std::string& key, bool websocketRoute);

 private:
  const std::shared_ptr<platform::Clock> clock_;
  mutable std::mutex mutex_;
  velmor::ServerTimeToken token_;
  std::optional<std::int64_t> seconds_;
  std::map<std::string, platform::Clock::SteadyTime> lastRenewals_;
};

// The token thread: its own run loop with a repeating 10-second timer that ticks the token. stop() ends
// the loop and joins the thread; the destructor stops it. The thread holds the token weakly, so a token
// released elsewhere simply stops being ticked.
class SessionTokenThread {
 public:
  SessionTokenThread(std::weak_ptr<SessionToken> token, std::shared_ptr<platform::Clock> clock = nullptr);
  ~SessionTokenThread();
  SessionTokenThread(const SessionTokenThread&) = delete;
  SessionTokenThread& operator=(const SessionTokenThread&) = delete;

  void stop();
  // Runs the block on the token thread after every tick already handed to it; for tests that must see a
  // tick applied. Requires: not stopped.
  void performAfterPendingTicks(std::function<void()> block);

 private:
  std::unique_ptr<platform::RunLoop> loop_;
  std::unique_ptr<platform::Timer> timer_;
  std::thread thread_;
  std::mutex stopMutex_;
  bool stopped_ = false;
};

}  // namespace velmor::daemon
