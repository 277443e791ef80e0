#include "daemon/remote/DashboardStatus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/remote/ComputerName.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace dashboard_detail {

using Json = nlohmann::json;

std::string text(const std::function<std::string()>& get) { return get ? get() : std::string(); }

std::string plainText(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// The integer codes of an array value; other members are ignored.
std::set<std::int64_t> codesOf(const platform::PlistDict& dict, const char* key) {
  std::set<std::int64_t> codes;
  const auto it = dict.find(key);
  if (it == dict.end() || !it->second.asArray()) return codes;
  for (const auto& value : *it->second.asArray())
    if (value.isInteger()) codes.insert(value.intValue());
  return codes;
}

platform::PlistArray arrayOf(const std::set<std::int64_t>& codes) {
  platform::PlistArray array;
  for (const std::int64_t code : codes) array.emplace_back(code);
  return array;
}

// A retry file holds one short status line; anything larger is no status.
constexpr std::size_t kMaxRetryText = 64 * 1024;

}  // namespace dashboard_detail

using namespace dashboard_detail;

DashboardStatus::DashboardStatus(Session session) : session_(std::move(session)) {}

int DashboardStatus::alertCode(const std::string& alert) const {
  return session_.alertCode ? session_.alertCode(alert) : 100;
}

std::mutex& DashboardStatus::profileMutex(const std::string& profile) const {
  std::lock_guard lock(mutexesMutex_);
  auto& slot = profileMutexes_[profile];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::optional<std::string> DashboardStatus::statusFilePath(const OperationProfile& profile) const {
  return ConfiguredPath::forKey("lastOperationStatus", {profile.home});
}

std::optional<platform::PlistDict> DashboardStatus::readStatusFile(const std::string& profileName) const {
  const auto profile = session_.profileForName ? session_.profileForName(profileName) : std::nullopt;
  if (!profile) return std::nullopt;
  const auto path = statusFilePath(*profile);
  if (!path) return std::nullopt;
  return platform::ProfileFiles::readDictionary({profile->home, profile->uid, profile->gid}, *path);
}

void DashboardStatus::changeStatusFile(const std::string& profileName, bool createWhenMissing,
                                       const std::function<void(platform::PlistDict&)>& change) {
  const auto profile = session_.profileForName ? session_.profileForName(profileName) : std::nullopt;
  if (!profile) return;
  const auto path = statusFilePath(*profile);
  if (!path) return;
  const platform::ProfileFiles::Profile owner{profile->home, profile->uid, profile->gid};
  std::lock_guard lock(profileMutex(profileName));
  int error = 0;
  auto dict = platform::ProfileFiles::readDictionary(owner, *path, &error);
  if (!dict) {
    // Only a missing file starts afresh; a refused one (a link, another owner) is left alone.
    if (error != ENOENT || !createWhenMissing) return;
    dict = platform::PlistDict{};
  }
  change(*dict);
  const std::string bytes = platform::PropertyList::toXml(platform::PlistValue(*dict));
  if (const int failed = platform::ProfileFiles::writeAtomically(owner, *path, bytes))
    DaemonTrace::remote(platform::format("Could not write the operation status file of profile %@: %@", profileName,
                                         std::string(std::strerror(failed))));
}

std::string DashboardStatus::getAccountStatusOfProfile(const std::string& profileName, std::int64_t aliveTime) const {
  const auto profile = session_.profileForName ? session_.profileForName(profileName) : std::nullopt;
  bool disabled = true;
  if (profile) {
    const auto flag = ConfiguredPath::forKey("KeepAlive", {profile->home});
    struct stat st{};
    disabled = !flag || ::lstat(flag->c_str(), &st) != 0;
  }
  const bool blocked = session_.isProfileBlocked && session_.isProfileBlocked(profileName);
  const int digit = (disabled ? 1 : 0) + (blocked ? 2 : 0);
  return std::to_string(aliveTime) + "_" + std::to_string(digit);
}

Json DashboardStatus::dashboardRecord(const std::string& status, std::int64_t t, const std::string& alert,
                                      bool isLastActivity) const {
  const std::string user = text(session_.userName);
  const std::string parent = text(session_.parentName);
  const std::string profile = text(session_.profileName);
  Json record = {{"cname", velmor::DKUtility::modifyDunmeerUserName(user)},
                 {"aname", velmor::DKUtility::modifyDunmeerUserName(parent.empty() ? user : parent)},
                 {"pname", profile},
                 {"mid", text(session_.macID)},
                 {"ver", "zts006"},
                 {"hname", text(session_.machineName)},
                 {"nname", text(session_.nickName)},
                 {"os", "mac"},
                 {"ct", "0"},
                 {"at", getAccountStatusOfProfile(profile, t)},
                 {"lbs", status},
                 {"st", session_.token ? session_.token().encoded() : std::string()},
                 {"alert", alert.empty() ? std::string(" ") : alert}};
  if (isLastActivity) record["la"] = std::to_string(t);
  return record;
}

void DashboardStatus::updateBackupStatusInDashboard(const std::string& status, int progress, bool isLastActivity) {
  const std::string user = text(session_.userName);
  const std::string profile = text(session_.profileName);
  DaemonTrace::remote(platform::format("Update backup status in Admin Dashboard for User:%@  : Profile  %@",
                                       velmor::DKUtility::modifyDunmeerUserName(user), profile));
  const velmor::ServerTimeToken token = session_.token ? session_.token() : velmor::ServerTimeToken();
  const std::int64_t t = token.seconds().value_or(0);
  // A write without a status of its own (a notification) carries the stored one, so the row never loses it.
  std::string lbs = status;
  if (lbs.empty()) lbs = getLastBackupStatusForProfile(profile).value_or("");
  const Json record = dashboardRecord(lbs, t, getAlertsForProfile(profile), isLastActivity);
  const auto answer = session_.write ? session_.write(record) : std::nullopt;
  const bool written = answer && answer->is_object();
  const std::string retryPath = session_.lastBackupStatusPath ? session_.lastBackupStatusPath(user) : std::string();
  if (written) {
    if (progress != kNoNewStatus) return;
    if (!retryPath.empty()) {
      std::error_code ignored;
      std::filesystem::remove(retryPath, ignored);
    }
    DaemonTrace::remote(platform::format("SuccessFully updated last backup status for user : %@", user));
    return;
  }
  if (progress == kRunning) return;
  if (progress == kNoNewStatus) {
    DaemonTrace::remote(platform::format("error while updating last backup for user : %@", user));
    return;
  }
  if (!retryPath.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(retryPath).parent_path(), ignored);
    // Daemon state: the daemon's (root's) alone.
    if (!platform::SecureFile::writeAtomically(retryPath, status, 0600))
      DaemonTrace::remote(platform::format("Could not keep the last backup status for user : %@", user));
  }
  DaemonTrace::remote("Could not update Interactive backup status for remote manage");
}

void DashboardStatus::updateLastBackupStatusInDashboard() {
  const std::string path = session_.lastBackupStatusPath ? session_.lastBackupStatusPath(text(session_.userName)) : "";
  if (path.empty()) return;
  const auto saved = platform::SecureFile::readAll(path, kMaxRetryText);
  if (!saved) return;
  auto work = [this, status = *saved] { updateBackupStatusInDashboard(status, kNoNewStatus, false); };
  if (session_.runInBackground)
    session_.runInBackground(std::move(work));
  else
    work();
}

void DashboardStatus::logOperationStatus(const platform::PlistDict& userInfo) {
  // Accounts without a parent account keep no dashboard.
  if (text(session_.parentName).empty()) return;
  const std::string account = plainText(userInfo, "UserName");
  const std::string profile = plainText(userInfo, "ProfileName");
  // Only this session's own account and profile: another's status never lands in this row or this file.
  if (account != text(session_.userName) || profile != text(session_.profileName)) return;
  if (session_.isReachable && !session_.isReachable()) return;
  const velmor::ServerTimeToken token = session_.token ? session_.token() : velmor::ServerTimeToken();
  const std::string t = std::to_string(token.seconds().value_or(0));
  const std::string type = plainText(userInfo, "Type");
  const auto dataIt = userInfo.find("Data");
  bool lastActivity = false;
  if (type == "BackupStatus") {
    const platform::PlistDict* data = dataIt != userInfo.end() ? dataIt->second.asDict() : nullptr;
    const std::string status = data ? plainText(*data, "Status") : std::string();
    changeStatusFile(profile, true, [&](platform::PlistDict& file) { file["LastBackupStatus"] = t + "_" + status; });
    const char first = status.empty() ? '\0' : status.front();
    if (first == '0' || first == '2') {
      removeAllAlertsCodesOnBackupSuccessforProfile(profile);
    } else if (data && data->count("AlertString")) {
      writeBackupAlertWithString(plainText(*data, "AlertString"), profile);
    }
    lastActivity = true;
  } else if (type == "RegisterAlerts") {
    const platform::PlistArray* alerts = dataIt != userInfo.end() ? dataIt->second.asArray() : nullptr;
    for (const auto& element : alerts ? *alerts : platform::PlistArray()) {
      const platform::PlistDict* alert = element.asDict();
      if (!alert) continue;
      const auto raise = alert->find("AlertOperation");
      writeAlertWithString(plainText(*alert, "AlertString"), profile,
                           raise != alert->end() && raise->second.isBool() && raise->second.boolValue());
    }
  } else if (type == "LastActivity") {
    lastActivity = true;
  }
  auto work = [this, lastActivity] { updateBackupStatusInDashboard("", kNoNewStatus, lastActivity); };
  if (session_.runInBackground)
    session_.runInBackground(std::move(work));
  else
    work();
}

void DashboardStatus::removeAllAlertsCodesOnBackupSuccessforProfile(const std::string& profile) {
  changeStatusFile(profile, false, [](platform::PlistDict& file) { file.erase("BackupAlerts"); });
}

void DashboardStatus::writeBackupAlertWithString(const std::string& alert, const std::string& profile) {
  const int code = alertCode(alert);
  changeStatusFile(profile, true, [code](platform::PlistDict& file) {
    file["BackupAlerts"] = platform::PlistArray{platform::PlistValue(code)};
  });
}

void DashboardStatus::writeAlertWithString(const std::string& alert, const std::string& profile, bool raise) {
  const int code = alertCode(alert);
  changeStatusFile(profile, true, [code, raise](platform::PlistDict& file) {
    auto codes = codesOf(file, "AlertsArray");
    if (raise)
      codes.insert(code);
    else
      codes.erase(code);
    file["AlertsArray"] = arrayOf(codes);
  });
}

std::string DashboardStatus::getAlertsForProfile(const std::string& profile) const {
  const auto file = readStatusFile(profile);
  if (!file) return "";
  auto codes = codesOf(*file, "AlertsArray");
  codes.merge(codesOf(*file, "BackupAlerts"));
  if (codes.empty()) return "";
  Json list = Json::array();
  for (const std::int64_t code : codes) list.push_back({{"type", code / 100}, {"errcode", code}});
  return velmor::urlEncode::base64EncodeData(list.dump());
}

std::string DashboardStatus::getAlertItemsForProfile(const std::string& profile) const {
  const auto file = readStatusFile(profile);
  if (!file) return "";
  auto codes = codesOf(*file, "AlertsArray");
  codes.merge(codesOf(*file, "BackupAlerts"));
  std::string items;
  for (const std::int64_t code : codes)
    items += ConsoleItemRecord::write({{"type", std::to_string(code / 100)}, {"errcode", std::to_string(code)}});
  return items;
}

void DashboardStatus::writeLastBackupStatus(const std::string& profile, const std::string& status) {
  changeStatusFile(profile, true, [&](platform::PlistDict& file) { file["LastBackupStatus"] = status; });
}

std::string DashboardStatus::mpcNameForUserName(const std::string& account) { return ComputerName::mpcName(account); }

std::optional<std::string> DashboardStatus::getLastBackupStatusForProfile(const std::string& profile) const {
  const auto file = readStatusFile(profile);
  if (!file || !file->count("LastBackupStatus")) return std::nullopt;
  return plainText(*file, "LastBackupStatus");
}

}  // namespace velmor::daemon
