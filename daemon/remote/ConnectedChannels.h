// The web-console session of one account on one profile: its parameters, console server, route and token,
// its record queue and its browser channels. Created and registered by remote management (RemoteAccess),
// started by setParams() and ended by setStopOperation(). A started session keeps its token current on a
// thread of its own, registers the computer, watches which browsers look at it (starting their channels)
// and reports an alive time while any browser is open. Its loops hold the session weakly; every wait is on
// the injected clock and ends at once when the session stops; the session joins its threads when it goes.
// It also acts on device adoption, in both directions. Safe to call from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/remote/BrowserWatch.h"
#include "daemon/remote/ChannelParams.h"
#include "daemon/remote/ConsoleAnswer.h"
#include "daemon/remote/ConsoleDatabaseConnector.h"
#include "daemon/remote/ConsoleRecords.h"
#include "daemon/remote/ConsoleSession.h"
#include "daemon/remote/DeviceAdoption.h"
#include "daemon/remote/PulledSettings.h"
#include "daemon/remote/SessionToken.h"
#include "daemon/remote/WebSocketChanges.h"
#include "daemon/remote/DashboardStatus.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ConnectedChannels : public ConsoleSession, public std::enable_shared_from_this<ConnectedChannels> {
 public:
  struct Services {
    std::function<void(std::string_view subsystem)> notAvailable;
    // Asked when the network returns to a session that never started: the controller replaces it.
    std::function<void(const std::string& account, const std::string& profile)> restartAfterReachability;
    std::string macID;
    std::string machineName;
    std::string defaultServer;
    std::string port = "443";
    // Empty means the real clock.
    std::shared_ptr<platform::Clock> clock;
    // A new token from the account service after the console refused the current one; nullopt on failure.
    std::function<std::optional<velmor::ServerTimeToken>(const std::string& account, const std::string& profile)>
        renewToken;
    // The account's propagation channel, for a fresh browser of the account.
    std::function<void(const ChannelParams& params, const velmor::ServerTimeToken& token)> startPropagationChannel;
    // The channel operations of one browser (page commands, requests, progress); empty makes none.
    std::function<std::vector<std::shared_ptr<ConsoleChannelOperation>>(const ChannelParams& params)> makeChannels;
    // The root-only file of the account's last backup status that the engine could not push; empty, or an
    // empty path, means none.
    std::function<std::string(const std::string& account)> lastBackupStatusPath;
    // The computer's nick name for the account (its folder name among the account's computers); empty
    // means the machine name.
    std::function<std::string(const std::string& account)> nickName;
    // The local user of a profile; empty or nullopt: no adoption is applied.
    std::function<std::optional<OperationProfile>(const std::string& profile)> profileForName;
    // The daemon's stop of the account's operations when the console lists this computer as adopted.
    std::function<void(const std::string& account, const std::string& deviceId)> stopAllOperationOnMachineAdopt;
    // Where pulled settings, schedules and backup sets go.
    PulledSettings::Host pulledSettings;
    // The producers of the console records; empty means the store that renders nothing.
    std::shared_ptr<ConsoleRecords> records;
    // The profile's log records for the console, newest first, each ending in "\r\n"; empty means none.
    std::function<std::vector<std::string>(const std::string& profile, const std::string& account)> fetchLogsForProfile;
    // The wall clock the log-change watch compares file times with; empty means the system's.
    std::function<std::chrono::system_clock::time_point()> now;
    // Runs blocking work off the caller's thread; empty means the global queue.
    std::function<void(std::function<void()>)> runInBackground;
    // One console request; empty means the HTTPS request form to the session's server.
    std::function<std::optional<ConsoleAnswer>(const std::string& api, const std::string& body)> call;
    // The WebSocket route: the console-database connector (empty means a secure WebSocket per request), the
    // console's WebSocket port, whether the registry blocks a profile, and the alert code of an alert text
    // (empty: 100).
    std::shared_ptr<ConsoleDatabaseConnector> consoleDatabase;
    std::string webSocketPort = "443";
    std::function<bool(const std::string& profile)> isProfileBlocked;
    std::function<int(const std::string& alert)> alertCode;
    // The WebSocket channel opened: the account's user groups are asked for (blocking; run in the
    // background). Empty does nothing.
    std::function<void(const std::string& account, const std::string& profile)> channelConnected;
  };

  static constexpr std::chrono::seconds kBrowserSleep{10};
  static constexpr std::chrono::seconds kAliveInterval{25};

  explicit ConnectedChannels(Services services);
  ~ConnectedChannels() override;

  // Takes the parameters ("userName", "profileName", "parentName", "remote_manage_ip_https",
  // "remotemanageip", "remote_manage_server_https", "disableState", "shouldFollowPollingFlow",
  // "RemoteServerTime") and starts the session. Requires: called once, after registration.
  void setParams(const nlohmann::json& params);

  std::string userName() const override;
  std::string profileName() const override;
  void setStopOperation() override;
  // After setStopOperation(): waits until the session's loops and the background work it handed over have
  // ended, so nothing they were given is used any more. Requires: not called from one of the session's own
  // loops.
  void join();

  std::string serverIP() const override;
  velmor::ServerTimeToken serverTime() const override;
  std::string macID() const override { return services_.macID; }
  std::string parentName() const override;
  std::string httpsServerDomainName() const;
  std::string portNo() const { return services_.port; }
  bool shouldFollowPollingFlow() const override { return shouldFollowPollingFlow_.load(); }
  bool disableState() const override { return disableState_.load(); }
  bool stopOperation() const override { return stopOperation_.load(); }
  bool isRemoteAccessStarted() const { return isRemoteAccessStarted_.load(); }

  std::vector<std::shared_ptr<ConsoleChannelOperation>> channelOperations() const override;
  // The progress channels among the browsers' channel operations, for the progress feeders. On the
  // WebSocket route, while it has a channel, one channel that pushes each item's attributes under the
  // name "progress".
  std::vector<std::shared_ptr<ConsoleProgressChannel>> progressChannels() const override;
  void appendRecord(const std::string& type, const std::string& data) override;
  // The record queue as it is now, oldest first.
  std::vector<nlohmann::json> requestQueue() const;
  void updatePersistentStorage(bool checkAccountStatus) override;
  void pushDataToDBForChannelType(const std::string& channelType) override;
  // WebSocket route: queues the size records of the online set ("" or "online") and of the local set (""
  // or "local") that have entries, as "OnlineBackupSetSizeDetails" and "LocalBackupSetSizeDetails"; no drain.
  void addBackupSetDetailsToPersistentQueue(const std::string& which);
  void enableRemoteManage(bool enable) override;
  void settingsChanged() override;
  // Acts on the profile's adoption-details file in the background (the pulls block).
  void pushDeviceInfoAndPullAllSettingsOnBucketAdoption() override;
  // The same on the calling thread.
  void pullAdoptedSettingsNow();
  // The device ids this session's account handled already.
  std::set<std::string> deviceList() { return adoption_.deviceList(userName()); }
  void uploadFirstData() override;

  // The "NetworkReachbilityNotificationForRemote" notice: reachable again while never started asks the
  // controller to replace the session.
  void networkReachability(std::int64_t rechability);

  // The "MachineSleepWakeNotificationForRemote" notice ("DidWake" or "WillSleep"): nothing on the polling
  // route; on the WebSocket route a wake replaces a session that never started, as reachability does.
  void recievedSleepMachineWakeNotification(const std::string& type);
  bool isMachineAwake() const { return isMachineAwake_.load(); }

  // A new token from the account service (at most one per 900 s on the WebSocket route); the next request
  // already carries it.
  void resetServerTime();
  // Registers the computer in the account's list of computers.
  void registerMac();
  // The alive loop: started unless it runs; stopping lets it end after its current pause.
  void startMachineChannels();
  void stoptMachineChannels();
  bool isAliveLoopActive() const { return timeMacActive_.load(); }
  // The progress display of one browser cleared for an operation type ("Backup" "1", "Restore" "3").
  void stopProgressWeb(const std::string& opType, const std::string& progressType, const std::string& browserId);
  // The browser's channel operations, with the progress display cleared before and after.
  void startOperatonChannels(const std::string& browserId);
  // Every browser's channels stop.
  void removeAllBrowsers();
  std::vector<std::string> connectedBrowsers() const { return browsers_.connected(); }
  // Pushes a saved last backup status; the file goes only when the console answered "ok".
  void updateLastBackupStatusToServer();
  // Queues the full record set for a new browser (archive cleanup, online and local backup set, scheduler,
  // settings, logs, each when its producer gives one) and drains.
  void initializePersistence();
  // The "logOperationStatus" notice: a "BackupStatus" of this session's account and profile queues the log
  // record and pushes the record queue, off the posting thread.
  void updateLogs(const platform::PlistDict& userInfo);
  // Queues the log record (the scrambled "\r\n" when there are no log records).
  void addLogChangesToPersistentQueue();
  // The profile's log records, at most 500, joined; nullopt when there are none.
  std::optional<std::string> fetchLogsAndSendForUser(const std::string& account) const;
  // Queues the log record when the profile's log folder is missing or empty or changed in the last 10 s.
  // The flag has no effect.
  void watchForLogChangesInPastHour(bool pastHour);
  // One pass of the browser watch (the watch thread runs it every 10 s); for tests that drive passes.
  void monitorPass();

  // The WebSocket route (a session whose login details select it): its changes and its dashboard, made
  // when the route starts; nullptr before.
  WebSocketChanges* webSocketChanges() const;
  DashboardStatus* dashboard() const;
  void startWebsocketChannel();
  void stopWebsocketChannel();
  bool hasWebSocketChannel() const override;
  void pushDataForChannel(const std::string& channel, const nlohmann::json& content) override;
  void updateBackupStatusInDashboard(const std::string& text, int progress, bool isLastActivity) override;

 private:
  class WatchHandler;
  struct Waits;

  void removeAllNotificationObservers();
  // The WebSocket route's progress channel; none without a WebSocket channel.
  std::shared_ptr<ConsoleProgressChannel> webSocketProgressChannel() const;
  ConsoleRecords& records() const;
  DeviceAdoption::Session adoptionSession();
  // The WebSocket route's device push and database pull in an adoption session.
  void addWebSocketAdoption(DeviceAdoption::Session& session);
  void applyPulled(DeviceAdoption::Pull kind, const std::string& content);
  void startRemoteAccess();
  // The WebSocket route's start: its changes and dashboard made, the computer registered, the channel
  // opened, a saved dashboard status sent again and the first records pushed.
  void startWebsocketRoute();
  // Work off the caller's thread (the services' runner, else the global queue); join() waits for every
  // piece handed over, since each may call back into the services' owner.
  void runInBackground(std::function<void()> work) const;
  void waitForBackgroundWork();
  // The registration record of an enable or a disable on the WebSocket route.
  nlohmann::json enableRegistration(bool enable);
  void startMonitorThread();
  std::optional<ConsoleAnswer> call(const std::string& api, const std::string& body) const;
  std::string consoleAccount() const;
  ChannelParams channelParamsFor(const std::string& browserId) const;
  void removeInactiveBrowsers(const std::vector<std::string>& browserIds);
  // Clears the account's browser list at the console (the older list form's stale browsers).
  void clearInactiveBrowsers();
  void writeActiveTime();
  static void monitorLoop(std::weak_ptr<ConnectedChannels> weak, std::shared_ptr<Waits> waits);
  static void aliveLoop(std::weak_ptr<ConnectedChannels> weak, std::shared_ptr<Waits> waits);

  const Services services_;
  const std::shared_ptr<ConsoleRecords> fallbackRecords_;
  mutable std::mutex mutex_;  // the texts below
  std::string userName_, profileName_, parentName_, serverIP_, httpsServerDomainName_;
  nlohmann::json channelParams_;

  std::atomic<bool> stopOperation_{false};
  std::atomic<bool> disableState_{false};
  std::atomic<bool> shouldFollowPollingFlow_{true};
  std::atomic<bool> isRemoteAccessStarted_{false};
  std::atomic<bool> isNetworkReachability_{true};
  std::atomic<bool> isMachineAwake_{true};

  mutable std::mutex persistentLock_;  // the record queue; held only to append or take an entry
  std::vector<nlohmann::json> requestQueue_;
  std::mutex drainMutex_;  // one drain at a time, so records leave in queue order
  // The newest record of each type whose write failed, queued again after the next accepted write.
  std::map<std::string, nlohmann::json> failedRecords_;

  std::mutex observersMutex_;
  std::uint64_t reachabilityObserver_ = 0;
  std::uint64_t sleepWakeObserver_ = 0;
  std::uint64_t logObserver_ = 0;

  const std::shared_ptr<platform::Clock> clock_;
  const std::shared_ptr<SessionToken> token_;
  std::unique_ptr<SessionTokenThread> tokenThread_;
  std::shared_ptr<Waits> waits_;
  BrowserWatch browsers_;
  RefusalBackoff refusals_;  // the watch thread's alone
  std::mutex renewMutex_;    // one renewal at a time

  mutable std::mutex channelsMutex_;  // the browsers' channel operations
  std::vector<std::pair<std::string, std::shared_ptr<ConsoleChannelOperation>>> channels_;

  DeviceAdoption adoption_;

  // Made once by the route's start, then only read.
  std::unique_ptr<WebSocketChanges> websocket_;
  std::unique_ptr<DashboardStatus> dashboard_;
  std::atomic<bool> websocketReady_{false};
  std::uint64_t logStatusObserver_ = 0;  // under observersMutex_

  std::mutex nickMutex_;
  std::string mpc_;  // the nick name last registered
  std::atomic<bool> timeMacActive_{false};
  // The pieces of background work handed over and not yet ended.
  struct Background {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
  };
  std::shared_ptr<Background> background_ = std::make_shared<Background>();
  std::mutex threadsMutex_;  // the threads below and aliveRunning_
  bool aliveRunning_ = false;
  std::thread monitorThread_;
  std::thread aliveThread_;
};

}  // namespace velmor::daemon
