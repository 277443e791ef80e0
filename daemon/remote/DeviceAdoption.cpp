#include "daemon/remote/DeviceAdoption.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/DaemonServices.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace adoption_detail {

// A details file is a short property list; anything larger is no details file.
constexpr std::size_t kMaxDetailsBytes = 64 * 1024;

std::optional<double> numberOf(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

std::string textOf(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return {};
}

// Console text in a trace line is cut short.
std::string shortened(const std::string& text) {
  constexpr std::size_t kMax = 512;
  return text.size() <= kMax ? text : text.substr(0, kMax) + "…";
}

std::string plistText(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

}  // namespace adoption_detail

using namespace adoption_detail;

std::optional<std::string> DeviceAdoption::adoptionDetailsPath(const OperationProfile& profile,
                                                               const std::string& account) {
  return ConfiguredPath::forKey("RemoteManageAdoptDetails", {profile.home, account});
}

std::string DeviceAdoption::getDeviceIDForUser(const std::string& account) {
  // The name becomes a path component.
  if (!velmor::isValidAccountName(account)) return {};
  if (const auto path = ConfiguredPath::forKey("DeviceInfoPath", {account})) {
    if (platform::SecureFile::openForReading(*path)) {
      const auto info = platform::PropertyList::readDictionary(*path);
      return info ? plistText(*info, "device_id") : std::string();
    }
  }
  if (const auto root = ConfiguredPath::forKey("RootDeviceInfoPath"))
    if (const auto table = platform::PropertyList::readDictionary(*root))
      if (const auto entry = table->find(account); entry != table->end())
        if (const platform::PlistValue* id = entry->second.find("device_id")) return id->stringValue();
  return {};
}

std::string DeviceAdoption::channelFor(Pull kind, const std::string& consoleAccount, const std::string& machineId,
                                       const std::string& adoptedProfile) {
  const std::string base = consoleAccount + machineId + adoptedProfile;
  switch (kind) {
    case Pull::OnlineBackupSet:
      return base + "Default BackupSet_" + adoptedProfile;
    case Pull::LocalBackupSet:
      return base + "LocalBackupSet_" + adoptedProfile;
    case Pull::Settings:
      return base + "_setting";
    case Pull::Schedules:
      return base + "_sch";
  }
  return base;
}

// --- The adopting computer ---

std::optional<platform::PlistDict> DeviceAdoption::readDetails(const OperationProfile& profile,
                                                               const std::string& path) const {
  std::optional<std::string> bytes;
  {
    // The file lies in the user's home: read as the user, no link followed at the file.
    const platform::FileIdentity identity(profile.fileUser());
    if (!identity.ok()) return std::nullopt;
    bytes = platform::SecureFile::readAll(path, kMaxDetailsBytes);
  }
  if (!bytes || bytes->size() > kMaxDetailsBytes) return std::nullopt;
  const auto value = platform::PropertyList::parse(*bytes);
  if (!value || !value->asDict()) return std::nullopt;
  return *value->asDict();
}

void DeviceAdoption::removeDetails(const OperationProfile& profile, const std::string& path) const {
  const platform::FileIdentity identity(profile.fileUser());
  if (identity.ok()) platform::SecureFile::remove(path);
}

void DeviceAdoption::pushDeviceInfoAndPullAllSettingsOnBucketAdoption(const Session& session) {
  if (!session.profile || !velmor::isValidAccountName(session.account)) return;
  const auto path = adoptionDetailsPath(*session.profile, session.account);
  if (!path) return;
  std::lock_guard serialised(pullMutex_);
  const auto details = readDetails(*session.profile, *path);
  if (!details) return;
  DaemonTrace::remote(platform::format("Pushing Device info:%@ \nAdopted By \t\t\tUser: %@ Profile: %@",
                                       plistText(*details, "device_id"), session.account, session.profileName));
  if (session.pushDeviceInfo) session.pushDeviceInfo(*details);
  if (const auto skip = details->find("isPropogationSkip"); skip != details->end() && skip->second.intValue(0) != 0) {
    DaemonTrace::remote("Adopt machine setting skipped.");
    removeDetails(*session.profile, *path);
    return;
  }
  const std::string adoptedProfile = plistText(*details, "Profile");
  const std::string machineId = plistText(*details, "uid");
  DaemonTrace::remote(platform::format("Pull AllSettingsOnBucketAdoption started for User:%@  : Profile  %@",
                                       session.account, session.profileName));
  bool allAnswered = true;
  if (session.pullFromDatabase) allAnswered = session.pullFromDatabase(adoptedProfile, machineId);
  for (const Pull kind : {Pull::OnlineBackupSet, Pull::LocalBackupSet, Pull::Schedules, Pull::Settings}) {
    if (session.pullFromDatabase) break;
    if (session.stopped && session.stopped()) {
      allAnswered = false;
      break;
    }
    allAnswered = pullDetailsForChannelName(channelFor(kind, session.consoleAccount, machineId, adoptedProfile), kind,
                                            session) &&
                  allAnswered;
  }
  // Only a complete pull ends the adoption; otherwise the next session start pulls again.
  if (!allAnswered) {
    DaemonTrace::remote(platform::format(
        "RemoteManageAdoptDetails file kept for the next start: a pull got no answer \t\t\tUser: %@ Profile: %@",
        session.account, session.profileName));
    return;
  }
  removeDetails(*session.profile, *path);
  DaemonTrace::remote(platform::format("RemoteManageAdoptDetails file removed for  \t\t\tUser: %@ Profile: %@",
                                       session.account, session.profileName));
}

bool DeviceAdoption::pullDetailsForChannelName(const std::string& channel, Pull kind, const Session& session) {
  const velmor::ServerTimeToken token = session.token ? session.token() : velmor::ServerTimeToken();
  if (token.empty() || !session.call) return false;
  const std::string body =
      "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) + "&ps=1&st=" + token.encoded();
  const auto answer = session.call("sub", body);
  const auto type = static_cast<std::int64_t>(kind);
  if (!answer) {
    DaemonTrace::remote(platform::format(
        "Error (https)code : %ld  while pulling profile specific settings on adopt bucket for User: %@ Profile: %@ channel Type=%d",
        static_cast<std::int64_t>(-1), session.account, session.profileName, type));
    return false;
  }
  const std::string content = answer->decodedContent();
  if (content.empty()) {
    if (answer->kind() == ConsoleAnswer::Kind::Refused) {
      DaemonTrace::remote(platform::format(
          "(pullDetailsForChannelName channel type %d) Retrying Remote script call for user :%@ due to user authentication failed with retry count %ld : %@",
          type, session.account, static_cast<std::int64_t>(1), answer->status()));
      if (session.renewToken) session.renewToken();
      return false;
    }
    DaemonTrace::remote(platform::format("pullDetailsForChannelName channel type %d UserName %@ data received %@", type,
                                         session.account, answer->keys()));
    return answer->kind() == ConsoleAnswer::Kind::Quiet;
  }
  DaemonTrace::remote(platform::format("pull setting in adopt contentFromServer for channel type %d User: %@ Profile: %@",
                                       type, session.account, session.profileName));
  if (session.apply) session.apply(kind, content);
  return true;
}

// --- The adopted computer ---

void DeviceAdoption::loadHandled(const std::string& account) {
  if (!loadedAccounts_.insert(account).second) return;
  const auto path = ConfiguredPath::forKey("AdoptedDevicesHandledPath", {account});
  if (!path) return;
  const auto value = platform::PropertyList::readFile(*path);
  if (!value || !value->asArray()) return;
  for (const auto& id : *value->asArray())
    if (const std::string text = id.stringValue(); !text.empty()) deviceList_.insert(account + "\n" + text);
}

void DeviceAdoption::rememberHandled(const std::string& account, const std::string& deviceId) {
  deviceList_.insert(account + "\n" + deviceId);
  const auto path = ConfiguredPath::forKey("AdoptedDevicesHandledPath", {account});
  if (!path) return;
  platform::PlistArray ids;
  const std::string prefix = account + "\n";
  for (const auto& entry : deviceList_)
    if (entry.compare(0, prefix.size(), prefix) == 0) ids.emplace_back(entry.substr(prefix.size()));
  velmor::createDirectoryHierarchyAtPath(platform::Paths::parent(*path));
  if (!platform::SecureFile::writeAtomically(*path, platform::PropertyList::toXml(platform::PlistValue(ids)), 0600,
                                             platform::SecureFile::Owner{0, 0}))
    DaemonTrace::remote(platform::format("The handled device ids of user %@ could not be saved", account));
}

std::set<std::string> DeviceAdoption::deviceList(const std::string& account) {
  if (!velmor::isValidAccountName(account)) return {};
  std::lock_guard lock(mutex_);
  loadHandled(account);
  std::set<std::string> ids;
  const std::string prefix = account + "\n";
  for (const auto& entry : deviceList_)
    if (entry.compare(0, prefix.size(), prefix) == 0) ids.insert(entry.substr(prefix.size()));
  return ids;
}

void DeviceAdoption::checkForDeviceInfo(const nlohmann::json& entries, std::optional<std::int64_t> consoleSeconds,
                                        const Session& session) {
  if (!entries.is_array() || !velmor::isValidAccountName(session.account)) return;
  DaemonTrace::remote(platform::format("Found device Info list  \t\t\tdevice Info: %@ ", shortened(entries.dump())));
  const std::string own = getDeviceIDForUser(session.account);
  DaemonTrace::remote(platform::format("Current deviceId :%@ User: %@", own, session.account));
  std::vector<std::string> stops;
  {
    std::lock_guard lock(mutex_);
    loadHandled(session.account);
    for (const auto& entry : entries) {
      if (!entry.is_object()) continue;
      const std::string did = textOf(entry, "did");
      if (did.empty()) continue;
      if (deviceList_.count(session.account + "\n" + did)) {
        DaemonTrace::remote(platform::format("Device list :%@", did));
        continue;
      }
      if (!own.empty() && did == own) {
        DaemonTrace::remote(platform::format("Found deviceID:%@ matches current deviceId :%@", did, own));
        rememberHandled(session.account, did);
        DaemonTrace::remote(platform::format("Device Info:%@ removed  By  \t\t\tUser: %@ Profile: %@", shortened(entry.dump()),
                                             session.account, session.profileName));
        stops.push_back(did);
        continue;
      }
      const auto dtime = entry.contains("dtime") ? numberOf(entry["dtime"]) : std::nullopt;
      if (!dtime || !consoleSeconds) continue;
      if (static_cast<double>(*consoleSeconds) - *dtime >= static_cast<double>(kDeviceEntryLifetime)) {
        rememberHandled(session.account, did);
        DaemonTrace::remote(platform::format("Device entry %@ is two days old or older: no longer looked at", did));
        DaemonTrace::remote(platform::format("Device Info:%@ removed  By  \t\t\tUser: %@ Profile: %@", shortened(entry.dump()),
                                             session.account, session.profileName));
      }
    }
  }
  for (const auto& did : stops)
    if (session.stopAllOperations) session.stopAllOperations(session.account, did);
}

}  // namespace velmor::daemon
