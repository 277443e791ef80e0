#include "daemon/remote/WebSocketChanges.h"

#include <condition_variable>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/DBReadWriteWebSocketConnection.h"
#include "daemon/remote/ConsoleSocketTls.h"
#include "daemon/remote/RemoteText.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace websocket_changes_detail {

using Json = nlohmann::json;

std::string text(const std::function<std::string()>& get) { return get ? get() : std::string(); }

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A queued record's data, moved out of the entry: the JSON its text holds, else the text itself. A text whose
// JSON passes the console's bounds stays text (it is sent on as it came, never walked).
Json takeData(Json& entry) {
  const auto it = entry.find("data");
  if (it == entry.end()) return Json();
  if (it->is_string())
    if (auto parsed = velmor::BoundedJson::value(it->get_ref<const std::string&>(),
                                                 DBReadWriteWebSocketConnection::kAnswerLimits))
      return std::move(*parsed);
  return std::move(*it);
}

// The console's answers that say the database holds nothing for the request.
bool isNotFound(const Json& content) {
  if (!content.is_array() || content.empty() || !content.front().is_object()) return false;
  const std::string output = remote_text::jsonText(content.front(), "output");
  return output == "db record not found" || output == "websock database open error" ||
         output == "websock database open error - db records not found";
}

// A record of name-value texts as the console's item record, the form the merges of pulled settings read.
std::string recordText(const Json& record) {
  ConsoleItemRecord::Attributes attributes;
  for (const auto& [name, value] : record.items())
    attributes.emplace_back(name, value.is_string() ? value.get<std::string>() : compact(value));
  return ConsoleItemRecord::write(attributes);
}

}  // namespace websocket_changes_detail

using namespace websocket_changes_detail;

WebSocketChanges::WebSocketChanges(Session session)
    : session_(std::move(session)), clock_(session_.clock ? session_.clock : platform::Clock::real()) {}

WebSocketChanges::~WebSocketChanges() { stopWebsocketChannel(); }

std::string WebSocketChanges::segment(const std::string& value) {
  std::string out;
  for (const char c : velmor::urlEncode::base64EncodeData(value)) {
    if (c == '/') out += velmor::console_protocol::kSlashToken;
    else out += c;
  }
  return out;
}

std::string WebSocketChanges::accountSegment(const std::string& user, const std::string& parent) {
  if (parent.empty()) return segment(user);
  if (parent == user) return segment(parent);
  return segment(parent) + "/" + segment(user);
}

std::string WebSocketChanges::aname() const {
  const std::string parent = text(session_.parentName);
  return parent.empty() ? text(session_.userName) : parent;
}

std::string WebSocketChanges::notificationURL() const {
  const std::string user = remote_text::lowerAscii(text(session_.userName));
  const std::string parent = remote_text::lowerAscii(text(session_.parentName));
  return platform::format("wss://%@:%@/%@/%@/%@/%@/", text(session_.serverIP), session_.port, "ws", "ztsnotify",
                          accountSegment(user, parent),
                          segment(platform::format("%@_%@", text(session_.macID), text(session_.profileName))));
}

std::string WebSocketChanges::fetchWebSocketURLForDBReadWrite() const {
  return platform::format("wss://%@:%@/%@/%@/%@/", text(session_.serverIP), session_.port, "ws", "ztsnotifydb",
                          segment(remote_text::lowerAscii(aname())));
}

WebSocketChannel::Headers WebSocketChanges::channelHeaders() const {
  const std::string user = remote_text::lowerAscii(text(session_.userName));
  const std::string parent = remote_text::lowerAscii(text(session_.parentName));
  const std::string a = parent.empty() ? user : parent;
  WebSocketChannel::Headers headers = {{"client", std::string(velmor::console_protocol::kWebSocketClientId)},
                                       {"cname", user},
                                       {"pname", text(session_.profileName)},
                                       {"aname", a},
                                       {"mid", text(session_.macID)},
                                       {"anameb64", segment(a)}};
  const velmor::ServerTimeToken token = session_.token ? session_.token() : velmor::ServerTimeToken();
  if (token.empty())
    DaemonTrace::remote(platform::format("Websocket failed to add ST as it's null for user %@ for profile %@", user,
                                         text(session_.profileName)));
  else
    headers.emplace_back("st", token.encoded());
  if (!parent.empty() && parent != user) headers.emplace_back("cnameb64", velmor::urlEncode::base64EncodeData(user));
  return headers;
}

void WebSocketChanges::startWebsocketChannel() {
  DaemonTrace::remote(platform::format("Start Websocket channel for  User: %@ Profile: %@", text(session_.userName),
                                       text(session_.profileName)));
  WebSocketChannel::Host host;
  host.account = text(session_.userName);
  host.profile = text(session_.profileName);
  // The channel lives inside this object, so these callbacks never outlive it.
  host.headers = [this] { return channelHeaders(); };
  host.renewToken = [this] {
    const velmor::ServerTimeToken before = session_.token ? session_.token() : velmor::ServerTimeToken();
    if (session_.resetServerTime) session_.resetServerTime();
    const velmor::ServerTimeToken after = session_.token ? session_.token() : velmor::ServerTimeToken();
    return !after.empty() && !(after == before);
  };
  host.mayReconnect = [this] {
    return (!session_.isReachable || session_.isReachable()) && (!session_.isAwake || session_.isAwake());
  };
  host.connected = [this] {
    DaemonTrace::remote(platform::format("(Memory calls connection) websocket is connected : for user %@ for profile %@",
                                         text(session_.userName), text(session_.profileName)));
    if (session_.channelConnected) session_.channelConnected();
  };
  host.clock = clock_;
  auto channel = std::make_shared<WebSocketChannel>(notificationURL(), std::move(host));
  std::shared_ptr<WebSocketChannel> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(channel_, channel);
  }
  if (previous) previous->clearWebsocketConnection();
  previous.reset();
  channel->connect();
}

void WebSocketChanges::stopWebsocketChannel() {
  std::shared_ptr<WebSocketChannel> channel;
  {
    std::lock_guard lock(mutex_);
    channel = channel_;
  }
  DaemonTrace::remote(platform::format("Stop Websocket channel for  User: %@ Profile: %@", text(session_.userName),
                                       text(session_.profileName)));
  if (!channel) return;
  DaemonTrace::remote(platform::format("Stopping websocket channel for user %@ profile %@\n", text(session_.userName),
                                       text(session_.profileName)));
  channel->clearWebsocketConnection();
}

std::shared_ptr<WebSocketChannel> WebSocketChanges::webSocketChannel() const {
  std::lock_guard lock(mutex_);
  return channel_;
}

Json WebSocketChanges::identity() const {
  return {{"cname", velmor::DKUtility::modifyDunmeerUserName(text(session_.userName))},
          {"aname", velmor::DKUtility::modifyDunmeerUserName(aname())},
          {"pname", text(session_.profileName)},
          {"mid", text(session_.macID)}};
}

void WebSocketChanges::registerMacUsingWebSocketConnectionWithDictionary(const std::optional<Json>& registration) {
  Json record;
  if (registration && registration->is_object()) {
    record = *registration;
  } else {
    record = identity();
    record.update(Json{{"ver", "zts006"},
                       {"hname", text(session_.machineName)},
                       {"nname", text(session_.nickName)},
                       {"os", "mac"},
                       {"ct", "0"},
                       {"alert", ""},
                       {"la", ""},
                       {"sf", ""},
                       {"dk", ""},
                       {"blc", ""},
                       {"status", "1"}});
  }
  writeToDB(fetchWebSocketURLForDBReadWrite(), record, "userinformation");
  getAccountStatusUsingWebSocketConnection();
}

std::optional<Json> WebSocketChanges::getAccountStatusUsingWebSocketConnection() {
  Json request = identity();
  request["operation"] = "pkey";
  const auto answer = readFromDB(fetchWebSocketURLForDBReadWrite(), request, "userinformation");
  // The row may hold the dashboard's token: whether it came is traced, not the row.
  DaemonTrace::remote(platform::format("read from userinformation table %@", answer ? "(answered)" : "(null)"));
  return answer;
}

std::optional<Json> WebSocketChanges::exchange(const std::string& url, ConsoleDatabaseOperation operation,
                                               const Json& content, const std::string& table) {
  const velmor::ServerTimeToken token = session_.token ? session_.token() : velmor::ServerTimeToken();
  if (token.empty()) return std::nullopt;
  if (session_.tableCall) return session_.tableCall(operation, url, content, table, token);
  if (!session_.connector) return std::nullopt;
  const ConsoleDatabaseReply reply = session_.connector->send(url, token, operation, table, content);
  if (reply.closeCode == 4009 && session_.resetServerTime) session_.resetServerTime();
  if (!reply.answer || !reply.error.empty()) return std::nullopt;
  return DBReadWriteWebSocketConnection::parsedAnswer(*reply.answer);
}

std::optional<Json> WebSocketChanges::writeToDB(const std::string& url, const Json& content, const std::string& table) {
  return exchange(url, ConsoleDatabaseOperation::Write, content, table);
}

std::optional<Json> WebSocketChanges::readFromDB(const std::string& url, const Json& content, const std::string& table) {
  return exchange(url, ConsoleDatabaseOperation::Read, content, table);
}

std::optional<std::pair<std::string, Json>> WebSocketChanges::recordForEntry(Json entry) const {
  const std::string type = remote_text::jsonText(entry, "type");
  const std::string profile = text(session_.profileName);
  Json data = takeData(entry);
  if (type == "LocalBackupSetSizeDetails" || type == "OnlineBackupSetSizeDetails") {
    const std::string name = type == "LocalBackupSetSizeDetails" ? platform::format("LocalBackupSet_%@", profile)
                                                                 : platform::format("Default BackupSet_%@", profile);
    return std::pair{std::string("backupset"), Json::array({{{"bkpsetname", name}, {"bkpcontent", compact(data)}}})};
  }
  if (type == "Settings") return std::pair{std::string("settings"), std::move(data)};
  if (type == "Scheduler") return std::pair{std::string("scheduler"), std::move(data)};
  if (type == "Log") return std::pair{std::string("logs"), Json{{"logdata", compact(data)}}};
  if (type == "ArchiveCleanup") return std::pair{std::string("config"), std::move(data)};
  return std::nullopt;
}

void WebSocketChanges::updatePersistentStorageForWebSocketFlow() {
  if (!session_.takeRecord) return;
  // No caller waits for a drain under way: that drain takes what was queued meanwhile. A refused token holds
  // a drain for up to half an hour, and every waiting caller would hold a thread of the shared pool as long.
  drainWanted_.store(true);
  while (drainWanted_.load()) {
    std::unique_lock drain(drainMutex_, std::try_to_lock);
    if (!drain.owns_lock()) return;
    drainWanted_.store(false);
    drainQueue();
  }
}

void WebSocketChanges::drainQueue() {
  const std::string url = fetchWebSocketURLForDBReadWrite();
  while (auto entry = session_.takeRecord()) {
    const std::string type = remote_text::jsonText(*entry, "type");
    auto record = recordForEntry(std::move(*entry));
    if (!record) continue;
    Json content = identity();
    content["content"] = std::move(record->second);
    if (!writeToDB(url, content, record->first))
      DaemonTrace::remote(platform::format("Failed to write %@ record to the console database for user %@ profile %@",
                                           type, text(session_.userName), text(session_.profileName)));
  }
}

std::string WebSocketChanges::createWebsockURL(const Json& device) const {
  // The names in the lower case the route's registration keeps for the session, as the channel's own URL.
  return platform::format(
      "wss://%@:%@/%@/%@/%@/%@/", text(session_.serverIP), session_.port, "ws", "ztsnotify",
      accountSegment(remote_text::lowerAscii(text(session_.userName)),
                     remote_text::lowerAscii(text(session_.parentName))),
      segment(remote_text::jsonText(device, "uid") + "_" + remote_text::jsonText(device, "Profile")));
}

bool WebSocketChanges::waitFor(std::chrono::steady_clock::duration delay) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable fired;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  clock_->callAt(clock_->now() + delay, [wait] {
    std::lock_guard lock(wait->mutex);
    wait->done = true;
    wait->fired.notify_all();
  });
  std::unique_lock lock(wait->mutex);
  wait->fired.wait(lock, [&] { return wait->done; });
  return true;
}

void WebSocketChanges::pushDeviceInfoViaWebsocketOnMachineAdoptForDevice(const Json& device, int retry) {
  for (int attempt = retry; attempt < kAdoptionAttempts; ++attempt) {
    if (attempt != 0) waitFor(kAdoptionRetryWait);
    const std::string deviceId = remote_text::jsonText(device, "device_id");
    const std::string uid = remote_text::jsonText(device, "uid");
    const std::string dtime = remote_text::jsonText(device, "dtime");
    DaemonTrace::remote(platform::format("Pushing Device info Via Websockeyt:%@ \nAdopted By \t\t\tUser: %@ Profile: %@",
                                         deviceId, text(session_.userName), text(session_.profileName)));
    const std::string url = createWebsockURL(device);
    DaemonTrace::remote(platform::format("Adopt URL:%@", url));
    const Json record = {{"did", std::string(velmor::console_protocol::kDeviceIdPrefix) + deviceId +
                                     std::string(velmor::console_protocol::kDeviceIdSuffix)},
                         {"dtime", device.contains("dtime") ? device["dtime"] : Json(dtime)}};
    const velmor::ServerTimeToken token = session_.token ? session_.token() : velmor::ServerTimeToken();
    if (!token.empty() && session_.connector) {
      const ConsoleDatabaseReply reply = session_.connector->send(
          url, token, ConsoleDatabaseOperation::Adopt, "", record,
          {{"deviceID", uid},
           {"cname", remote_text::lowerAscii(text(session_.userName))},
           {"pname", remote_text::jsonText(device, "Profile")},
           {"aname", remote_text::lowerAscii(text(session_.parentName))}});
      if (!reply.error.empty() || reply.closeCode != 1000) {
        DaemonTrace::remote(platform::format(
            "Error  while Pushing device info: \t\t User: %@ Profile: %@ deviceID: %@ machineID: %@  adoptTime:%@ error:%@",
            text(session_.userName), text(session_.profileName), deviceId, uid, dtime,
            reply.error.empty() ? std::to_string(reply.closeCode) : reply.error));
        continue;
      }
    }
    DaemonTrace::remote(platform::format(
        "Pushed device info: \t\t User: %@ Profile: %@ deviceID: %@ machineID: %@  adoptTime:%@",
        text(session_.userName), text(session_.profileName), deviceId, uid, dtime));
    return;
  }
}

bool WebSocketChanges::pullAllSettingsOnBucketAdoptionForProfileFromDB(const std::string& profile,
                                                                       const std::string& machineId) {
  const std::string user = text(session_.userName);
  DaemonTrace::remote(platform::format("Pull AllSettingsOnBucketAdoption started for User:%@  : Profile  %@", user, profile));
  Json request = identity();
  request["pname"] = profile;
  request["mid"] = machineId;
  request["operation"] = "custom";
  const auto answer = readFromDB(fetchWebSocketURLForDBReadWrite(), request, "all");
  DaemonTrace::remote(platform::format("Pulled AllSettingsOnBucketAdoption for User:%@  : Profile  %@ data:%@", user,
                                       profile, ConsoleSocketTls::cutForTrace(answer ? compact(*answer) : "(null)")));
  if (!answer) return false;
  if (!answer->is_object()) return true;
  const auto content = answer->find("content");
  if (content == answer->end() || content->empty() || content->is_null()) return true;
  if (isNotFound(*content)) {
    DaemonTrace::remote(platform::format(
        "DB record not found for pullAllSettings On device Adoption from DB  User:%@  : Profile  %@ output %@", user,
        profile, remote_text::jsonText(content->front(), "output")));
    return true;
  }
  // Anything but a dictionary of record kinds carries nothing to apply.
  if (!content->is_object()) return true;
  if (const auto it = content->find("backupset"); it != content->end()) parseBackupSetFromAdoptedMachine(*it);
  if (const auto it = content->find("settings"); it != content->end()) parseSettimgsDataFromAdoptedMachine(*it);
  if (const auto it = content->find("scheduler"); it != content->end()) parseSchedulerDataFromAdoptedMachine(*it);
  if (const auto it = content->find("config"); it != content->end()) parseConfigDataFromAdoptedMachine(*it);
  return true;
}

void WebSocketChanges::parseSchedulerDataFromAdoptedMachine(const Json& records) {
  if (!records.is_array() || !session_.applyAdopted) return;
  const std::string profile = text(session_.profileName);
  std::string items;
  for (const auto& item : records) {
    if (!item.is_object()) continue;
    Json copy = item;
    copy.erase("desknoti_mac");
    copy.erase("misssch_mac");
    const std::string set = remote_text::jsonText(copy, "bksetname");
    copy["bksetname"] = set.substr(0, set.find('_')) + "_" + profile;
    items += recordText(copy);
  }
  if (!items.empty()) session_.applyAdopted(DeviceAdoption::Pull::Schedules, items);
}

void WebSocketChanges::parseConfigDataFromAdoptedMachine(const Json& records) {
  if (!records.is_array() || !session_.records) return;
  for (const auto& record : records)
    if (record.is_object())
      session_.records->updatePeriodicCleanupDetailsInClient(text(session_.profileName), text(session_.userName), record);
}

void WebSocketChanges::parseSettimgsDataFromAdoptedMachine(const Json& records) {
  if (!records.is_array() || records.empty() || !records.front().is_object() || !session_.applyAdopted) return;
  // The merges of pulled settings drop "txt_mpc" and merge both exclusion lists with this computer's.
  session_.applyAdopted(DeviceAdoption::Pull::Settings, recordText(records.front()));
}

void WebSocketChanges::parseBackupSetFromAdoptedMachine(const Json& records) {
  if (!records.is_array() || !session_.applyAdopted) return;
  for (const auto& record : records) {
    if (!record.is_object()) continue;
    const std::string name = remote_text::jsonText(record, "bkpsetname");
    DeviceAdoption::Pull kind = DeviceAdoption::Pull::OnlineBackupSet;
    if (name.find("Default BackupSet_") == std::string::npos) {
      if (name.find("LocalBackupSet_") == std::string::npos) continue;
      kind = DeviceAdoption::Pull::LocalBackupSet;
    }
    const auto content = record.find("bkpcontent");
    if (content == record.end()) continue;
    session_.applyAdopted(kind, content->is_string() ? content->get<std::string>() : compact(*content));
  }
}

}  // namespace velmor::daemon
