// A scheduler host that records what the scheduler asks of the daemon (starts, stops, records, logout-state
// changes) and answers as the test says. Safe from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "daemon/scheduler/SchedulerHost.h"

namespace testsupport {

// Plays the daemon's side for a scheduler under test. Requests such as a start, a stop or a log
// record append a word to one shared list, so a test can check their order across kinds, and the
// arguments worth checking go into lists of their own. Answers come from members the test sets
// beforehand or changes while the scheduler runs. One mutex guards the containers, strings and
// hook, while the plain answers that stand alone are atomics read without it. The readers return
// copies, so a test can look through a list while other threads still add to it.
class FakeSchedulerHost : public velmor::daemon::SchedulerHost {
 public:
  struct Record {
    velmor::VelmorScheduleItem item;
    std::string error;
    bool shouldAddViewLogs = false;
    std::int64_t logsUpdateType = 0;
  };

  bool startScheduleOperationWithDetails(const velmor::daemon::CoreOperationRequest& request) override {
    // The hook is copied under the lock but called after its release, so it may itself call this
    // object, for example calls() or setRunning(). The mutex is not recursive, so a call made
    // under the lock could not do that.
    std::function<bool()> hook;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back("start");
      starts_.push_back(request);
      hook = onStart_;
    }
    // A hook's answer takes precedence over the fixed one, which is true unless the test changes
    // it. The request is recorded before either is asked, so refused starts appear in starts()
    // too.
    return hook ? hook() : startAnswer_.load();
  }
  void stopOperationForOpDetails(const nlohmann::json& details, std::int64_t type) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("stop");
    stops_.emplace_back(details, type);
  }
  bool isZTSCDPBackupRunning(const nlohmann::json&) override {
    std::lock_guard lock(mutex_);
    return cdpRunning_;
  }
  void stopZTSCDPBackupOperationWithDetails(const nlohmann::json&) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("stopCDP");
    // The stop takes effect at once: the next isZTSCDPBackupRunning answers false until the test
    // sets it again.
    cdpRunning_ = false;
  }
  bool doesOperationExistForUser(std::string_view account, std::int64_t type) override {
    std::lock_guard lock(mutex_);
    // Account and type must both match: after setRunning("alice", 1), type 1 is found for "alice"
    // and type 2 is not. Starts and stops leave this set alone.
    return running_.count({std::string(account), type}) != 0;
  }
  nlohmann::json getDetailsOfOngoingOperationForUser(std::string_view, std::int64_t) override {
    return nlohmann::json{{"profile", "someone"}, {"startType", 0}};
  }
  bool isDaemonStartedWithin5mins() override { return justStarted_; }
  int accountTypeOfUser(std::string_view) override { return accountType_; }
  std::string consoleUserName() override {
    std::lock_guard lock(mutex_);
    return consoleUser_;
  }
  bool shouldUseOldHttpCalls() override { return false; }
  void clearBackupProgressStates() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("clearBackupProgressStates");
  }
  void removeSessionsOfVelmorUser(std::string_view name) override {
    std::lock_guard lock(mutex_);
    // The name is part of the entry, so a test looks for "removeSessions alice" as a whole.
    calls_.push_back("removeSessions " + std::string(name));
  }
  void displayScheduleLogs(const velmor::VelmorScheduleItem& item, std::string_view error, bool addViewLogs,
                           std::int64_t type) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("record");
    records_.push_back(Record{item, std::string(error), addViewLogs, type});
  }
  void invokeConnectedChannels(std::string_view, const nlohmann::json& details) override {
    std::lock_guard lock(mutex_);
    // Pushes are kept only here and not in calls_, so their order relative to other calls is not
    // recorded.
    pushes_.push_back(details);
  }
  void checkForRemoteManageIpChangeWithUserInfo(const platform::PlistDict&, std::string_view) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("consoleAddressChanged");
  }

  // --- What the test sets ---
  void setStartAnswer(bool taken) { startAnswer_ = taken; }
  // The hook runs on whichever thread asks for the start. An empty function brings the fixed
  // answer back.
  void onStart(std::function<bool()> hook) {
    std::lock_guard lock(mutex_);
    onStart_ = std::move(hook);
  }
  void setCDPRunning(bool running) {
    std::lock_guard lock(mutex_);
    cdpRunning_ = running;
  }
  void setRunning(const std::string& account, std::int64_t type) {
    std::lock_guard lock(mutex_);
    running_.insert({account, type});
  }
  void setJustStarted(bool value) { justStarted_ = value; }
  void setAccountType(int type) { accountType_ = type; }
  void setConsoleUser(std::string name) {
    std::lock_guard lock(mutex_);
    consoleUser_ = std::move(name);
  }

  // --- What the test reads ---
  std::vector<velmor::daemon::CoreOperationRequest> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<std::pair<nlohmann::json, std::int64_t>> stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<nlohmann::json> pushes() const {
    std::lock_guard lock(mutex_);
    return pushes_;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> startAnswer_{true};
  std::function<bool()> onStart_;
  bool cdpRunning_ = false;
  std::set<std::pair<std::string, std::int64_t>> running_;
  std::atomic<bool> justStarted_{false};
  std::atomic<int> accountType_{0};
  std::string consoleUser_;
  std::vector<velmor::daemon::CoreOperationRequest> starts_;
  std::vector<std::pair<nlohmann::json, std::int64_t>> stops_;
  std::vector<Record> records_;
  std::vector<std::string> calls_;
  std::vector<nlohmann::json> pushes_;
};

}  // namespace testsupport
