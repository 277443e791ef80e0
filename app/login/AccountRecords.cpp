#include "app/login/AccountRecords.h"

#include <filesystem>
#include <utility>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

using platform::PlistDict;
using platform::PlistValue;

namespace accountrecords_detail {

const std::string* field(const PlistDict& reply, const std::string& key) {
  const auto it = reply.find(key);
  return it != reply.end() ? it->second.asString() : nullptr;
}

std::string valueOf(const PlistDict& reply, const std::string& key) {
  const auto* value = field(reply, key);
  return value ? *value : std::string();
}

bool writePlist(const std::string& path, const PlistDict& dict) {
  return platform::SecureFile::writeAtomically(path, platform::PropertyList::toXml(PlistValue(dict)), 0600).ok();
}

}  // namespace accountrecords_detail

using namespace accountrecords_detail;

AccountRecords::AccountRecords(Options options) : options_(std::move(options)) {}

void AccountRecords::traceLine(const std::string& line) {
  if (options_.trace)
    options_.trace(line);
  else
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
}

void AccountRecords::fillFromReply(const PlistDict& reply, const ViewState& view) {
  userDetails_.clear();
  accountDetails_.clear();
  PlistDict& user = userDetails_;
  PlistDict& account = accountDetails_;
  auto copy = [&](PlistDict& to, const std::string& toKey, const std::string& fromKey) {
    if (const auto* value = field(reply, fromKey)) to[toKey] = PlistValue(*value);
  };
  auto set = [](PlistDict& to, const std::string& key, std::string value) { to[key] = PlistValue(std::move(value)); };
  // The entries named after the account and its hosts: a name that is one of the record's fields gets none.
  auto entry = [&](const std::string& name, const std::string& value) {
    if (!isLoginDetailsKey(name)) set(user, name, value);
  };
  auto copyEntry = [&](const std::string& name, const std::string& fromKey) {
    if (!isLoginDetailsKey(name)) copy(user, name, fromKey);
  };
  // Secrets stay in clear in memory: the older scrambled form cuts each unit to 16 bits and cannot hold
  // every character. Only what is stored in the keychain leaves this record.
  auto secret = [&](const std::string& key, const std::string& clear) { set(user, key, clear); };

  mUserType_ = valueOf(reply, "acctype");
  const bool zts = mUserType_ == "DKSYNC";
  const std::string name = valueOf(reply, "Username");
  const std::string password = valueOf(reply, "Password");

  copy(user, "dedup", "dedup");
  copy(account, "dedup", "dedup");
  account["IsZTS"] = PlistValue(zts);
  copy(account, "AccountStatus", "accstat");
  if (zts) {
    copy(account, "EncType", "enctype");
    const auto* plan = field(reply, "ecomstat");
    set(account, "AccountPlan", plan ? *plan : "PAID");
    copy(account, "AccessType", "access_type");
    copy(account, "AccountPlanType", "plan_type");
    set(account, "SubAccount", reply.count("addtl_account") ? "true" : "false");
    copy(user, "AccountPlanType", "plan_type");
  } else {
    set(account, "AccountPlan", "PAID");
  }

  set(user, "VelmorUsername", name);
  set(user, "Username", name);
  user["isZTS"] = PlistValue(zts);
  copy(user, "EmailID", "EmailId");
  set(user, "isEmailID", reply.count("EmailId") ? "YES" : "NO");
  set(user, "DunmeerUserName", name);
  secret("VelmorPassword", password);
  secret("Password", password);
  if (zts && view.encodedPassword) secret("EPassword", *view.encodedPassword);

  if (zts) {
    copy(user, "serverName", "ztssrvrip");
    user["SSL"] = PlistValue(static_cast<std::int64_t>(view.ssl));
    copy(user, "VelmorQuota", "quota");
    copy(user, "VelmorQuotaUsed", "quota_used");
    copy(user, "quotaServername", "ztswebsrvrip");
    copy(user, "webServerName", "ztswebsrvrip");
    // Host keys: the value under the value.
    if (const auto* host = field(reply, "ztssrvrip")) entry(name, *host);
    if (const auto* web = field(reply, "ztswebsrvrip")) copyEntry(*web, "ztswebsrvr");
    if (const auto* host = field(reply, "ztssrvrip")) copyEntry(*host, "ztssrvr");
    copy(user, "jspsrvr", "jspsrvr");
    set(user, "UserAtServer", currentDunmeerUserAtServer());
    if (const auto* ip = field(reply, "remote_manage_ip")) {
      set(user, "remotemanageip", *ip);
    } else if (const auto* server = field(reply, "remote_manage_server")) {
      const std::string address = options_.resolve ? options_.resolve(*server) : std::string();
      if (!address.empty()) set(user, "remotemanageip", address);
      set(user, "RemoteManageServer", *server);
    }
    for (const char* key : {"remote_manage_server_https", "remote_manage_websock_server", "remote_manage_ip_https",
                            "parent_remote_manage_server_https", "parent_remote_manage_ip_https"})
      copy(user, key, key);
    if (reply.count("usehttps")) {
      copy(user, "usehttps", "usehttps");
      traceLine("Value for key usehttps found in login script");
    }
    copy(user, "Plan", "plan");
    copy(user, "ParentAccount", "parent_account");
    copy(user, "PlanType", "plan_type");
    copy(user, "ParentRemoteManageIP", "parent_remote_manage_ip");
    copy(user, "planspecial", "plan_special");
    copy(user, "blockUser", "block_flag");
    if (view.privateKey) secret("pvtkey", *view.privateKey);
    if (view.encodedPrivateKey) secret("encpvtkey", *view.encodedPrivateKey);
    if (valueOf(reply, "datacenter") == "PRIVATECLOUD") {
      copy(user, "ztssrvrport", "ztssrvrport");
      copy(user, "ztswebsrvrport", "ztswebsrvrport");
      if (const auto* web = field(reply, "ztswebsrvrip")) {
        const auto local = reply.find("isPrivateCloudLocalIP");
        const bool isLocal = local != reply.end() && local->second.isBool() && local->second.boolValue();
        copyEntry(*web, isLocal ? "ztswebsrvrip" : "ztswebsrvr");
      }
    }
  } else {
    const auto* server1 = field(reply, "server1");
    const auto* server2 = field(reply, "server2");
    const auto* server5 = field(reply, "server5");
    if (server1) entry(name, *server1);
    if (server1 && server2) entry(*server1, *server2);
    if (server2 && server5) entry(*server2, *server5);
    if (server5)
      set(user, "quotaServername",
          !options_.webDavHost.empty() && *server5 == options_.webDavHost ? options_.alternativeWebHost : *server5);
    copy(user, "serverName", "server2");
    user["SSL"] = PlistValue(static_cast<std::int64_t>(view.ssl));
    set(user, "UserAtServer", currentDunmeerUserAtServer());
  }
  user["LoginTypeSSO"] = PlistValue(static_cast<std::int64_t>(view.isSSOUser));
  user["LoginTypeGoogle"] = PlistValue(static_cast<std::int64_t>(view.isLoginThroughGoogle));
  user["RememberDetails"] = PlistValue(static_cast<std::int64_t>(view.rememberDetails));
  if (!zts) {
    copy(user, "VelmorQuota", "quota");
    copy(user, "VelmorQuotaUsed", "quota_used");
  }
  set(user, "EncType", valueOf(reply, "enctype") == "PRIVATE" ? "PRIVATE" : "DEFAULT");
}

std::string AccountRecords::currentDunmeerUserAtServer() const {
  const std::string name = valueOf(userDetails_, "DunmeerUserName");
  const auto ssl = userDetails_.find("SSL");
  const bool sslOn = ssl != userDetails_.end() && ssl->second.intValue() != 0;
  if (sslOn && mUserType_ != "DKSYNC") return SSLTunnelConfiguration::moduleThroughTunnel(name);
  return name + "@" + valueOf(userDetails_, "serverName") + "::dunmeer";
}

std::optional<std::string> AccountRecords::secretOf(const std::string& key) const {
  const auto* value = field(userDetails_, key);
  if (!value) return std::nullopt;
  return *value;
}

PlistDict AccountRecords::storeSecrets(const LoginSecrets& secrets, const std::string& localUser,
                                       std::error_code* error) const {
  const std::string account = valueOf(userDetails_, "VelmorUsername");
  for (const auto key : LoginSecrets::kSecretKeys) {
    const auto clear = secretOf(std::string(key));
    if (!clear) continue;
    const auto failure = secrets.store(localUser, account, key, *clear);
    if (failure && error && !*error) *error = failure;
  }
  return LoginSecrets::withoutSecrets(userDetails_);
}

std::string AccountRecords::forAccount(std::string path, const std::string& account) {
  if (const auto at = path.find("%@"); at != std::string::npos) path.replace(at, 2, account);
  return path;
}

void AccountRecords::updateUserInfoKey(const std::string& key, const std::string& value, const std::string& account) {
  const std::string path = forAccount(options_.userInfoPath, account);
  const auto stored = platform::PropertyList::readFile(path);
  if (!stored || !stored->isDict()) return;
  PlistDict info = *stored->asDict();
  info[key] = PlistValue(value);
  if (!writePlist(path, info)) traceLine("User info could not be updated.");
}

void AccountRecords::updateUserInfoWthAccountStatus(const std::string& status, const std::string& account) {
  updateUserInfoKey("accstat", status, account);
}

void AccountRecords::updateUserInfoWthConfigStatus(const std::string& status, const std::string& account) {
  updateUserInfoKey("cnfgstatus", status, account);
}

void AccountRecords::writeEncType(const std::string& type, const std::string& forUser) {
  const std::filesystem::path path(forAccount(options_.defaultKeyPath, forUser));
  std::error_code ignored;
  if (std::filesystem::create_directories(path.parent_path(), ignored))
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ignored);
  const auto stored = platform::PropertyList::readFile(path.string());
  PlistDict types = stored && stored->isDict() ? *stored->asDict() : PlistDict{};
  types[forUser] = PlistValue(type);
  if (!writePlist(path.string(), types)) traceLine("Encryption type could not be written.");
}

}  // namespace velmor::app
