#include "daemon/remote/PropagationChannel.h"

#include "daemon/core/DaemonTrace.h"
#include "platform/Format.h"

namespace velmor::daemon {

PropagationChannel::PropagationChannel(const ChannelParams& params, Host host, Account account)
    : ChannelReadWriteOperation(params, host),
      account_(std::move(account)),
      clock_(host.clock ? host.clock : platform::Clock::real()),
      token_(std::make_shared<SessionToken>(clock_)) {}

PropagationChannel::~PropagationChannel() {
  std::unique_ptr<SessionTokenThread> thread;
  {
    std::lock_guard lock(threadMutex_);
    thread.swap(tokenThread_);
  }
}

void PropagationChannel::propagationServerTime(const velmor::ServerTimeToken& token) {
  token_->set(token);
  std::lock_guard lock(threadMutex_);
  if (!tokenThread_ && !stopOperation()) tokenThread_ = std::make_unique<SessionTokenThread>(token_, clock_);
}

void PropagationChannel::setStopOperation() {
  ChannelReadWriteOperation::setStopOperation();
  std::unique_ptr<SessionTokenThread> thread;
  {
    std::lock_guard lock(threadMutex_);
    thread.swap(tokenThread_);
  }
  // The thread is joined here, outside the lock.
  thread.reset();
}

void PropagationChannel::performAfterPendingTicks(std::function<void()> block) {
  std::lock_guard lock(threadMutex_);
  if (tokenThread_) tokenThread_->performAfterPendingTicks(std::move(block));
}

void PropagationChannel::startPolling() {
  DaemonTrace::remote(platform::format("Propagation channel Start. \t\t\tbrowser: %@ User: %@ Profile: %@", browserId(),
                                       userName(), profileName()));
  while (!stopOperation()) {
    pollOnce();
    if (!pause()) break;
  }
  DaemonTrace::remote(platform::format("stop Propagation Channel. \t\t\tUser: %@ Profile: %@", userName(), profileName()));
}

void PropagationChannel::pollOnce() {
  if (stopOperation() || !isRemoteReachability()) return;
  const velmor::ServerTimeToken token = currentToken();
  if (token.empty()) return;
  // The console takes this channel's name unescaped.
  const auto answer = call("sub", "?cname=" + channelName() + "&seq=1&st=" + token.encoded());
  if (!answer) return;
  const std::int64_t seq = answer->seq().value_or(0);
  switch (answer->kind()) {
    case ConsoleAnswer::Kind::Quiet:
      sequence_ = seq;
      break;
    case ConsoleAnswer::Kind::Data: {
      if (seq == sequence_.load()) break;
      const std::vector<std::string> profiles =
          account_.runningProfiles ? account_.runningProfiles(userName()) : std::vector<std::string>();
      const std::string text = answer->decodedContent();
      DaemonTrace::remote(platform::format("Data received by account to account propagation : %@. \t\t\tUser: %@ Profile: %@",
                                           text.substr(0, 512), userName(), profileName()));
      store().parsePropagationData(text, userName(), profiles, false, false);
      sequence_ = seq;
      break;
    }
    case ConsoleAnswer::Kind::Refused:
      renewAfterRefusal();
      break;
    default:
      break;
  }
}

void PropagationChannel::renewAfterRefusal() {
  if (!account_.renewToken) return;
  {
    std::lock_guard lock(renewMutex_);
    const auto now = clock_->now();
    if (lastRenewal_ && now - *lastRenewal_ < kRenewalSpacing) return;
    lastRenewal_ = now;
  }
  DaemonTrace::remote(platform::format("Propagation channel token refused; renewing. \t\t\tUser: %@ Profile: %@", userName(),
                                       profileName()));
  if (const auto fresh = account_.renewToken(userName(), profileName()); fresh && !fresh->empty()) token_->set(*fresh);
}

}  // namespace velmor::daemon
