// The console session's WebSocket route: the parts of ConnectedChannels that only that route uses.
#include <utility>

#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConnectedChannels.h"
#include "daemon/remote/DBReadWriteWebSocketConnection.h"
#include "daemon/remote/persistentStorageReadWrite.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"

namespace velmor::daemon {

namespace {
// The session whose background work the current thread runs, so a join from inside it does not wait for
// itself.
thread_local const void* tBackgroundOf = nullptr;
}  // namespace

void ConnectedChannels::runInBackground(std::function<void()> work) const {
  auto background = background_;
  {
    std::lock_guard lock(background->mutex);
    ++background->running;
  }
  auto counted = [background, work = std::move(work)] {
    const void* outer = tBackgroundOf;
    tBackgroundOf = background.get();
    work();
    tBackgroundOf = outer;
    std::lock_guard lock(background->mutex);
    if (--background->running == 0) background->ended.notify_all();
  };
  if (services_.runInBackground)
    services_.runInBackground(std::move(counted));
  else
    platform::DispatchQueue::global()->async(std::move(counted));
}

void ConnectedChannels::waitForBackgroundWork() {
  std::unique_lock lock(background_->mutex);
  const int own = tBackgroundOf == background_.get() ? 1 : 0;
  background_->ended.wait(lock, [&] { return background_->running <= own; });
}

WebSocketChanges* ConnectedChannels::webSocketChanges() const { return websocketReady_ ? websocket_.get() : nullptr; }
DashboardStatus* ConnectedChannels::dashboard() const { return websocketReady_ ? dashboard_.get() : nullptr; }

void ConnectedChannels::startWebsocketRoute() {
  // The callbacks below reach the session weakly: the route's threads never keep it alive.
  std::weak_ptr<ConnectedChannels> weak = weak_from_this();
  auto get = [weak](std::string (ConnectedChannels::*field)() const) {
    return [weak, field] {
      const auto self = weak.lock();
      return self ? ((*self).*field)() : std::string();
    };
  };
  auto nick = [weak] {
    const auto self = weak.lock();
    if (!self) return std::string();
    std::lock_guard lock(self->nickMutex_);
    return self->mpc_;
  };
  auto token = [weak] {
    const auto self = weak.lock();
    return self ? self->serverTime() : velmor::ServerTimeToken();
  };
  // A step in the background keeps the session, and so the route and the dashboard, while it runs.
  auto background = [weak](std::function<void()> work) {
    if (auto self = weak.lock()) self->runInBackground([self, work = std::move(work)] { work(); });
  };
  const auto connector = services_.consoleDatabase ? services_.consoleDatabase
                                                   : std::make_shared<WebSocketDatabaseConnector>();

  WebSocketChanges::Session route;
  route.userName = get(&ConnectedChannels::userName);
  route.profileName = get(&ConnectedChannels::profileName);
  route.parentName = get(&ConnectedChannels::parentName);
  route.serverIP = get(&ConnectedChannels::serverIP);
  route.macID = [mac = services_.macID] { return mac; };
  route.machineName = [name = services_.machineName] { return name; };
  route.nickName = nick;
  route.port = services_.webSocketPort;
  route.token = token;
  route.resetServerTime = [weak] {
    if (const auto self = weak.lock()) self->resetServerTime();
  };
  route.isReachable = [weak] {
    const auto self = weak.lock();
    return self && self->isNetworkReachability_.load();
  };
  route.isAwake = [weak] {
    const auto self = weak.lock();
    return self && self->isMachineAwake_.load() && !self->stopOperation();
  };
  route.takeRecord = [weak]() -> std::optional<nlohmann::json> {
    const auto self = weak.lock();
    // A stopped session's drain ends with the record under way: the stop waits for no more.
    if (!self || self->stopOperation()) return std::nullopt;
    std::lock_guard lock(self->persistentLock_);
    if (self->requestQueue_.empty()) return std::nullopt;
    nlohmann::json entry = std::move(self->requestQueue_.front());
    self->requestQueue_.erase(self->requestQueue_.begin());
    return entry;
  };
  route.runInBackground = background;
  route.connector = connector;
  // With the console settings store installed, table reads and writes take its forms: retries, and a 4009
  // renewing the token through the store's renewal before the next attempt.
  if (const auto store = std::dynamic_pointer_cast<persistentStorageReadWrite>(services_.records)) {
    route.tableCall = [store](ConsoleDatabaseOperation operation, const std::string& url, const nlohmann::json& content,
                              const std::string& table, const velmor::ServerTimeToken& token) {
      auto& transport = store->transport();
      return operation == ConsoleDatabaseOperation::Write
                 ? transport.writeToDBwithURLWithRetry(url, content, table, token, 0)
                 : transport.readFromDBwithURLWithRetry(url, content, table, token, 0);
    };
  }
  route.records = services_.records;
  route.applyAdopted = [weak](DeviceAdoption::Pull kind, const std::string& content) {
    if (const auto self = weak.lock()) self->applyPulled(kind, content);
  };
  route.channelConnected = [weak] {
    if (const auto self = weak.lock(); self && self->services_.channelConnected)
      self->runInBackground([self] { self->services_.channelConnected(self->userName(), self->profileName()); });
  };
  route.clock = clock_;

  websocket_ = std::make_unique<WebSocketChanges>(std::move(route));

  DashboardStatus::Session board;
  board.userName = get(&ConnectedChannels::userName);
  board.profileName = get(&ConnectedChannels::profileName);
  board.parentName = get(&ConnectedChannels::parentName);
  board.macID = [mac = services_.macID] { return mac; };
  board.machineName = [name = services_.machineName] { return name; };
  board.nickName = nick;
  board.token = token;
  board.isReachable = [weak] {
    const auto self = weak.lock();
    return self && self->isNetworkReachability_.load();
  };
  board.profileForName = services_.profileForName;
  board.isProfileBlocked = services_.isProfileBlocked;
  board.lastBackupStatusPath = services_.lastBackupStatusPath;
  board.alertCode = services_.alertCode;
  board.runInBackground = background;
  // The session owns both, so the route outlives every write of the dashboard.
  board.write = [changes = websocket_.get()](const nlohmann::json& record) {
    return changes->writeToDB(changes->fetchWebSocketURLForDBReadWrite(), record, "userinformation");
  };
  dashboard_ = std::make_unique<DashboardStatus>(std::move(board));
  websocketReady_ = true;

  isRemoteAccessStarted_ = true;
  if (disableState()) {
    DaemonTrace::remote(platform::format("Remote access not started as disable state is YES \t\t\tUser: %@ Profile: %@",
                                         userName(), profileName()));
    return;
  }
  runInBackground([weak] {
    const auto self = weak.lock();
    if (!self || self->stopOperation()) return;
    self->websocket_->registerMacUsingWebSocketConnectionWithDictionary(std::nullopt);
    self->startWebsocketChannel();
    self->dashboard_->updateLastBackupStatusInDashboard();
    self->pullAdoptedSettingsNow();
    self->initializePersistence();
  });
}

void ConnectedChannels::startWebsocketChannel() {
  if (!webSocketChanges() || stopOperation()) return;
  websocket_->startWebsocketChannel();
  std::weak_ptr<ConnectedChannels> weak = weak_from_this();
  std::lock_guard lock(observersMutex_);
  if (logStatusObserver_) return;
  logStatusObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      "logOperationStatus", [weak](const platform::NotificationCenter::Notification& n) {
        if (const auto self = weak.lock(); self && self->dashboard()) self->dashboard_->logOperationStatus(n.userInfo);
      });
}

void ConnectedChannels::stopWebsocketChannel() {
  std::uint64_t observer = 0;
  {
    std::lock_guard lock(observersMutex_);
    observer = std::exchange(logStatusObserver_, 0);
  }
  if (observer) platform::NotificationCenter::defaultCenter().removeObserver(observer);
  if (webSocketChanges()) websocket_->stopWebsocketChannel();
}

bool ConnectedChannels::hasWebSocketChannel() const {
  const auto* changes = webSocketChanges();
  return changes && changes->webSocketChannel() != nullptr;
}

namespace connected_channels_websocket {

// The session's progress feed on the WebSocket route: items arrive as attributes and go to the WebSocket
// channel under "progress"; there is no queue, so the text calls do nothing.
class WebSocketProgressChannel final : public ConsoleProgressChannel {
 public:
  explicit WebSocketProgressChannel(std::weak_ptr<ConnectedChannels> session) : session_(std::move(session)) {}
  void appendItem(const std::string&) override {}
  void clearItems() override {}
  void clearItemsAndAppend(const std::string&) override {}
  bool takesAttributes() const override { return true; }
  void pushAttributes(const nlohmann::json& attributes) override {
    if (const auto session = session_.lock()) session->pushDataForChannel("progress", attributes);
  }

 private:
  std::weak_ptr<ConnectedChannels> session_;
};

}  // namespace connected_channels_websocket

std::shared_ptr<ConsoleProgressChannel> ConnectedChannels::webSocketProgressChannel() const {
  auto self = std::const_pointer_cast<ConnectedChannels>(weak_from_this().lock());
  if (!self || !hasWebSocketChannel()) return nullptr;
  return std::make_shared<connected_channels_websocket::WebSocketProgressChannel>(self);
}

void ConnectedChannels::pushDataForChannel(const std::string& channel, const nlohmann::json& content) {
  const auto* changes = webSocketChanges();
  if (!changes) return;
  if (const auto socket = changes->webSocketChannel())
    socket->pushDataForChannel(channel, content.is_null() ? std::nullopt : std::optional<std::string>(content.dump()));
}

void ConnectedChannels::updateBackupStatusInDashboard(const std::string& text, int progress, bool isLastActivity) {
  if (auto* board = dashboard()) board->updateBackupStatusInDashboard(text, progress, isLastActivity);
}

void ConnectedChannels::addWebSocketAdoption(DeviceAdoption::Session& session) {
  if (!webSocketChanges()) return;
  std::weak_ptr<ConnectedChannels> weak = weak_from_this();
  session.pushDeviceInfo = [weak](const platform::PlistDict& details) {
    nlohmann::json device = nlohmann::json::object();
    for (const char* key : {"device_id", "Profile", "uid", "dtime"}) {
      const auto it = details.find(key);
      if (it == details.end()) continue;
      if (it->second.isInteger())
        device[key] = it->second.intValue();
      else
        device[key] = it->second.stringValue();
    }
    // The push waits between its attempts: it goes on a thread of its own, holding the session.
    if (auto self = weak.lock())
      self->runInBackground([self, device] {
        self->websocket_->pushDeviceInfoViaWebsocketOnMachineAdoptForDevice(device, 0);
      });
  };
  session.pullFromDatabase = [weak](const std::string& adoptedProfile, const std::string& machineId) {
    const auto self = weak.lock();
    return self && self->websocket_->pullAllSettingsOnBucketAdoptionForProfileFromDB(adoptedProfile, machineId);
  };
}

nlohmann::json ConnectedChannels::enableRegistration(bool enable) {
  nlohmann::json record = websocket_->identity();
  std::string nickName;
  {
    std::lock_guard lock(nickMutex_);
    nickName = mpc_;
  }
  record.update(nlohmann::json{{"ver", "zts006"},
                               {"hname", services_.machineName},
                               {"nname", nickName},
                               {"os", "mac"},
                               {"ct", "0"},
                               {"alert", ""},
                               {"dk", enable ? "0" : "1"},
                               {"blc", ""},
                               {"la", ""},
                               {"sf", ""},
                               {"status", "1"}});
  return record;
}

}  // namespace velmor::daemon
