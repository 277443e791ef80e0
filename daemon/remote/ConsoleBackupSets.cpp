#include "daemon/remote/ConsoleBackupSets.h"

#include <algorithm>
#include <set>

#include "common/foundation/AccountNames.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {
namespace console_sets_detail {

bool hasDotDotOrNul(const std::string& path) {
  if (path.find('\0') != std::string::npos) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0 &&
        (end == std::string::npos ? path.size() - start : end - start) == 2)
      return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Whether ancestor, standardised, followed by "/" begins path.
bool isBelow(const std::string& path, const std::string& ancestor) {
  std::string prefix = platform::Paths::standardize(ancestor);
  if (prefix != "/") prefix += "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace console_sets_detail

namespace csd = console_sets_detail;

struct ConsoleBackupSets::Files {
  std::vector<std::string> references;
  std::optional<std::string> sizes, newSizes, flag;
};

ConsoleBackupSets::ConsoleBackupSets(ConsoleStoreHost& host, std::recursive_mutex& lock, Hooks hooks)
    : host_(host), lock_(lock), hooks_(std::move(hooks)) {}

std::map<std::string, char> ConsoleBackupSets::parsePropagatedText(const std::string& text, const std::string& home,
                                                                   bool online) {
  std::string cleaned;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      cleaned += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      cleaned += '\n';
      ++i;
    } else {
      cleaned += text[i];
    }
  }
  std::vector<std::string> homeNames = {"Documents", "Desktop", "Pictures", "Music"};
  if (online) homeNames.insert(homeNames.end(), {"Library", "Library/Mail"});
  std::map<std::string, char> out;
  std::size_t start = 0;
  while (start < cleaned.size()) {
    const std::size_t end = cleaned.find('\n', start);
    std::string line = cleaned.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? cleaned.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 2) continue;
    const std::size_t slash = line.find('\\');
    std::string path = slash == std::string::npos ? line.substr(0, line.size() - 1) : line.substr(0, slash);
    if (path.empty()) continue;
    if (csd::hasDotDotOrNul(path)) {
      DaemonTrace::remote(platform::format("Propagated backup-set path %@ refused: it holds \"..\" or a NUL", path));
      continue;
    }
    if (std::find(homeNames.begin(), homeNames.end(), path) != homeNames.end())
      path = home + "/" + path;
    else if (path.front() != '/')
      path = "/" + path;
    out[platform::Paths::standardize(path)] = line.back();
  }
  return out;
}

std::vector<std::string> ConsoleBackupSets::addToBackupset(const std::map<std::string, char>& changes,
                                                           const std::vector<std::string>& existing,
                                                           const std::function<bool(const std::string&)>& isDirectory) {
  std::vector<std::string> list = existing;
  auto ancestorListed = [&](const std::string& path) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& entry) { return csd::isBelow(path, entry); });
  };
  for (const auto& [path, flag] : changes) {
    const bool was = std::find(existing.begin(), existing.end(), path) != existing.end();
    if (flag == '0') {
      list.erase(std::remove(list.begin(), list.end(), path), list.end());
    } else if (was) {
      continue;
    } else if (isDirectory && isDirectory(path)) {
      const auto children = std::remove_if(list.begin(), list.end(), [&, &path = path](const std::string& entry) {
        return csd::isBelow(entry, path);
      });
      if (children != list.end()) {
        list.erase(children, list.end());
        list.push_back(path);
      } else if (!ancestorListed(path)) {
        list.push_back(path);
      }
    } else if (!ancestorListed(path)) {
      list.push_back(path);
    }
  }
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (auto& path : list)
    if (seen.insert(path).second) unique.push_back(std::move(path));
  return unique;
}

std::optional<ConsoleBackupSets::Files> ConsoleBackupSets::filesOf(const platform::ProfileFiles::Profile& user,
                                                                   const std::string& account, bool online) const {
  using SetFile = ConsoleStoreFiles::SetFile;
  Files files;
  for (const SetFile which : online ? std::vector<SetFile>{SetFile::Online}
                                    : std::vector<SetFile>{SetFile::LocalWorkingCopy, SetFile::Local}) {
    const auto path = ConsoleStoreFiles::backupSetFile(which, user, account);
    if (!path) return std::nullopt;
    files.references.push_back(*path);
  }
  // A type-2 account's online sizes are the dedup set's own records.
  if (!(online && host_.typeOfUser(account) == 2)) {
    files.sizes = ConsoleStoreFiles::homePath(online ? "BackupsetSizePath" : "LocalBackupsetSizePath", user, account);
    files.newSizes =
        ConsoleStoreFiles::homePath(online ? "NewOnlineBackupsetSizePath" : "NewLocalBackupsetSizePath", user, account);
    files.flag = ConfiguredPath::forKey(online ? "BackupsetSizeFlagPath" : "LocalBackupsetSizeFlagPath", {user.home});
  }
  return files;
}

std::vector<std::string> ConsoleBackupSets::readList(const platform::ProfileFiles::Profile& user,
                                                     const std::string& path) const {
  std::vector<std::string> list;
  const auto value = ConsoleStoreFiles::readHomeValue(user, path);
  if (value && value->asArray())
    for (const auto& entry : *value->asArray())
      if (const auto* text = entry.asString()) list.push_back(*text);
  return list;
}

void ConsoleBackupSets::restartForDedup(const std::string& profile, const std::string& account, bool online) {
  const int type = host_.typeOfUser(account);
  if (!online || (type != 1 && type != 2)) return;
  host_.onlineBackupSetChangedFromRemote(
      nlohmann::json{{"userName", account}, {"profileName", profile}, {"cancelType", 5}});
}

void ConsoleBackupSets::updateBackupsetFromPropagation(const std::string& text, const std::string& type,
                                                       const std::string& profile, const std::string& account) {
  const bool online = type == "OnlineBackupSet";
  if (!online && type != "LocalBackupSet") return;
  const auto user = host_.profileFor(profile);
  if (!user || !velmor::isValidAccountName(account)) return;
  const auto files = filesOf(*user, account, online);
  if (!files) return;
  const auto changes = parsePropagatedText(text, user->home, online);
  std::vector<std::string> list;
  {
    std::lock_guard guard(lock_);
    auto isDirectory = hooks_.isDirectory ? hooks_.isDirectory
                                          : std::function<bool(const std::string&)>([&](const std::string& path) {
                                              return ConsoleStoreFiles::isDirectory(*user, path);
                                            });
    list = addToBackupset(changes, readList(*user, files->references.back()), isDirectory);
    platform::PlistArray array(list.begin(), list.end());
    for (const auto& reference : files->references) ConsoleStoreFiles::writeHome(*user, reference, array);
    if (online && hooks_.saveOnlineSizes) hooks_.saveOnlineSizes(list, profile, account);
    if (files->sizes && files->newSizes) {
      // The sizes they held are not kept: every path is to be calculated again.
      platform::PlistDict sizes;
      for (const auto& path : list) sizes[path] = "--";
      ConsoleStoreFiles::writeHome(*user, *files->sizes, sizes);
      ConsoleStoreFiles::writeHome(*user, *files->newSizes, sizes);
      if (files->flag) platform::ProfileFiles::writeAtomically(*user, *files->flag, account);
    }
  }
  restartForDedup(profile, account, online);
}

void ConsoleBackupSets::updateBackupset(const std::vector<std::string>& paths, const std::string& type,
                                        const std::string& profile, const std::string& account) {
  const bool online = type == "OnlineBackupSet";
  if (!online && type != "LocalBackupSet") return;
  const auto user = host_.profileFor(profile);
  if (!user || !velmor::isValidAccountName(account)) return;
  DaemonTrace::remote(platform::format("Backup set %@ replaced from the console for user %@ profile %@", type,
                                       account, profile));
  const auto files = filesOf(*user, account, online);
  if (!files) return;
  const std::string rootName = hooks_.rootVolumeName ? hooks_.rootVolumeName() : std::string();
  const std::string bootEntry =
      rootName.empty() ? std::string() : platform::Paths::standardize(platform::Paths::volumesRoot()) + "/" + rootName;
  std::vector<std::string> list;
  for (std::string path : paths) {
    if (path.empty() || csd::hasDotDotOrNul(path)) {
      DaemonTrace::remote(platform::format("Console backup-set path %@ refused", path));
      continue;
    }
    if (path.front() != '/') path = "/" + path;
    path = platform::Paths::standardize(path);
    if (!bootEntry.empty() && path == bootEntry) path = "/";
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
  }
  std::lock_guard guard(lock_);
  if (online) {
    if (hooks_.saveOnlineSizes) hooks_.saveOnlineSizes(list, profile, account);
  } else if (hooks_.saveLocalSizes) {
    hooks_.saveLocalSizes(list, profile, account);
  }
  if (files->sizes && files->newSizes) {
    platform::PlistDict sizes = ConsoleStoreFiles::readHome(*user, *files->sizes).value_or(platform::PlistDict{});
    platform::PlistDict newSizes =
        ConsoleStoreFiles::readHome(*user, *files->newSizes).value_or(platform::PlistDict{});
    const platform::PlistDict current = sizes;
    bool changed = false;
    for (const auto& path : list) {
      if (current.count(path)) continue;
      sizes[path] = "--";
      newSizes[path] = "--";
      changed = true;
    }
    ConsoleStoreFiles::writeHome(*user, *files->sizes, sizes);
    ConsoleStoreFiles::writeHome(*user, *files->newSizes, newSizes);
    if (changed && files->flag) platform::ProfileFiles::writeAtomically(*user, *files->flag, account);
  }
  platform::PlistArray array(list.begin(), list.end());
  for (const auto& reference : files->references) ConsoleStoreFiles::writeHome(*user, reference, array);
  host_.sendDataForUser(nlohmann::json{{"type", "RemoteManage"},
                                       {"data", {{"profile", profile}, {"UserName", account}, {"ChannelType", type}}}},
                        100, profile, account);
  restartForDedup(profile, account, online);
}

}  // namespace velmor::daemon
