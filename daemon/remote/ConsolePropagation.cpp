#include "daemon/remote/ConsolePropagation.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace propagation_detail {

std::vector<std::string> splitCrLf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) out.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

std::string joinCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

// A polled item as the reader gives it; nullopt for a line that is no item or carries no numeric id.
struct Item {
  std::string type, key, value;
  std::int64_t id = 0;
  std::optional<std::string> backupSet;
};

std::optional<Item> itemOf(const std::string& line) {
  const auto attributes = ConsoleItemRecord::firstItem(line);
  if (!attributes) return std::nullopt;
  Item item;
  item.type = ConsoleItemRecord::value(*attributes, "type").value_or("");
  item.key = ConsoleItemRecord::value(*attributes, "key").value_or("");
  item.value = ConsoleItemRecord::value(*attributes, "value").value_or("");
  const std::string id = ConsoleItemRecord::value(*attributes, "id").value_or("");
  if (id.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  item.id = std::strtoll(id.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  item.backupSet = ConsoleItemRecord::value(*attributes, "bksetname");
  if (!item.backupSet) item.backupSet = ConsoleItemRecord::value(*attributes, "backupSet");
  return item;
}

// The set a propagated schedule value belongs to, as the schedule records name it with the profile: the
// local set, or the online (default) set for any other name and for none, as the acceptance key counts it.
std::string scheduleSetOf(const std::optional<std::string>& named) {
  return named && *named == "LocalBackupSet" ? "LocalBackupSet" : "Default BackupSet";
}

// "OnlineBackupSet" or "LocalBackupSet" for a propagated backup-set key; nullopt (traced) for another.
std::optional<std::string> setTypeOf(const std::string& key) {
  if (key == "Default BackupSet" || key == "DefaultBackupSet") return "OnlineBackupSet";
  if (key == "LocalBackupSet") return "LocalBackupSet";
  DaemonTrace::remote(platform::format("Unexpected key observed %@ ", key));
  return std::nullopt;
}

}  // namespace propagation_detail

namespace pd = propagation_detail;

ConsolePropagation::ConsolePropagation(ConsoleStoreHost& host, ConsoleLocks& locks, std::recursive_mutex& lock,
                                       Appliers appliers)
    : host_(host), locks_(locks), lock_(lock), appliers_(std::move(appliers)) {}

std::optional<std::string> ConsolePropagation::valueOfRawLine(const std::string& line) {
  for (std::size_t at = 0; at + 5 <= line.size(); ++at) {
    bool word = true;
    for (std::size_t k = 0; k < 5 && word; ++k) word = std::tolower(static_cast<unsigned char>(line[at + k])) == "value"[k];
    if (!word) continue;
    std::size_t i = at + 5;
    if (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') continue;
    const std::size_t start = i + 2;
    const std::size_t end = line.find('"', start);
    if (end == std::string::npos || end == start) continue;
    return line.substr(start, end - start);
  }
  return std::nullopt;
}

std::string ConsolePropagation::cleanedPartialExclusion(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    }
  }
  return out;
}

bool ConsolePropagation::sameFlags(const platform::PlistDict& one, const platform::PlistDict& other) {
  // The settings records store 0 and 1, propagation and the application YES and NO: the flag is what counts.
  if (one.size() != other.size()) return false;
  for (const auto& [name, flag] : one) {
    const auto it = other.find(name);
    if (it == other.end() || (flag.intValue() != 0) != (it->second.intValue() != 0)) return false;
  }
  return true;
}

std::vector<std::string> ConsolePropagation::getDefaultPartialExclude() {
  const std::string app = velmor::DKLocalizedString("ApplicationName");
  return {app + "Local", app, app + " Ruderazid", "Backups.backupdb"};
}

std::optional<std::string> ConsolePropagation::detailsPath(const std::string& profile, bool isAdmin) const {
  const auto user = host_.profileFor(profile);
  if (!user) return std::nullopt;
  return ConfiguredPath::forKey(isAdmin ? "AdminConsolePropagationDetails" : "PropagationDetails", {user->home});
}

bool ConsolePropagation::shouldAcceptPropagationChanges(const std::string& key, std::int64_t id,
                                                        const std::string& account,
                                                        const std::optional<std::string>& backupSet,
                                                        const std::string& profile, bool isAdmin) {
  if (!velmor::isValidAccountName(account)) return false;
  std::string formed = key;
  if (backupSet) formed += *backupSet == "LocalBackupSet" ? "LB" : "DB";
  const auto user = host_.profileFor(profile);
  const auto path = detailsPath(profile, isAdmin);
  if (!user || !path) return false;
  std::lock_guard guard(lock_);
  platform::PlistDict details = ConsoleStoreFiles::readHome(*user, *path).value_or(platform::PlistDict{});
  platform::PlistValue& entry = details[account];
  if (!entry.asDict()) entry = platform::PlistDict{};
  platform::PlistDict& ids = *entry.asDict();
  const auto stored = ids.find(formed);
  if (stored != ids.end() && stored->second.intValue(std::numeric_limits<std::int64_t>::min()) >= id) return false;
  ids[formed] = std::to_string(id);
  if (!ConsoleStoreFiles::writeHome(*user, *path, details))
    DaemonTrace::remote(platform::format("Failed to write the propagation details of profile %@", profile));
  return true;
}

void ConsolePropagation::pullDataIDSForFirstLogin(const std::string& account, const std::string& profile,
                                                  bool isAdmin, const std::string& text) {
  for (const auto& line : pd::splitCrLf(text)) {
    const auto item = pd::itemOf(line);
    if (!item || item->value == "Hourly" || item->type == "bkpset") continue;
    shouldAcceptPropagationChanges(item->key, item->id, account, item->backupSet, profile, isAdmin);
  }
}

void ConsolePropagation::parseTotalPropagationData(const std::string& text, const std::string& account,
                                                   const std::string& profile, bool isAdmin) {
  if (!velmor::isValidAccountName(account)) return;
  const auto user = host_.profileFor(profile);
  const auto path = detailsPath(profile, isAdmin);
  if (!user || !path) return;
  bool known = false;
  {
    std::lock_guard guard(lock_);
    const auto details = ConsoleStoreFiles::readHome(*user, *path);
    known = details && details->find(account) != details->end();
  }
  if (!known) {
    pullDataIDSForFirstLogin(account, profile, isAdmin, text);
    return;
  }
  DaemonTrace::remote(platform::format("Propagated data pulled for user %@ profile %@", account, profile));
  std::vector<std::string> settings, schedules, backupSets;
  for (const auto& line : pd::splitCrLf(text)) {
    if (line.find("type=\"set\"") != std::string::npos)
      settings.push_back(line);
    else if (line.find("type=\"sch\"") != std::string::npos)
      schedules.push_back(line);
    else if (line.find("type=\"bkpset_mac\"") != std::string::npos)
      backupSets.push_back(line);
  }
  for (const auto* group : {&settings, &schedules, &backupSets})
    if (!group->empty()) parsePropagationData(pd::joinCrLf(*group), account, {profile}, true, isAdmin);
}

void ConsolePropagation::parsePropagationData(const std::string& text, const std::string& account,
                                              const std::vector<std::string>& profiles, bool firstTime,
                                              bool isAdmin) {
  if (!velmor::isValidAccountName(account)) return;
  const auto lines = pd::splitCrLf(text);
  // Each profile on its own: one that accepted nothing (it saw the change already) keeps none from stopping
  // the next.
  bool anyApplied = false;
  for (const auto& profile : profiles) anyApplied = applyForProfile(lines, account, profile, isAdmin) || anyApplied;
  // Nothing new anywhere: the console has nothing to hear back.
  if (anyApplied && !firstTime && appliers_.requeue) appliers_.requeue(profiles);
}

void ConsolePropagation::tell(const nlohmann::json& data, const std::string& profile,
                              const std::string& account) const {
  host_.sendDataForUser(nlohmann::json{{"type", "RemoteManage"}, {"data", data}}, 100, profile, account);
}

bool ConsolePropagation::applyForProfile(const std::vector<std::string>& lines, const std::string& account,
                                         const std::string& profile, bool isAdmin) {
  nlohmann::json values = nlohmann::json::object();
  std::map<std::string, std::string> raw;
  std::optional<pd::Item> last;
  for (const auto& line : lines) {
    auto item = pd::itemOf(line);
    if (!item) continue;
    if (item->value == "Hourly" || item->type == "bkpset") continue;
    last = item;
    if (!shouldAcceptPropagationChanges(item->key, item->id, account, item->backupSet, profile, isAdmin)) continue;
    // A locked setting stays as it is; its id stays recorded as seen.
    if (!isAdmin && !locks_.shouldAcceptPropagationChangesforOpForLock(item->key, account, item->backupSet))
      continue;
    if (item->type == "sch")
      values[pd::scheduleSetOf(item->backupSet)][item->key] = item->value;
    else
      values[item->key] = item->value;
    if (item->key == "lst_partexclude" || item->type == "bkpset_mac") raw[item->key] = line;
  }
  if (!last) return false;
  nlohmann::json data{{"profile", profile}, {"UserName", account}};
  if (values.empty() && last->type != "noti") return false;

  std::optional<std::vector<std::string>> setKeys;
  if (values.empty()) {
    // A refused notification item still tells the application.
  } else if (last->type == "set") {
    if (values.contains("lst_partexclude")) {
      // A line whose value the pattern cannot find is no table: applying it as empty would clear every name.
      if (const auto text = valueOfRawLine(raw["lst_partexclude"]))
        updatePartialExcludefromPropagation(*text, profile, account);
      else
        DaemonTrace::remote(platform::format(
            "Partial-exclusion change without a readable value ignored for user %@ profile %@", account, profile));
      values.erase("lst_partexclude");
    }
    if (!values.empty() && appliers_.settings) {
      std::lock_guard guard(lock_);
      appliers_.settings(profile, account, values);
    }
    data["ChannelType"] = "Settings";
  } else if (last->type == "sch") {
    for (const auto& [name, group] : values.items()) {
      if (!group.is_object()) continue;
      nlohmann::json record = group;
      for (const char* renamed : {"misssch", "desknoti"}) {
        if (!record.contains(renamed)) continue;
        record[std::string(renamed) + "_mac"] = record[renamed];
        record.erase(renamed);
      }
      record["bksetname"] = name + "_" + profile;
      if (record.value("freq", std::string("-")).empty()) record.erase("nxttrftime");
      if (appliers_.scheduler) appliers_.scheduler(profile, account, nlohmann::json::array({record}));
    }
    data["ChannelType"] = "Scheduler";
  } else if (last->type == "bkpset_mac") {
    setKeys.emplace();
    for (const auto& [key, value] : values.items()) {
      (void)value;
      const auto type = pd::setTypeOf(key);
      if (!type) continue;
      setKeys->push_back(key);
      if (const auto text = valueOfRawLine(raw[key]); text && appliers_.backupSet)
        appliers_.backupSet(*text, *type, profile, account);
    }
  } else if (last->type == "noti") {
    host_.disableAllNotificationswithDetails(last->value, profile, account);
  } else if (last->type == "arch_cleanup") {
    if (appliers_.periodicCleanup) appliers_.periodicCleanup(profile, account, values);
  }

  if (setKeys && !setKeys->empty()) {
    for (const auto& key : *setKeys) {
      nlohmann::json one = data;
      one["PropChannelType"] = *pd::setTypeOf(key);
      tell(one, profile, account);
    }
  } else {
    // Also a backup-set record of none of the known sets: one message, without a channel type.
    tell(data, profile, account);
  }
  return true;
}

void ConsolePropagation::updatePartialExcludefromPropagation(const std::string& text, const std::string& profile,
                                                             const std::string& account) {
  if (!velmor::isValidAccountName(account)) return;
  const auto user = host_.profileFor(profile);
  const auto settingsFile = user ? ConsoleStoreFiles::settingsFile(*user) : std::nullopt;
  if (!settingsFile) return;
  const std::string& path = *settingsFile;
  bool changed = false;
  {
    std::lock_guard guard(lock_);
    // The application and the monitor change the list under its lock as well: each keeps the others' keys.
    const auto outcome = ConsoleStoreFiles::updateHome(
        *user, path,
        [&](std::optional<platform::PlistDict>& settings) {
          if (!settings) settings.emplace();
          platform::PlistValue& entryValue = (*settings)[account];
          if (!entryValue.asDict()) entryValue = platform::PlistDict{};
          platform::PlistDict& entry = *entryValue.asDict();
          platform::PlistDict current;
          if (const auto it = entry.find("Partial File Exclusion"); it != entry.end() && it->second.asDict())
            current = *it->second.asDict();

          platform::PlistDict table;
          const std::string cleaned = cleanedPartialExclusion(text);
          std::size_t start = 0;
          while (start < cleaned.size()) {
            const std::size_t end = cleaned.find('\n', start);
            std::string line = cleaned.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() >= 2 && (line.back() == '1' || line.back() == '0'))
              table[line.substr(0, line.size() - 1)] = line.back() == '1';
            if (end == std::string::npos) break;
            start = end + 1;
          }
          for (const auto& name : getDefaultPartialExclude())
            if (const auto it = current.find(name); it != current.end()) table[name] = it->second;
          changed = !sameFlags(table, current);
          entry["Partial File Exclusion"] = table;
          return true;
        },
        true);
    if (outcome == ConsoleStoreFiles::HomeUpdate::busy) {
      DaemonTrace::remote(platform::format(
          "The settings of user %@ in profile %@ stayed locked by another program; not written", account, profile));
      return;
    }
    if (outcome == ConsoleStoreFiles::HomeUpdate::failed)
      DaemonTrace::remote(
          platform::format("Failed to write the settings of user %@ in profile %@", account, profile));
  }
  if (!changed) return;
  host_.cdpExcludeChanged(account);
  const int type = host_.typeOfUser(account);
  if (type == 2 || type == 1) {
    DaemonTrace::remote(platform::format(
        "Exclude change observed from propagation, Restarting enumeration/backup for user:  %@ in profile: %@",
        account, profile));
    host_.excludeSettingsChangesObservedForDedupUserFromRemote(
        nlohmann::json{{"Profile", profile}, {"UserName", account}});
  }
}

}  // namespace velmor::daemon
