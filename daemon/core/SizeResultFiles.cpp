#include "daemon/core/SizeResultFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/VDSizeCalculator.h"
#include "daemon/core/UserDS.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace size_files_detail {

std::mutex& pauseMutex() {
  static std::mutex mutex;
  return mutex;
}
SizeResultFiles::Pause& pauseSeam() {
  static SizeResultFiles::Pause pause;
  return pause;
}
void retryPause(std::chrono::seconds duration) {
  SizeResultFiles::Pause pause;
  {
    std::lock_guard lock(pauseMutex());
    pause = pauseSeam();
  }
  if (pause)
    pause(duration);
  else
    std::this_thread::sleep_for(duration);
}

// Holds the user's file identity on this thread around the writes in the user's home, so that even a link
// swapped in after the checks leads only where the user may write anyway. The files and folders made are
// the user's by that.
class AsFileOwner {
 public:
  explicit AsFileOwner(const OperationProfile& user) {
    if (user.uid == ::geteuid()) return;
    auto who = platform::FileIdentity::User::forName(user.name);
    if (!who || who->uid != user.uid) who = platform::FileIdentity::User{user.uid, user.gid, {}};
    identity_.emplace(*who);
  }
  bool ok() const { return !identity_ || identity_->ok(); }

 private:
  std::optional<platform::FileIdentity> identity_;
};

}  // namespace size_files_detail

SizeResultFiles::SizeResultFiles(OperationProfile user) : user_(std::move(user)) {}

std::string SizeResultFiles::consoleLoginName() {
  const auto current = velmor::DKUtility::currentConsoleUserName();
  if (current && !current->empty() && *current != "loginwindow") return *current;
  return velmor::DKUtility::lastConsoleUserName();
}

void SizeResultFiles::setRetryPauseForTesting(Pause pause) {
  std::lock_guard lock(size_files_detail::pauseMutex());
  size_files_detail::pauseSeam() = std::move(pause);
}

std::optional<std::string> SizeResultFiles::flagPath(bool local) const {
  return velmor::VDSizeCalculator::sizeFlagFilePath(local, user_.home);
}

std::optional<std::string> SizeResultFiles::sizeListPath(bool local, std::string_view account) const {
  if (!UserDS::isValidName(account)) return std::nullopt;
  return ConfiguredPath::forKey(local ? "LocalBackupsetSizePath" : "BackupsetSizePath",
                                {user_.home, account});
}

std::optional<std::string> SizeResultFiles::newSizeFilePath(bool local, std::string_view account) const {
  if (!UserDS::isValidName(account)) return std::nullopt;
  return ConfiguredPath::forKey(local ? "NewLocalBackupsetSizePath" : "NewOnlineBackupsetSizePath",
                                {user_.home, account});
}

std::optional<std::string> SizeResultFiles::networkDriveSizeFilePath(std::string_view account) const {
  const auto newFile = newSizeFilePath(false, account);
  if (!newFile) return std::nullopt;
  return platform::Paths::join(platform::Paths::parent(*newFile), kNetworkDriveSizeFileName);
}

std::optional<std::string> SizeResultFiles::onlineSizeListPath(std::string_view account,
                                                               int accountType) const {
  const bool dedupKind = accountType == UserDS::kUserTypeDedupServer || accountType == UserDS::kUserTypeDedup;
  if (dedupKind && isDedupEnumerationOn(account)) return networkDriveSizeFilePath(account);
  return sizeListPath(false, account);
}

bool SizeResultFiles::isDedupEnumerationOn(std::string_view account) const {
  if (!UserDS::isValidName(account)) return true;
  const auto path = ConfiguredPath::forKey("UserStatusForDedup", {user_.home, account});
  if (!path) return true;
  const auto status = readDictionary(*path);
  if (!status) return true;
  const auto it = status->find("EnumerationStatus");
  return it == status->end() || it->second.stringValue() != "0";
}

std::string SizeResultFiles::readFlag(bool local) const {
  const auto path = flagPath(local);
  if (!path) return {};
  return ProfileFileReader::readText(user_, *path).value_or(std::string());
}

bool SizeResultFiles::writeFlag(bool local, std::string_view text) const {
  const auto path = flagPath(local);
  if (!path) return false;
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    if (writeText(*path, text)) return true;
    size_files_detail::retryPause(kRetryPause);
  }
  return false;
}

std::optional<platform::PlistDict> SizeResultFiles::readDictionary(const std::string& path) const {
  return ProfileFileReader::readDictionary(user_, path);
}

bool SizeResultFiles::writeDictionary(const std::string& path, const platform::PlistDict& values) const {
  const std::string xml = platform::PropertyList::toXml(platform::PlistValue(values));
  return !xml.empty() && writeText(path, xml);
}

bool SizeResultFiles::writeText(const std::string& path, std::string_view text) const {
  const size_files_detail::AsFileOwner owner(user_);
  if (!owner.ok() || !ensureFolder(platform::Paths::parent(path))) return false;
  return platform::SecureFile::writeAtomically(path, text, 0600).ok();
}

bool SizeResultFiles::appendText(const std::string& path, std::string_view text) const {
  const size_files_detail::AsFileOwner owner(user_);
  if (!owner.ok() || !ensureFolder(platform::Paths::parent(path))) return false;
  return platform::SecureFile::append(path, text, 0600).ok();
}

bool SizeResultFiles::removeFile(const std::string& path) const {
  const std::string home = platform::Paths::standardize(user_.home);
  if (home.empty() || !platform::Paths::isInside(path, home) || path == home) return false;
  const size_files_detail::AsFileOwner owner(user_);
  return owner.ok() && platform::SecureFile::remove(path).ok();
}

bool SizeResultFiles::ensureFolder(const std::string& folder) const {
  const size_files_detail::AsFileOwner owner(user_);
  if (!owner.ok()) return false;
  const std::string home = platform::Paths::standardize(user_.home);
  if (home.empty() || home.front() != '/' || !platform::Paths::isInside(folder, home)) return false;
  struct stat info {};
  if (::lstat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  std::string current = home;
  const std::string rest =
      folder.size() > home.size() ? folder.substr(home.size() + (home == "/" ? 0 : 1)) : "";
  std::size_t start = 0;
  while (start < rest.size()) {
    const std::size_t end = rest.find('/', start);
    const std::string name = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? rest.size() : end + 1;
    if (name.empty()) continue;
    const std::string next = platform::Paths::join(current, name);
    if (::lstat(next.c_str(), &info) != 0) {
      if (errno != ENOENT) return false;
      if (!platform::SecureFile::createFolderInFolder(current, name, 0700)) return false;
    } else if (!S_ISDIR(info.st_mode)) {
      // A link (or anything else) where a folder belongs: nothing is written through it.
      return false;
    }
    current = next;
  }
  return true;
}

}  // namespace velmor::daemon
