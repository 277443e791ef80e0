#include "daemon/remote/PropagationChannels.h"

#include "daemon/core/ConsoleSessionHandle.h"
#include "daemon/core/UserDS.h"

namespace velmor::daemon {

PropagationChannels::PropagationChannels(UserDS& registry, Factory factory)
    : registry_(registry), factory_(std::move(factory)) {}

void PropagationChannels::startPropagationChannel(const ChannelParams& params, const velmor::ServerTimeToken& token) {
  const std::string account = params.userName.value_or("");
  const std::string profile = params.profileName.value_or("");
  if (account.empty() || profile.empty()) return;
  std::lock_guard lock(mutex_);
  const bool first = accounts_.find(account) == accounts_.end();
  Entry& entry = accounts_[account];
  entry.profiles.insert(profile);
  if (!entry.channel && factory_) {
    ChannelParams own = params;
    own.portNo = "443";
    entry.channel = factory_(own, token);
  }
  if (first) registry_.addUserForPropagation(account);
}

void PropagationChannels::stopPropagationChannelforUser(std::string_view account, std::string_view profile) {
  std::shared_ptr<PropagationChannelHandle> stopped;
  {
    std::lock_guard lock(mutex_);
    const auto it = accounts_.find(account);
    if (it != accounts_.end()) it->second.profiles.erase(std::string(profile));
    // Another profile of the account still reads its propagated settings: one that started the channel,
    // or one whose session serves the account.
    if (it != accounts_.end() && !it->second.profiles.empty()) return;
    for (const auto& [other, session] : registry_.allConnectedChannels())
      if (other != profile && session && session->userName() == account) return;
    if (it != accounts_.end()) {
      stopped = std::move(it->second.channel);
      accounts_.erase(it);
    }
    registry_.removeUserForPropagation(account);
  }
  if (stopped) stopped->setStopOperation();
}

void PropagationChannels::stopForAccount(std::string_view account) {
  std::shared_ptr<PropagationChannelHandle> stopped;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = accounts_.find(account); it != accounts_.end()) {
      stopped = std::move(it->second.channel);
      accounts_.erase(it);
    }
    registry_.removeUserForPropagation(account);
  }
  if (stopped) stopped->setStopOperation();
}

void PropagationChannels::stopAll() {
  std::map<std::string, Entry, std::less<>> stopped;
  {
    std::lock_guard lock(mutex_);
    stopped.swap(accounts_);
    registry_.removeAllUsersForPropagation();
  }
  for (auto& [account, entry] : stopped)
    if (entry.channel) entry.channel->setStopOperation();
}

bool PropagationChannels::isRunning(std::string_view account) const {
  std::lock_guard lock(mutex_);
  return accounts_.find(account) != accounts_.end();
}

}  // namespace velmor::daemon
