#include "daemon/legacy/AccountServerLookups.h"

#include <unistd.h>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/legacy/LegacyScriptSend.h"
#include "daemon/scheduler/ScheduleAccountScript.h"

namespace velmor::daemon {
namespace {

// What follows a prefix of that many characters; empty for a shorter line.
std::string afterPrefix(std::string line, std::size_t prefixLength) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.size() <= prefixLength ? std::string() : line.substr(prefixLength);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

AccountServerLookups::Hosts AccountServerLookups::Hosts::fromSettings() {
  Settings& settings = Settings::shared();
  Hosts hosts;
  hosts.storageAccountScript = settings.text("StorageAccountScriptHost", "");
  hosts.olderLocation = settings.text("OlderLocationHost", "");
  hosts.olderDomainSuffix = settings.text("OlderDomainSuffix", "");
  hosts.webdav = settings.text("WebDAVHost", "");
  hosts.pairs = DKUtility::webServerHostPairs();
  return hosts;
}

AccountServerLookups::AccountServerLookups(Hosts hosts, Send send, Trace trace)
    : hosts_(std::move(hosts)), send_(std::move(send)), trace_(std::move(trace)) {
  if (!send_)
    send_ = sendScriptRequest;
}

void AccountServerLookups::trace(const std::string& line) const {
  if (trace_) trace_(line);
  else DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
}

void AccountServerLookups::getServername(OlderAccountFields& fields, std::string_view publicHost) const {
  for (std::size_t i = 0; i < hosts_.pairs.size() && i < 3; ++i)
    if (hosts_.pairs[i].second == publicHost) {
      fields.gQuotaServerName = hosts_.pairs[i].first;
      return;
    }
}

std::optional<std::string> AccountServerLookups::getServername1(std::string_view quotaHost) const {
  if (quotaHost.empty()) return std::nullopt;
  for (std::size_t i = 0; i < hosts_.pairs.size() && i < 5; ++i)
    if (hosts_.pairs[i].first == quotaHost) return hosts_.pairs[i].second;
  return std::nullopt;
}

std::string AccountServerLookups::quotaHostFor(std::string_view host) const {
  if (!hosts_.webdav.empty() && host == hosts_.webdav && !hosts_.pairs.empty()) return hosts_.pairs.front().first;
  return std::string(host);
}

std::optional<std::string> AccountServerLookups::replyHost(std::string_view text, const char* what) const {
  if (ScheduleAccountScript::isHostName(text)) return std::string(text);
  trace(std::string("The ") + what + " of the reply is no host name; it is not taken");
  return std::nullopt;
}

bool AccountServerLookups::fetchServerIP(OlderAccountFields& fields) {
  if (fields.LOCALSERVER) return true;
  std::optional<std::string> reply;
  if (hosts_.storageAccountScript.empty()) {
    trace("The storage-server lookup has no script host");
  } else if (!DomainResponseHandler::isValidResponse()) {
    trace("Proxy Failure: the storage-server lookup was not sent.");
  } else {
    HttpRequest request;
    request.method = "POST";
    request.url = "https://" + hosts_.storageAccountScript + kServerScript;
    request.setHeader("User-Agent", DKUtility::getUserAgent());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    // The credentials travel in the body, each value encoded, so no proxy or server log holds them.
    request.body = "username=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(fields.guserName) +
                   "&password=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(fields.gPasswordString);
    reply = send_(request);
  }
  if (reply && !reply->empty()) {
    const std::vector<std::string> lines = split(*reply, '\n');
    static constexpr std::string_view kServerPrefix = "ZTS Server Hostname: ";
    static constexpr std::string_view kQuotaPrefix = "ZTS Web API Hostname: ";
    const std::string server = afterPrefix(lines[0], kServerPrefix.size());
    if (server.empty()) fields.gServerName.clear();
    else if (const auto host = replyHost(server, "storage server")) fields.gServerName = *host;
    if (lines.size() > 1) {
      const std::string quota = afterPrefix(lines[1], kQuotaPrefix.size());
      if (quota.empty()) fields.gQuotaServerName.clear();
      else if (const auto host = replyHost(quota, "web-API server")) fields.gQuotaServerName = *host;
    }
  }
  if (fields.gServerName.empty()) return false;
  fields.gUserAtServer = fields.rsyncTarget(fields.guserName);
  return true;
}

void AccountServerLookups::getLocationAll(OlderAccountFields& fields, std::string_view user) {
  ++locationCalls_;
  if (hosts_.olderLocation.empty() || !DomainResponseHandler::isValidResponse()) return;
  HttpRequest request;
  request.url = "https://" + hosts_.olderLocation + kLocationScript + "?user=" +
                stringByAddingRFC3875PercentEscapesUsingEncodingForKey(user);
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  const std::string reply = send_(request).value_or("");
  const std::vector<std::string> fieldsOfReply = split(reply, ' ');
  trace("get Location");
  if (fieldsOfReply.size() < 5 || hosts_.olderDomainSuffix.empty() ||
      !fieldsOfReply[0].ends_with(hosts_.olderDomainSuffix))
    return;
  std::string quota = fieldsOfReply[4];
  while (!quota.empty() && (quota.back() == '\n' || quota.back() == '\r')) quota.pop_back();
  const auto server = replyHost(fieldsOfReply[1], "storage server");
  const auto quotaHost = replyHost(quota, "web-API server");
  if (server) fields.gServerName = *server;
  if (quotaHost) fields.gQuotaServerName = quotaHostFor(*quotaHost);
  if (!fields.gServerName.empty()) fields.gUserAtServer = fields.rsyncTarget(std::string(user));
}

bool AccountServerLookups::isValidFile(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace velmor::daemon
