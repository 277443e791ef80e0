// The web-console session of one account on one profile: its parameters, console server, route and token,
// its record queue and its browser channels. Created and registered by remote management (RemoteAccess),
// started by setParams() and ended by setStopOperation(). This build keeps the session's state and queue;
// the console work that runs on it (token timer, registration, browser watch, record pushes) is traced as
// not available. Safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/remote/ConsoleSession.h"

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
  };

  explicit ConnectedChannels(Services services);
  ~ConnectedChannels() override;

  // Takes the parameters ("userName", "profileName", "parentName", "remote_manage_ip_https",
  // "remotemanageip", "remote_manage_server_https", "disableState", "shouldFollowPollingFlow",
  // "RemoteServerTime") and starts the session. Requires: called once, after registration.
  void setParams(const nlohmann::json& params);

  std::string userName() const override;
  std::string profileName() const override;
  void setStopOperation() override;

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
  void appendRecord(const std::string& type, const std::string& data) override;
  // The record queue as it is now, oldest first.
  std::vector<nlohmann::json> requestQueue() const;
  void updatePersistentStorage(bool checkAccountStatus) override;
  void pushDataToDBForChannelType(const std::string& channelType) override;
  void enableRemoteManage(bool enable) override;
  void settingsChanged() override;
  void pushDeviceInfoAndPullAllSettingsOnBucketAdoption() override;
  void uploadFirstData() override;

  // The "NetworkReachbilityNotificationForRemote" notice: reachable again while never started asks the
  // controller to replace the session.
  void networkReachability(std::int64_t rechability);

 private:
  void removeAllNotificationObservers();

  const Services services_;
  mutable std::mutex mutex_;  // the texts below
  std::string userName_, profileName_, parentName_, serverIP_, httpsServerDomainName_;
  velmor::ServerTimeToken serverTime_;
  nlohmann::json channelParams_;

  std::atomic<bool> stopOperation_{false};
  std::atomic<bool> disableState_{false};
  std::atomic<bool> shouldFollowPollingFlow_{true};
  std::atomic<bool> isRemoteAccessStarted_{false};
  std::atomic<bool> isNetworkReachability_{true};

  mutable std::mutex persistentLock_;  // the record queue
  std::vector<nlohmann::json> requestQueue_;

  std::mutex observersMutex_;
  std::uint64_t reachabilityObserver_ = 0;
};

}  // namespace velmor::daemon
