#include "daemon/scheduler/ScheduleAccountScript.h"

#include <algorithm>
#include <cctype>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/OperationAdmission.h"
#include "daemon/engine/UserDetailsScript.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/scheduler/ScheduleNextRun.h"
#include "daemon/scheduler/SchedulerContext.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "daemon/scheduler/SchedulerHost.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;

// The keychain item of an account's password: service and the account's name.
constexpr const char* kPasswordService = velmor::kAccountPasswordService;

std::string value(const ScheduleAccountScript::Reply& reply, const char* key) {
  auto it = reply.find(key);
  return it == reply.end() ? std::string() : it->second;
}

// Writes a profile's list as that user, mode 0600: what a planted link could reach, the user could reach.
bool writeAsUser(const OperationProfile& profile, const std::string& path, const PlistDict& values) {
  const std::string xml = platform::PropertyList::toXml(platform::PlistValue(values));
  if (xml.empty()) return false;
  const platform::FileIdentity::User user{profile.uid, profile.gid, {profile.gid}};
  platform::FileIdentity as(user);
  if (!as.ok()) return false;
  return platform::SecureFile::writeAtomically(path, xml, 0600).ok();
}

// The profile's last-login list: the resource's value below the home folder.
std::string lastLoginPath(const std::string& home) {
  const std::string relative = DKLocalizedString("LastUserLoginDetailsFilePath");
  if (relative.empty() || relative == "LastUserLoginDetailsFilePath" || relative.front() == '/') return {};
  return platform::Paths::standardize(home + "/" + relative);
}

}  // namespace

ScheduleAccountScript::ScheduleAccountScript(SchedulerContext& context) : context_(context) {}

std::optional<OperationProfile> ScheduleAccountScript::profile() const {
  return SchedulerFiles::profile(context_.profileConsideredForSchedule());
}

std::optional<ScheduleAccountScript::Time> ScheduleAccountScript::lastCallFor(
    const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = scriptCalledUserDictPerday_.find(account);
  if (it == scriptCalledUserDictPerday_.end()) return std::nullopt;
  return it->second;
}

bool ScheduleAccountScript::makeScriptCallPerDay() {
  if (isScriptCalled_.exchange(true)) return true;
  const std::string account = context_.userConsideredForSchedule();
  const Time now = context_.now();
  bool needed = true;
  if (const auto last = lastCallFor(account)) {
    SchedulerFiles::trace(
        platform::format("Script details: %@ exist for user: %@", ScheduleDates::describe(*last), account));
    needed = ScheduleDates::wholeMinutes(*last, now) > 1440;
    SchedulerFiles::trace(platform::format("Script called for user: %@ on calenderDate %@", account,
                                           ScheduleDates::describe(now)));
  }
  SchedulerHost* host = context_.host();
  const bool justStarted = host && host->isDaemonStartedWithin5mins();
  SchedulerFiles::trace(std::string("is Daemon started within 5mins: ") + (justStarted ? "1" : "0"));
  if (!needed || justStarted) return true;
  SchedulerFiles::trace("Calling login script before schedule backup from makeScriptCallPerDay: " + account);
  const bool called = callUserScriptAndUpdateUserDetails();
  if (called) {
    SchedulerFiles::trace("Successfully called script per day for user: " + account);
    std::lock_guard lock(mutex_);
    scriptCalledUserDictPerday_[account] = now;
  } else {
    SchedulerFiles::trace("callUserScriptAndUpdateUserDetails is NO ");
  }
  return called;
}

bool ScheduleAccountScript::callUserScriptAndUpdateUserDetails() {
  if (!DomainResponseHandler::isValidResponse()) {
    DKBackupProgressLogger::progressLogger().logDaemonTrace(
        "Proxy Failure:call user details script failed in schedularcontroller", true);
    return false;
  }
  const std::string account = context_.userConsideredForSchedule();
  const auto host = Settings::shared().text("AccountWebServiceHost");
  const auto password = scriptPassword();
  if (!host || !isHostName(*host) || !password) {
    SchedulerFiles::trace(
        "The user details script cannot be called: no service host or no password of the account");
    return false;
  }
  SchedulerFiles::trace("Callign user details script");
  const auto answered = UserDetailsScript::call(*host, account, *password);
  if (!answered) {
    SchedulerFiles::trace("\ngetDunmeerDetailsForUser CGI  sync call  ");
    return false;
  }
  Reply reply = *answered;
  if (reply.empty()) return false;

  if (value(reply, "cnfgstatus") == "M") {
    updateUserInfoWthConfigStatus("M");
    reply["accstat"] = "M";
  }
  if (UserDetailsScript::refuses(reply)) {
    const std::string desc = value(reply, "desc");
    if (desc == "passwords do not match")
      SchedulerFiles::trace("Login failed. Error: password do not match");
    else
      SchedulerFiles::trace("Login failed wiht error: " + desc);
    return false;
  }
  if (!isAccountLoggedInSuccessfully(reply)) {
    if (value(reply, "block_flag") == "Y" || value(reply, "accstat") == "C")
      DKUtility::updateTrustInfoForUser(account, nlohmann::json{{"twofaType", "0"}});
    return false;
  }
  if (value(reply, "accstat") == "Y") {
    updateUserInfoWthAccountStatus("Y");
    writeChangedRemoteManageIPToLoginPlistForUser(reply);
  }
  const ServerDetails details = getUpdatedUserDetailsInfo(reply);
  SchedulerFiles::trace(platform::format(
      "updating user details fetched from script call: serverName %@ quotaServerName %@ userAtServer %@",
      details.serverName, details.quotaServerName, details.userAtServer));
  if (updateCurrentSchedulerItemAfterLoginScriptCall(details)) updateUserLoginDetailsPlist(details);
  return true;
}

bool ScheduleAccountScript::isAccountLoggedInSuccessfully(const Reply& reply) {
  const std::string account = context_.userConsideredForSchedule();
  const std::string state = value(reply, "accstat");
  if (state != "C") {
    for (const char* key : {"AccountCanceledFilePath", "EmailNotificationAccountCanceledFilePath"})
      if (const auto marker = SchedulerFiles::path(key, {account})) platform::SecureFile::remove(*marker);
  }
  if (state == "C") {
    updateUserInfoWthAccountStatus("C");
    SchedulerFiles::trace("Login failed. Error: account has been canceled");
    return false;
  }
  if (state == "E") {
    updateUserInfoWthAccountStatus("E");
    SchedulerFiles::trace("Login failed. Error: account has expired");
    return false;
  }
  if (state == "M") {
    updateUserInfoWthAccountStatus("M");
    SchedulerFiles::trace("Your account is under maintenance.");
    return false;
  }
  return true;
}

void ScheduleAccountScript::storeInUserInfo(const std::string& key, const std::string& text) {
  const auto path = SchedulerFiles::path("UserInfoPath", {context_.userConsideredForSchedule()});
  if (!path) return;
  auto info = SchedulerFiles::rootDictionary(*path);
  if (!info) return;
  (*info)[key] = text;
  SchedulerFiles::writeRootDictionary(*path, *info);
}

void ScheduleAccountScript::updateUserInfoWthAccountStatus(std::string_view status) {
  storeInUserInfo("accstat", std::string(status));
}

void ScheduleAccountScript::updateUserInfoWthConfigStatus(std::string_view status) {
  storeInUserInfo("cnfgstatus", std::string(status));
}

std::string ScheduleAccountScript::replyHost(const Reply& reply, const char* key) {
  const std::string host = value(reply, key);
  if (host.empty() || isHostName(host)) return host;
  SchedulerFiles::trace(std::string("The reply's ") + key + " is no host name; it is ignored");
  return {};
}

ScheduleAccountScript::ServerDetails ScheduleAccountScript::getUpdatedUserDetailsInfo(const Reply& reply) {
  ServerDetails details;
  const std::string type = value(reply, "acctype");
  if (type == "DKSYNC") {
    details.serverName = replyHost(reply, "ztssrvrip");
    details.quotaServerName = replyHost(reply, "ztswebsrvr");
  } else if (type == "DKWIN" || type == "VELMOR") {
    details.serverName = replyHost(reply, "server2");
    details.quotaServerName = replyHost(reply, "server5");
  }
  const auto webDav = Settings::shared().text("WebDAVHost");
  if (webDav && !details.quotaServerName.empty() && details.quotaServerName == *webDav)
    details.quotaServerName = Settings::shared().text("MainWebHost", details.quotaServerName);
  if (!details.serverName.empty())
    details.userAtServer =
        isUsingSSL() ? SSLTunnelConfiguration::moduleThroughTunnel(context_.userConsideredForSchedule())
                     : context_.userConsideredForSchedule() + "@" + details.serverName + "::dunmeer";
  return details;
}

std::optional<std::string> ScheduleAccountScript::updateCurrentSchedulerItemAfterLoginScriptCall(
    const ServerDetails& details) {
  const std::string account = context_.userConsideredForSchedule();
  const std::string atServer =
      isUsingSSL() ? SSLTunnelConfiguration::moduleThroughTunnel(account) : details.userAtServer;
  SchedulerHost* host = context_.host();
  const std::string consoleUser = host ? host->consoleUserName() : std::string();
  std::optional<std::string> last;
  ScheduleArchive::update(context_.schedulerPlistPath(), [&](ScheduleArchive::Entries& entries) {
    for (auto& entry : entries) {
      if (!entry.item) continue;
      VelmorScheduleItem& item = *entry.item;
      const std::string owner = item.username().substr(0, item.username().find(": "));
      if (owner == account) {
        item.setUserAtServer(atServer);
        item.setServerName(details.serverName);
        item.setQuotaServerName(details.quotaServerName);
        last = item.velmorUserName();
      }
      item = ScheduleNextRun::setUserNameAndProcessReferenceFile(item, consoleUser);
    }
  });
  return last;
}

void ScheduleAccountScript::updateUserLoginDetailsPlist(const ServerDetails& details) {
  const auto local = profile();
  if (!local) return;
  const std::string account = context_.userConsideredForSchedule();
  const std::string loginPath = OperationAdmission::loginDetailsPath(local->home, account);
  if (loginPath.empty()) return;
  SchedulerFiles::trace("Updating script data to plist: " + loginPath);
  auto login = SchedulerFiles::profileDictionary(*local, loginPath);
  if (!login) return;
  // The last-login list is written only while it is this account's.
  std::optional<PlistDict> last;
  const std::string lastFile = lastLoginPath(local->home);
  if (auto found = lastFile.empty() ? std::nullopt : SchedulerFiles::profileDictionary(*local, lastFile)) {
    auto name = found->find("VelmorUsername");
    if (name != found->end() && name->second.stringValue() == account) last = std::move(found);
  }
  auto both = [&](const std::string& key, const std::string& text) {
    (*login)[key] = text;
    if (last) (*last)[key] = text;
  };
  // The entries named after the account and its hosts: a name that is one of the files' own fields gets none.
  auto entryOf = [&](const std::string& name, const std::string& text) {
    if (!isLoginDetailsKey(name)) both(name, text);
  };
  both("UserAtServer",
       isUsingSSL() ? SSLTunnelConfiguration::moduleThroughTunnel(account) : details.userAtServer);
  auto textIn = [&](const std::string& key) {
    auto it = login->find(key);
    return it == login->end() ? std::string() : it->second.stringValue();
  };
  std::string quota = details.quotaServerName;
  if (!quota.empty())
    both("quotaServername", quota);
  else
    quota = textIn("quotaServername");
  std::string server = details.serverName;
  if (!server.empty())
    both("serverName", server);
  else
    server = textIn("serverName");
  if (!server.empty())
    if (const auto pair = DKUtility::getServername1(details.quotaServerName)) entryOf(*pair, server);
  if (!quota.empty() && !server.empty())
    entryOf(server, quota);
  else if (!server.empty() && !isLoginDetailsKey(server))
    quota = textIn(server);
  if (!quota.empty())
    if (const auto pair = DKUtility::getServername1(quota)) entryOf(account, *pair);
  writeAsUser(*local, loginPath, *login);
  if (last) writeAsUser(*local, lastFile, *last);
}

void ScheduleAccountScript::writeChangedRemoteManageIPToLoginPlistForUser(const Reply& reply) {
  if (auto https = reply.find("usehttps"); https != reply.end()) {
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(
        "(VelmorDaemon login script call) Value for key usehttps found in login script", true);
    // Stored for the other programs; the console itself never falls back to plain HTTP.
    if (const auto path = SchedulerFiles::path("RemoteManageFallBackDetails"))
      SchedulerFiles::writeRootDictionary(*path, PlistDict{{"usehttps", https->second}});
  }
  const std::string address = value(reply, "remote_manage_ip_https");
  if (address.empty()) return;
  if (!isServiceHost(address)) {
    DKBackupProgressLogger::progressLogger().logRemoteTrace(
        "The reply's console address is outside the service's domains; it is ignored", true);
    return;
  }
  const auto local = profile();
  if (!local) return;
  const std::string account = context_.userConsideredForSchedule();
  const std::string lastFile = lastLoginPath(local->home);
  auto last = lastFile.empty() ? std::nullopt : SchedulerFiles::profileDictionary(*local, lastFile);
  if (!last) return;
  auto name = last->find("VelmorUsername");
  if (name == last->end() || name->second.stringValue() != account) return;
  const std::string loginPath = OperationAdmission::loginDetailsPath(local->home, account);
  auto login = loginPath.empty() ? std::nullopt : SchedulerFiles::profileDictionary(*local, loginPath);
  const auto infoPath = SchedulerFiles::path("UserInfoPath", {account});
  auto info = infoPath ? SchedulerFiles::rootDictionary(*infoPath) : std::nullopt;
  auto holds = [&](const std::optional<PlistDict>& dict, const char* key) {
    if (!dict) return true;
    auto it = dict->find(key);
    return it != dict->end() && it->second.stringValue() == address;
  };
  if (holds(last, "remote_manage_ip_https") && holds(login, "remote_manage_ip_https") &&
      holds(info, "remote_manage_ip_https"))
    return;
  DKBackupProgressLogger::progressLogger().logRemoteTrace(
      platform::format("Changes Found In Remote Manage Ip for User = %@ Profile = %@\n", account,
                       local->name),
      true);
  (*last)["remote_manage_ip_https"] = address;
  writeAsUser(*local, lastFile, *last);
  if (login) {
    (*login)["remote_manage_ip_https"] = address;
    writeAsUser(*local, loginPath, *login);
  }
  if (info) {
    (*info)["remote_manage_ip_https"] = address;
    SchedulerFiles::writeRootDictionary(*infoPath, *info);
  }
  if (SchedulerHost* host = context_.host())
    host->checkForRemoteManageIpChangeWithUserInfo(*last, local->name);
}

std::optional<std::string> ScheduleAccountScript::scriptPassword() {
  const auto local = profile();
  if (!local) return std::nullopt;
  const std::string account = context_.userConsideredForSchedule();
  if (auto secret = platform::Keychain().password(local->name, kPasswordService, account)) return secret;
  const std::string loginPath = OperationAdmission::loginDetailsPath(local->home, account);
  if (loginPath.empty()) return std::nullopt;
  const auto login = SchedulerFiles::profileDictionary(*local, loginPath);
  if (!login) return std::nullopt;
  auto older = login->find("VelmorPassword");
  if (older == login->end() || !older->second.isString() || older->second.asString()->empty())
    return std::nullopt;
  return decryptedString(*older->second.asString());
}

bool ScheduleAccountScript::isUsingSSL() {
  const auto path = SchedulerFiles::path("DeamonPreferencePath");
  if (!path) return true;
  const auto preferences = SchedulerFiles::rootDictionary(*path);
  if (!preferences) return true;
  auto it = preferences->find("SKeyL");
  return it == preferences->end() || it->second.boolValue(true);
}

bool ScheduleAccountScript::isHostName(std::string_view text) {
  const auto colon = text.rfind(':');
  std::string_view host = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  for (char c : host) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '.') return false;
  }
  return true;
}

bool ScheduleAccountScript::isServiceHost(std::string_view address) {
  if (!isHostName(address)) return false;
  const std::string host(address.substr(0, address.rfind(':')));
  const std::string domains = Settings::shared().text("ServiceDomains", "");
  std::size_t start = 0;
  while (start <= domains.size()) {
    const std::size_t end = std::min(domains.find(',', start), domains.size());
    const std::string domain = domains.substr(start, end - start);
    if (!domain.empty() &&
        (host == domain || (host.size() > domain.size() + 1 && host.ends_with("." + domain))))
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace velmor::daemon
