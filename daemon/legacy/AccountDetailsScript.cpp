#include "daemon/legacy/AccountDetailsScript.h"

#include "common/apphelpers/DKXMLParserController.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/ClockWait.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationAdmission.h"
#include "daemon/legacy/AccountServerLookups.h"
#include "daemon/legacy/LegacyScriptSend.h"
#include "daemon/scheduler/ScheduleNextRun.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Keychain.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using platform::PlistDict;
using Reply = std::map<std::string, std::string>;

constexpr const char* kStorageScript = "/sc/cgi-bin/v1/user-details.cgi";
constexpr const char* kAccountScript = "/cgi-bin/v1/user-details.cgi";

std::string valueOf(const Reply& reply, const char* key) {
  const auto it = reply.find(key);
  return it == reply.end() ? std::string() : it->second;
}

// The rsync target stored for the account: through the tunnel the local end, else the job's target.
std::string storedTarget(const OlderAccountFields& fields, const std::string& U) {
  return fields.mIsUseSSL && !fields.mIsZTSUser ? SSLTunnelConfiguration::moduleThroughTunnel(U)
                                                 : fields.gUserAtServer;
}

std::string textIn(const PlistDict& details, const std::string& key) {
  const auto it = details.find(key);
  return it != details.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// The entries named after the account and its hosts: a name that is one of the file's own fields gets none.
void entryOf(PlistDict& details, const std::string& name, const std::string& text) {
  if (!isLoginDetailsKey(name)) details[name] = text;
}

// The profile's last-login details: the resource's value below its home.
std::string lastLoginPath(const std::string& home) {
  const std::string relative = DKLocalizedString("LastUserLoginDetailsFilePath");
  if (relative.empty() || relative == "LastUserLoginDetailsFilePath" || relative.front() == '/') return {};
  return platform::Paths::standardize(home + "/" + relative);
}

bool writeProfileDictionary(const platform::ProfileFiles::Profile& profile, const std::string& path,
                            const PlistDict& details) {
  const std::string xml = platform::PropertyList::toXml(platform::PlistValue(details));
  return !xml.empty() && platform::ProfileFiles::writeAtomically(profile, path, xml) == 0;
}

}  // namespace

AccountDetailsScript::Host AccountDetailsScript::Host::fromResource() {
  Host host;
  host.scheduleArchivePath = ConfiguredPath::forKey("SchedulerSettingsFile").value_or("");
  host.accountHost = Settings::shared().text("AccountWebServiceHost", "");
  host.olderAccountHost = Settings::shared().text("OlderAccountWebServiceHost", "");
  return host;
}

AccountDetailsScript::AccountDetailsScript(Host host, const AccountServerLookups& lookups)
    : host_(std::move(host)), lookups_(lookups) {
  if (!host_.clock) host_.clock = platform::Clock::real();
  if (!host_.wait)
    host_.wait = [this, waiter = ClockWait(host_.clock)](std::chrono::milliseconds duration) {
      return waiter.waitFor(duration, stop_);
    };
  if (!host_.proxyGate) host_.proxyGate = [] { return DomainResponseHandler::isValidResponse(); };
  if (!host_.send)
    host_.send = sendScriptRequest;
}

AccountDetailsScript::Time AccountDetailsScript::now() const { return host_.clock->systemNow(); }

void AccountDetailsScript::trace(const std::string& line) const {
  if (host_.trace) host_.trace(line);
  else DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
}

std::optional<AccountDetailsScript::Time> AccountDetailsScript::hourlyTimeFor(const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto it = mScriptCalledUserDict_.find(account);
  return it == mScriptCalledUserDict_.end() ? std::nullopt : std::optional<Time>(it->second);
}

std::optional<AccountDetailsScript::Time> AccountDetailsScript::dailyTimeFor(const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto it = mScriptCalledUserDictPerday_.find(account);
  return it == mScriptCalledUserDictPerday_.end() ? std::nullopt : std::optional<Time>(it->second);
}

std::optional<std::string> AccountDetailsScript::passwordOf(const std::string& account,
                                                            const std::string& profile) const {
  if (!isValidAccountName(account) || !isValidAccountName(profile)) return std::nullopt;
  if (auto secret = platform::Keychain(host_.homeFolderOf).password(profile, kAccountPasswordService, account);
      secret && !secret->empty())
    return secret;
  // The older scrambled form, read only when the secret store has none.
  const auto local = platform::ProfileFiles::forUser(profile);
  if (!local) return std::nullopt;
  const auto details = platform::ProfileFiles::readDictionary(*local, OperationAdmission::loginDetailsPath(local->home, account));
  if (!details) return std::nullopt;
  const std::string stored = textIn(*details, "VelmorPassword");
  if (stored.empty()) return std::nullopt;
  return decryptedString(stored);
}

std::string AccountDetailsScript::host(const Reply& reply, const char* key) const {
  const std::string text = valueOf(reply, key);
  if (text.empty()) return {};
  const auto checked = lookups_.replyHost(text, key);
  return checked.value_or("");
}

bool AccountDetailsScript::getDunmeerDetailsForUser(OlderAccountFields& fields, const std::string& U,
                                                    const std::string& P, const std::string& profile) {
  if (!host_.proxyGate()) {
    trace("Proxy Failure:get backup user details failed.");
    return false;
  }
  std::string user = U;
  std::string password = P;
  std::string serviceHost = host_.isVelmorApplication ? host_.accountHost : host_.olderAccountHost;
  std::string path = kAccountScript;
  if (host_.isVelmorApplication && fields.mIsZTSUser) {
    path = kStorageScript;
  } else if (host_.isVelmorApplication) {
    user = fields.gVelmorUserName;
    password = passwordOf(fields.gVelmorUserName, profile).value_or("");
  }
  if (serviceHost.empty() || password.empty()) {
    trace("The user details script cannot be called: no service host or no password of the account");
    return false;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + serviceHost + path;
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  // Every value encoded, so no character of a name or password adds a field.
  request.body = "username=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(user) +
                 "&password=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(password);
  std::optional<std::string> body;
  static constexpr std::chrono::milliseconds kWaits[kTries] = {30s, 60s, 60s};
  for (int attempt = 0; attempt < kTries; ++attempt) {
    body = host_.send(request);
    if (body && !body->empty()) break;
    body.reset();
    trace("unable to fetch details from script");
    trace("\ngetDunmeerDetailsForUser CGI  sync call  ");
    if (!host_.wait(kWaits[attempt])) return false;
  }
  if (!body) return false;

  DKXMLParserController parser(*body);
  parser.parseXML();
  const Reply reply = parser.firstWithAttributes();
  if (reply.empty()) {
    // An error page is no answer: nothing is changed, and the daily rule asks again.
    trace("The user details script answered no XML element; it counts as a failure");
    return false;
  }
  if (valueOf(reply, "message") == "FAILURE") {
    trace("Login failed. Error: password do not match");
    return false;
  }
  const std::string state = valueOf(reply, "accstat");
  if (state != "C")
    if (const auto marker = RecordDatabasePaths::forAccount("AccountCanceledFilePath", U))
      platform::SecureFile::remove(*marker);
  if (state == "C" || state == "E" || state == "M") {
    updateUserInfoWthAccountStatus(fields, state);
    trace(state == "C"   ? "Login failed. Error: account has been canceled"
          : state == "E" ? "Login failed. Error: account has expired"
                         : "Your account is under maintenance.");
    return false;
  }
  if (state == "Y") updateUserInfoWthAccountStatus(fields, "Y");
  const std::string type = valueOf(reply, "acctype");
  std::string server, quota;
  bool known = true;
  if (type == "DKSYNC") {
    server = host(reply, "ztssrvrip");
    quota = host(reply, "ztswebsrvr");
  } else if (type == "DKWIN" || type == "VELMOR") {
    server = host(reply, "server2");
    quota = host(reply, "server5");
  } else {
    known = false;
  }
  if (known) {
    fields.gServerName = server;
    fields.gQuotaServerName = lookups_.quotaHostFor(quota);
  }
  if (!fields.gServerName.empty()) fields.gUserAtServer = fields.rsyncTarget(U);
  return true;
}

void AccountDetailsScript::updateUserInfoWthAccountStatus(const OlderAccountFields& fields,
                                                           const std::string& status) {
  const std::string account = host_.isVelmorApplication ? fields.gVelmorUserName : fields.guserName;
  const auto path = RecordDatabasePaths::forAccount("UserInfoPath", account);
  if (!path) return;
  platform::LockedPlist::Options options;
  options.mode = 0644;
  options.sharedGroup = false;
  options.createWhenMissing = false;
  platform::LockedPlist::update(*path, [&](PlistDict& info) { info["accstat"] = status; }, options);
}

std::optional<AccountDetailsScript::ItemsFound> AccountDetailsScript::updateItems(const OlderAccountFields& fields,
                                                                                  const std::string& U,
                                                                                  bool fixHomes) {
  if (host_.scheduleArchivePath.empty()) return std::nullopt;
  const std::string atServer = storedTarget(fields, U);
  const std::string consoleUser = host_.consoleUserName ? host_.consoleUserName() : std::string();
  std::optional<ItemsFound> found;
  ScheduleArchive::update(host_.scheduleArchivePath, [&](ScheduleArchive::Entries& entries) {
    for (auto& entry : entries) {
      if (!entry.item) continue;
      VelmorScheduleItem& item = *entry.item;
      const std::string owner = item.username().substr(0, item.username().find(": "));
      if (owner == U) {
        item.setUserAtServer(atServer);
        item.setServerName(fields.gServerName);
        item.setQuotaServerName(fields.gQuotaServerName);
        // The archive is shared: only plain names lead to a profile's files.
        if (isValidAccountName(item.velmorUserName()) && isValidAccountName(item.profileName()))
          found = ItemsFound{item.velmorUserName(), item.profileName()};
      }
      if (fixHomes) item = ScheduleNextRun::setUserNameAndProcessReferenceFile(item, consoleUser);
    }
  });
  return found;
}

void AccountDetailsScript::writeServerKeys(OlderAccountFields& fields, PlistDict& details,
                                           const std::string& U) const {
  if (fields.gQuotaServerName.empty()) fields.gQuotaServerName = textIn(details, "quotaServername");
  else details["quotaServername"] = fields.gQuotaServerName;
  if (fields.gServerName.empty()) fields.gServerName = textIn(details, "serverName");
  else details["serverName"] = fields.gServerName;
  const auto paired = lookups_.getServername1(fields.gQuotaServerName);
  if (!fields.gServerName.empty() && paired) entryOf(details, *paired, fields.gServerName);
  if (!fields.gQuotaServerName.empty()) {
    if (!fields.gServerName.empty()) entryOf(details, fields.gServerName, fields.gQuotaServerName);
  } else if (!fields.gServerName.empty() && !isLoginDetailsKey(fields.gServerName)) {
    fields.gQuotaServerName = textIn(details, fields.gServerName);
  }
  if (!fields.gQuotaServerName.empty() && paired) entryOf(details, U, *paired);
}

bool AccountDetailsScript::makeScriptCall(OlderAccountFields& fields, const std::string& U,
                                          const std::string& profile) {
  if (mScriptCall_.exchange(true)) return true;
  const Time time = now();
  const auto last = hourlyTimeFor(U);
  bool due = true;
  if (last) {
    trace(platform::format("makeScriptCall %@ dictionaryDate %@", U, ScheduleDates::describe(*last)));
    due = ScheduleDates::wholeMinutes(*last, time) > 59;
    trace(platform::format("makeScriptCall %@ calenderDate %@", U, ScheduleDates::describe(time)));
  }
  if ((last || lookups_.mGetLocationAllCallCount() != 0) && !(last && due) && !specialErrorOnAccountMove_.load())
    return true;
  if (host_.isDaemonStartedWithin5mins && host_.isDaemonStartedWithin5mins()) return true;
  specialErrorOnAccountMove_.store(false);
  trace("Calling login script from makeScriptCall " + U);
  const bool ok = getDunmeerDetailsForUser(fields, U, fields.scriptPassword, profile);
  {
    std::lock_guard lock(mutex_);
    mScriptCalledUserDict_[U] = time;
  }
  if (!ok) {
    trace("makeScriptCall " + U);
    return false;
  }
  if (const auto found = updateItems(fields, U, false)) storeServerDetails(fields, U, *found, true);
  return true;
}

void AccountDetailsScript::storeServerDetails(OlderAccountFields& fields, const std::string& U,
                                              const ItemsFound& found, bool alsoLastLogin) {
  const auto local = platform::ProfileFiles::forUser(found.profile);
  if (!local) return;
  const std::string path = OperationAdmission::loginDetailsPath(local->home, found.velmorUserName);
  if (path.empty()) return;
  PlistDict details = platform::ProfileFiles::readDictionary(*local, path).value_or(PlistDict{});
  details["UserAtServer"] = storedTarget(fields, U);
  writeServerKeys(fields, details, U);
  writeProfileDictionary(*local, path, details);
  if (!alsoLastLogin) return;
  if (const std::string last = lastLoginPath(local->home); !last.empty()) writeProfileDictionary(*local, last, details);
}

bool AccountDetailsScript::makeScriptCallPerDay(OlderAccountFields& fields, const std::string& U,
                                                const std::string& profile) {
  if (mScriptCall_.exchange(true)) return true;
  const Time time = now();
  const auto last = dailyTimeFor(U);
  bool due = true;
  if (last) {
    trace(platform::format("makeScriptCallPerDay mScriptCalledUserDictPerday %@ userName: %@",
                           ScheduleDates::describe(*last), U));
    due = ScheduleDates::wholeMinutes(*last, time) > 1440;
    trace(platform::format("makeScriptCallPerDay %@ calenderDate %@", U, ScheduleDates::describe(time)));
  }
  const bool request = (!last && lookups_.mGetLocationAllCallCount() == 0) || (last && due);
  if (!request) return true;
  if (host_.isDaemonStartedWithin5mins && host_.isDaemonStartedWithin5mins()) return true;
  trace("Calling login script before schedule backup from makeScriptCallPerDay " + U);
  if (!getDunmeerDetailsForUser(fields, U, fields.scriptPassword, profile)) {
    trace("getDunmeerDetailsForUser is NO ");
    return false;
  }
  trace("makeScriptCallPerDay");
  {
    std::lock_guard lock(mutex_);
    mScriptCalledUserDictPerday_[U] = time;
  }
  if (const auto found = updateItems(fields, U, true)) storeServerDetails(fields, U, *found, false);
  return true;
}

void AccountDetailsScript::requestBeforeScheduleBackup(OlderAccountFields& fields, const std::string& U,
                                                       const std::string& profile) {
  const Time time = now();
  const auto last = hourlyTimeFor(U);
  const bool due = !last || ScheduleDates::wholeMinutes(*last, time) > 1;
  if ((last || lookups_.mGetLocationAllCallCount() != 0) && !(last && due)) return;
  if (host_.isDaemonStartedWithin5mins && host_.isDaemonStartedWithin5mins()) return;
  trace("Calling login script before schedule backup from isValidUser " + U);
  getDunmeerDetailsForUser(fields, U, fields.scriptPassword, profile);
  {
    std::lock_guard lock(mutex_);
    mScriptCalledUserDict_[U] = time;
  }
  const auto found = updateItems(fields, U, true);
  if (!found) return;
  const auto local = platform::ProfileFiles::forUser(found->profile);
  if (!local) return;
  const std::string path = OperationAdmission::loginDetailsPath(local->home, found->velmorUserName);
  if (path.empty()) return;
  auto details = platform::ProfileFiles::readDictionary(*local, path);
  if (!details) return;
  (*details)["UserAtServer"] = storedTarget(fields, U);
  (*details)["quotaServername"] = fields.gQuotaServerName;
  (*details)["serverName"] = fields.gServerName;
  if (const auto paired = lookups_.getServername1(fields.gQuotaServerName)) {
    entryOf(*details, *paired, fields.gServerName);
    entryOf(*details, U, *paired);
  }
  if (!fields.gServerName.empty()) entryOf(*details, fields.gServerName, fields.gQuotaServerName);
  writeProfileDictionary(*local, path, *details);
}

}  // namespace velmor::daemon
