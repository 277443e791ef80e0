// The session's console records: the queue of records to push, the last backup status, the log records and
// the writes of the persistent records to the console.
#include "daemon/remote/ConnectedChannels.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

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

void ConnectedChannels::appendRecord(const std::string& type, const std::string& data) {
  std::lock_guard lock(persistentLock_);
  requestQueue_.push_back({{"type", type}, {"data", data}});
}

std::vector<nlohmann::json> ConnectedChannels::requestQueue() const {
  std::lock_guard lock(persistentLock_);
  return requestQueue_;
}

void ConnectedChannels::updateLastBackupStatusToServer() {
  if (!shouldFollowPollingFlow() || serverTime().empty() || !services_.lastBackupStatusPath) return;
  const std::string path = services_.lastBackupStatusPath(userName());
  if (path.empty()) return;
  std::string record;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    // A status record is one short line; anything larger is no status.
    constexpr std::size_t kMaxRecord = 64 * 1024;
    record.resize(kMaxRecord + 1);
    in.read(record.data(), static_cast<std::streamsize>(record.size()));
    record.resize(static_cast<std::size_t>(in.gcount()));
    if (record.size() > kMaxRecord) return;
  }
  DaemonTrace::remote(platform::format("Updating last backup status after network connection for user : %@", userName()));
  const std::string channel = consoleAccount() + macID() + profileName() + "_bkpstatus";
  const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) +
                           "&content=" + velmor::urlEncode::encodePerRequirement(record) +
                           "&st=" + serverTime().encoded() + "&ps=1";
  const auto answer = call("push", body);
  // Only the console's "ok" means the status is stored; a refusal or any other answer keeps the file.
  if (answer && answer->kind() == ConsoleAnswer::Kind::Quiet && !answer->isNoop()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    DaemonTrace::remote(platform::format(
        "SuccessFully updated last backup status after network connection for user : %@", userName()));
    return;
  }
  DaemonTrace::remote(platform::format(
      "error while updating last backup status after network connection for user : %@", userName()));
}

ConsoleRecords& ConnectedChannels::records() const { return services_.records ? *services_.records : *fallbackRecords_; }

void ConnectedChannels::initializePersistence() {
  DaemonTrace::remote(platform::format("Initialize persistence. \t\t\tUser: %@ Profile: %@", userName(), profileName()));
  const std::string account = userName(), profile = profileName();
  ConsoleRecords& store = records();
  // Queued scrambled, as the polling drain sends them; the WebSocket route's own form as it is.
  const bool xml = shouldFollowPollingFlow();
  auto queue = [this, xml](const char* type, const std::optional<std::string>& record, bool unlessEmpty) {
    if (!record || (unlessEmpty && record->empty())) return;
    appendRecord(type, xml ? velmor::urlEncode::encodePerRequirement(*record) : *record);
  };
  queue("ArchiveCleanup", store.updatePeriodicCleanupSettingsInPresesistance(profile, account, xml), false);
  if (xml) {
    queue("OnlineBackupSet", store.getBackupsetChanges("OnlineBackupSet", profile, account), true);
    queue("LocalBackupSet", store.getBackupsetChanges("LocalBackupSet", profile, account), true);
  } else {
    // The WebSocket route's console takes a set as its entries with their sizes.
    addBackupSetDetailsToPersistentQueue("");
  }
  queue("Scheduler", store.updateSchedulerInPresesistance(profile, account, "online", xml), false);
  queue("Settings", store.updateSettingsInPresesistance(profile, account, xml), false);
  addLogChangesToPersistentQueue();
  updatePersistentStorage(false);
}

std::optional<std::string> ConnectedChannels::fetchLogsAndSendForUser(const std::string& account) const {
  const std::string profile = profileName();
  const auto logs = services_.fetchLogsForProfile ? services_.fetchLogsForProfile(profile, account)
                                                  : std::vector<std::string>();
  if (logs.empty()) return std::nullopt;
  std::string joined;
  for (const auto& record : RecordQueue::fairShare({{profile, logs}}, RecordQueue::kMaxLogs)) joined += record;
  return joined;
}

void ConnectedChannels::updateLogs(const platform::PlistDict& userInfo) {
  const auto text = [&](const char* key) {
    const auto it = userInfo.find(key);
    return it == userInfo.end() ? std::string() : it->second.stringValue();
  };
  if (text("ProfileName") != profileName() || text("UserName") != userName() || text("Type") != "BackupStatus") return;
  // The poster (an operation ending) is not kept waiting for the console.
  std::weak_ptr<ConnectedChannels> weak = weak_from_this();
  auto work = [weak] {
    if (auto self = weak.lock(); self && !self->stopOperation()) {
      self->addLogChangesToPersistentQueue();
      self->updatePersistentStorage(false);
    }
  };
  runInBackground(std::move(work));
}

void ConnectedChannels::addLogChangesToPersistentQueue() {
  const std::string logs = fetchLogsAndSendForUser(userName()).value_or("\r\n");
  appendRecord("Log", shouldFollowPollingFlow() ? velmor::urlEncode::encodePerRequirement(logs) : logs);
}

void ConnectedChannels::watchForLogChangesInPastHour(bool) {
  const auto profile = services_.profileForName ? services_.profileForName(profileName()) : std::nullopt;
  if (!profile) return;
  const auto folder = LogChangeWatch::logFolder(*profile);
  if (!folder) return;
  const auto now = services_.now ? services_.now() : std::chrono::system_clock::now();
  if (LogChangeWatch::shouldQueueLogRecord(*folder, now, *profile)) addLogChangesToPersistentQueue();
}

void ConnectedChannels::updatePersistentStorage(bool) {
  if (!shouldFollowPollingFlow()) {
    if (const auto changes = webSocketChanges()) changes->updatePersistentStorageForWebSocketFlow();
    return;
  }
  // Without a token nothing can be written; the records wait for the session that replaces this one.
  if (serverTime().empty()) return;
  std::lock_guard drain(drainMutex_);
  const std::string account = consoleAccount();
  for (;;) {
    nlohmann::json entry;
    {
      std::lock_guard lock(persistentLock_);
      if (requestQueue_.empty()) break;
      entry = std::move(requestQueue_.front());
      requestQueue_.erase(requestQueue_.begin());
    }
    const std::string type = remote_text::jsonText(entry, "type");
    const auto channel = RecordQueue::channelFor(type, account, macID(), profileName());
    if (!channel) continue;  // size details go only by the WebSocket route
    std::string data = remote_text::jsonText(entry, "data");
    if (type == "AccountStatus") data = velmor::urlEncode::encodePerRequirement(data);
    const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(*channel) +
                             "&content=" + data + "&ps=1&st=" + serverTime().encoded();
    const auto answer = call("push", body);
    if (!answer || answer->kind() != ConsoleAnswer::Kind::Quiet) {
      DaemonTrace::remote(platform::format("Failed to write %@ record to the console for user %@ profile %@", type,
                                           userName(), profileName()));
      failedRecords_[type] = std::move(entry);
      continue;
    }
    failedRecords_.erase(type);
    // The console takes writes again: what failed before goes again, unless a newer record of its type is
    // queued already.
    if (failedRecords_.empty()) continue;
    std::lock_guard lock(persistentLock_);
    for (auto& failed : failedRecords_) {
      const std::string& failedType = failed.first;
      const bool newer = std::any_of(requestQueue_.begin(), requestQueue_.end(), [&](const nlohmann::json& queued) {
        return remote_text::jsonText(queued, "type") == failedType;
      });
      if (!newer) requestQueue_.push_back(std::move(failed.second));
    }
    failedRecords_.clear();
  }
}

void ConnectedChannels::addBackupSetDetailsToPersistentQueue(const std::string& which) {
  const std::string account = userName(), profile = profileName();
  for (const auto& [kind, setType, type] :
       {std::tuple{"online", "OnlineBackupSet", "OnlineBackupSetSizeDetails"},
        std::tuple{"local", "LocalBackupSet", "LocalBackupSetSizeDetails"}}) {
    if (!which.empty() && which != kind) continue;
    const nlohmann::json sizes = records().getBackupSetSizeDetailsForBackupType(setType, profile, account, false);
    // Sizes not known yet are no reason to show the console an empty set.
    if (sizes.is_array() && !sizes.empty())
      appendRecord(type, sizes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

void ConnectedChannels::pushDataToDBForChannelType(const std::string& channelType) {
  // The WebSocket route's records are in its own form, unscrambled.
  const bool xml = shouldFollowPollingFlow();
  const std::string account = userName(), profile = profileName();
  ConsoleRecords& store = records();
  std::optional<std::string> record;
  std::string type = channelType;
  if ((channelType == "OnlineBackupSet" || channelType == "LocalBackupSet") && !xml) {
    addBackupSetDetailsToPersistentQueue(channelType == "OnlineBackupSet" ? "online" : "local");
  } else if (channelType == "OnlineBackupSet" || channelType == "LocalBackupSet") {
    record = store.getBackupsetChanges(channelType, profile, account);
  } else if (channelType == "Settings") {
    record = store.updateSettingsInPresesistance(profile, account, xml);
  } else if (channelType == "Scheduler") {
    record = store.updateSchedulerInPresesistance(profile, account, "online", xml);
  } else if (channelType == "archivecleanup") {
    type = "ArchiveCleanup";
    record = store.updatePeriodicCleanupSettingsInPresesistance(profile, account, xml);
  }
  // An empty record is still a record here: the console's copy is emptied.
  if (record) appendRecord(type, xml ? velmor::urlEncode::encodePerRequirement(*record) : *record);
  updatePersistentStorage(false);
}

}  // namespace velmor::daemon
