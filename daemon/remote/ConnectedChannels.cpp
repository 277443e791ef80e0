#include "daemon/remote/ConnectedChannels.h"

#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"

namespace velmor::daemon {
namespace {

bool flagOf(const nlohmann::json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return fallback;
}

}  // namespace

ConnectedChannels::ConnectedChannels(Services services) : services_(std::move(services)) {}

ConnectedChannels::~ConnectedChannels() { removeAllNotificationObservers(); }

void ConnectedChannels::setParams(const nlohmann::json& params) {
  if (!params.is_object()) return;
  const bool https = params.contains("remote_manage_ip_https");
  std::string server = https ? remote_text::jsonText(params, "remote_manage_ip_https") : remote_text::jsonText(params, "remotemanageip");
  if (server.empty()) server = services_.defaultServer;
  {
    std::lock_guard lock(mutex_);
    userName_ = remote_text::jsonText(params, "userName");
    profileName_ = remote_text::jsonText(params, "profileName");
    parentName_ = remote_text::jsonText(params, "parentName");
    channelParams_ = params;
    // The token stays with the session alone.
    channelParams_.erase("RemoteServerTime");
    serverIP_ = server;
    httpsServerDomainName_ = remote_text::jsonText(params, "remote_manage_server_https");
  }
  shouldFollowPollingFlow_ = flagOf(params, "shouldFollowPollingFlow", true);
  disableState_ = flagOf(params, "disableState", false);
  DaemonTrace::remote(platform::format(
      https ? "Connected Channel started with new HTTPS flow with https ip %@ for user %@ profile %@"
            : "Connected Channel(http fall back flow) started with old HTTP flow with http ip %@ for user %@ profile %@",
      server, userName(), profileName()));

  isNetworkReachability_ = true;
  {
    std::weak_ptr<ConnectedChannels> weak = weak_from_this();
    std::lock_guard lock(observersMutex_);
    reachabilityObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "NetworkReachbilityNotificationForRemote", [weak](const platform::NotificationCenter::Notification& n) {
          const auto it = n.userInfo.find("Rechability");
          if (auto self = weak.lock()) self->networkReachability(it == n.userInfo.end() ? 0 : it->second.intValue());
        });
  }

  const velmor::ServerTimeToken token = velmor::ServerTimeToken::fromEncoded(remote_text::jsonText(params, "RemoteServerTime"));
  if (token.empty()) {
    DaemonTrace::remote(platform::format("Remote access not started as ST not available. \t\t\tUser: %@ Profile: %@",
                                         userName(), profileName()));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    serverTime_ = token;
  }
  // The token timer, registration and browser channels run with the session's channels.
  if (services_.notAvailable) services_.notAvailable("console session channels");
}

std::string ConnectedChannels::userName() const {
  std::lock_guard lock(mutex_);
  return userName_;
}

std::string ConnectedChannels::profileName() const {
  std::lock_guard lock(mutex_);
  return profileName_;
}

std::string ConnectedChannels::serverIP() const {
  std::lock_guard lock(mutex_);
  return serverIP_;
}

velmor::ServerTimeToken ConnectedChannels::serverTime() const {
  std::lock_guard lock(mutex_);
  return serverTime_;
}

std::string ConnectedChannels::parentName() const {
  std::lock_guard lock(mutex_);
  return parentName_;
}

std::string ConnectedChannels::httpsServerDomainName() const {
  std::lock_guard lock(mutex_);
  return httpsServerDomainName_;
}

void ConnectedChannels::setStopOperation() {
  stopOperation_ = true;
  removeAllNotificationObservers();
}

void ConnectedChannels::removeAllNotificationObservers() {
  std::uint64_t token = 0;
  {
    std::lock_guard lock(observersMutex_);
    token = std::exchange(reachabilityObserver_, 0);
  }
  if (token) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

std::vector<std::shared_ptr<ConsoleChannelOperation>> ConnectedChannels::channelOperations() const {
  // Browser channels start with the browser watch, which this build does not run.
  return {};
}

void ConnectedChannels::appendRecord(const std::string& type, const std::string& data) {
  std::lock_guard lock(persistentLock_);
  requestQueue_.push_back({{"type", type}, {"data", data}});
}

std::vector<nlohmann::json> ConnectedChannels::requestQueue() const {
  std::lock_guard lock(persistentLock_);
  return requestQueue_;
}

void ConnectedChannels::updatePersistentStorage(bool) {
  if (services_.notAvailable) services_.notAvailable("console record pushes");
}

void ConnectedChannels::pushDataToDBForChannelType(const std::string&) {
  if (services_.notAvailable) services_.notAvailable("console records");
}

void ConnectedChannels::enableRemoteManage(bool enable) {
  disableState_ = !enable;
  if (services_.notAvailable) services_.notAvailable("console registration");
}

void ConnectedChannels::settingsChanged() {
  if (services_.notAvailable) services_.notAvailable("console registration");
}

void ConnectedChannels::pushDeviceInfoAndPullAllSettingsOnBucketAdoption() {
  if (services_.notAvailable) services_.notAvailable("device adoption");
}

void ConnectedChannels::uploadFirstData() {
  // The log list comes from the daily log indexes, which this build does not read: an empty list.
  appendRecord("Log", "");
  updatePersistentStorage(false);
}

void ConnectedChannels::networkReachability(std::int64_t rechability) {
  if (rechability != 1) {
    isNetworkReachability_ = false;
    return;
  }
  if (isNetworkReachability_ && isRemoteAccessStarted_) return;
  isNetworkReachability_ = true;
  if (!serverTime().empty() || stopOperation_) return;
  if (isRemoteAccessStarted_.exchange(true)) return;
  DaemonTrace::remote(platform::format("Restarting remote acces on internet rechability. \t\t\tUser: %@ Profile: %@",
                                       userName(), profileName()));
  removeAllNotificationObservers();
  if (services_.restartAfterReachability) services_.restartAfterReachability(userName(), profileName());
}

}  // namespace velmor::daemon
