// The console channel of a parent account whose administrator manages sub-accounts: it registers every
// (sub-account, profile) of the parent on this computer on the parent's dashboard ("cdpush") at its start and
// every 900 seconds, and at once for a profile whose backup ended or whose alerts or activity changed; it
// polls the parent's propagation channel every 20 seconds and hands new propagated settings to the store
// once per sequence number; it keeps its own copy of the console token, moved on by 10 seconds per tick and
// renewed after a refusal (at once the first time, after 900 seconds later on) by the sign-in page or the
// token page; and it pushes its profile's alive time every 20 seconds. Everything goes over HTTPS as form
// bodies, every value percent-encoded on its own; neither token nor password reaches a trace. Status files
// are the profiles' own 0600 files through the alert store. Every wait is a wait on the injected clock that a
// stop ends. Safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/http/HttpRequest.h"
#include "common/http/HttpResult.h"
#include "daemon/remote/ChannelReadWriteOperation.h"
#include "daemon/remote/DashboardStatus.h"
#include "daemon/remote/SessionToken.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class AdminConsoleChannel : public ChannelReadWriteOperation {
 public:
  struct AdminHost {
    // The registry's sub-accounts of a parent and profiles of a sub-account.
    std::function<std::set<std::string>(const std::string& parent)> subAccounts;
    std::function<std::set<std::string>(const std::string& account)> profilesOf;
    // Whether the registry records the profile as blocked.
    std::function<bool(const std::string& profile)> isProfileBlocked;
    // The computer's name now; empty means the system's.
    std::function<std::string()> currentMachineName;
    // The computer's folder name in an account; empty means the multiple-computer state's.
    std::function<std::string(const std::string& account)> mpcName;
    // The store's apply of a propagated text of the parent.
    std::function<void(const std::string& text, const std::string& parent)> applyPropagation;
    // "host[:port]" of the account web service (sign-in and token pages).
    std::string accountServiceHost;
    // One renewal request; empty means the proxy-aware HTTPS connection.
    std::function<velmor::HttpResult(const velmor::HttpRequest& request)> post;
    // The login details and the stored password of a profile's account; empty means the profile's files and
    // its user's keychain item.
    std::function<std::optional<platform::PlistDict>(const OperationProfile& profile)> loginDetails;
    std::function<std::optional<std::string>(const OperationProfile& profile, const platform::PlistDict& details,
                                             const std::string& account)>
        password;
  };

  static constexpr std::chrono::seconds kPollWait{20};
  static constexpr std::chrono::seconds kRegistrationPeriod{900};
  static constexpr std::chrono::seconds kRefusedWait{900};
  static constexpr std::chrono::seconds kRenewalFailureWait{2};
  static constexpr std::chrono::seconds kRenameNoticeDelay{5};
  static constexpr const char* kTokenPagePath = "/sc/dudeveroz/api/token/getNSToken";

  AdminConsoleChannel(const ChannelParams& params, Host host, AdminHost admin, std::string parentAccountName);
  ~AdminConsoleChannel() override;

  const std::string& parentAccountName() const { return parentAccountName_; }
  std::int64_t sequence() const { return sequence_.load(); }
  std::int64_t retryCountForAuthFail() const { return retryCountForAuthFail_.load(); }
  velmor::ServerTimeToken serverTime() const { return token_->current(); }
  // Takes the token in its canonical form without starting anything (the start does this too).
  void setServerTime(const velmor::ServerTimeToken& token) { token_->set(token); }

  // The start: the token taken, status events observed, every profile registered, the token's tick started.
  void adminPropagationServerTime(const velmor::ServerTimeToken& token);
  // Every (sub-account, profile) of the parent registered.
  void registerAdminUser();
  // One profile registered, with the last-activity time when asked.
  void registerAdminForUser(const std::string& user, const std::string& profile, bool isLastActivity);
  // The registration body of (user, profile); every value encoded on its own.
  std::string registrationBody(const std::string& user, const std::string& profile, bool isLastActivity);
  // One poll of the propagation channel and what its answer asks (the 900-second wait of a second refusal
  // included).
  void pollOnce();
  // The token renewal after a refusal; false when it failed (after its 2-second wait).
  bool resetServerTime();
  // A "logOperationStatus" notification's user information.
  void logOperationStatus(const platform::PlistDict& userInfo);
  // Pushes the channel's own profile's alive time every 20 seconds until the channel stops.
  void writeActiveTimeInServer();

  DashboardStatus& alerts() { return alerts_; }

 protected:
  void startPolling() override;
  velmor::ServerTimeToken currentToken() const override { return token_->current(); }

 private:
  void checkMachineName();
  std::string currentMachineName() const;
  std::string mpcNameOf(const std::string& account) const;
  bool isParentsAccount(const std::string& account) const;
  // The token of the sign-in (or token page) of the profile's account; nullopt when it failed.
  std::optional<velmor::ServerTimeToken> renewalToken(const std::string& profile);
  void stopObserving();

  const AdminHost admin_;
  const std::string parentAccountName_;
  const std::shared_ptr<SessionToken> token_;
  std::unique_ptr<SessionTokenThread> tokenThread_;
  DashboardStatus alerts_;
  std::atomic<std::int64_t> sequence_{0};
  std::atomic<std::int64_t> retryCountForAuthFail_{0};
  mutable std::mutex mutex_;  // the machine name, the observer and the registration time
  std::string machineName_;
  std::optional<platform::NotificationCenter::ObserverToken> observer_;
  std::optional<platform::Clock::SteadyTime> nextRegistration_;
};

}  // namespace velmor::daemon
