#include "daemon/remote/ConsoleStoreFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/FileIdentity.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {
namespace store_files_detail {

// stat as the profile's user: root never learns for a user what that user could not see.
bool statAsUser(const ConsoleStoreFiles::Profile& profile, const std::string& path, struct stat& info) {
  if (path.empty() || path.front() != '/') return false;
  if (::geteuid() != 0 || profile.uid == 0) return ::stat(path.c_str(), &info) == 0;
  platform::FileIdentity::User user;
  user.uid = profile.uid;
  user.gid = profile.gid;
  const platform::FileIdentity identity(user);
  return identity.ok() && ::stat(path.c_str(), &info) == 0;
}

}  // namespace store_files_detail

std::optional<std::string> ConsoleStoreFiles::supportRoot(const Profile& profile) {
  return ConfiguredPath::forKey("ApplicationSupportFolderPath", {profile.home});
}

std::optional<std::string> ConsoleStoreFiles::supportFolder(const Profile& profile,
                                                            const std::string& account) {
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  const auto root = supportRoot(profile);
  if (!root) return std::nullopt;
  return *root + "/" + account;
}

std::optional<std::string> ConsoleStoreFiles::homePath(const char* key, const Profile& profile,
                                                       const std::string& account) {
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  return ConfiguredPath::forKey(key, {profile.home, account});
}

std::optional<std::string> ConsoleStoreFiles::settingsFile(const Profile& profile) {
  return ConfiguredPath::forKey("ApplicationUserDefault", {profile.home});
}

std::optional<std::string> ConsoleStoreFiles::backupSetFile(SetFile which, const Profile& profile,
                                                            const std::string& account) {
  switch (which) {
    case SetFile::Online:
      return homePath("BackupsetPath", profile, account);
    case SetFile::Local:
      return homePath("LocalBackupsetPath", profile, account);
    case SetFile::LocalWorkingCopy:
      return homePath("ConsoleLocalBackupsetCopyPath", profile, account);
    case SetFile::DedupOrder:
      return homePath("DedupBackupsetOrder", profile, account);
    case SetFile::DedupEntries:
      return homePath("DedupBackupsetSize", profile, account);
  }
  return std::nullopt;
}

std::optional<std::string> ConsoleStoreFiles::machinePath(const char* key, const std::string& account) {
  if (account.empty()) return ConfiguredPath::forKey(key);
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  return ConfiguredPath::forKey(key, {account});
}

std::optional<platform::PlistDict> ConsoleStoreFiles::readHome(const Profile& profile,
                                                               const std::string& path) {
  return platform::ProfileFiles::readDictionary(profile, path);
}

std::optional<platform::PlistValue> ConsoleStoreFiles::readHomeValue(const Profile& profile,
                                                                     const std::string& path) {
  const auto bytes = platform::ProfileFiles::readText(profile, path);
  if (!bytes) return std::nullopt;
  return platform::PropertyList::parse(*bytes);
}

bool ConsoleStoreFiles::writeHome(const Profile& profile, const std::string& path,
                                  const platform::PlistValue& root) {
  const std::string xml = platform::PropertyList::toXml(root);
  return !xml.empty() && platform::ProfileFiles::writeAtomically(profile, path, xml) == 0;
}

ConsoleStoreFiles::HomeUpdate ConsoleStoreFiles::updateHome(
    const Profile& profile, const std::string& path,
    const std::function<bool(std::optional<platform::PlistDict>& root)>& change, bool createWhenMissing) {
  int error = 0;
  if (!createWhenMissing && !platform::ProfileFiles::readText(profile, path, &error) && error == ENOENT) {
    // Nothing to keep a lock file beside, and nothing is made.
    std::optional<platform::PlistDict> none;
    change(none);
    return HomeUpdate::unchanged;
  }
  const auto lock = platform::ProfileFiles::lock(profile, path, kHomeLockWait);
  if (!lock.held()) return lock.error() == EWOULDBLOCK ? HomeUpdate::busy : HomeUpdate::failed;
  std::optional<platform::PlistDict> root = readHome(profile, path);
  if (!change(root)) return HomeUpdate::unchanged;
  if (!root) return HomeUpdate::failed;
  return writeHome(profile, path, platform::PlistValue(std::move(*root))) ? HomeUpdate::written : HomeUpdate::failed;
}

bool ConsoleStoreFiles::updateMachine(const std::string& path,
                                      const std::function<void(platform::PlistDict&)>& change,
                                      bool createWhenMissing) {
  platform::LockedPlist::Options options;
  options.createWhenMissing = createWhenMissing;
  // Per-account folders of the state root come with their first file.
  if (createWhenMissing) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  }
  return platform::LockedPlist::update(path, change, options);
}

std::optional<platform::PlistDict> ConsoleStoreFiles::readMachine(const std::string& path) {
  return platform::LockedPlist::read(path);
}

bool ConsoleStoreFiles::isDirectory(const Profile& profile, const std::string& path) {
  struct stat info {};
  return store_files_detail::statAsUser(profile, path, info) && S_ISDIR(info.st_mode);
}

bool ConsoleStoreFiles::exists(const Profile& profile, const std::string& path) {
  struct stat info {};
  return store_files_detail::statAsUser(profile, path, info);
}

}  // namespace velmor::daemon
