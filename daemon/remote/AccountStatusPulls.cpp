#include "daemon/remote/AccountStatusPulls.h"

#include <map>

#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleRecords.h"
#include "daemon/remote/ConsoleRequest.h"
#include "daemon/remote/ConsoleSession.h"
#include "daemon/remote/ConsoleSocketTls.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kStatusTimeout = 100s;
constexpr auto kPropagationTimeout = 20s;

std::string present(const velmor::ServerTimeToken& token) { return token.empty() ? "(none)" : "(present)"; }

// The account key of console-database addresses: Base64 of its UTF-8 bytes, "/" replaced.
std::string databaseKey(const std::string& account) {
  std::string key = velmor::urlEncode::base64EncodeData(account);
  std::string out;
  for (const char c : key) {
    if (c == '/') out += velmor::console_protocol::kSlashToken;
    else out += c;
  }
  return out;
}

}  // namespace

AccountStatusPulls::AccountStatusPulls(UserDS& registry, ConsoleRecords& records, Services services)
    : registry_(registry), records_(records), services_(std::move(services)) {}

std::optional<ConsoleAnswer> AccountStatusPulls::oneShotRead(const std::string& channelName,
                                                              const std::string& serverIP,
                                                              const velmor::ServerTimeToken& token,
                                                              std::chrono::milliseconds timeout) {
  const velmor::ServerTimeToken reEncoded = velmor::ServerTimeToken::fromEncoded(token.encoded());
  if (reEncoded.empty() || serverIP.empty()) return std::nullopt;
  ConsoleRequest::Options options;
  options.timeout = timeout;
  options.connectionClose = true;
  return ConsoleRequest::httpsCall(serverIP, services_.consolePort, "sub",
                                   ConsoleRequest::readBody(channelName, reEncoded), options);
}

AccountStatusPulls::Status AccountStatusPulls::readAccStatus(const velmor::ServerTimeToken& token,
                                                            const std::string& account, const std::string& profile,
                                                            const std::string& macID, const std::string& serverIP) {
  DaemonTrace::remote(platform::format(
      "Checking AccStatus for remote acces serverTime: %@ \t\t\tUser: %@ Profile:%@", present(token), account, profile));
  DaemonTrace::remote(platform::format(
      "Checking AccStatus for remote acces localserverTime: %@ \t\t\tUser: %@ Profile:%@",
      present(velmor::ServerTimeToken::fromEncoded(token.encoded())), account, profile));
  const std::string channel = velmor::DKUtility::modifyDunmeerUserName(account) + macID + profile + "_accstatus";
  const auto answer = oneShotRead(channel, serverIP, token, kStatusTimeout);
  if (!answer) {
    DaemonTrace::remote(platform::format("Check accstatus. \t\t\tUser: %@ Profile: %@ Reason:%@", account, profile,
                                         token.empty() || serverIP.empty() ? "no token or address" : "no answer"));
    return Status::NoAnswer;
  }
  DaemonTrace::remote(platform::format("Data received from server for Check accstatus: %@  \t\t\tUser: %@ Profile: %@",
                                       answer->keys(), account, profile));
  // A refused token is a failed read like no answer: it is read again later.
  if (answer->kind() == ConsoleAnswer::Kind::Refused) return Status::NoAnswer;
  if (answer->kind() != ConsoleAnswer::Kind::File) return answer->isNoop() ? Status::Enabled : Status::Disabled;
  const auto item = ConsoleItemRecord::firstItem(answer->decodedContent());
  const bool enabled = item && ConsoleItemRecord::value(*item, "disable") == "0";
  const bool blocked = !item || ConsoleItemRecord::value(*item, "block").value_or("") != "0";
  sendStartStop(account, profile, !enabled, blocked);
  return enabled ? Status::Enabled : Status::Disabled;
}

bool AccountStatusPulls::getAccStatusForParameter(std::string_view parameter, const velmor::ServerTimeToken& token,
                                                  const std::string& account, const std::string& profile,
                                                  const std::string& macID, const std::string& serverIP) {
  const std::string channel = velmor::DKUtility::modifyDunmeerUserName(account) + macID + profile + "_accstatus";
  const auto answer = oneShotRead(channel, serverIP, token, kStatusTimeout);
  if (!answer || answer->kind() != ConsoleAnswer::Kind::File) return false;
  const auto item = ConsoleItemRecord::firstItem(answer->decodedContent());
  if (!item) return false;
  std::optional<std::string> value;
  if (parameter == "hidden") value = ConsoleItemRecord::value(*item, "hiddenFlag");
  else if (parameter == "disable") value = ConsoleItemRecord::value(*item, "disable");
  else if (parameter == "block") value = ConsoleItemRecord::value(*item, "block");
  return value && *value == "1";
}

bool AccountStatusPulls::checkAccStatusUsingWebSocketConnection(const velmor::ServerTimeToken& token,
                                                                const std::string& account, const std::string& profile,
                                                                const std::string& macID, const std::string& serverIP,
                                                                const std::string& parentName) {
  const std::string key = parentName.empty() ? account : parentName;
  const Json content = {{"cname", velmor::DKUtility::modifyDunmeerUserName(account)},
                        {"aname", velmor::DKUtility::modifyDunmeerUserName(key)},
                        {"pname", profile},
                        {"mid", macID},
                        {"operation", "pkey"}};
  const auto answer = records_.readFromDB(statusDatabaseURL(serverIP, key), content, "userinformation", token);
  bool dk = false;
  if (answer && answer->is_object()) {
    const auto rows = answer->find("content");
    if (rows != answer->end() && rows->is_array() && !rows->empty() && rows->front().is_object()) {
      const auto flag = rows->front().find("dk");
      dk = flag != rows->front().end() && ((flag->is_boolean() && flag->get<bool>()) ||
                                           (flag->is_number() && flag->get<double>() != 0));
    }
  }
  sendStartStop(account, profile, dk, dk);
  return !dk;
}

void AccountStatusPulls::pullPropagationDataForUser(const std::string& account, const std::string& serverIP,
                                                    const velmor::ServerTimeToken& token, const std::string& profile) {
  const auto answer =
      oneShotRead(velmor::DKUtility::modifyDunmeerUserName(account) + "_prop_serv", serverIP, token, kPropagationTimeout);
  if (answer && answer->kind() == ConsoleAnswer::Kind::File)
    records_.parseTotalPropagationData(answer->decodedContent(), account, profile, false);
}

void AccountStatusPulls::pullPropagationDataFromDBForUser(const std::string& account, const std::string& parentName,
                                                          const std::string& serverIP,
                                                          const velmor::ServerTimeToken& token,
                                                          const std::string& profile, bool isSubAcc) {
  DaemonTrace::remote(platform::format("Pull propagation data from DB  User:%@  : Profile  %@", account, profile));
  const std::string key = parentName.empty() ? account : parentName;
  const Json content = {{"cname", account}, {"aname", key},        {"pname", key},
                        {"mid", key},       {"operation", "custom"}, {"profile", profile}};
  const auto answer = records_.readFromDB(propagationDatabaseURL(serverIP, key), content, "all", token);
  if (!answer) {
    DaemonTrace::remote(
        platform::format("data read is nil for pull propagation data from DB  User:%@  : Profile  %@", account, profile));
    return;
  }
  if (answer->is_object()) {
    const auto rows = answer->find("content");
    if (rows != answer->end() && rows->is_array() && !rows->empty() && rows->front().is_object() &&
        rows->front().contains("output")) {
      DaemonTrace::remote(platform::format(
          "db record not found for pull propagation data from DB  User:%@  : Profile  %@ output %@", account, profile,
          ConsoleSocketTls::cutForTrace(rows->front()["output"].dump())));
      return;
    }
  }
  records_.parseWebsockPropagationData(*answer, parentName, account, profile, isSubAcc);
}

void AccountStatusPulls::checkForAccountPropagatedDataForAllUsers() {
  struct Pull {
    velmor::ServerTimeToken token;
    std::string serverIP;
    std::string parentName;
    std::vector<std::string> profiles;
  };
  std::map<std::string, Pull> polling, websocket;
  const auto sessions = registry_.allConnectedChannels();
  std::string profiles;
  for (const auto& [profile, handle] : sessions) profiles += (profiles.empty() ? "" : ", ") + profile;
  DaemonTrace::remote(platform::format(
      "Fetching accounts to pull account propagated data after network connectivity for accounts on profiles %@",
      profiles));
  for (const auto& [profile, handle] : sessions) {
    const auto session = std::dynamic_pointer_cast<ConsoleSession>(handle);
    if (!session) continue;
    const std::string account = session->userName();
    auto& list = session->shouldFollowPollingFlow() ? polling : websocket;
    if (auto it = list.find(account); it != list.end()) {
      it->second.profiles.push_back(profile);
      continue;
    }
    const velmor::ServerTimeToken token = session->serverTime();
    if (token.empty() || session->serverIP().empty()) {
      DaemonTrace::remote(platform::format(
          "Fetching accounts to pull account propagated data after network connectivity failed as ST/Ip not available "
          "for account %@ on profile %@ ST %@",
          account, profile, present(token)));
      continue;
    }
    list[account] = {token, session->serverIP(), session->parentName(), {profile}};
  }
  for (const auto& [account, pull] : polling) {
    DaemonTrace::remote(platform::format("Pulling account propagated data after network connectivity for user %@", account));
    const auto answer = oneShotRead(velmor::DKUtility::modifyDunmeerUserName(account) + "_prop_serv", pull.serverIP,
                                    pull.token, kPropagationTimeout);
    if (!answer || answer->kind() != ConsoleAnswer::Kind::File) continue;
    const std::string text = answer->decodedContent();
    for (const auto& profile : pull.profiles) records_.parseTotalPropagationData(text, account, profile, false);
  }
  for (const auto& [account, pull] : websocket) {
    DaemonTrace::remote(platform::format(
        "(Websocket flow) Pulling account propagated data after network connectivity for user %@", account));
    for (const auto& profile : pull.profiles)
      pullPropagationDataFromDBForUser(account, pull.parentName.empty() ? account : pull.parentName, pull.serverIP,
                                       pull.token, profile, !pull.parentName.empty());
  }
  std::vector<std::string> all;
  for (const auto& [profile, handle] : registry_.allConnectedChannels()) all.push_back(profile);
  records_.updatePropagationDataToPersistentforProfiles(all);
}

std::string AccountStatusPulls::statusDatabaseURL(const std::string& serverIP, const std::string& accountKey) const {
  return platform::format("wss://%@:%@/%@/%@/%@/", serverIP, services_.webSocketPort, "ws", "ztsnotifydb",
                          databaseKey(accountKey));
}

std::string AccountStatusPulls::propagationDatabaseURL(const std::string& serverIP,
                                                       const std::string& accountKey) const {
  return platform::format("wss://%@:%@/%@/%@/%@/%@/", serverIP, services_.webSocketPort, "ws", "ztsnotifydb",
                          databaseKey(remote_text::lowerAscii(accountKey)), "prop");
}

void AccountStatusPulls::sendStartStop(const std::string& account, const std::string& profile, bool disable,
                                       bool block) {
  const Json message = {
      {"type", "RemoteManage"},
      {"data", {{"profile", profile}, {"ChannelType", "StartStop"}, {"disable", disable}, {"block", block}}}};
  DaemonTrace::remote(platform::format("Updating Accounting status. sending msg to monitor: %@ \t\t\t User: %@ Profile: %@",
                                       message.dump(), account, profile));
  if (services_.sendStartStop) services_.sendStartStop(profile, message);
}

}  // namespace velmor::daemon
