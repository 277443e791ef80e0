#include "daemon/remote/RequestChannel.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleRequest.h"
#include "daemon/remote/LocalChangeFanOut.h"
#include "daemon/remote/PulledSettings.h"
#include "daemon/remote/RemoteProfileFiles.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {
namespace request_detail {

std::string attribute(const ConsoleItemRecord::Attributes& record, std::string_view name) {
  return ConsoleItemRecord::value(record, name).value_or(std::string());
}

bool hasAttribute(const ConsoleItemRecord::Attributes& record, std::string_view name) {
  return ConsoleItemRecord::value(record, name).has_value();
}

nlohmann::json toJson(const ConsoleItemRecord::Attributes& record) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : record) object[name] = value;
  return object;
}

// The value of name="…" in the text as received: the name in any case, at most one white-space character,
// "=", and a non-empty value in double quotes. A plain scan, so no size of text can exhaust the stack.
std::optional<std::string> rawAttribute(const std::string& text, const std::string& name) {
  const std::string lowered = remote_text::lowerAscii(text);
  for (std::size_t at = lowered.find(name); at != std::string::npos; at = lowered.find(name, at + 1)) {
    std::size_t i = at + name.size();
    if (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i + 1 >= text.size() || text[i] != '=' || text[i + 1] != '"') continue;
    const std::size_t start = i + 2;
    const std::size_t end = text.find('"', start);
    if (end == std::string::npos || end == start) continue;
    return text.substr(start, end - start);
  }
  return std::nullopt;
}

}  // namespace request_detail

void RequestChannel::startPolling() {
  DaemonTrace::remote(platform::format("Request channel Start. \t\t\tbrowser: %@ User: %@ Profile: %@", browserId(),
                                       userName(), profileName()));
  while (!stopOperation()) {
    pollOnce();
    if (!pause()) break;
  }
  DaemonTrace::remote(platform::format("Stop Request Channel. \t\t\tUser: %@ Profile: %@", userName(), profileName()));
}

void RequestChannel::pollOnce() {
  if (stopOperation() || !isRemoteReachability()) return;
  const velmor::ServerTimeToken token = currentToken();
  // Without a token the console would only refuse the request.
  if (token.empty()) return;
  const std::string channel = channelPrefix() + browserId() + "_req";
  const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) +
                           "&seq=1&cl=1&st=" + token.encoded();
  const auto answer = call("sub", body);
  if (!answer) return;
  if (answer->kind() == ConsoleAnswer::Kind::Data) {
    const std::int64_t seq = answer->seq().value_or(0);
    if (seq == sequence_.load()) return;
    try {
      parseData(answer->decodedContent());
    } catch (const std::exception& error) {
      DaemonTrace::remote(platform::format("Request channel exception: %@ User: %@ Profile: %@", error.what(),
                                           userName(), profileName()));
    }
    sequence_ = seq;
  } else if (answer->kind() == ConsoleAnswer::Kind::Quiet) {
    sequence_ = answer->seq().value_or(0);
  }
}

void RequestChannel::parseData(const std::string& content) {
  if (content.empty()) return;
  DaemonTrace::remote(platform::format("Request channel:  string received: %@", content.substr(0, 512)));
  const auto record = ConsoleItemRecord::firstItem(content);
  if (!record) return;
  const std::string kind = request_detail::attribute(*record, "channel");
  if (kind == "backupset") {
    backupsetParseData(request_detail::attribute(*record, "name"));
  } else if (kind == "settings") {
    settingsParseData(content, *record);
  } else if (kind == "scheduler") {
    schedulerParseData(*record);
  } else if (kind == "startstop") {
    StartStopParseData(*record);
  } else if (kind == "archivecleanup") {
    store().updatePeriodicCleanupDetailsInClient(profileName(), userName(), request_detail::toJson(*record));
  }
}

std::vector<std::string> RequestChannel::cleanedPaths(const std::string& text) {
  std::vector<std::string> paths;
  for (const std::string& line : PulledSettings::pathsOfTextForm(text))
    if (!line.empty()) paths.push_back(line.front() == '/' ? platform::Paths::standardize(line) : line);
  return paths;
}

void RequestChannel::backupsetParseData(const std::string& name) {
  std::string type;
  if (name == "Default BackupSet_" + profileName()) {
    type = PulledSettings::kOnline;
    DaemonTrace::remote(platform::format("Backupset channel OnlineBackupSet changed. \t\t\tbrowser: %@ User: %@ Profile: %@",
                                         browserId(), userName(), profileName()));
  } else if (name == "LocalBackupSet_" + profileName()) {
    type = PulledSettings::kLocal;
    DaemonTrace::remote(platform::format("Backupset channel LocalBackupSet changed. \t\t\tbrowser: %@ User: %@ Profile: %@",
                                         browserId(), userName(), profileName()));
  } else {
    // Another profile's set, or none: this channel acts on its own profile only.
    DaemonTrace::remote(platform::format("Backupset channel: a set of another profile ignored. \t\t\tbrowser: %@ User: %@ Profile: %@",
                                         browserId(), userName(), profileName()));
    return;
  }
  const auto local = host().profileForName ? host().profileForName(profileName()) : std::nullopt;
  if (!local || !velmor::isValidAccountName(userName())) return;
  try {
    const std::string channel = channelPrefix() + name;
    const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) +
                             "&seq=1&ps=1&st=" + currentToken().encoded();
    const auto answer = call("sub", body);
    if (!answer) {
      DaemonTrace::remote(platform::format(
          "Error code : %@  while fetching backupset changes from remote User: %@ Profile: %@ ", "-1", userName(),
          profileName()));
      return;
    }
    PulledSettings::Host filesHost;
    filesHost.store = host().store;
    filesHost.isOnMountedVolume = host().isOnMountedVolume;
    filesHost.isUserHome = host().isUserHome;
    const PulledSettings files(filesHost, *local, userName());
    const std::string content = answer->content().value_or(std::string());
    if (content.empty()) {
      // "ok" without content: the browser emptied the set.
      if (answer->kind() == ConsoleAnswer::Kind::Quiet) store().updateBackupset({}, type, profileName(), userName());
      return;
    }
    DaemonTrace::remote(platform::format("Backupset channel. got changes. \t\t\tbrowser: %@ User: %@ Profile: %@",
                                         browserId(), userName(), profileName()));
    const std::vector<std::string> lines = cleanedPaths(answer->decodedContent());
    std::vector<std::string> kept = files.confined(lines);
    if (kept.empty() && !lines.empty()) {
      // Every path was refused: the set stays as it was rather than being emptied.
      DaemonTrace::remote(platform::format(
          "Backupset channel. every path refused, the set is left as it was. \t\t\tbrowser: %@ User: %@ Profile: %@",
          browserId(), userName(), profileName()));
      return;
    }
    store().updateBackupset(std::move(kept), type, profileName(), userName());
  } catch (const std::exception& error) {
    DaemonTrace::remote(platform::format(
        "Backupset channel Exception in parsing. \t\t\tbrowser: %@ User: %@ Profile: %@ Reason: %@", browserId(),
        userName(), profileName(), error.what()));
  }
}

std::optional<std::string> RequestChannel::getContent(const std::string& text) {
  return request_detail::rawAttribute(text, "lst_partexclude");
}

std::optional<std::string> RequestChannel::getContentFullExclude(const std::string& text) {
  return request_detail::rawAttribute(text, "lst_fullexclude");
}

std::optional<std::string> RequestChannel::getContentRestoreSet(const std::string& text) {
  return request_detail::rawAttribute(text, "content");
}

void RequestChannel::settingsParseData(const std::string& content, const ConsoleItemRecord::Attributes& record) {
  nlohmann::json settings = request_detail::toJson(record);
  if (settings.contains("lst_partexclude") || settings.contains("lst_fullexclude")) {
    // The reader turns line breaks into blanks; the exclusion lists keep their lines only in the raw text.
    settings["lst_partexclude"] = getContent(content).value_or(std::string());
    DaemonTrace::remote(platform::format("Settings channel. getContentFullExclude. \t\t\tbrowser: %@ User: %@ Profile: %@",
                                         browserId(), userName(), profileName()));
    settings["lst_fullexclude"] = getContentFullExclude(content).value_or(std::string());
  }
  store().updateSettingsInClient(profileName(), userName(), settings);
  DaemonTrace::remote(platform::format("Settings channel. update UI. \t\t\tbrowser: %@ User: %@ Profile: %@", browserId(),
                                       userName(), profileName()));
  if (host().sendToApplication)
    host().sendToApplication(
        {{"type", "RemoteManage"},
         {"data", {{"profile", profileName()}, {"UserName", userName()}, {"ChannelType", "Settings"}}}},
        kTagApplication, profileName(), userName());
}

void RequestChannel::schedulerParseData(const ConsoleItemRecord::Attributes& record) {
  const nlohmann::json item = request_detail::toJson(record);
  {
    std::lock_guard lock(store().persistentLock());
    store().updateSchedulerDetailsInClient(profileName(), userName(), item);
  }
  DaemonTrace::remote(platform::format("Schedule channel. updating UI.\t\t\tbrowser: %@ User: %@ Profile: %@", browserId(),
                                       userName(), profileName()));
  if (host().sendToApplication)
    host().sendToApplication(
        {{"type", "RemoteManage"},
         {"data", {{"profile", profileName()}, {"UserName", userName()}, {"ChannelType", "Scheduler"}}}},
        kTagApplication, profileName(), userName());
}

bool RequestChannel::blockProfile() {
  const auto local = host().profileForName ? host().profileForName(profileName()) : std::nullopt;
  return local && RemoteProfileFiles::clearRememberDetails(*local);
}

void RequestChannel::StartStopParseData(const ConsoleItemRecord::Attributes& record) {
  using request_detail::attribute;
  const bool block = attribute(record, "block") == "1" || attribute(record, "blc") == "1";
  const bool disable = attribute(record, "disable") == "1" || attribute(record, "dk") == "1";
  nlohmann::json data = {{"profile", profileName()}, {"ChannelType", "StartStop"}, {"disable", disable}, {"block", block}};
  if (block) {
    data["loginStatus"] = "Logout";
    if (!blockProfile())
      DaemonTrace::remote(platform::format("StartStop channel. login details not changed. \t\t\tUser: %@ Profile: %@",
                                           userName(), profileName()));
    if (host().blockForProfile) host().blockForProfile(profileName(), userName());
    if (host().sendToApplication)
      host().sendToApplication({{"type", "RemoteManage"}, {"data", data}}, kTagStartStop, profileName(), userName());
  }
  const nlohmann::json message = {{"type", "RemoteManage"}, {"data", data}};
  if (host().sendToMonitor) host().sendToMonitor(profileName(), message);
  DaemonTrace::remote(platform::format("StartStop channel. sending msg to client: %@ \t\t\tbrowser: %@ User: %@ Profile: %@",
                                       message.dump(), browserId(), userName(), profileName()));
  if (disable) {
    setStopOperation();
    if (const auto owner = session(); owner && owner->shouldFollowPollingFlow()) owner->enableRemoteManage(false);
    if (host().stopPropagationChannel) host().stopPropagationChannel(userName(), profileName());
    // The administrator's dashboard hears of the profile's activity.
    LocalChangeFanOut::sendLastActivityStatusNotification(std::nullopt, userName(), profileName());
  }
  if (attribute(record, "cmd") == "install" || request_detail::hasAttribute(record, "install")) {
    if (host().isMonitorRunning && host().isMonitorRunning()) {
      if (host().sendToMonitor)
        host().sendToMonitor(profileName(), {{"type", "RemoteManage"},
                                             {"data",
                                              {{"profile", profileName()},
                                               {"ChannelType", "remoteInstall"},
                                               {"opType", "remoteInstall"}}}});
    } else {
      if (!host().writeRemoteInstallMarker || !host().writeRemoteInstallMarker())
        DaemonTrace::remote(platform::format("StartStop channel. install marker not written. \t\t\tUser: %@ Profile: %@",
                                             userName(), profileName()));
      if (host().launchMonitor) host().launchMonitor();
    }
  }
}

}  // namespace velmor::daemon
