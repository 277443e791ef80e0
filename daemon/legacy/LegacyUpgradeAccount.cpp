#include "daemon/legacy/LegacyUpgradeAccount.h"

#include <cctype>

#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpRequest.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacyScriptSend.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace legacy_upgrade_detail {

void trace(const std::string& line) { DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }

std::string textIn(const platform::PlistDict& details, const char* key) {
  const auto it = details.find(key);
  return it != details.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// Letters, digits, "-" and "." with an optional ":port": nothing that could change the request's target.
bool isPlainHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  const std::size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The profile's last sign-in details: the resource's value below its home.
std::string lastLoginPath(const std::string& home) {
  const std::string relative = DKLocalizedString("LastUserLoginDetailsFilePath");
  if (relative.empty() || relative == "LastUserLoginDetailsFilePath" || relative.front() == '/') return {};
  return platform::Paths::standardize(home + "/" + relative);
}

}  // namespace legacy_upgrade_detail

using namespace legacy_upgrade_detail;

std::optional<LegacyUpgradeAccount::Account> LegacyUpgradeAccount::accountOf(
    const platform::PlistDict& details) {
  Account account;
  // This build is the older product's client: its accounts sign in with "Username".
  account.user = textIn(details, "Username");
  const auto zts = details.find("isZTS");
  account.storageService = zts != details.end() && zts->second.boolValue(false);
  const std::string scrambled = textIn(details, account.storageService ? "Password" : "VelmorPassword");
  if (account.user.empty() || scrambled.empty()) return std::nullopt;
  account.password = decryptedString(scrambled);
  account.webHost = textIn(details, "jspsrvr");
  return account;
}

std::optional<std::string> LegacyUpgradeAccount::tokenHost(const Account& account) {
  std::string host;
  if (account.storageService) {
    host = account.webHost == Settings::shared().text("ServiceMainWebHost", "www.velmor.example")
               ? Settings::shared().text("ServiceApplicationHost", "app.velmor.example")
               : account.webHost;
    if (host.starts_with("www"))
      for (std::size_t at = host.find("www"); at != std::string::npos; at = host.find("www", at + 3))
        host.replace(at, 3, "app");
  } else {
    host = Settings::shared().text("OlderServiceApplicationHost", "app.dunmeer.example");
  }
  if (!isPlainHost(host)) return std::nullopt;
  return host;
}

std::string LegacyUpgradeAccount::body(const Account& account) {
  return "uid=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(account.user) +
         "&pwd=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(account.password) +
         "&op_type=upgrade";
}

std::optional<std::string> LegacyUpgradeAccount::pageFor(std::string_view reply, const Account& account) {
  const std::size_t colon = reply.find(':');
  if (colon == std::string_view::npos || reply.substr(0, colon) != "SUCCESS") return std::nullopt;
  std::string token(reply.substr(colon + 1));
  if (const std::size_t next = token.find(':'); next != std::string::npos) token.resize(next);
  std::erase_if(token, [](char c) { return c == '\n' || c == '\r'; });
  const auto host = tokenHost(account);
  if (token.empty() || !host) return std::nullopt;
  return "https://" + *host + (account.storageService ? kPagePath : kOlderPagePath) +
         "?token=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(token);
}

bool LegacyUpgradeAccount::upgradeAccount(const OperationProfile& profile, LegacyHost& host,
                                          const Send& send) {
  if (!DomainResponseHandler::isValidResponse()) {
    trace("Proxy Failure:updagrade account failed");
    return false;
  }
  const std::string path = lastLoginPath(profile.home);
  const auto details = path.empty() ? std::nullopt : ProfileFileReader::readDictionary(profile, path);
  const auto account = details ? accountOf(*details) : std::nullopt;
  const auto address = account ? tokenHost(*account) : std::nullopt;
  if (!address) {
    trace("The account upgrade is not asked for: the sign-in details name no account or host");
    return false;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + *address + (account->storageService ? kTokenPath : kOlderTokenPath);
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.body = body(*account);
  const Send post = send ? send : Send(sendScriptRequest);
  const auto reply = post(request);
  const auto page = reply ? pageFor(*reply, *account) : std::nullopt;
  if (!page) {
    trace("The account upgrade's page token was not given");
    return false;
  }
  host.sendToMonitorOfProfile(ClientLinkMessage::make("OpenWindowforUpgrade", nlohmann::json{{"URL", *page}}),
                              kTagMonitor, profile.name);
  return true;
}

}  // namespace velmor::daemon
