#include "daemon/remote/SessionToken.h"

#include "platform/RunLoop.h"
#include "platform/Timer.h"

namespace velmor::daemon {

SessionToken::SessionToken(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

void SessionToken::set(const velmor::ServerTimeToken& token) {
  std::lock_guard lock(mutex_);
  token_ = token;
  seconds_ = token.seconds();
}

velmor::ServerTimeToken SessionToken::current() const {
  std::lock_guard lock(mutex_);
  return token_;
}

std::optional<std::int64_t> SessionToken::consoleSeconds() const {
  std::lock_guard lock(mutex_);
  return seconds_;
}

void SessionToken::tick() {
  std::lock_guard lock(mutex_);
  if (!seconds_) return;
  *seconds_ += kTick.count();
  token_ = velmor::ServerTimeToken::fromSeconds(*seconds_);
}

bool SessionToken::admitRenewal(const std::string& key, bool websocketRoute) {
  if (!websocketRoute) return true;
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  const auto it = lastRenewals_.find(key);
  if (it != lastRenewals_.end() && now - it->second < kRenewalSpacing) return false;
  lastRenewals_[key] = now;
  return true;
}

SessionTokenThread::SessionTokenThread(std::weak_ptr<SessionToken> token, std::shared_ptr<platform::Clock> clock)
    : loop_(std::make_unique<platform::RunLoop>()) {
  // Made before the thread runs, so no tick is lost to a slow thread start.
  timer_ = std::make_unique<platform::Timer>(*loop_, SessionToken::kTick, true,
                                             [token = std::move(token)] {
                                               if (auto held = token.lock()) held->tick();
                                             },
                                             std::move(clock));
  thread_ = std::thread([loop = loop_.get()] { loop->run(); });
}

SessionTokenThread::~SessionTokenThread() { stop(); }

void SessionTokenThread::stop() {
  {
    std::lock_guard lock(stopMutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  timer_->invalidate();
  loop_->stop();
  if (thread_.joinable()) thread_.join();
}

void SessionTokenThread::performAfterPendingTicks(std::function<void()> block) { loop_->perform(std::move(block)); }

}  // namespace velmor::daemon
