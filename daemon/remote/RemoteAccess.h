// Remote management's control of the console sessions: one session per signed-in account and profile,
// made at start-up, after a sign-in, an address change, the network's return or a failed sign-in's retry,
// and removed on adoption or "StopAllChannel". Before a session is made it signs in for a token, reads the
// account status and pulls the propagated settings. It also keeps the network and sleep state and relays
// reachability, sleep and wake to the sessions, and routes local changes to them.
// The lock of the session table is held only while the table changes; sign-ins, reads and waits run outside
// it, and the work of one profile runs one at a time. Every wait is on the injected clock and ends when the
// object goes. Safe to call from any thread; blocking work runs on the tasks' runner.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/core/RemoteManagement.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/remote/AccountStatusPulls.h"
#include "daemon/remote/ConsoleRecords.h"
#include "daemon/remote/LocalChangeFanOut.h"
#include "daemon/remote/PropagationChannels.h"
#include "daemon/remote/RemoteInstall.h"
#include "daemon/remote/RemoteSettings.h"
#include "daemon/remote/RemoteTasks.h"
#include "daemon/remote/UserGroupsRequest.h"
#include "platform/OperationQueue.h"
#include "platform/PlistValue.h"

namespace platform {
class Clock;
}

namespace velmor::daemon {

class ConnectedChannels;
class ConsoleSession;
class UserDS;
class VelmorDaemonController;

class RemoteAccess : public RemoteManagement {
 public:
  struct Environment {
    // home folder → local user name, in table order.
    std::function<std::map<std::string, std::string>()> homeDirProfile;
    std::function<std::optional<OperationProfile>(std::string_view profile)> profileForName;
    // Sends the message to the profile's monitor (tag 1) and keeps it for a monitor that connects later.
    std::function<void(const std::string& profile, const nlohmann::json& message)> sendStartStop;
    // Sends the message to the profile's monitor (tag 1) if it is connected now; nothing is kept.
    std::function<void(const std::string& profile, const nlohmann::json& message)> sendToMonitor;
    std::function<bool()> isActiveInternetAvailable;
    std::function<void(std::string_view subsystem)> notAvailable;
    std::function<std::optional<bool>(const std::string& account, const std::string& profile)> isScheduleExistForUser;
    std::string macID;
    std::string machineName;
    RemoteSettings settings;
    // One client-link message to the account's application on the profile.
    std::function<void(const nlohmann::json& message, int tag, const std::string& profile, const std::string& account)>
        sendToApplication;
    // The account's operations stop because the console lists this computer as adopted.
    std::function<void(const std::string& account, const std::string& deviceId)> stopAllOperationOnMachineAdopt;
    // A backup set changed from the console: the running backup stops, enumeration and backup restart.
    std::function<void(const nlohmann::json& details)> restartEnumerationAndBackup;
    // A console's start, pause, resume or stop of an operation, handed to the core-operation switch.
    std::function<void(const CoreOperationRequest& request)> coreOperation;
    // The console blocked the profile for the account.
    std::function<void(const std::string& profile, const std::string& account)> blockForProfile;
    // Who is at the console (the monitor is started only for that user); empty means the system's.
    std::shared_ptr<platform::ConsoleUser> consoleUser;
    // Runs the monitor's start; empty means the service manager of the console user's session.
    RemoteInstall::Launcher launchMonitor;
    // The start of the profile's next scheduled job; empty or nullopt: none.
    std::function<std::optional<std::chrono::system_clock::time_point>(const std::string& account,
                                                                       const std::string& profile)>
        nextScheduleTime;
    // The daemon reports the account's local backup usage itself.
    std::function<void(const std::string& account, const std::string& profile)> uploadLocalBackupQuota;
    // The clock of the console sessions' timers and waits; empty means the clock given to RemoteAccess.
    std::shared_ptr<platform::Clock> sessionClock;
  };
  // The environment of the daemon: the controller's tables and sends, the machine's ids, the settings.
  static Environment forController(VelmorDaemonController& controller);

  // A failed sign-in or status read is tried again after 30 s, doubling up to 15 min.
  static constexpr std::chrono::seconds kFirstRetry{30};
  static constexpr std::chrono::seconds kLastRetry{900};
  static constexpr std::chrono::seconds kResetWait{10};
  // Client messages beyond this many waiting or running tasks are dropped, so no flood holds the threads.
  static constexpr int kMaxClientTasks = 64;

  // Requires: the registry outlives this object. Empty clock, runner and records mean the real clock, the
  // global queue and the records that trace "not available".
  RemoteAccess(UserDS& registry, Environment environment, std::shared_ptr<platform::Clock> clock = nullptr,
               RemoteTasks::Runner runner = {}, std::shared_ptr<ConsoleRecords> records = nullptr,
               PropagationChannels::Factory propagationFactory = {});
  ~RemoteAccess() override;

  // --- Calls of the daemon core (each hands its work to the runner) ---
  void startRemoteManage() override;
  void receiveWakeNotification() override;
  void receiveSleepNotification() override;
  void networkReachability(std::int64_t rechability) override;
  void loginReceived(std::string_view account, std::string_view profile, bool normalLogin) override;
  void remoteManage(const nlohmann::json& data) override;
  void stopAllChannel(std::string_view account, const ProfileCheck& mayActForProfile) override;
  void invokeConnectedChannels(std::string_view profile, const nlohmann::json& request) override;

  // --- The control operations, on the calling thread ---
  // One pass over the local users: each signed-in profile without a session of its account gets one.
  void startRemoteManageNow();
  std::optional<velmor::ServerTimeToken> fetchServerTimeForRemoteAccessForUser(const OperationProfile& profile,
                                                                              const platform::PlistDict& details);
  void resetRemoteForUser(const std::string& account, const std::string& profile);
  void enableRemoteForUser(const std::string& account, const std::string& profile);
  void resetRemoteOnLoginForUser(const std::string& account, const std::string& profile);
  void checkForRemoteManageIpChangeWithUserInfo(const platform::PlistDict& details, std::string_view profile) override;
  void resetPropagationAndRemoteManageChannelsForUser(const std::string& account, const std::string& profile);
  void restartRemoteManageAfterNetworkRechabilityForUser(const std::string& account, const std::string& profile);
  // The only transport is HTTPS: asking for the plain-HTTP one is refused (false, sessions untouched).
  bool fallBackToOldHttpCalls(bool shouldUseOldCalls);
  void stopAllChannels();
  void startRemoteMangeAdminPostSkipping();
  // The account's sessions end (those of profiles the check admits, when one is given).
  void stopConnectedChannelForUser(const std::string& account, const ProfileCheck& mayActForProfile = {});
  // The account leaves its parent's administrator list. Nothing in the daemon starts an administrator
  // channel, so there is none to stop or restart.
  void stopAdminChannelForUser(std::string_view account) override;
  void stopAndStartAdminChannelforUser(const std::string&, const std::string&, const std::string&) {}

  // The reachability notice, on the calling thread.
  void networkReachabilityNow(std::int64_t rechability);

  bool isNetworkRechable() const { return isNetworkRechable_.load(); }
  bool isMachineAwake() const { return isMachineAwake_.load(); }

  AccountStatusPulls& pulls() { return pulls_; }
  PropagationChannels& propagation() { return propagation_; }
  LocalChangeFanOut& fanOut() { return fanOut_; }
  RemoteTasks& tasks() { return tasks_; }

 private:
  enum class Mode { Start, Reset, Enable };
  void startProfile(const OperationProfile& profile, Mode mode);
  // The account's propagation channel, polling on the channel queue.
  PropagationChannels::Factory propagationChannelFactory();
  void createConnectedChannelWithInfo(const nlohmann::json& params);
  // Removes the profile's session, stopped. Returns whether there was one.
  bool stopAndRemoveSession(const std::string& profile);
  std::shared_ptr<ConsoleSession> sessionFor(std::string_view profile) const;
  std::shared_ptr<std::mutex> profileLock(const std::string& profile);
  // Schedules the retry of a failed step of the profile (kind "sign-in" or "status").
  void retryLater(const std::string& kind, const std::string& profile, RemoteTasks::Task task);
  void succeeded(const std::string& kind, const std::string& profile);
  void recheckAccountStatus(const std::string& account, const std::string& profile);
  void pullAfterReachabilityOrWake();
  std::optional<OperationProfile> profileNamed(std::string_view name) const;
  // Posts work a client asked for, within kMaxClientTasks.
  void postForClient(const char* what, RemoteTasks::Task task);

  UserDS& registry_;
  const Environment env_;
  RemoteTasks tasks_;
  std::shared_ptr<ConsoleRecords> records_;
  AccountStatusPulls pulls_;
  PropagationChannels propagation_;
  // The account's groups, asked for when a WebSocket channel opens.
  UserGroupsRequest userGroups_;
  // Every session made here, removed or not: their loops call back into this object, so it waits for them.
  std::mutex madeMutex_;
  std::vector<std::weak_ptr<ConnectedChannels>> madeSessions_;
  LocalChangeFanOut fanOut_;
  // The browsers' channel operations, each on a worker of its own while it polls.
  platform::OperationQueue channelQueue_{"console channels"};

  std::mutex sessionsMutex_;  // changes of the session table only
  std::mutex profilesMutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> profileLocks_;
  std::mutex retryMutex_;
  std::map<std::string, std::chrono::seconds> retryDelay_;  // "kind:profile" → next delay

  std::mutex reachabilityMutex_;
  std::atomic<bool> isNetworkRechable_{true};
  std::atomic<bool> isMachineAwake_{true};
};

}  // namespace velmor::daemon
