#include "daemon/remote/ConnectedChannels.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleRequest.h"
#include "daemon/remote/LogChangeWatch.h"
#include "daemon/remote/RecordQueue.h"
#include "daemon/remote/RemoteText.h"
#include "platform/DispatchQueue.h"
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

// Waits of the session's loops on its clock, all ended at once by stop().
struct ConnectedChannels::Waits : std::enable_shared_from_this<Waits> {
  explicit Waits(std::shared_ptr<platform::Clock> c) : clock(std::move(c)) {}

  // False when the session stopped before the delay passed.
  bool waitFor(std::chrono::steady_clock::duration delay) {
    auto fired = std::make_shared<bool>(false);
    std::unique_lock lock(mutex);
    if (stopped) return false;
    const auto id = clock->callAt(clock->now() + delay, [self = shared_from_this(), fired] {
      std::lock_guard inner(self->mutex);
      *fired = true;
      self->changed.notify_all();
    });
    changed.wait(lock, [&] { return stopped || *fired; });
    const bool passed = *fired;
    lock.unlock();
    if (!passed) clock->cancel(id);
    return !stopped;
  }
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
  }

  const std::shared_ptr<platform::Clock> clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
};

// What a pass of the browser watch asks of the session.
class ConnectedChannels::WatchHandler : public BrowserWatch::Handler {
 public:
  // With olderForm, the browsers came in the older list form, whose stale browsers the session also clears
  // from the console's list.
  explicit WatchHandler(ConnectedChannels& session, bool olderForm = false) : session_(session), olderForm_(olderForm) {}
  void browserOpened(const std::string& bid) override {
    session_.initializePersistence();
    session_.startMachineChannels();
    if (session_.shouldFollowPollingFlow()) session_.startOperatonChannels(bid);
  }
  void freshBrowser(const std::string& bid, bool own) override {
    if (session_.services_.startPropagationChannel) {
      ChannelParams params = session_.channelParamsFor(bid);
      params.machineName = std::string();
      session_.services_.startPropagationChannel(params, session_.serverTime());
    }
    if (!own) session_.startMachineChannels();
    session_.watchForLogChangesInPastHour(true);
    session_.updatePersistentStorage(false);
  }
  void removeInactive(const std::vector<std::string>& staleBids) override {
    session_.removeInactiveBrowsers(staleBids);
    if (olderForm_) session_.clearInactiveBrowsers();
  }

 private:
  ConnectedChannels& session_;
  const bool olderForm_;
};

ConnectedChannels::ConnectedChannels(Services services)
    : services_(std::move(services)),
      fallbackRecords_(services_.records ? nullptr : std::make_shared<ConsoleRecords>(services_.notAvailable)),
      clock_(services_.clock ? services_.clock : platform::Clock::real()),
      token_(std::make_shared<SessionToken>(clock_)),
      waits_(std::make_shared<Waits>(clock_)) {}

ConnectedChannels::~ConnectedChannels() {
  stopWebsocketChannel();
  removeAllNotificationObservers();
  waits_->stop();
  timeMacActive_ = false;
  if (tokenThread_) tokenThread_->stop();
  // The last holder may be one of the loops itself: that thread is let go, the others are joined.
  for (std::thread* thread : {&monitorThread_, &aliveThread_}) {
    if (!thread->joinable()) continue;
    if (thread->get_id() == std::this_thread::get_id())
      thread->detach();
    else
      thread->join();
  }
}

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
  {
    const std::string nick = services_.nickName ? services_.nickName(remote_text::jsonText(params, "userName"))
                                                : services_.machineName;
    std::lock_guard lock(nickMutex_);
    mpc_ = nick;
  }
  disableState_ = flagOf(params, "disableState", false);
  DaemonTrace::remote(platform::format(
      https ? "Connected Channel started with new HTTPS flow with https ip %@ for user %@ profile %@"
            : "Connected Channel(http fall back flow) started with old HTTP flow with http ip %@ for user %@ profile %@",
      server, userName(), profileName()));

  isNetworkReachability_ = true;
  isMachineAwake_ = true;
  {
    std::weak_ptr<ConnectedChannels> weak = weak_from_this();
    std::lock_guard lock(observersMutex_);
    sleepWakeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "MachineSleepWakeNotificationForRemote", [weak](const platform::NotificationCenter::Notification& n) {
          const auto it = n.userInfo.find("Type");
          if (auto self = weak.lock()) self->recievedSleepMachineWakeNotification(it == n.userInfo.end() ? "" : it->second.stringValue());
        });
    reachabilityObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "NetworkReachbilityNotificationForRemote", [weak](const platform::NotificationCenter::Notification& n) {
          const auto it = n.userInfo.find("Rechability");
          if (auto self = weak.lock()) self->networkReachability(it == n.userInfo.end() ? 0 : it->second.intValue());
        });
    logObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "logOperationStatus", [weak](const platform::NotificationCenter::Notification& n) {
          if (auto self = weak.lock()) self->updateLogs(n.userInfo);
        });
  }

  const velmor::ServerTimeToken token = velmor::ServerTimeToken::fromEncoded(remote_text::jsonText(params, "RemoteServerTime"));
  if (token.empty()) {
    DaemonTrace::remote(platform::format("Remote access not started as ST not available. \t\t\tUser: %@ Profile: %@",
                                         userName(), profileName()));
    return;
  }
  token_->set(token);
  tokenThread_ = std::make_unique<SessionTokenThread>(token_, clock_);
  if (shouldFollowPollingFlow())
    startRemoteAccess();
  else
    startWebsocketRoute();
}

void ConnectedChannels::startRemoteAccess() {
  isRemoteAccessStarted_ = true;
  DaemonTrace::remote(platform::format("Connected Channels for remote web access start. \t\t\tUser: %@ Profile: %@",
                                       userName(), profileName()));
  startMonitorThread();
  if (!disableState()) registerMac();
  updateLastBackupStatusToServer();
  pushDeviceInfoAndPullAllSettingsOnBucketAdoption();
}

void ConnectedChannels::startMonitorThread() {
  std::lock_guard lock(threadsMutex_);
  if (monitorThread_.joinable()) return;
  monitorThread_ = std::thread(&ConnectedChannels::monitorLoop, weak_from_this(), waits_);
}

std::optional<ConsoleAnswer> ConnectedChannels::call(const std::string& api, const std::string& body) const {
  if (services_.call) return services_.call(api, body);
  return ConsoleRequest::httpsCall(serverIP(), portNo(), api, body, {});
}

std::string ConnectedChannels::consoleAccount() const { return velmor::DKUtility::modifyDunmeerUserName(userName()); }

ChannelParams ConnectedChannels::channelParamsFor(const std::string& browserId) const {
  ChannelParams params;
  params.userName = userName();
  params.profileName = profileName();
  params.serverIP = serverIP();
  params.portNo = portNo();
  params.machineID = macID();
  params.machineName = services_.machineName;
  params.browserID = browserId;
  params.parentName = parentName();
  params.serverDomainName = httpsServerDomainName();
  return params;
}

void ConnectedChannels::resetServerTime() {
  std::lock_guard serialised(renewMutex_);
  if (!token_->admitRenewal(userName() + "_" + profileName(), !shouldFollowPollingFlow())) {
    DaemonTrace::remote(platform::format(
        "ResetServer timecalled in  less than 900 seconds found for user %@ profile %@\n", userName(), profileName()));
    return;
  }
  DaemonTrace::remote(platform::format(
      "Reset Server time called due to user Auth failed. RemoteLogin User: %@ Profile: %@", userName(), profileName()));
  const auto renewed = services_.renewToken ? services_.renewToken(userName(), profileName()) : std::nullopt;
  if (!renewed || renewed->empty()) {
    DaemonTrace::remote(platform::format(
        "Error occurred while trying to reset ST after auth failed error : %@ User: %@ Profile: %@", "no token",
        userName(), profileName()));
    waits_->waitFor(std::chrono::seconds(2));
    return;
  }
  DaemonTrace::remote(platform::format("Received a new session token for user %@ profile %@", userName(), profileName()));
  token_->set(*renewed);
}

void ConnectedChannels::monitorLoop(std::weak_ptr<ConnectedChannels> weak, std::shared_ptr<Waits> waits) {
  {
    auto self = weak.lock();
    if (!self) return;
    DaemonTrace::remote(platform::format("Monitoring for Browsers. \t\t\tUser: %@ Profile: %@", self->userName(),
                                         self->profileName()));
  }
  for (;;) {
    bool disabled = false;
    {
      auto self = weak.lock();
      if (!self || self->stopOperation()) break;
      disabled = self->disableState();
      if (!disabled) self->monitorPass();
    }
    if (!waits->waitFor(kBrowserSleep)) break;
  }
  if (auto self = weak.lock()) {
    self->timeMacActive_ = false;
    self->removeAllBrowsers();
    self->removeAllNotificationObservers();
  }
}

void ConnectedChannels::monitorPass() {
  const std::string channel = consoleAccount() + "_browsers";
  const auto answer = call("sub", ConsoleRequest::readBody(channel, serverTime()));
  if (!answer) {
    DaemonTrace::remote(platform::format("Error code : %@  while monitoring browsers User: %@ Profile: %@ ", "-1",
                                         userName(), profileName()));
    return;
  }
  if (answer->kind() == ConsoleAnswer::Kind::Refused) {
    const auto wait = refusals_.refused();
    DaemonTrace::remote(platform::format(
        "Retrying Remote script call for user :%@ due to user authentication failed with retry count %@ while moniotring browsers : %@",
        userName(), std::to_string(refusals_.count()), answer->status()));
    if (wait.count() > 0 && !waits_->waitFor(wait)) return;
    resetServerTime();
    return;
  }
  refusals_.accepted();
  const auto own = macID() + profileName();
  const std::int64_t now = token_->consoleSeconds().value_or(0);
  WatchHandler handler(*this);
  const nlohmann::json& content = answer->contentValue();
  if (content.is_object()) {
    const auto browsers = content.find("browser");
    if (browsers != content.end()) browsers_.apply(BrowserWatch::entriesOfJson(*browsers), now, own, handler);
    const auto devices = content.find("device");
    if (devices != content.end() && devices->is_array() && !devices->empty())
      adoption_.checkForDeviceInfo(*devices, token_->consoleSeconds(), adoptionSession());
    return;
  }
  // The older form: a text of scrambled records separated by "###".
  WatchHandler olderHandler(*this, true);
  if (answer->content()) browsers_.apply(BrowserWatch::entriesOfOlderText(*answer->content()), now, own, olderHandler);
}

void ConnectedChannels::clearInactiveBrowsers() {
  const std::string channel = consoleAccount() + "_browsers";
  const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) +
                           "&seq=1&st=" + serverTime().encoded();
  if (!call("clear", body))
    DaemonTrace::remote(platform::format("Error code : %@  while clearing inactive browsers User: %@ Profile: %@ ",
                                         "-1", userName(), profileName()));
}

void ConnectedChannels::removeInactiveBrowsers(const std::vector<std::string>& browserIds) {
  std::string listed;
  for (const auto& bid : browserIds) listed += (listed.empty() ? "" : ", ") + bid;
  DaemonTrace::remote(platform::format("Removing inactive browsers: %@ User: %@ Profile: %@", listed, userName(),
                                       profileName()));
  std::vector<std::shared_ptr<ConsoleChannelOperation>> stopped;
  {
    std::lock_guard lock(channelsMutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (std::find(browserIds.begin(), browserIds.end(), it->first) != browserIds.end()) {
        stopped.push_back(it->second);
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& operation : stopped) operation->setStopOperation();
}

void ConnectedChannels::removeAllBrowsers() {
  browsers_.removeAll();
  std::vector<std::pair<std::string, std::shared_ptr<ConsoleChannelOperation>>> stopped;
  {
    std::lock_guard lock(channelsMutex_);
    stopped.swap(channels_);
  }
  for (const auto& [bid, operation] : stopped) operation->setStopOperation();
}

void ConnectedChannels::stopProgressWeb(const std::string& opType, const std::string& progressType,
                                        const std::string& browserId) {
  const std::string record = ConsoleItemRecord::write(
      {{"desc", "?fullstop"}, {"fname", ""}, {"type", ""}, {"fsize", ""}, {"cumsize", ""}, {"totrfsize", ""},
       {"trfrate", ""}, {"totpers", ""}, {"telapse", ""}, {"tleft", ""}, {"bckstart", "0"}, {"opType", opType},
       {"username", userName()}, {"prgtype", progressType}});
  const std::string channel = consoleAccount() + macID() + profileName() + browserId + "_progress";
  const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) +
                           "&content=" + velmor::urlEncode::encodePerRequirement(record) +
                           "&st=" + serverTime().encoded();
  if (!call("push", body))
    DaemonTrace::remote(platform::format("Error code : %@  while stopping progress at remote User: %@ Profile: %@ ",
                                         "-1", userName(), profileName()));
}

void ConnectedChannels::startOperatonChannels(const std::string& browserId) {
  auto clearProgress = [&] {
    stopProgressWeb("Backup", "1", browserId);
    stopProgressWeb("Restore", "3", browserId);
  };
  clearProgress();
  DaemonTrace::remote(platform::format("Start operation channels for browser: %@ User: %@ Profile: %@", browserId,
                                       userName(), profileName()));
  if (services_.makeChannels) {
    const auto made = services_.makeChannels(channelParamsFor(browserId));
    std::lock_guard lock(channelsMutex_);
    for (const auto& operation : made)
      if (operation) channels_.emplace_back(browserId, operation);
  }
  clearProgress();
}

void ConnectedChannels::registerMac() {
  DaemonTrace::remote(platform::format("Registering MacID: %@ User: %@ Profile: %@ machinename %@", macID(), userName(),
                                       profileName(), services_.machineName));
  const std::string record = ConsoleItemRecord::write(
      {{"macid", macID()}, {"macname", services_.machineName}, {"profname", profileName()}, {"type", "mac"}});
  // The console takes the account's console form here as it is, unescaped.
  const std::string body = "?cname=" + consoleAccount() + "_computers&content=" +
                           velmor::urlEncode::encodePerRequirement(record) + "&ps=1&dc=1&st=" +
                           serverTime().encoded() + "&ptv=2";
  if (!call("push", body))
    DaemonTrace::remote(platform::format("Error (https)code : %@  while registering User: %@ Profile: %@ ", "-1",
                                         userName(), profileName()));
}

void ConnectedChannels::startMachineChannels() {
  std::lock_guard lock(threadsMutex_);
  if (timeMacActive_.exchange(true)) return;
  // A loop still in its last pause goes on with the flag set again: never a second loop.
  if (aliveRunning_ || stopOperation()) return;
  if (aliveThread_.joinable()) aliveThread_.join();
  aliveRunning_ = true;
  aliveThread_ = std::thread(&ConnectedChannels::aliveLoop, weak_from_this(), waits_);
}

void ConnectedChannels::stoptMachineChannels() { timeMacActive_ = false; }

void ConnectedChannels::aliveLoop(std::weak_ptr<ConnectedChannels> weak, std::shared_ptr<Waits> waits) {
  for (;;) {
    {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->threadsMutex_);
      if (!self->timeMacActive_ || self->stopOperation()) {
        self->aliveRunning_ = false;
        return;
      }
    }
    if (auto self = weak.lock()) self->writeActiveTime();
    if (!waits->waitFor(kAliveInterval)) {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->threadsMutex_);
        self->aliveRunning_ = false;
      }
      return;
    }
  }
}

void ConnectedChannels::writeActiveTime() {
  const auto seconds = token_->consoleSeconds();
  const std::string record = ConsoleItemRecord::write({{"alivetime", std::to_string(seconds.value_or(0))}});
  const std::string channel = consoleAccount() + macID() + profileName() + "_sysalive";
  const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) +
                           "&content=" + velmor::urlEncode::encodePerRequirement(record) +
                           "&st=" + serverTime().encoded();
  if (!call("push", body))
    DaemonTrace::remote(platform::format("Error (https)code : %@  while writing server Time User: %@ Profile: %@ ",
                                         "-1", userName(), profileName()));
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

velmor::ServerTimeToken ConnectedChannels::serverTime() const { return token_->current(); }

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
  timeMacActive_ = false;
  waits_->stop();
  removeAllNotificationObservers();
  stopWebsocketChannel();
  // The browsers' channels end with their session.
  std::vector<std::pair<std::string, std::shared_ptr<ConsoleChannelOperation>>> stopped;
  {
    std::lock_guard lock(channelsMutex_);
    stopped.swap(channels_);
  }
  for (const auto& [bid, operation] : stopped) operation->setStopOperation();
}

void ConnectedChannels::join() {
  std::thread monitor, alive;
  {
    std::lock_guard lock(threadsMutex_);
    monitor = std::move(monitorThread_);
    alive = std::move(aliveThread_);
  }
  for (std::thread* thread : {&monitor, &alive})
    if (thread->joinable()) thread->join();
  if (tokenThread_) tokenThread_->stop();
  waitForBackgroundWork();
}

void ConnectedChannels::removeAllNotificationObservers() {
  std::uint64_t tokens[3] = {};
  {
    std::lock_guard lock(observersMutex_);
    tokens[0] = std::exchange(reachabilityObserver_, 0);
    tokens[1] = std::exchange(sleepWakeObserver_, 0);
    tokens[2] = std::exchange(logObserver_, 0);
  }
  for (const std::uint64_t token : tokens)
    if (token) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

std::vector<std::shared_ptr<ConsoleProgressChannel>> ConnectedChannels::progressChannels() const {
  std::vector<std::shared_ptr<ConsoleProgressChannel>> progress;
  if (!shouldFollowPollingFlow()) {
    if (auto channel = webSocketProgressChannel()) progress.push_back(std::move(channel));
    return progress;
  }
  std::lock_guard lock(channelsMutex_);
  for (const auto& [bid, operation] : channels_)
    if (auto channel = std::dynamic_pointer_cast<ConsoleProgressChannel>(operation)) progress.push_back(std::move(channel));
  return progress;
}

std::vector<std::shared_ptr<ConsoleChannelOperation>> ConnectedChannels::channelOperations() const {
  std::lock_guard lock(channelsMutex_);
  std::vector<std::shared_ptr<ConsoleChannelOperation>> operations;
  for (const auto& [bid, operation] : channels_) operations.push_back(operation);
  return operations;
}


void ConnectedChannels::enableRemoteManage(bool enable) {
  // Only a change of state does anything.
  if (disableState_.exchange(!enable) == !enable) return;
  if (!shouldFollowPollingFlow()) {
    if (!webSocketChanges()) return;
    websocket_->registerMacUsingWebSocketConnectionWithDictionary(enableRegistration(enable));
    if (enable) {
      startWebsocketChannel();
      initializePersistence();
    } else {
      stopWebsocketChannel();
    }
    return;
  }
  if (enable) {
    registerMac();
    // What changed while the session was off reaches the console: its records are queued afresh.
    initializePersistence();
  } else {
    stoptMachineChannels();
    removeAllBrowsers();
  }
}

void ConnectedChannels::settingsChanged() {
  if (disableState()) return;
  const std::string name = services_.nickName ? services_.nickName(userName()) : services_.machineName;
  {
    std::lock_guard lock(nickMutex_);
    if (name == mpc_) return;
    mpc_ = name;
  }
  if (shouldFollowPollingFlow())
    registerMac();
  else if (const auto changes = webSocketChanges())
    changes->registerMacUsingWebSocketConnectionWithDictionary(std::nullopt);
  platform::NotificationCenter::defaultCenter().post(
      "logOperationStatus",
      platform::PlistDict{{"UserName", userName()}, {"ProfileName", profileName()}, {"Type", "LastActivity"}});
}

void ConnectedChannels::pushDeviceInfoAndPullAllSettingsOnBucketAdoption() {
  std::weak_ptr<ConnectedChannels> weak = weak_from_this();
  auto work = [weak] {
    if (auto self = weak.lock(); self && !self->stopOperation()) self->pullAdoptedSettingsNow();
  };
  runInBackground(std::move(work));
}

void ConnectedChannels::pullAdoptedSettingsNow() { adoption_.pushDeviceInfoAndPullAllSettingsOnBucketAdoption(adoptionSession()); }

DeviceAdoption::Session ConnectedChannels::adoptionSession() {
  DeviceAdoption::Session session;
  session.account = userName();
  session.consoleAccount = consoleAccount();
  session.profileName = profileName();
  if (services_.profileForName && UserDS::isValidName(session.profileName) &&
      velmor::isValidAccountName(session.account))
    session.profile = services_.profileForName(session.profileName);
  session.call = [this](const std::string& api, const std::string& body) { return call(api, body); };
  session.token = [this] { return serverTime(); };
  session.renewToken = [this] { resetServerTime(); };
  session.apply = [this](DeviceAdoption::Pull kind, const std::string& content) { applyPulled(kind, content); };
  session.stopAllOperations = services_.stopAllOperationOnMachineAdopt;
  session.stopped = [this] { return stopOperation(); };
  if (!shouldFollowPollingFlow()) addWebSocketAdoption(session);
  return session;
}

void ConnectedChannels::applyPulled(DeviceAdoption::Pull kind, const std::string& content) {
  const auto profile = services_.profileForName ? services_.profileForName(profileName()) : std::nullopt;
  if (!profile) return;
  // Whatever profile the records came from, they apply to this session's account and profile.
  PulledSettings settings(services_.pulledSettings, *profile, userName());
  switch (kind) {
    case DeviceAdoption::Pull::OnlineBackupSet:
      settings.backupsetChanged(content, PulledSettings::kOnline);
      break;
    case DeviceAdoption::Pull::LocalBackupSet:
      settings.backupsetChanged(content, PulledSettings::kLocal);
      break;
    case DeviceAdoption::Pull::Settings:
      settings.settingsChanged(content);
      break;
    case DeviceAdoption::Pull::Schedules:
      settings.schedulerChanged(content);
      break;
  }
}

void ConnectedChannels::uploadFirstData() {
  addLogChangesToPersistentQueue();
  updatePersistentStorage(false);
}

void ConnectedChannels::networkReachability(std::int64_t rechability) {
  if (rechability != 1) {
    isNetworkReachability_ = false;
    return;
  }
  if (isNetworkReachability_ && isRemoteAccessStarted_) return;
  isNetworkReachability_ = true;
  if (isRemoteAccessStarted_) {
    if (stopOperation_) return;
    updateLastBackupStatusToServer();
    if (auto* board = dashboard()) board->updateLastBackupStatusInDashboard();
    // The channel gave up reconnecting while the network was away.
    if (const auto changes = webSocketChanges(); changes && !disableState() && changes->webSocketChannel() &&
                                                 !changes->webSocketChannel()->isConnected())
      startWebsocketChannel();
    return;
  }
  if (!serverTime().empty() || stopOperation_) return;
  if (isRemoteAccessStarted_.exchange(true)) return;
  DaemonTrace::remote(platform::format("Restarting remote acces on internet rechability. \t\t\tUser: %@ Profile: %@",
                                       userName(), profileName()));
  removeAllNotificationObservers();
  if (services_.restartAfterReachability) services_.restartAfterReachability(userName(), profileName());
}

void ConnectedChannels::recievedSleepMachineWakeNotification(const std::string& type) {
  if (shouldFollowPollingFlow()) return;
  if (type == "WillSleep") {
    isMachineAwake_ = false;
    stopWebsocketChannel();
    return;
  }
  if (type != "DidWake") return;
  if (isMachineAwake_ && isRemoteAccessStarted_) return;
  isMachineAwake_ = true;
  if (isRemoteAccessStarted_) {
    if (stopOperation_ || !dashboard()) return;
    dashboard_->updateLastBackupStatusInDashboard();
    // The channel a sleep closed opens again (the route's session is kept, not replaced).
    if (!disableState()) startWebsocketChannel();
    return;
  }
  if (!serverTime().empty() || stopOperation_) return;
  if (isRemoteAccessStarted_.exchange(true)) return;
  DaemonTrace::remote(platform::format(
      "Resetting server time after Machine wake notification rechability. \t\t\tUser: %@ Profile: %@", userName(),
      profileName()));
  removeAllNotificationObservers();
  if (services_.restartAfterReachability) services_.restartAfterReachability(userName(), profileName());
}

}  // namespace velmor::daemon
