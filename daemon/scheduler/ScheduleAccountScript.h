// The once-a-day account call before a scheduled job: the account's name and password go to the service's
// user-details script; the reply's account state is recorded, and its storage and quota servers are written
// into the account's schedule items and login lists. Reply hosts must be host names; a console address
// must lie inside the service's domains; the console never falls back to plain HTTP. The call never holds a
// job back. Runs on the watcher thread. Requires: the context outlives it.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class SchedulerContext;

class ScheduleAccountScript {
 public:
  using Time = std::chrono::system_clock::time_point;
  using Reply = std::map<std::string, std::string>;

  // The server names of a reply.
  struct ServerDetails {
    std::string serverName;
    std::string quotaServerName;
    std::string userAtServer;
  };

  explicit ScheduleAccountScript(SchedulerContext& context);

  // The gate: calls the script for the context's account when its last successful call is more than 1,440
  // whole minutes ago (or none) and the daemon did not just start. The result of the call, else true.
  bool makeScriptCallPerDay();
  // One call and its effects; true when the reply was read and the details written.
  bool callUserScriptAndUpdateUserDetails();
  // The start request went out: the gate opens for the next job.
  void resetGuard() { isScriptCalled_.store(false); }

  bool isAccountLoggedInSuccessfully(const Reply& reply);
  ServerDetails getUpdatedUserDetailsInfo(const Reply& reply);
  // The velmorUserName of the account's last item, nullopt when the account has none.
  std::optional<std::string> updateCurrentSchedulerItemAfterLoginScriptCall(const ServerDetails& details);
  void updateUserLoginDetailsPlist(const ServerDetails& details);
  void writeChangedRemoteManageIPToLoginPlistForUser(const Reply& reply);
  void updateUserInfoWthAccountStatus(std::string_view status);
  void updateUserInfoWthConfigStatus(std::string_view status);
  // The account's password: the keychain first, the older scrambled login-details value as a fallback.
  std::optional<std::string> scriptPassword();
  // The storage link runs through the local SSL tunnel ("SKeyL", YES when missing).
  static bool isUsingSSL();

  // A host name of RFC 1123 characters with an optional port.
  static bool isHostName(std::string_view text);
  // A host name that is one of the service's domains or lies below one (setting "ServiceDomains").
  static bool isServiceHost(std::string_view host);

  // When the account's last successful call was (tests).
  std::optional<Time> lastCallFor(const std::string& account) const;

 private:
  std::optional<OperationProfile> profile() const;
  void storeInUserInfo(const std::string& key, const std::string& value);
  // A host of the reply, or empty when it is no host name (traced).
  std::string replyHost(const Reply& reply, const char* key);

  SchedulerContext& context_;
  std::atomic<bool> isScriptCalled_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Time> scriptCalledUserDictPerday_;
};

}  // namespace velmor::daemon
