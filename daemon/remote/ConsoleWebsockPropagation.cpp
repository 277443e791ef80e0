#include "daemon/remote/ConsoleWebsockPropagation.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>

#include "common/foundation/AccountNames.h"
#include "common/foundation/BoundedJson.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/remote/ConsoleSocketTls.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "daemon/remote/DBReadWriteWebSocketConnection.h"
#include "platform/Format.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {
namespace websock_propagation_detail {

std::string textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number()) return std::to_string(value.get<double>());
  return value.dump();
}

std::optional<std::int64_t> timeStampOf(const nlohmann::json& value) {
  // Unsigned first: the library counts those as integers too, and past the signed range they would wrap.
  if (value.is_number_unsigned()) {
    const auto stamp = value.get<std::uint64_t>();
    if (stamp > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(stamp);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  // A real outside the range of the stamps (or NaN) has no stamp: converting it would be undefined.
  const double real = value.get<double>();
  if (!(real >= -9.2e18 && real <= 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(real);
}

std::optional<std::string> detailsPath(const platform::ProfileFiles::Profile& user) {
  return ConfiguredPath::forKey("WebsockPropagationDetails", {user.home});
}

}  // namespace websock_propagation_detail

namespace wpd = websock_propagation_detail;

ConsoleWebsockPropagation::ConsoleWebsockPropagation(ConsoleStoreHost& host, ConsoleLocks& locks,
                                                     ConsolePropagation& propagation, ConsoleBackupSets& sets,
                                                     std::recursive_mutex& lock, ConsolePropagation::Appliers appliers)
    : host_(host), locks_(locks), propagation_(propagation), sets_(sets), lock_(lock), appliers_(std::move(appliers)) {}

bool ConsoleWebsockPropagation::isPartOfDefaultBackupSet(const std::string& lowerSetName, const std::string& path) {
  static const std::vector<std::string> kOnline = {"Desktop", "Documents", "Pictures", "Library/Mail", "Music"};
  static const std::vector<std::string> kLocal = {"Desktop", "Documents", "Pictures", "Music"};
  const auto* names = lowerSetName == "defaultbackupset" ? &kOnline : lowerSetName == "localbackupset" ? &kLocal : nullptr;
  return names && std::find(names->begin(), names->end(), path) != names->end();
}

bool ConsoleWebsockPropagation::shouldAcceptWebsockPropagationChanges(const std::string& key, std::int64_t timeStamp,
                                                                      const std::string& account,
                                                                      const std::optional<std::string>& backupSet,
                                                                      const std::string& profile) {
  if (!velmor::isValidAccountName(account)) return false;
  const std::string formed = key + (backupSet ? (*backupSet == "LocalBackupSet" ? "LB" : "DB") : "");
  const auto user = host_.profileFor(profile);
  const auto path = user ? wpd::detailsPath(*user) : std::nullopt;
  if (!path) return false;
  std::lock_guard guard(lock_);
  platform::PlistDict details = ConsoleStoreFiles::readHome(*user, *path).value_or(platform::PlistDict{});
  platform::PlistValue& entry = details[account];
  if (!entry.asDict()) entry = platform::PlistDict{};
  platform::PlistDict& stamps = *entry.asDict();
  const auto stored = stamps.find(formed);
  if (stored != stamps.end() && stored->second.intValue(std::numeric_limits<std::int64_t>::min()) >= timeStamp)
    return false;
  stamps[formed] = timeStamp;
  if (!ConsoleStoreFiles::writeHome(*user, *path, details))
    DaemonTrace::remote(platform::format("Failed to write the WebSocket propagation details of profile %@", profile));
  return true;
}

std::optional<nlohmann::json> ConsoleWebsockPropagation::accepted(const nlohmann::json& text, const std::string& key,
                                                                  const std::string& account,
                                                                  const std::optional<std::string>& set,
                                                                  const std::string& profile) {
  if (!text.is_string()) return std::nullopt;
  velmor::BoundedJson::Result parsed =
      velmor::BoundedJson::parse(text.get_ref<const std::string&>(), DBReadWriteWebSocketConnection::kAnswerLimits);
  if (!parsed.parsed()) {
    // A value that is no JSON is skipped as before; one past the bounds is worth a line.
    using Outcome = velmor::BoundedJson::Outcome;
    if (parsed.outcome != Outcome::NotJson && parsed.outcome != Outcome::Empty)
      DaemonTrace::remote(platform::format("WebSocket propagation value of %@ refused (%@) for user %@ profile %@",
                                           ConsoleSocketTls::cutForTrace(key),
                                           std::string(velmor::BoundedJson::describe(parsed.outcome)), account,
                                           profile));
    return std::nullopt;
  }
  nlohmann::json& object = parsed.value;
  if (!object.is_object()) return std::nullopt;
  const auto time = object.find("time");
  const auto stamp = time == object.end() ? std::nullopt : wpd::timeStampOf(*time);
  if (!stamp || !shouldAcceptWebsockPropagationChanges(key, *stamp, account, set, profile)) return std::nullopt;
  const auto value = object.find("value");
  if (value == object.end()) return nlohmann::json();
  // Moved out of the parsed element, never copied.
  return std::move(*value);
}

void ConsoleWebsockPropagation::tell(const char* channelType, const std::string& account,
                                     const std::string& profile) const {
  host_.sendDataForUser(
      nlohmann::json{{"type", "RemoteManage"},
                     {"data", {{"profile", profile}, {"UserName", account}, {"ChannelType", channelType}}}},
      100, profile, account);
}

void ConsoleWebsockPropagation::parseWebsockPropagationData(const nlohmann::json& data, const std::string& account,
                                                            const std::string& profile, bool isSubAcc) {
  if (!velmor::isValidAccountName(account) || !data.is_object()) return;
  const auto user = host_.profileFor(profile);
  const auto path = user ? wpd::detailsPath(*user) : std::nullopt;
  if (!path) return;
  bool skip = false;
  if (!isSubAcc) {
    std::lock_guard guard(lock_);
    int error = 0;
    const auto details = platform::ProfileFiles::readDictionary(*user, *path, &error);
    // Missing, or no entry for the account: the first receipt only sets the time stamps.
    skip = details ? details->find(account) == details->end() : error == ENOENT;
  }
  const auto content = data.find("content");
  if (content == data.end() || !content->is_object()) return;
  auto list = [&](const char* name) -> const nlohmann::json* {
    const auto it = content->find(name);
    return it != content->end() && it->is_array() ? &*it : nullptr;
  };
  if (const auto* l = list("settings")) settings(*l, account, profile, skip);
  if (const auto* l = list("scheduler")) scheduler(*l, account, profile, skip);
  if (const auto* l = list("backupset")) backupSets(*l, account, profile, skip);
  if (const auto* l = list("config")) config(*l, account, profile, skip);
}

void ConsoleWebsockPropagation::settings(const nlohmann::json& list, const std::string& account,
                                         const std::string& profile, bool skip) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    for (const auto& [key, text] : element.items())
      if (auto value = accepted(text, key, account, std::nullopt, profile)) values[key] = wpd::textOf(*value);
  }
  if (skip) return;
  if (values.contains("lst_partexclude")) {
    propagation_.updatePartialExcludefromPropagation(values["lst_partexclude"].get<std::string>(), profile, account);
    values.erase("lst_partexclude");
  }
  if (appliers_.settings) {
    std::lock_guard guard(lock_);
    appliers_.settings(profile, account, values);
  }
  tell("Settings", account, profile);
}

void ConsoleWebsockPropagation::scheduler(const nlohmann::json& list, const std::string& account,
                                          const std::string& profile, bool skip) {
  for (const auto& element : list) {
    if (!element.is_object() || !element.contains("bksetname") || !element["bksetname"].is_string()) continue;
    const std::string name = element["bksetname"].get<std::string>();
    nlohmann::json record = nlohmann::json::object();
    for (const auto& [key, text] : element.items()) {
      // The console carries these for its own view; they are never applied here.
      if (key == "bksetname" || key == "misssch_mac" || key == "desknoti_mac") continue;
      if (auto value = accepted(text, key, account, name, profile)) record[key] = wpd::textOf(*value);
    }
    if (record.empty() || skip) continue;
    record["bksetname"] = name + "_" + profile;
    if (record.value("freq", std::string("-")).empty() && element.contains("nxttrftime")) record.erase("nxttrftime");
    if (appliers_.scheduler) appliers_.scheduler(profile, account, nlohmann::json::array({record}));
    tell("Scheduler", account, profile);
  }
}

void ConsoleWebsockPropagation::config(const nlohmann::json& list, const std::string& account,
                                       const std::string& profile, bool skip) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    for (const auto& [key, text] : element.items())
      if (auto value = accepted(text, key, account, std::nullopt, profile)) values[key] = wpd::textOf(*value);
  }
  // Locks and the notification switch apply on every receipt, the first one too.
  if (values.contains("lock")) {
    locks_.writeLockDetails(ConsoleLocks::getLockState(values["lock"].get<std::string>()), account);
    locks_.updateLockChangesInClientWithUsername(account, profile);
  }
  if (values.contains("chk_noti"))
    host_.disableAllNotificationswithDetails(values["chk_noti"].get<std::string>(), profile, account);
  if (!skip && appliers_.periodicCleanup) appliers_.periodicCleanup(profile, account, values);
}

void ConsoleWebsockPropagation::backupSets(const nlohmann::json& list, const std::string& account,
                                           const std::string& profile, bool skip) {
  const auto user = host_.profileFor(profile);
  if (!user) return;
  const platform::VolumeMonitor volumes;
  for (const auto& element : list) {
    if (!element.is_object() || !element.contains("bkpcontent")) continue;
    const std::string name = element.value("bkpsetname", std::string());
    std::string key, type;
    if (name == "Default BackupSet_MAC") {
      key = "DefaultBackupSet";
      type = "OnlineBackupSet";
    } else if (name == "LocalBackupSet_MAC") {
      key = "LocalBackupSet";
      type = "LocalBackupSet";
    } else {
      DaemonTrace::remote(platform::format("WebSocket backup set %@ ignored", name));
      continue;
    }
    const auto value = accepted(element["bkpcontent"], key, account, key, profile);
    if (!value || skip || !value->is_array()) continue;
    std::vector<std::string> paths;
    for (const auto& entry : *value) {
      if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
      if (wpd::textOf(entry.value("chk", nlohmann::json("1"))) == "0") continue;
      std::string path = entry["path"].get<std::string>();
      if (!path.empty() && path.back() == '\\') path.pop_back();
      if (path.empty()) continue;
      std::string lowered = key;
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Standardised by the writer, after its ".." check.
      path = isPartOfDefaultBackupSet(lowered, path) ? user->home + "/" + path : "/" + path;
      if (type == "OnlineBackupSet" && volumes.isNetworkPath(path)) continue;
      paths.push_back(path);
    }
    // The replacing writer refuses ".." and NUL and tells the application.
    sets_.updateBackupset(paths, type, profile, account);
  }
}

}  // namespace velmor::daemon
