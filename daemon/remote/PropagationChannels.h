// The propagation channels of the accounts: at most one per account, kept while any profile of the account
// still needs it. Starts and stops take one lock, so "is another profile still served?" and the stop are
// one step. The channels themselves are made by a factory (the propagation channel comes with the console
// channels; without a factory nothing runs, and only the account list of the registry is kept).
// Safe to call from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/foundation/ServerTimeToken.h"
#include "daemon/remote/ChannelParams.h"

namespace velmor::daemon {

class UserDS;

class PropagationChannelHandle {
 public:
  virtual ~PropagationChannelHandle() = default;
  virtual void setStopOperation() = 0;
};

class PropagationChannels {
 public:
  using Factory =
      std::function<std::shared_ptr<PropagationChannelHandle>(const ChannelParams&, const velmor::ServerTimeToken&)>;

  // Requires: the registry outlives this object.
  PropagationChannels(UserDS& registry, Factory factory = {});

  // The account's channel serves the profile from now on; the first profile starts it.
  void startPropagationChannel(const ChannelParams& params, const velmor::ServerTimeToken& token);
  // The profile no longer needs the account's channel; once no profile does, it stops and the account
  // leaves the registry's propagation list.
  void stopPropagationChannelforUser(std::string_view account, std::string_view profile);
  // Every channel stops (a transport switch).
  void stopAll();
  // The account's channel stops whatever profiles it serves (machine adoption).
  void stopForAccount(std::string_view account);

  bool isRunning(std::string_view account) const;

 private:
  struct Entry {
    std::set<std::string> profiles;
    std::shared_ptr<PropagationChannelHandle> channel;
  };

  UserDS& registry_;
  const Factory factory_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> accounts_;
};

}  // namespace velmor::daemon
