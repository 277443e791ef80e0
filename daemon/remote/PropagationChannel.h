// The account's propagation channel ("<account>_prop"): one per account, whatever the number of its
// profiles. It keeps a token of its own, moved on by 10 seconds every 10 seconds on a thread of its own, and
// polls every 5 seconds; each new record goes to the console store once, for every profile of the account
// whose session runs. When the console refuses the token it takes a fresh one through the sign-in for the
// account and the profile it was started for, at most once per 900 seconds. Safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/remote/ChannelReadWriteOperation.h"
#include "daemon/remote/PropagationChannels.h"
#include "daemon/remote/SessionToken.h"

namespace velmor::daemon {

class PropagationChannel : public ChannelReadWriteOperation, public PropagationChannelHandle {
 public:
  struct Account {
    // The profiles of the account whose console sessions run now.
    std::function<std::vector<std::string>(const std::string& account)> runningProfiles;
    // A fresh token from the sign-in for the account and profile; nullopt on failure.
    std::function<std::optional<velmor::ServerTimeToken>(const std::string& account, const std::string& profile)>
        renewToken;
  };

  static constexpr std::chrono::seconds kRenewalSpacing{900};

  PropagationChannel(const ChannelParams& params, Host host, Account account);
  ~PropagationChannel() override;

  // Takes the start token and starts the token thread.
  void propagationServerTime(const velmor::ServerTimeToken& token);
  velmor::ServerTimeToken serverTime() const { return token_->current(); }
  std::int64_t sequence() const { return sequence_.load(); }
  std::string channelName() const { return consoleAccount() + "_prop"; }

  void setStopOperation() override;
  // One poll and what its answer asks.
  void pollOnce();
  // Runs the block on the token thread after the ticks already handed to it (tests).
  void performAfterPendingTicks(std::function<void()> block);

 protected:
  void startPolling() override;
  velmor::ServerTimeToken currentToken() const override { return token_->current(); }

 private:
  void renewAfterRefusal();

  const Account account_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::shared_ptr<SessionToken> token_;
  std::mutex threadMutex_;
  std::unique_ptr<SessionTokenThread> tokenThread_;
  std::atomic<std::int64_t> sequence_{0};
  std::mutex renewMutex_;
  std::optional<platform::Clock::SteadyTime> lastRenewal_;
};

}  // namespace velmor::daemon
