// The older runner's user-details script: one request about an account (active, cancelled, expired, under
// maintenance; its storage and web-API servers), the hourly and daily rules that decide whether a request
// is due, and what a good answer updates: the job's server fields, the account status, the account's
// schedule items (one locked archive change) and the login details of the item's profile (that user's
// 0600 file, no link followed). Every form value is encoded; the password comes from the profile user's
// secret store first. The waits between tries are stoppable. Owned by the older job's controller; the rules
// run on the runner's thread, the time tables are locked.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/http/HttpRequest.h"
#include "daemon/legacy/OlderAccountFields.h"
#include "platform/PlistValue.h"

namespace platform {
class Clock;
}

namespace velmor::daemon {

class AccountServerLookups;

class AccountDetailsScript {
 public:
  using Time = std::chrono::system_clock::time_point;

  struct Host {
    std::shared_ptr<platform::Clock> clock;  // "now" and the waits; nullptr: the real clock
    // A request's reply body; nullopt when it failed. Empty: the pinned HTTPS connection of the service.
    std::function<std::optional<std::string>(const HttpRequest&)> send;
    // A wait between tries; false when stopped. Empty: a wait on the clock, cut short by stop().
    std::function<bool(std::chrono::milliseconds)> wait;
    std::function<bool()> proxyGate;  // empty: the service domain check
    std::function<void(const std::string&)> trace;
    std::function<bool()> isDaemonStartedWithin5mins;
    std::function<std::string()> consoleUserName;
    std::string scheduleArchivePath;  // "SchedulerSettingsFile"
    std::string accountHost;          // "AccountWebServiceHost"
    std::string olderAccountHost;     // "OlderAccountWebServiceHost"
    bool isVelmorApplication = true;
    // The keychain's home folders (tests); empty: the password database.
    std::function<std::optional<std::string>(std::string_view user)> homeFolderOf;
    static Host fromResource();
  };

  static constexpr int kTries = 3;

  AccountDetailsScript(Host host, const AccountServerLookups& lookups);

  // The request about account U with password P; profile is the job's profile user (its secret store).
  bool getDunmeerDetailsForUser(OlderAccountFields& fields, const std::string& U, const std::string& P,
                                const std::string& profile);
  void updateUserInfoWthAccountStatus(const OlderAccountFields& fields, const std::string& status);
  bool makeScriptCall(OlderAccountFields& fields, const std::string& U, const std::string& profile);
  bool makeScriptCallPerDay(OlderAccountFields& fields, const std::string& U, const std::string& profile);
  // The request between failed attempts of the account check (at most once a minute per account).
  void requestBeforeScheduleBackup(OlderAccountFields& fields, const std::string& U, const std::string& profile);
  // Steps of the login-details update that every rule shares: the server keys and the host pairs.
  void writeServerKeys(OlderAccountFields& fields, platform::PlistDict& details, const std::string& U) const;

  // A new older job: one request decision again.
  void jobStarted() { mScriptCall_.store(false); }
  // The request decision of the current job was made.
  bool isDecisionMade() const { return mScriptCall_.load(); }
  void setSpecialErrorOnAccountMove(bool set) { specialErrorOnAccountMove_.store(set); }
  // Cuts a wait between tries short; the request then answers NO.
  void stop() { stop_.store(true); }

  std::optional<Time> hourlyTimeFor(const std::string& account) const;
  std::optional<Time> dailyTimeFor(const std::string& account) const;

 private:
  struct ItemsFound {
    std::string velmorUserName;
    std::string profile;
  };
  // The account's items get the server fields; the daily rule also applies the home-folder fix.
  std::optional<ItemsFound> updateItems(const OlderAccountFields& fields, const std::string& U, bool fixHomes);
  // The account's login details (and, for the hourly rule, the last login's) get the server fields.
  void storeServerDetails(OlderAccountFields& fields, const std::string& U, const ItemsFound& found,
                          bool alsoLastLogin);
  std::optional<std::string> passwordOf(const std::string& account, const std::string& profile) const;
  std::string host(const std::map<std::string, std::string>& reply, const char* key) const;
  Time now() const;
  void trace(const std::string& line) const;

  Host host_;
  const AccountServerLookups& lookups_;
  std::atomic<bool> mScriptCall_{false};
  std::atomic<bool> specialErrorOnAccountMove_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Time> mScriptCalledUserDict_;
  std::map<std::string, Time> mScriptCalledUserDictPerday_;
};

}  // namespace velmor::daemon
