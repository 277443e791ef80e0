// An engine host that records every call the operation engine makes of the daemon, for tests of the
// coordinator, the switch and the main controllers. Header-only: only test programs that link the engine
// include it. Safe from any thread.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/EngineHost.h"
#include "daemon/engine/OperationManagerFactory.h"

namespace testsupport {

class FakeEngineHost : public velmor::daemon::EngineHost {
 public:
  // A client send: to "application:<profile>/<account>", "monitors" or "monitor:<profile>".
  struct Send {
    std::string to;
    nlohmann::json message;
  };

  void sendToApplicationOfProfile(const nlohmann::json& message, int, std::string_view profile,
                                  std::string_view account) override {
    record(Send{"application:" + std::string(profile) + "/" + std::string(account), message});
  }
  void sendToAllMonitors(const nlohmann::json& message, int) override { record(Send{"monitors", message}); }
  void sendToMonitorOfProfile(const nlohmann::json& message, int, std::string_view profile) override {
    record(Send{"monitor:" + std::string(profile), message});
  }
  void resetSchedulerFlagOnScheduleOperationCompletion() override { call("resetSchedulerFlag"); }
  void resetSchedulerPlistAfterScheduleOperationWithDetails(const nlohmann::json& details) override {
    call("resetSchedulerPlist", details);
  }
  void scheduleOperationCompletedWithDetails(const nlohmann::json& details) override {
    call("scheduleCompleted", details);
  }
  bool shouldPreventSystemSleepForOngoingScheduleOperation() override {
    call("schedulerPreventsSleep");
    std::lock_guard lock(mutex_);
    return schedulerPreventsSleep_;
  }
  void wakeSystemForUpcomingScheduleOperation() override { call("wakeForSchedule"); }
  void resetScheduledSleep() override { call("resetScheduledSleep"); }
  void performCDPOperationOnBackupOrEnumerationCompletion(std::string_view profile,
                                                          std::string_view account) override {
    call("enumeratorStep", {{"profile", profile}, {"account", account}});
  }
  void startEnumeration(const nlohmann::json& details) override { call("startEnumeration", details); }
  std::shared_ptr<velmor::daemon::OperationManagerFactory> operationManagerFactory() override {
    std::lock_guard lock(mutex_);
    return managerFactory_;
  }
  void stopAllOperationOnMachineAdoptforUser(std::string_view user, std::string_view andDeviceID) override {
    call("machineAdoption", {{"user", user}, {"deviceID", andDeviceID}});
  }
  void uploadLocalBackupQuotaForUser(std::string_view user, std::string_view forProfile) override {
    call("localQuotaUpload", {{"user", user}, {"profile", forProfile}});
  }
  void notifyDaemonWithOpCode(std::string_view opCode, const std::vector<std::string>& forbackupset,
                              std::string_view forUser, std::string_view inProfile) override {
    call("notifyDaemon", {{"opCode", opCode}, {"backupSet", forbackupset}, {"user", forUser}, {"profile", inProfile}});
  }
  void notAvailable(std::string_view subsystem) override {
    std::lock_guard lock(mutex_);
    unavailable_.emplace(subsystem);
  }

  // The managers' maker the host hands out; nullptr (the start) lets the controllers use this build's.
  void setOperationManagerFactory(std::shared_ptr<velmor::daemon::OperationManagerFactory> factory) {
    std::lock_guard lock(mutex_);
    managerFactory_ = std::move(factory);
  }
  // Adds a call of another fake to the record, so one record shows the order of everything.
  void note(std::string name, nlohmann::json details = nullptr) { call(std::move(name), std::move(details)); }

  void setSchedulerPreventsSleep(bool prevents) {
    std::lock_guard lock(mutex_);
    schedulerPreventsSleep_ = prevents;
  }
  // The names of the calls made, in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, _] : calls_) names.push_back(name);
    return names;
  }
  std::size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c.first == name; }));
  }
  // The arguments of each call of that name, in order.
  std::vector<nlohmann::json> arguments(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& [n, details] : calls_)
      if (n == name) out.push_back(details);
    return out;
  }
  std::vector<Send> sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
  }
  std::set<std::string> unavailable() const {
    std::lock_guard lock(mutex_);
    return unavailable_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    sends_.clear();
  }

  // The watching browsers of every profile's console link.
  std::vector<std::shared_ptr<velmor::daemon::ConsoleProgressChannel>> consoleProgressChannels(
      std::string_view) override {
    std::lock_guard lock(mutex_);
    return progressChannels;
  }
  std::vector<std::shared_ptr<velmor::daemon::ConsoleProgressChannel>> progressChannels;

  // The console link every profile has for the dashboard pushes (none at first).
  std::optional<velmor::daemon::ConsoleDashboardLink> consoleDashboardLink(std::string_view) override {
    std::lock_guard lock(mutex_);
    return dashboardLink;
  }
  bool isBackupRunningForProfile(std::string_view, std::string_view) override {
    std::lock_guard lock(mutex_);
    return backupRunningForProfile;
  }
  void setDashboardLink(std::optional<velmor::daemon::ConsoleDashboardLink> link) {
    std::lock_guard lock(mutex_);
    dashboardLink = std::move(link);
  }
  void setBackupRunningForProfile(bool running) {
    std::lock_guard lock(mutex_);
    backupRunningForProfile = running;
  }
  std::optional<velmor::daemon::ConsoleDashboardLink> dashboardLink;
  bool backupRunningForProfile = false;

 private:
  void call(std::string name, nlohmann::json details = nullptr) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(std::move(name), std::move(details));
  }
  void record(Send send) {
    std::lock_guard lock(mutex_);
    sends_.push_back(std::move(send));
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> calls_;
  std::vector<Send> sends_;
  std::set<std::string> unavailable_;
  bool schedulerPreventsSleep_ = false;
  std::shared_ptr<velmor::daemon::OperationManagerFactory> managerFactory_;
};

}  // namespace testsupport
