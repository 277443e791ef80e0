#include "daemon/remote/WebSockChannel.h"

#include <algorithm>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/XmlEscaping.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleFolderTree.h"
#include "daemon/remote/ConsoleLogs.h"
#include "daemon/remote/ZTSListingController.h"
#include "platform/Bundle.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace websock_detail {

constexpr auto attribute = &ConsoleItemRecord::text;
constexpr auto has = &ConsoleItemRecord::has;
constexpr auto integer = &ConsoleItemRecord::number;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':';
}

// Whether the quote at `at` closes a value: after it come blanks and then the element's end or another
// attribute's name and "=".
bool closesValue(const std::string& text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i >= text.size()) return true;
  if (text.compare(i, 2, "/>") == 0 || text[i] == '>') return true;
  if (i == at + 1) return false;  // an attribute after a value is set apart by a blank
  std::size_t j = i;
  while (j < text.size() && isNameCharacter(text[j])) ++j;
  if (j == i) return false;
  while (j < text.size() && isSpace(text[j])) ++j;
  return j < text.size() && text[j] == '=';
}

}  // namespace websock_detail

using namespace websock_detail;

WebSockChannel::WebSockChannel(const ChannelParams& params, Host host, PageHost pages)
    : ChannelReadWriteOperation(params, std::move(host)), pages_(std::move(pages)) {
  setReadBody();
}

WebSockChannel::WebSockChannel(const ChannelParams& params, Host host)
    : WebSockChannel(params, std::move(host), PageHost()) {}

std::string WebSockChannel::channelName() const { return channelPrefix() + browserId() + "_websock"; }

std::string WebSockChannel::operationType() const {
  std::lock_guard lock(stateMutex_);
  return operationType_;
}

std::string WebSockChannel::httpsMakeUrl() const {
  std::lock_guard lock(stateMutex_);
  return httpsMakeUrl_;
}

std::string WebSockChannel::responseString() const {
  std::lock_guard lock(stateMutex_);
  return responseString_;
}

void WebSockChannel::setReadBody() {
  const std::string body =
      "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channelName()) + "&seq=1";
  std::lock_guard lock(stateMutex_);
  httpsMakeUrl_ = body;
}

void WebSockChannel::startPolling() {
  DaemonTrace::remote(platform::format("Websock channel Start. \t\t\tbrowser: %@ User: %@ Profile: %@", browserId(),
                                       userName(), profileName()));
  // The tree view's roots, which the root answer begins with.
  if (defaultArray().empty()) initializeDefaultArray();
  // Every cycle runs once before the stop flag is looked at.
  do {
    const auto wait = pollOnce();
    if (!pauseFor(wait)) break;
  } while (!stopOperation());
  DaemonTrace::remote(platform::format("Stop WebsockChannel. \t\t\tUser: %@ Profile: %@", userName(), profileName()));
}

std::chrono::milliseconds WebSockChannel::backoff() {
  const int failed = std::min(++failures_, 5);
  return std::min<std::chrono::milliseconds>(kMinimumCycle * (1 << failed), kLongestBackoff);
}

std::chrono::milliseconds WebSockChannel::pollOnce() {
  if (!isRemoteReachability()) return kUnreachablePause;
  const velmor::ServerTimeToken token = currentToken();
  // Without a token the console would only refuse the request.
  if (token.empty()) return backoff();
  const std::string api = operationType();
  const std::string body = httpsMakeUrl() + "&st=" + token.encoded();
  std::optional<ConsoleAnswer> answer;
  try {
    answer = call(api, body);
  } catch (const std::exception& error) {
    DaemonTrace::remote(platform::format("Websock channel Exception in polling call. \t\t\tbrowser: %@ User: %@ Profile: %@ Reason: %@",
                                         browserId(), userName(), profileName(), error.what()));
  }
  if (!answer) {
    // No answer is no news: the sequence number stays, and the same request goes again later.
    DaemonTrace::remote(platform::format("Error code : %@  while polling/fetching data from websock channel User: %@ Profile: %@ ",
                                         "-1", userName(), profileName()));
    return backoff();
  }
  if (answer->kind() == ConsoleAnswer::Kind::Quiet) {
    failures_ = 0;
    // An idle answer without a number says nothing of the commands taken: starting over from 0 would run
    // the last command (a restore, say) once more.
    if (const auto seq = answer->seq()) sequence_ = *seq;
    // Back to reading, with the read body: an answer once posted is not posted again.
    setReadBody();
    std::lock_guard lock(stateMutex_);
    operationType_ = "websockr";
    return kMinimumCycle;
  }
  if (answer->kind() != ConsoleAnswer::Kind::Data) return backoff();
  failures_ = 0;
  const std::int64_t seq = answer->seq().value_or(0);
  if (seq == sequence_.load()) return kMinimumCycle;
  if (!answer->content()) {
    sequence_ = seq;
    return kMinimumCycle;
  }
  std::string response;
  try {
    response = parseWebSockData(answer->decodedContent());
  } catch (const std::exception& error) {
    DaemonTrace::remote(platform::format("Websock channel exception: %@ User: %@ Profile: %@", error.what(), userName(),
                                         profileName()));
  }
  sequence_ = seq;
  if (!response.empty()) {
    const std::string post = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channelName()) +
                             "&content=" + velmor::urlEncode::encodePerRequirement(response);
    std::lock_guard lock(stateMutex_);
    responseString_ = response;
    httpsMakeUrl_ = post;
    operationType_ = "websock";
  } else {
    setReadBody();
    std::lock_guard lock(stateMutex_);
    responseString_.clear();
    operationType_ = "websockr";
  }
  return kMinimumCycle;
}

std::string WebSockChannel::xmlEscapeCharacters(const std::string& text) { return velmor::escapedXmlAttributeValue(text); }

std::string WebSockChannel::escapedTreeViewName(const std::string& text) {
  if (text.find("channel=\"treeview\"") == std::string::npos || text.find("type=") != std::string::npos ||
      text.find("name") == std::string::npos)
    return text;
  for (std::size_t at = text.find("name"); at != std::string::npos; at = text.find("name", at + 1)) {
    // "name" as a whole attribute name: not the end of "pname".
    if (at == 0 || !isSpace(text[at - 1])) continue;
    std::size_t i = at + 4;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '"') continue;
    const std::size_t start = i + 1;
    std::size_t end = text.find('"', start);
    while (end != std::string::npos && !closesValue(text, end)) end = text.find('"', end + 1);
    if (end == std::string::npos) return text;
    return text.substr(0, start) + xmlEscapeCharacters(text.substr(start, end - start)) + text.substr(end);
  }
  return text;
}

PageCommandContext WebSockChannel::context() const {
  PageCommandContext page;
  page.account = userName();
  page.profileName = profileName();
  page.browserId = browserId();
  page.profile = host().profileForName ? host().profileForName(profileName()) : std::nullopt;
  page.mpcName = pages_.mpcName ? pages_.mpcName(userName()) : velmor::DKUtility::machineName();
  const Host& channelHost = host();
  const std::string account = userName(), profile = profileName();
  if (channelHost.sendToApplication)
    page.sendToApplication = [send = channelHost.sendToApplication, profile, account](const nlohmann::json& message,
                                                                                     int tag) {
      send(message, tag, profile, account);
    };
  if (channelHost.sendToMonitor)
    page.sendToMonitor = [send = channelHost.sendToMonitor, profile](const nlohmann::json& message) {
      send(profile, message);
    };
  // The context serves commands that run inside this channel's own calls (its restores are its own).
  auto* channel = const_cast<WebSockChannel*>(this);
  page.performAction = [channel](int action, const nlohmann::json& details) { channel->performAction(action, details); };
  page.typeOfUser = channelHost.typeOfUser;
  page.isOnMountedVolume = channelHost.isOnMountedVolume;
  return page;
}

ConsoleRestores& WebSockChannel::restores() {
  if (!restores_) restores_ = std::make_unique<ConsoleRestores>(context());
  return *restores_;
}

std::string WebSockChannel::parseWebSockData(const std::string& input) {
  DaemonTrace::remote(platform::format("Websock channel: string received: %@", input.substr(0, 512)));
  if (input.empty()) return {};
  const std::string text = escapedTreeViewName(input);
  const auto command = ConsoleItemRecord::firstItem(text);
  if (!command) return {};
  const std::string channel = attribute(*command, "channel");
  const std::string cmd = attribute(*command, "cmd");
  if (channel == "restore") {
    if (!has(*command, "cmd")) return {};
    if (cmd == "getpath") return restores().getRemoteDestinationPath();
    if (cmd == "setpath") restores().setRestoreLocation(attribute(*command, "path"));
    else if (cmd == "restore") restores().startOnlineRestoreWithInfo(*command, text);
    else if (cmd == "lrestore") restores().startLocalRestoreWithInfo(*command, text);
    else if (cmd == "stop") stopOperationForProgressType(integer(attribute(*command, "prgtype")));
    return {};
  }
  if (channel == "info" || channel == "log") {
    const PageCommandContext page = context();
    if (has(*command, "setting")) return sendSettingForUser();
    if (has(*command, "cmd")) {
      if (cmd == "logdelete") {
        ConsoleLogs(page).deleteLog(attribute(*command, "filename"), attribute(*command, "optype"));
        return "<item cmd=\"ok\"/>";
      }
      if (cmd == "getlsize") return getLBDriveUsage();
      if (cmd == "getsystime")
        return velmor::DKUtility::formatDate(pages_.now ? pages_.now() : std::chrono::system_clock::now(),
                                             "MMM dd, yyyy hh:mm:ss a");
      if (cmd == "senderr") sendErrorReportClient(*command, profileName());
      else if (cmd == "setdrive") ConsoleDrives(page, pages_.drives).setLocalBackupDrive(attribute(*command, "drive"));
      return {};
    }
    if (has(*command, "filename"))
      return ConsoleLogs(page).sendLogDetailsOfFile(attribute(*command, "filename"), attribute(*command, "operation"));
    if (has(*command, "noofdays"))
      return ConsoleLogs(page, pages_.now).fetchLogsAndSend(integer(attribute(*command, "noofdays")));
    return {};
  }
  if (channel == "treeview") return treeView(*command);
  return {};
}

std::string WebSockChannel::treeView(const ConsoleItemRecord::Attributes& command) {
  const std::string name = attribute(command, "name");
  if (has(command, "type")) {
    if (attribute(command, "type") != "restore") return {};
    DaemonTrace::remote(platform::format("Treeview channel. LocalRestore. request: %@ \t\t\tbrowser: %@ User: %@ Profile: %@ ",
                                         name.substr(0, 512), browserId(), userName(), profileName()));
    return ZTSListingController::listingWithin(context(), name, pages_.listingDeadline, pages_.listingPause);
  }
  std::vector<std::string> lines;
  for (const auto& line : defaultArray())
    if (line.is_string()) lines.push_back(line.get<std::string>());
  const ConsoleFolderTree tree(context(), lines, pages_.isNetworkDrive);
  if (name == "lroot") return tree.localBackupDrives();
  return tree.treeViewRequested(name);
}

void WebSockChannel::stopOperationForProgressType(long type) {
  int operation = 0, startType = 0;
  switch (type) {
    case 1: operation = 0; startType = 0; break;
    case 2: operation = 0; startType = 1; break;
    case 3: operation = 2; startType = 0; break;
    case 4: operation = 0; startType = 1; break;
    default: return;
  }
  performAction(CoreOperationRequest::kActionStop, {{"operationType", operation}, {"operationStartType", startType}});
}

ConsoleItemRecord::Attributes WebSockChannel::settingsAttributes() {
  const PageCommandContext page = context();
  std::string ip = pages_.ipAddress ? pages_.ipAddress() : velmor::DKUtility::getIPAddress();
  if (ip.empty()) ip = "error";
  const auto next = pages_.nextScheduleTime ? pages_.nextScheduleTime() : std::nullopt;
  return {{"ip", ip},
          {"version", platform::Bundle::main().localizedValue("CFBundleVersion").value_or(std::string())},
          {"bkploc", page.mpcName},
          {"drive", ConsoleDrives(page, pages_.drives).destinationDriveName()},
          {"nxtsch", next ? velmor::DKUtility::formatDate(*next, "LL/dd/yyyy HH-mm-ss") : std::string("No Event")}};
}

std::string WebSockChannel::sendSettingForUser() {
  DaemonTrace::remote(platform::format("Log channel. send settings. \t\t\tbrowser: %@ User: %@ Profile: %@", browserId(),
                                       userName(), profileName()));
  return ConsoleItemRecord::write(settingsAttributes());
}

std::string WebSockChannel::getLBDriveUsage() {
  DaemonTrace::remote(platform::format("Log channel. getLBUsage. \t\t\tbrowser: %@ User: %@ Profile: %@", browserId(),
                                       userName(), profileName()));
  auto attributes = settingsAttributes();
  attributes.emplace_back("lsize", ConsoleDrives(context(), pages_.drives).localDriveUsedSpace());
  return ConsoleItemRecord::write(attributes);
}

void WebSockChannel::sendErrorReportClient(const ConsoleItemRecord::Attributes& command, const std::string& profile) {
  DaemonTrace::remote(platform::format("Log channel. send error report. \t\t\tbrowser: %@ User: %@ Profile: %@",
                                       browserId(), userName(), profile));
  nlohmann::json data = nlohmann::json::object();
  for (const auto& [name, value] : command) data[name] = value;
  data["userName"] = userName();
  if (host().sendToMonitor)
    host().sendToMonitor(profile, PageCommandContext::remoteManage(
                                      {{"profile", profile}, {"ChannelType", "SendErrorReport"}, {"SendErrorReportData", data}}));
}

}  // namespace velmor::daemon
