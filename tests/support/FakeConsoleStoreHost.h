// A console settings store host for tests: profiles from a table, account kinds set by the test, a scripted
// token renewal, and every reaction and client-link send recorded in order ("cdp", "cdpExclude",
// "excludeRestart", "backupSetRestart", "requeue", "bandwidth", "enumerationNow", "backupTimer", "notifications", "verifySet", "send",
// "sendForUser") with its details. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/remote/ConsoleStoreHost.h"

namespace testsupport {

// Answers the settings store's lookups from values the test sets, and logs reactions and sends
// into one list through `record()`. One mutex guards both the scripted answers and the log, so
// calls from several threads end up in a single order. Plain lookups (profile, account kind, port,
// verify setting) leave no entry, so they don't disturb a test that compares the sequence of
// names.
class FakeConsoleStoreHost : public velmor::daemon::ConsoleStoreHost {
 public:
  // For handlers that are given a details object, `details` is that object unchanged; for the
  // others it is built from the arguments, keyed by parameter name.
  struct Call {
    std::string what;
    nlohmann::json details;
  };

  void addProfile(const std::string& name, platform::ProfileFiles::Profile profile) {
    std::lock_guard lock(mutex_);
    // A second profile under the same name replaces the first.
    profiles_[name] = std::move(profile);
  }
  void setTypeOfUser(int type) {
    std::lock_guard lock(mutex_);
    // One kind serves all accounts: `typeOfUser()` ignores the name it is given.
    type_ = type;
  }
  // The token is not used up by a renewal, so repeated renewals return the same one until it is
  // set again; nullopt, also the initial state, scripts a renewal that yields no token.
  void setRenewedToken(std::optional<velmor::ServerTimeToken> token) {
    std::lock_guard lock(mutex_);
    renewed_ = std::move(token);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The names of the calls, in order.
  std::vector<std::string> callNames() const {
    std::vector<std::string> names;
    // Takes no lock here, because `calls()` locks the same non-recursive mutex; the loop runs over
    // the copy it returned.
    for (const auto& call : calls()) names.push_back(call.what);
    return names;
  }
  // Empties the log alone; profiles, account kind and token stay, so a test can set up, clear and
  // then check just the next step.
  void clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  std::optional<platform::ProfileFiles::Profile> profileFor(const std::string& profile) override {
    std::lock_guard lock(mutex_);
    const auto it = profiles_.find(profile);
    // An unknown name gives nullopt; a known one gives a copy, so later changes to the table don't
    // reach the caller.
    if (it == profiles_.end()) return std::nullopt;
    return it->second;
  }
  int typeOfUser(const std::string&) override {
    std::lock_guard lock(mutex_);
    return type_;
  }
  std::string getZTSSrvPort(const std::string&) override { return "443"; }
  std::optional<velmor::ServerTimeToken> resetServerTimeForUser(const std::string& account,
                                                                const std::string& profile) override {
    // Logged before the lock below is taken, since `record()` locks the same mutex and would
    // deadlock under it. The attempt is logged even when no token comes back.
    record("renew", {{"account", account}, {"profile", profile}});
    std::lock_guard lock(mutex_);
    return renewed_;
  }
  void sendData(const nlohmann::json& message, int tag, const std::string& profile) override {
    record("send", {{"message", message}, {"tag", tag}, {"profile", profile}});
  }
  void sendDataForUser(const nlohmann::json& message, int tag, const std::string& profile,
                       const std::string& account) override {
    // Differs from "send" by its own name and the extra account, so a test can tell which of the
    // two routes a message took.
    record("sendForUser", {{"message", message}, {"tag", tag}, {"profile", profile}, {"account", account}});
  }
  void receivedCDPUpdateMessageWithDetails(const nlohmann::json& details) override { record("cdp", details); }
  void cdpExcludeChanged(const std::string& account) override {
    record("cdpExclude", {{"account", account}});
  }
  void excludeSettingsChangesObservedForDedupUserFromRemote(const nlohmann::json& details) override {
    record("excludeRestart", details);
  }
  void onlineBackupSetChangedFromRemote(const nlohmann::json& details) override {
    record("backupSetRestart", details);
  }
  // Logged as "requeue", not under the method's name; tests must match the logged string.
  void initializePersistence(const std::string& profile) override {
    record("requeue", {{"profile", profile}});
  }
  void receivedBandwidthThrottleChangedMessageWithDetails(const nlohmann::json& details) override {
    record("bandwidth", details);
  }
  void enumerationNowFromSetting(const std::string& account, const std::string& profile) override {
    record("enumerationNow", {{"account", account}, {"profile", profile}});
  }
  void initiateBackupTimer(const nlohmann::json& details) override { record("backupTimer", details); }
  void disableAllNotificationswithDetails(const std::string& value, const std::string& profile,
                                          const std::string& account) override {
    record("notifications", {{"value", value}, {"profile", profile}, {"account", account}});
  }
  std::string fetchAndCreateVerifyBackupsetSettingForProfile(const std::string&,
                                                             const std::string&) override {
    // A fixed text for any arguments, which a test can look for in what is sent on.
    return "verify-setting";
  }
  void parseAndWriteVerifyBackupsetSettingWithData(const std::string& data, const std::string& profile,
                                                   const std::string& account) override {
    record("verifySet", {{"data", data}, {"profile", profile}, {"account", account}});
  }

 private:
  // Takes its arguments by value and moves them into the log. It locks by itself, so callers must
  // not hold `mutex_`.
  void record(std::string what, nlohmann::json details) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(what), std::move(details)});
  }

  mutable std::mutex mutex_;
  std::map<std::string, platform::ProfileFiles::Profile> profiles_;
  int type_ = 0;
  std::optional<velmor::ServerTimeToken> renewed_;
  std::vector<Call> calls_;
};

}  // namespace testsupport
