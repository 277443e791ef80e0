#include "daemon/remote/PulledSettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <fcntl.h>
#include <mutex>
#include <set>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/DKLocalizedString.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/PulledContent.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {
namespace pulled_detail {

using Json = nlohmann::json;

constexpr std::size_t kMaxJsonDepth = 32;

std::string removeAll(std::string text, std::string_view what) {
  if (what.empty()) return text;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(separator, at);
    pieces.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + separator.size();
  }
  return pieces;
}


// Record values are written escaped: the raw text between the quotes has the five entities.
std::string xmlUnescaped(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&')
      for (const auto& [entity, c] : kEntities)
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The value of `name="…"` (one optional white-space before "=", any case of the name), read by hand: a
// pulled record may be megabytes long.
std::optional<std::string> attributeValue(std::string_view record, std::string_view name) {
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  for (std::size_t at = 0; at + name.size() <= record.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(record[at + i]) == lower(name[i]);
    if (!same) continue;
    std::size_t p = at + name.size();
    if (p < record.size() && (record[p] == ' ' || record[p] == '\t' || record[p] == '\r' || record[p] == '\n')) ++p;
    if (p + 1 >= record.size() || record[p] != '=' || record[p + 1] != '"') continue;
    const std::size_t start = p + 2;
    const std::size_t end = record.find('"', start);
    if (end == std::string_view::npos || end == start) continue;
    return xmlUnescaped(record.substr(start, end - start));
  }
  return std::nullopt;
}

bool isPasswordDatabaseHome(const std::string& folder) {
  static std::mutex database;
  std::lock_guard lock(database);
  bool found = false;
  ::setpwent();
  while (const struct passwd* entry = ::getpwent())
    if (entry->pw_dir && entry->pw_dir[0] == '/' && platform::Paths::standardize(entry->pw_dir) == folder) {
      found = true;
      break;
    }
  ::endpwent();
  return found;
}

// Every component of path below root exists and is no symlink, and the calling thread may read path.
bool readableWithoutLinks(const std::string& root, const std::string& path) {
  std::string walked = root;
  const std::string rest = path.substr(root.size());
  for (const auto& component : split(rest, "/")) {
    if (component.empty()) continue;
    walked = platform::Paths::join(walked, component);
    struct stat info {};
    if (::lstat(walked.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
  }
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

// The folders from below root down to folder, made 0700 where missing (by the calling thread's user).
bool makeFolders(const std::string& root, const std::string& folder) {
  if (!platform::Paths::isInside(folder, root)) return false;
  std::string walked = root;
  for (const auto& component : split(folder.substr(root.size()), "/")) {
    if (component.empty()) continue;
    walked = platform::Paths::join(walked, component);
    if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace pulled_detail

using namespace pulled_detail;

PulledSettings::PulledSettings(Host host, OperationProfile profile, std::string account)
    : host_(std::move(host)), profile_(std::move(profile)), account_(std::move(account)) {
  if (!host_.store) fallbackStore_ = std::make_shared<ConsoleRecords>();
}

ConsoleRecords& PulledSettings::store() const { return host_.store ? *host_.store : *fallbackStore_; }

// --- Backup sets ---

bool PulledSettings::backupsetChanged(const std::string& content, const std::string& typeOfBackupSet) {
  std::vector<std::string> received;
  if (const auto inflated = PulledContent::decompressed(content); inflated && !inflated->empty()) {
    received = pathsOfCompressedForm(*inflated);
  } else if (const auto text = PulledContent::text(content)) {
    received = pathsOfTextForm(*text);
  } else {
    DaemonTrace::remote(platform::format("Pulled %@ content refused: damaged or too large for user %@ profile %@",
                                         typeOfBackupSet, account_, profile_.name));
    return false;
  }
  updateBackupset(confined(received), typeOfBackupSet);
  return true;
}

std::vector<std::string> PulledSettings::pathsOfCompressedForm(const std::string& jsonText) {
  const auto parsed =
      velmor::BoundedJson::value(jsonText, {.maxBytes = PulledContent::kMaxText, .maxDepth = kMaxJsonDepth});
  std::vector<std::string> paths;
  if (!parsed || !parsed->is_array()) return paths;
  const Json& list = *parsed;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    const auto it = entry.find("path");
    if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
    std::string path = it->get<std::string>();
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos) {
      paths.push_back(path);
      continue;
    }
    path = removeAll(path, std::string_view(path).substr(0, slash));
    path = removeAll(path, "\\");
    paths.push_back(path);
  }
  return paths;
}

std::vector<std::string> PulledSettings::pathsOfTextForm(const std::string& text) {
  std::vector<std::string> paths;
  for (std::string line : split(removeAll(text, "\\\\"), "\r\n")) {
    if (line.empty()) continue;
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos) {
      line = removeAll(line, std::string_view(line).substr(0, slash));
      line = removeAll(line, "\\");
    }
    paths.push_back(line);
  }
  return paths;
}

std::vector<std::string> PulledSettings::confined(const std::vector<std::string>& received) const {
  std::vector<std::string> taken;
  const std::string home = platform::Paths::standardize(profile_.home);
  const std::string volumes = platform::Paths::standardize(platform::Paths::volumesRoot());
  const platform::VolumeMonitor monitor;
  const platform::FileIdentity::User user = profile_.fileUser();
  for (const std::string& raw : received) {
    const char* why = nullptr;
    std::string path;
    std::string root;
    if (raw.empty() || raw.front() != '/') {
      why = "not absolute";
    } else if (platform::Paths::hasDotDotComponent(raw)) {
      why = "holds \"..\"";
    } else {
      path = platform::Paths::standardize(raw);
      const bool onVolume = host_.isOnMountedVolume ? host_.isOnMountedVolume(path) : monitor.isOnMountedVolume(path);
      if (path == "/") {
        why = "the whole disk";
      } else if (platform::Paths::isInside(path, home)) {
        root = home;
      } else if (onVolume && platform::Paths::isInside(path, volumes) && path != volumes) {
        root = volumes;
      } else {
        why = "outside the profile's home and the mounted volumes";
      }
    }
    if (!why) {
      const platform::FileIdentity identity(user);
      if (!identity.ok() || !readableWithoutLinks(root, path)) why = "missing, a link or not readable by the user";
    }
    if (why) {
      DaemonTrace::remote(platform::format("Pulled backup-set path %@ dropped (%@) for user %@ profile %@", raw,
                                           std::string(why), account_, profile_.name));
      continue;
    }
    taken.push_back(path);
  }
  return taken;
}

std::vector<std::string> PulledSettings::filterBackupset(const std::vector<std::string>& existing,
                                                         const std::vector<std::string>& received,
                                                         const std::string& volumesRoot) {
  std::vector<std::string> all = existing;
  all.insert(all.end(), received.begin(), received.end());
  std::vector<std::string> remaining;
  if (std::find(all.begin(), all.end(), "/") != all.end()) {
    remaining.push_back("/");
    for (const auto& path : all)
      if (path != "/" && platform::Paths::isInside(path, volumesRoot) && path != volumesRoot) remaining.push_back(path);
  } else {
    remaining = all;
  }
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const auto& path : remaining) {
    std::string kept = path;
    for (const auto& outer : all)
      if (path.size() > outer.size() && path.compare(0, outer.size(), outer) == 0 && path[outer.size()] == '/') {
        kept = outer;
        break;
      }
    if (seen.insert(kept).second) result.push_back(kept);
  }
  return result;
}

std::optional<std::string> PulledSettings::referenceFile(ConsoleStoreFiles::SetFile which) const {
  return ConsoleStoreFiles::backupSetFile(which, {profile_.home, profile_.uid, profile_.gid}, account_);
}

std::vector<std::string> PulledSettings::readReferenceFile(const std::string& path) const {
  std::vector<std::string> paths;
  std::optional<std::string> bytes;
  {
    const platform::FileIdentity identity(profile_.fileUser());
    if (identity.ok()) bytes = platform::SecureFile::readAll(path, platform::PlistLimits{}.maxBytes);
  }
  // A file that cannot be read counts as an empty set.
  const auto value = bytes ? platform::PropertyList::parse(*bytes) : std::nullopt;
  if (!value || !value->asArray()) return paths;
  for (const auto& entry : *value->asArray())
    if (const std::string text = entry.stringValue(); !text.empty()) paths.push_back(text);
  return paths;
}

bool PulledSettings::writeReferenceFile(const std::string& path, const std::vector<std::string>& paths) const {
  platform::PlistArray array;
  for (const auto& entry : paths) array.emplace_back(entry);
  // Written as the profile's user: the file is the user's, and no link in the home leads root elsewhere.
  const platform::FileIdentity identity(profile_.fileUser());
  if (!identity.ok()) return false;
  if (!makeFolders(profile_.home, platform::Paths::parent(path))) return false;
  return platform::SecureFile::writeAtomically(path, platform::PropertyList::toXml(platform::PlistValue(array)), 0600)
      .ok();
}

void PulledSettings::updateBackupset(const std::vector<std::string>& paths, const std::string& typeOfBackupSet) {
  const bool online = typeOfBackupSet == kOnline;
  const auto file = referenceFile(online ? ConsoleStoreFiles::SetFile::Online : ConsoleStoreFiles::SetFile::Local);
  if (!file) {
    DaemonTrace::remote(platform::format("No reference file for the %@ of user %@ profile %@", typeOfBackupSet,
                                         account_, profile_.name));
    return;
  }
  const std::vector<std::string> merged =
      filterBackupset(readReferenceFile(*file), paths, platform::Paths::standardize(platform::Paths::volumesRoot()));
  bool written = writeReferenceFile(*file, merged);
  if (!online) {
    if (const auto working = referenceFile(ConsoleStoreFiles::SetFile::LocalWorkingCopy))
      written = writeReferenceFile(*working, merged) && written;
  }
  if (!written) {
    DaemonTrace::remote(platform::format("Failed to write the %@ of user %@ profile %@", typeOfBackupSet, account_,
                                         profile_.name));
    return;
  }
  const int type = host_.typeOfUser ? host_.typeOfUser(account_) : 0;
  if (online && type == 2) store().saveDedupBackupsetData(merged, profile_.name, account_);
  if (host_.sendToApplication)
    host_.sendToApplication(
        Json{{"type", "RemoteManage"},
             {"data", {{"profile", profile_.name}, {"UserName", account_}, {"ChannelType", typeOfBackupSet}}}},
        kTagApplication, profile_.name, account_);
  if (online && (type == 1 || type == 2) && host_.restartEnumerationAndBackup)
    host_.restartEnumerationAndBackup(Json{{"userName", account_}, {"profileName", profile_.name}, {"cancelType", 5}});
}

// --- Settings ---

std::optional<std::string> PulledSettings::getContent(const std::string& record) {
  const auto value = attributeValue(record, "lst_partexclude");
  if (!value) return std::nullopt;
  std::string lines;
  for (const auto& line : split(*value, "\r\n"))
    if (!line.empty()) lines += "\r\n" + line;
  return lines;
}

std::optional<std::string> PulledSettings::getContentFullExclude(const std::string& record) {
  return attributeValue(record, "lst_fullexclude");
}

bool PulledSettings::checkForDefaultExcludeContainsObject(const std::string& path) const {
  if (path == "/Library/Caches" || path == "/Library/Logs") return true;
  static constexpr std::array<std::string_view, 4> kUserFolders = {
      "/Library/Caches", "/Library/Cookies", "/Library/Logs", "/Library/Saved Application State"};
  for (const auto suffix : kUserFolders) {
    if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string folder = path.substr(0, path.size() - suffix.size());
    if (host_.isUserHome ? host_.isUserHome(folder) : isPasswordDatabaseHome(folder)) return true;
  }
  return false;
}

bool PulledSettings::isDirectory(const std::string& path) const {
  const platform::FileIdentity identity(profile_.fileUser());
  struct stat info {};
  return identity.ok() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<platform::PlistDict> PulledSettings::accountDefaults() const {
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {profile_.home});
  if (!path) return std::nullopt;
  std::optional<std::string> bytes;
  {
    const platform::FileIdentity identity(profile_.fileUser());
    if (identity.ok()) bytes = platform::SecureFile::readAll(*path, platform::PlistLimits{}.maxBytes);
  }
  const auto value = bytes ? platform::PropertyList::parse(*bytes) : std::nullopt;
  const platform::PlistValue* entry = value ? value->find(account_) : nullptr;
  if (!entry || !entry->asDict()) return std::nullopt;
  return *entry->asDict();
}

std::string PulledSettings::exclusionLines(const platform::PlistDict& entries, bool applicationFoldersPlain) const {
  const std::string application = velmor::DKLocalizedString("ApplicationName");
  const std::array<std::string, 4> applicationFolders = {application + "Local", application + "forMac",
                                                         application + "-Sync", application + " Ruderazid"};
  std::string lines;
  for (const auto& [path, value] : entries) {
    const std::string flag = (value.intValue(0) != 0 || value.boolValue(false)) ? "1" : "0";
    if (isDirectory(path)) {
      const bool plain = applicationFoldersPlain &&
                         std::find(applicationFolders.begin(), applicationFolders.end(),
                                   platform::Paths::lastComponent(path)) != applicationFolders.end();
      lines += path + (plain ? "" : "/") + flag + "\r\n";
    } else {
      std::string file = path;
      if (!file.empty() && file.back() == '\\') file.pop_back();
      lines += file + flag + "\r\n";
    }
  }
  return lines;
}

void PulledSettings::settingsChanged(const std::string& record) {
  const auto item = ConsoleItemRecord::firstItem(record);
  if (!item) {
    DaemonTrace::remote(platform::format("Pulled settings without an item for user %@ profile %@", account_, profile_.name));
    return;
  }
  Json settings = Json::object();
  for (const auto& [name, value] : *item) settings[name] = value;
  // The nick name stays this computer's own.
  settings.erase("txt_mpc");
  const bool hadPartial = settings.erase("lst_partexclude") > 0;
  const bool hadFull = settings.contains("lst_fullexclude");
  const auto defaults = accountDefaults();
  auto localEntries = [&defaults](const char* key) {
    if (!defaults) return platform::PlistDict{};
    const auto found = defaults->find(key);
    return found != defaults->end() && found->second.asDict() ? *found->second.asDict() : platform::PlistDict{};
  };
  if (hadPartial)
    settings["lst_partexclude"] = exclusionLines(localEntries("Partial File Exclusion"), true) + getContent(record).value_or("");
  if (hadFull) {
    const std::string value = getContentFullExclude(record).value_or("");
    std::string lines;
    if (value != "0" && !value.empty()) {
      for (const auto& line : split(value, "\r\n")) {
        if (line.size() < 2) continue;
        std::string path = line.substr(0, line.size() - 1);
        if (!path.empty() && path.back() == '/') path.pop_back();
        if (!checkForDefaultExcludeContainsObject(path)) lines += line + "\r\n";
      }
    }
    lines += exclusionLines(localEntries("User Profile Default Exclusion"), false);
    settings["lst_fullexclude"] = lines;
  }
  store().updateSettingsInClient(profile_.name, account_, settings);
  if (host_.sendToApplication)
    host_.sendToApplication(
        Json{{"type", "RemoteManage"},
             {"data", {{"ChannelType", "Settings"}, {"profile", profile_.name}, {"UserName", account_}}}},
        kTagApplication, profile_.name, account_);
}

// --- Schedules ---

void PulledSettings::schedulerChanged(const std::string& text) {
  for (const auto& piece : split(text, "<item ")) {
    const auto item = ConsoleItemRecord::firstItem("<item " + piece);
    if (!item) continue;
    Json attributes = Json::object();
    for (const auto& [name, value] : *item) attributes[name] = value;
    bool notification = false;
    for (const auto& [from, to] : {std::pair{"desknoti", "desknoti_mac"}, std::pair{"misssch", "misssch_mac"}}) {
      const auto it = attributes.find(from);
      if (it == attributes.end()) continue;
      attributes[to] = *it;
      attributes.erase(from);
      notification = true;
    }
    if (notification) {
      // The notification settings hold for both of the profile's sets.
      for (const char* set : {"Default BackupSet", "LocalBackupSet"}) {
        attributes["bksetname"] = std::string(set) + "_" + profile_.name;
        store().updateSchedulerDetailsInClient(profile_.name, account_, attributes);
      }
      continue;
    }
    const std::string received = attributes.value("bksetname", std::string());
    attributes["bksetname"] = received.substr(0, received.find('_')) + "_" + profile_.name;
    store().updateSchedulerDetailsInClient(profile_.name, account_, attributes);
  }
}

}  // namespace velmor::daemon
