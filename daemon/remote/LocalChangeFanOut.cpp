#include "daemon/remote/LocalChangeFanOut.h"


#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/remote/AccountStatusPulls.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleLogs.h"
#include "daemon/remote/ConsoleSession.h"
#include "daemon/remote/PropagationChannels.h"
#include "daemon/remote/RemoteProfileFiles.h"
#include "daemon/remote/RemoteTasks.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;

// The integer value of "block" (0 when absent or not a number).
long long blockValue(const Json& request) {
  const auto it = request.find("block");
  if (it == request.end()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number()) return static_cast<long long>(it->get<double>());
  if (it->is_string()) return std::atoll(it->get<std::string>().c_str());
  return 0;
}

}  // namespace

LocalChangeFanOut::LocalChangeFanOut(UserDS& registry, AccountStatusPulls& pulls, PropagationChannels& propagation,
                                     RemoteTasks& tasks, Services services)
    : registry_(registry), pulls_(pulls), propagation_(propagation), tasks_(tasks), services_(std::move(services)) {}

std::string LocalChangeFanOut::channelNameForType(std::string_view type) {
  if (type == "OnlineBackupSet" || type == "LocalBackupSet") return "Backupset";
  if (type == "Settings") return "Settings";
  if (type == "Scheduler") return "Scheduler";
  if (type == "archivecleanup") return "archivecleanup";
  return {};
}

void LocalChangeFanOut::invokeConnectedChannels(const std::shared_ptr<ConsoleSession>& session, const Json& request) {
  if (!session || !request.is_object()) return;
  const std::string kind = remote_text::jsonText(request, "ChannelType");
  const std::string account = remote_text::jsonText(request, "UserName");
  if (request.contains("UserName") && account != session->userName() && kind != "EnableDisable") {
    DaemonTrace::remote(platform::format(
        "Username mismatch found in invokeConnectedChannels channel username %@ dict username %@ channel type %@",
        session->userName(), account, kind));
    return;
  }
  if (kind == "LogChanged") {
    // The log list of the profile's daily indexes: the records of the target session's own account, of the
    // session's period, so another account's logs never reach this account's console.
    const std::string profileName = remote_text::jsonText(request, "Profile");
    if (auto target = std::dynamic_pointer_cast<ConsoleSession>(registry_.connChannelForProfile(profileName))) {
      const auto profile = services_.profileForName ? services_.profileForName(profileName) : std::nullopt;
      const std::string lines =
          profile ? ConsoleLogs::pageLogLines(*profile, target->userName(), std::chrono::system_clock::now(),
                                              ConsoleLogs::kSessionDays)
                  : std::string();
      target->appendRecord("Log", velmor::urlEncode::encodePerRequirement(lines));
    }
    return;
  }

  const auto operations = session->channelOperations();
  const std::string channel = channelNameForType(kind);
  if (!channel.empty()) {
    // One channel drains the request for the whole session.
    for (const auto& operation : operations) {
      if (!operation) continue;
      Json push = {{"type", kind}, {"channelName", channel}};
      if (kind == "Scheduler" && request.contains("BackupType")) push["BackupType"] = request["BackupType"];
      operation->appendRequest(push);
      operation->sendRequestQueueData(channel);
      break;
    }
  }
  // On the WebSocket route a named record without content is not pushed: the route has no such push.
  if (operations.empty()) session->pushDataToDBForChannelType(kind);

  if (kind == "EnableDisable") enableDisable(session, request);
  if (kind == "Settings") {
    for (const auto& [profile, handle] : registry_.allConnectedChannels()) {
      auto other = std::dynamic_pointer_cast<ConsoleSession>(handle);
      if (other && other->userName() == account) other->settingsChanged();
    }
  }
}

void LocalChangeFanOut::enableDisable(const std::shared_ptr<ConsoleSession>& session, const Json& request) {
  const std::string profileName = remote_text::jsonText(request, "Profile");
  // A change that names no account is the session's own.
  const std::string account =
      request.contains("UserName") ? remote_text::jsonText(request, "UserName") : session->userName();
  const auto profile = services_.profileForName ? services_.profileForName(profileName) : std::nullopt;
  if (!profile) return;
  if (!RemoteProfileFiles::isWebAccessOn(*profile)) {
    if (session->shouldFollowPollingFlow()) {
      const bool hidden = pulls_.getAccStatusForParameter("hidden", session->serverTime(), account, profileName,
                                                          session->macID(), session->serverIP());
      ConsoleItemRecord::Attributes record = {{"disable", "1"}, {"block", "1"}};
      if (hidden) record.emplace_back("hiddenFlag", "1");
      session->appendRecord("AccountStatus", ConsoleItemRecord::write(record));
      session->updatePersistentStorage(false);
    }
    if (!tasks_.waitFor(std::chrono::seconds(10))) return;
    session->enableRemoteManage(false);
    propagation_.stopPropagationChannelforUser(session->userName(), profileName);
    return;
  }

  const bool hasBlock = request.contains("block");
  const bool unblock = blockValue(request) == 0;
  if (unblock) registry_.blockForProfile(profileName, false, account);
  const bool otherAccount = account != session->userName();
  if (hasBlock && !request.contains("OnLogin") && otherAccount) {
    if (services_.enableRemoteForUser) services_.enableRemoteForUser(account, profileName);
  } else if (!hasBlock) {
    if (otherAccount) {
      if (services_.enableRemoteForUser) services_.enableRemoteForUser(account, profileName);
    } else {
      session->enableRemoteManage(true);
    }
  }
  if (session->shouldFollowPollingFlow()) {
    auto current = std::dynamic_pointer_cast<ConsoleSession>(registry_.connChannelForProfile(profileName));
    if (!current) return;
    // Switched on with a block kept, the record says blocked.
    current->appendRecord("AccountStatus",
                          ConsoleItemRecord::write({{"disable", "0"}, {"block", unblock ? "0" : "1"}}));
    current->updatePersistentStorage(false);
  }
}

void LocalChangeFanOut::sendLastActivityStatusNotification(const std::optional<std::string>& errorString,
                                                           const std::string& account, const std::string& profile) {
  platform::PlistDict info;
  info["UserName"] = platform::PlistValue(account);
  info["ProfileName"] = platform::PlistValue(profile);
  info["Type"] = platform::PlistValue(std::string("LastActivity"));
  if (errorString) {
    platform::PlistDict data;
    data["AlertString"] = platform::PlistValue(*errorString);
    info["Data"] = platform::PlistValue(std::move(data));
  }
  platform::NotificationCenter::defaultCenter().post("logOperationStatus", std::move(info));
}

void LocalChangeFanOut::sendAlertStatusOnOverInstallationForUser(const std::string& account,
                                                                 const std::string& profileName) {
  const auto profile = services_.profileForName ? services_.profileForName(profileName) : std::nullopt;
  if (!profile) return;
  const auto status = ConfiguredPath::forKey("lastOperationStatus", {profile->home});
  const auto settingsPath = ConfiguredPath::forKey("NotificationDetailsFilePath", {profile->home, account});
  // Without the locations the state is unknown, and nothing is claimed.
  if (!status || !settingsPath || ProfileFileReader::isOwnedRegularFile(*profile, *status)) return;
  const auto settings = ProfileFileReader::readDictionary(*profile, *settingsPath).value_or(platform::PlistDict{});
  auto isTrue = [&settings](const char* key) {
    const auto it = settings.find(key);
    return it != settings.end() && it->second.boolValue();
  };
  platform::PlistArray alerts;
  auto alert = [&alerts](const char* text) {
    platform::PlistDict entry;
    entry["AlertString"] = platform::PlistValue(std::string(text));
    entry["AlertOperation"] = platform::PlistValue(true);
    alerts.emplace_back(std::move(entry));
  };
  if (!isTrue("desktopNotfnState")) alert("Show desktop notification option is not selected");
  if (!isTrue("startMissedJobState")) alert("Start the missed backup when computer is turned on option is not selected");
  const auto scheduled = services_.isScheduleExistForUser ? services_.isScheduleExistForUser(account, profileName)
                                                          : std::nullopt;
  if (scheduled && !*scheduled) alert("There are no scheduled jobs");
  if (alerts.empty()) return;
  platform::PlistDict info;
  info["ProfileName"] = platform::PlistValue(profileName);
  info["UserName"] = platform::PlistValue(account);
  info["Type"] = platform::PlistValue(std::string("RegisterAlerts"));
  info["Data"] = platform::PlistValue(std::move(alerts));
  platform::NotificationCenter::defaultCenter().post("logOperationStatus", std::move(info));
}

}  // namespace velmor::daemon
