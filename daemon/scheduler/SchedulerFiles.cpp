#include "daemon/scheduler/SchedulerFiles.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/foundation/AccountNames.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

void SchedulerFiles::trace(std::string_view line) {
  DKBackupProgressLogger::progressLogger().logScheduleTrace(line, true);
}

std::optional<std::string> SchedulerFiles::path(std::string_view key,
                                                std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    const bool home = !text.empty() && text.front() == '/';
    if (!home && !isValidAccountName(text)) return std::nullopt;
  }
  return ConfiguredPath::forKey(key, texts);
}

std::optional<OperationProfile> SchedulerFiles::profile(std::string_view name) {
  if (!isValidAccountName(name)) return std::nullopt;
  return OperationProfile::forName(name);
}

std::optional<platform::PlistDict> SchedulerFiles::profileDictionary(const OperationProfile& profile,
                                                                     const std::string& path) {
  return ProfileFileReader::readDictionary(profile, path);
}

std::optional<std::string> SchedulerFiles::profileText(const OperationProfile& profile,
                                                       const std::string& path) {
  return ProfileFileReader::readText(profile, path);
}

std::optional<platform::PlistDict> SchedulerFiles::rootDictionary(const std::string& path) {
  platform::PlistFile file = platform::PropertyList::load(path);
  if (!file.value || !file.value->isDict()) return std::nullopt;
  return std::move(*file.value->asDict());
}

std::optional<std::string> SchedulerFiles::rootText(const std::string& path) {
  return platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes);
}

bool SchedulerFiles::writeRootDictionary(const std::string& path, const platform::PlistDict& value,
                                         unsigned mode) {
  return platform::PropertyList::writeFile(path, platform::PlistValue(value), mode);
}

bool SchedulerFiles::writeSharedDictionary(const std::string& path, const platform::PlistDict& value) {
  std::optional<platform::SecureFile::Owner> owner;
  if (::geteuid() == 0) {
    const group* shared = ::getgrnam("velmor");
    owner = platform::SecureFile::Owner{0, shared ? shared->gr_gid : ::getegid()};
  }
  return platform::SecureFile::writeAtomically(
             path, platform::PropertyList::toXml(platform::PlistValue(value)), 0660, owner)
      .ok();
}

std::optional<platform::PlistDict> SchedulerFiles::accountDefaults(const OperationProfile& profile,
                                                                   std::string_view account) {
  const auto file = path("ApplicationUserDefault", {profile.home});
  if (!file) return std::nullopt;
  const auto defaults = profileDictionary(profile, *file);
  if (!defaults) return std::nullopt;
  auto entry = defaults->find(std::string(account));
  if (entry == defaults->end() || !entry->second.isDict()) return std::nullopt;
  return *entry->second.asDict();
}

bool SchedulerFiles::exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace velmor::daemon
