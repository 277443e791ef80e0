#include "daemon/scheduler/CDPAccountFiles.h"

#include <sys/stat.h>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/LockedPlist.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace {

bool cdpFilesPlainName(const std::string& name) { return velmor::isValidAccountName(name); }

std::optional<platform::ProfileFiles::Profile> cdpFilesProfile(const std::string& profile) {
  if (!cdpFilesPlainName(profile)) return std::nullopt;
  return platform::ProfileFiles::forUser(profile);
}

}  // namespace

CDPAccountFiles::BackupSetFile CDPAccountFiles::readBackupSet(const std::string& account,
                                                              const std::string& profile) {
  BackupSetFile file;
  const auto home = cdpFilesProfile(profile);
  if (!home || !cdpFilesPlainName(account)) return file;
  const auto path = ConfiguredPath::forKey("BackupsetPath", {home->home, account});
  if (!path) return file;
  const auto text = platform::ProfileFiles::readText(*home, *path);
  if (!text) return file;
  struct stat st{};
  if (::lstat(path->c_str(), &st) == 0)
    file.lmd = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  const auto value = platform::PropertyList::parse(*text);
  if (!value || !value->asArray()) return file;
  for (const auto& item : *value->asArray())
    if (const std::string* entry = item.asString(); entry && !entry->empty()) file.list.push_back(*entry);
  return file;
}

CDPAccountFiles::Settings CDPAccountFiles::readSettings(const std::string& account) {
  Settings settings;
  if (!cdpFilesPlainName(account)) return settings;
  const auto path = ConfiguredPath::forKey("CDPFilePath", {account});
  if (!path) return settings;
  // Writers replace the file whole under its lock, so a read sees one version or the other.
  const auto dict = platform::LockedPlist::read(*path);
  if (!dict) return settings;
  if (const auto it = dict->find("Enabled"); it != dict->end()) settings.enabled = it->second.intValue(0);
  if (const auto it = dict->find("Frequency"); it != dict->end()) settings.frequency = it->second.intValue(0);
  return settings;
}

std::string CDPAccountFiles::spillPath(const std::string& account) {
  if (!cdpFilesPlainName(account)) return {};
  return ConfiguredPath::forKey("CDPTempFile", {account}).value_or("");
}

bool CDPAccountFiles::shouldExcludeHiddenFiles(const std::string& account, const std::string& profile) {
  const auto home = cdpFilesProfile(profile);
  if (!home || !cdpFilesPlainName(account)) return true;
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {home->home});
  if (!path) return true;
  const auto settings = platform::ProfileFiles::readDictionary(*home, *path);
  if (!settings) return true;
  const auto entry = settings->find(account);
  if (entry == settings->end()) return true;
  const auto* value = entry->second.find("enableExcludeHiddenFilesKey");
  return value == nullptr || value->boolValue(true);
}

std::vector<std::string> CDPAccountFiles::utilityProcessNames() {
  std::vector<std::string> names;
  for (const char* key : {"ExecuterPathZTS", "ExecuterPathDedupZTS", "ExecuterPath", "SchedulerExecuterPath"}) {
    const std::string path = velmor::DKLocalizedString(key);
    if (path.empty() || path == key) continue;
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 15) name.resize(15);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace velmor::daemon
