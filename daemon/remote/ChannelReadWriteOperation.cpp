#include "daemon/remote/ChannelReadWriteOperation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleRequest.h"
#include "daemon/remote/PulledSettings.h"
#include "daemon/remote/RemoteText.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {
namespace channel_detail {

std::string valueOf(const std::optional<std::string>& field) { return field.value_or(std::string()); }

}  // namespace channel_detail

ChannelReadWriteOperation::ChannelReadWriteOperation(const ChannelParams& params, Host host)
    : userName_(channel_detail::valueOf(params.userName)),
      profileName_(channel_detail::valueOf(params.profileName)),
      serverIP_(channel_detail::valueOf(params.serverIP)),
      portNo_(params.portNo.value_or("443")),
      browserId_(channel_detail::valueOf(params.browserID)),
      machineName_(channel_detail::valueOf(params.machineName)),
      macId_(channel_detail::valueOf(params.machineID)),
      parentName_(channel_detail::valueOf(params.parentName)),
      httpsServerDomainName_(channel_detail::valueOf(params.serverDomainName)),
      host_(std::move(host)),
      fallbackStore_(host_.store ? nullptr : std::make_shared<ConsoleRecords>()),
      hasSession_(!host_.session.expired()) {}

ChannelReadWriteOperation::~ChannelReadWriteOperation() = default;

void ChannelReadWriteOperation::setStopOperation() {
  std::lock_guard lock(mutex_);
  stopOperation_ = true;
  stopped_.notify_all();
}

void ChannelReadWriteOperation::main() {
  std::weak_ptr<Operation> weak = weak_from_this();
  auto& center = platform::NotificationCenter::defaultCenter();
  const auto observer = center.addObserver(
      "NetworkReachbilityNotificationForRemote", [weak](const platform::NotificationCenter::Notification& n) {
        const auto it = n.userInfo.find("Rechability");
        if (auto self = std::static_pointer_cast<ChannelReadWriteOperation>(weak.lock()))
          self->networkReachability(it == n.userInfo.end() ? 0 : it->second.intValue());
      });
  try {
    startPolling();
  } catch (const std::exception& error) {
    DaemonTrace::remote(platform::format("Channel exception in polling: %@ User: %@ Profile: %@", error.what(),
                                         userName_, profileName_));
  }
  center.removeObserver(observer);
}

bool ChannelReadWriteOperation::pauseFor(std::chrono::steady_clock::duration length) {
  // A channel given a session ends with it.
  if (hasSession_) {
    const auto owner = session();
    if (!owner || owner->stopOperation()) return false;
  }
  const auto clock = host_.clock ? host_.clock : platform::Clock::real();
  auto fired = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Operation> weak = weak_from_this();
  const auto id = clock->callAt(clock->now() + length, [weak, fired] {
    auto self = std::static_pointer_cast<ChannelReadWriteOperation>(weak.lock());
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    *fired = true;
    self->stopped_.notify_all();
  });
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [&] { return stopOperation_.load() || fired->load(); });
  const bool passed = fired->load();
  lock.unlock();
  if (!passed) clock->cancel(id);
  return !stopOperation_.load();
}

std::optional<ConsoleAnswer> ChannelReadWriteOperation::call(const std::string& api, const std::string& body) const {
  if (host_.call) return host_.call(api, body);
  return ConsoleRequest::httpsCall(serverIP_, portNo_, api, body, {});
}

velmor::ServerTimeToken ChannelReadWriteOperation::currentToken() const {
  const auto owner = session();
  return owner ? owner->serverTime() : velmor::ServerTimeToken();
}

ConsoleRecords& ChannelReadWriteOperation::store() const { return host_.store ? *host_.store : *fallbackStore_; }

std::string ChannelReadWriteOperation::consoleAccount() const {
  return velmor::DKUtility::modifyDunmeerUserName(userName_);
}

std::string ChannelReadWriteOperation::channelPrefix() const { return consoleAccount() + macId_ + profileName_; }

bool ChannelReadWriteOperation::shouldFollowPollingFlow() const {
  const auto owner = session();
  return owner && owner->shouldFollowPollingFlow();
}

// --- The queue ---

void ChannelReadWriteOperation::appendRequest(const nlohmann::json& request) {
  std::lock_guard lock(mutex_);
  requestQueue_.push_back(request);
}

std::optional<nlohmann::json> ChannelReadWriteOperation::takeRequest() {
  std::lock_guard lock(mutex_);
  if (requestQueue_.empty()) return std::nullopt;
  nlohmann::json front = std::move(requestQueue_.front());
  requestQueue_.pop_front();
  return front;
}

void ChannelReadWriteOperation::clearRequestQueue() {
  std::lock_guard lock(mutex_);
  requestQueue_.clear();
}

void ChannelReadWriteOperation::clearRequestQueueAndAppend(const nlohmann::json& request) {
  std::lock_guard lock(mutex_);
  requestQueue_.clear();
  requestQueue_.push_back(request);
}

std::vector<nlohmann::json> ChannelReadWriteOperation::requestQueue() const {
  std::lock_guard lock(mutex_);
  return {requestQueue_.begin(), requestQueue_.end()};
}

void ChannelReadWriteOperation::sendRequestQueueData(const std::string& channelName) {
  (void)channelName;
  std::lock_guard drain(drainMutex_);
  while (isRemoteReachability()) {
    const auto request = takeRequest();
    if (!request) break;
    sendRecordPush(*request);
  }
}

void ChannelReadWriteOperation::sendRecordPush(const nlohmann::json& request) {
  const std::string channel = remote_text::jsonText(request, "channelName");
  const std::string type = remote_text::jsonText(request, "type");
  try {
    if (channel == "Backupset") {
      updateBackupsetPersistence(type);
    } else if (channel == "Settings") {
      updateSettingsPersistence(type);
    } else if (channel == "Scheduler") {
      updateSchedulerPersistence(request);
    } else if (channel == "archivecleanup") {
      updatePeriodicCleanupPersistence(request);
    } else {
      DaemonTrace::remote(platform::format("Record push of unknown channel dropped. \t\t\tUser: %@ Profile: %@",
                                           userName_, profileName_));
    }
  } catch (const std::exception& error) {
    DaemonTrace::remote(platform::format("%@ channel Exception in polling. \t\t\tbrowser: %@ User: %@ Profile: %@ Reason: %@",
                                         channel, browserId_, userName_, profileName_, error.what()));
  }
}

// --- Record pushes ---

bool ChannelReadWriteOperation::push(const std::string& channelName, const std::string& content) {
  const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channelName) +
                           "&content=" + content + "&ps=1&st=" + currentToken().encoded();
  return call("push", body).has_value();
}

void ChannelReadWriteOperation::updateSettingsPersistence(const std::string& type) {
  if (type != "Settings") return;
  const bool polling = shouldFollowPollingFlow();
  const auto record = store().updateSettingsInPresesistance(profileName_, userName_, polling);
  if (!record) return;
  const std::string content = polling ? velmor::urlEncode::encodePerRequirement(*record)
                                      : velmor::DKUtility::getBase64EncodedStringFromString(*record);
  if (!push(channelPrefix() + "_setting", content))
    DaemonTrace::remote(platform::format("Error code : %@  while updating setting in remote User: %@ Profile: %@ ", "-1",
                                         userName_, profileName_));
}

void ChannelReadWriteOperation::updateSchedulerPersistence(const nlohmann::json& request) {
  if (remote_text::jsonText(request, "type") != "Scheduler") return;
  const bool polling = shouldFollowPollingFlow();
  std::string backupType = remote_text::jsonText(request, "BackupType");
  if (backupType.empty() && request.is_object() && request.contains("BackupType") && request["BackupType"].is_number())
    backupType = std::to_string(request["BackupType"].get<std::int64_t>());
  const auto record = store().updateSchedulerInPresesistance(profileName_, userName_, backupType, polling);
  // An empty schedule record has nothing to show.
  if (!record || record->empty()) return;
  const std::string content = polling ? velmor::urlEncode::encodePerRequirement(*record)
                                      : velmor::DKUtility::getBase64EncodedStringFromString(*record);
  if (!push(channelPrefix() + "_sch", content))
    DaemonTrace::remote(platform::format("Error code : %@  while updating scheduler details in remote User: %@ Profile: %@ ",
                                         "-1", userName_, profileName_));
}

void ChannelReadWriteOperation::updateBackupsetPersistence(const std::string& type) {
  std::string setName;
  if (type == PulledSettings::kOnline)
    setName = "Default BackupSet_";
  else if (type == PulledSettings::kLocal)
    setName = "LocalBackupSet_";
  else
    return;
  const std::string content = getBackupsetChanges(type, profileName_, userName_);
  if (!push(channelPrefix() + setName + profileName_, content))
    DaemonTrace::remote(platform::format("Error code : %@  while updating backupset in remote User: %@ Profile: %@ ", "-1",
                                         userName_, profileName_));
}

void ChannelReadWriteOperation::updatePeriodicCleanupPersistence(const nlohmann::json& request) {
  (void)request;
  const auto record = store().updatePeriodicCleanupSettingsInPresesistance(profileName_, userName_, true);
  if (!record) return;
  if (!push(channelPrefix() + "_archivecleanup", velmor::urlEncode::encodePerRequirement(*record)))
    DaemonTrace::remote(platform::format(
        "Error code : %@  while updating periodic cleanup setting in remote User: %@ Profile: %@ ", "-1", userName_,
        profileName_));
}

std::string ChannelReadWriteOperation::getBackupsetChanges(const std::string& type, const std::string& profile,
                                                           const std::string& account) {
  DaemonTrace::remote(platform::format("Backupset channel getBackupsetChanges. \t\t\tbrowser: %@ User: %@ Profile: %@",
                                       browserId_, account, profile));
  const auto local = host_.profileForName ? host_.profileForName(profile) : std::nullopt;
  if (!local || !velmor::isValidAccountName(account)) return std::string();
  PulledSettings::Host filesHost;
  filesHost.store = host_.store;
  PulledSettings files(filesHost, *local, account);
  const auto path =
      files.referenceFile(type == PulledSettings::kOnline ? ConsoleStoreFiles::SetFile::Online : ConsoleStoreFiles::SetFile::Local);
  if (!path) return std::string();
  std::string text;
  const platform::FileIdentity identity(local->fileUser());
  for (const std::string& entry : files.readReferenceFile(*path)) {
    text += entry;
    // A folder is shown as one; a final symlink is not followed, so a link never passes for a folder.
    struct stat info {};
    if (identity.ok() && ::fstatat(AT_FDCWD, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        !entry.ends_with("/"))
      text += "/";
    text += "\r\n";
  }
  return velmor::urlEncode::encodePerRequirement(text);
}

// --- Core operations ---

CoreOperationRequest ChannelReadWriteOperation::coreOperationRequest(int action, const nlohmann::json& details) const {
  nlohmann::json request = details.is_object() ? details : nlohmann::json::object();
  request["actionType"] = action;
  request["userName"] = userName_;
  request["profileName"] = profileName_;
  request["serverType"] = host_.typeOfUser && host_.typeOfUser(userName_) != 0 ? 1 : 0;
  nlohmann::json data = details.is_object() && details.contains("operationData") && details["operationData"].is_object()
                            ? details["operationData"]
                            : nlohmann::json::object();
  data["isRemoteAction"] = true;
  request["operationData"] = std::move(data);
  return CoreOperationRequest(std::move(request));
}

void ChannelReadWriteOperation::performAction(int action, const nlohmann::json& details) {
  if (host_.coreOperation) host_.coreOperation(coreOperationRequest(action, details));
}

// --- Tree view roots ---

void ChannelReadWriteOperation::initializeDefaultArray() {
  nlohmann::json roots = nlohmann::json::array();
  if (shouldFollowPollingFlow()) {
    const auto local = host_.profileForName ? host_.profileForName(profileName_) : std::nullopt;
    const std::string home = local ? local->home : std::string();
    for (const char* folder : {"/Documents/", "/Music/", "/Pictures/", "/Desktop/", "/Library/"})
      roots.push_back(platform::format("<item type=\"d\" name=\"%@%@\"/>\r\n", home, folder));
  } else {
    // The folder that holds the home folders.
    const auto local = host_.profileForName ? host_.profileForName(profileName_) : std::nullopt;
    const std::string parent = local ? platform::Paths::parent(platform::Paths::standardize(local->home)) : std::string();
    roots.push_back({{"children", true}, {"path", parent.ends_with("/") ? parent : parent + "/"}, {"parent", "root"},
                     {"type", "folder"}});
  }
  std::lock_guard lock(mutex_);
  for (auto& root : roots) defaultArray_.push_back(std::move(root));
}

nlohmann::json ChannelReadWriteOperation::defaultArray() const {
  std::lock_guard lock(mutex_);
  return defaultArray_;
}

}  // namespace velmor::daemon
