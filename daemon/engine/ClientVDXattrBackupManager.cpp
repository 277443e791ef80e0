#include "daemon/engine/ClientVDXattrBackupManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/foundation/DaemonServices.h"
#include "common/foundation/VDXattrWrapper.h"
#include "daemon/engine/OperationTrace.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace detail_xattr_manager {

// The names directly inside a folder (links not followed), sorted; none for a link or a file. A name
// with a line break could not be one line of the upload list and is left out.
std::vector<std::string> entriesOf(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find('\n') == std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string listName(std::string_view entry) { return ".__" + std::string(entry) + ".idxlist"; }

platform::PlistValue toPlist(const VDXattrWrapper::AttributeSet& attributes) {
  platform::PlistDict dict;
  for (const auto& [name, value] : attributes)
    dict.emplace(name, platform::PlistData{std::vector<std::uint8_t>(value.begin(), value.end())});
  return platform::PlistValue(std::move(dict));
}

// The attribute sets of a list file by key; a value that is no set of data is left out.
std::map<std::string, VDXattrWrapper::AttributeSet> fromPlist(const platform::PlistValue& value) {
  std::map<std::string, VDXattrWrapper::AttributeSet> sets;
  const auto* dict = value.asDict();
  if (!dict) return sets;
  for (const auto& [key, entry] : *dict) {
    const auto* attributes = entry.asDict();
    if (!attributes) continue;
    VDXattrWrapper::AttributeSet set;
    for (const auto& [name, data] : *attributes)
      if (const auto* bytes = data.asData())
        set.emplace(name, std::string(bytes->bytes.begin(), bytes->bytes.end()));
    sets.emplace(key, std::move(set));
  }
  return sets;
}

// The profile user's identity for the calling thread, while it lives; none without a profile.
class ProfileRights {
 public:
  explicit ProfileRights(const std::string& profile) {
    if (profile.empty()) return;
    const auto user = platform::FileIdentity::User::forName(profile);
    if (!user) {
      refused_ = true;
      return;
    }
    identity_.emplace(*user);
    refused_ = !identity_->ok() && ::geteuid() == 0;
  }
  // A profile was named but its rights could not be taken: nothing of the user's may be touched.
  bool refused() const { return refused_; }

 private:
  std::optional<platform::FileIdentity> identity_;
  bool refused_ = false;
};

}  // namespace detail_xattr_manager

namespace xm = detail_xattr_manager;

ClientVDXattrBackupManager::ClientVDXattrBackupManager(UploadRunner runner) : runner_(std::move(runner)) {
  if (!runner_)
    runner_ = [](Backup& uploader, const std::string& listFile, const std::string& serverPath) {
      return uploader.BackupData(listFile, serverPath);
    };
}

void ClientVDXattrBackupManager::storeXattributesForTimeMachine(const std::string& folder,
                                                                const std::string& outputFolder) {
  // Read as the profile's user; the lists are written afterwards, as root, into root's folder.
  std::vector<std::pair<std::string, platform::PlistDict>> lists;
  {
    xm::ProfileRights rights(profile_);
    if (rights.refused()) return;
    for (const auto& entry : xm::entriesOf(folder)) {
      const std::string path = platform::Paths::join(folder, entry);
      platform::PlistDict dict;
      dict[entry] = xm::toPlist(VDXattrWrapper::allXattributes(path, false));
      // Keys are bare names: an item named as the entry replaces the entry's set.
      for (const auto& item : xm::entriesOf(path))
        dict[item] = xm::toPlist(VDXattrWrapper::allXattributes(platform::Paths::join(path, item), false));
      lists.emplace_back(entry, std::move(dict));
    }
  }
  for (auto& [entry, dict] : lists)
    platform::SecureFile::writeAtomically(
        platform::Paths::join(outputFolder, xm::listName(entry)),
        platform::PropertyList::toXml(platform::PlistValue(std::move(dict))), 0600);
}

void ClientVDXattrBackupManager::backupFile(const std::string& outputFolder, const std::string& serverPath) {
  std::vector<std::string> names;
  for (const auto& name : xm::entriesOf(outputFolder))
    if (xm::endsWith(name, kListSuffix)) names.push_back(name);
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += (i ? "\n" : "") + names[i];
  const std::string sourceFile = platform::Paths::join(outputFolder, "source.txt");
  platform::SecureFile::writeAtomically(sourceFile, list, 0600);
  {
    std::lock_guard lock(uploads_->mutex);
    ++uploads_->running;
  }
  std::thread([settings = settings_, runner = runner_, uploads = uploads_, sourceFile, serverPath,
               outputFolder] {
    try {
      upload(settings, runner, sourceFile, serverPath, outputFolder);
    } catch (const std::exception& error) {
      writeOperationTrace("Backup", std::string("Attribute list upload failed: ") + error.what(), true);
    }
    std::lock_guard lock(uploads->mutex);
    --uploads->running;
    uploads->changed.notify_all();
  }).detach();
}

bool ClientVDXattrBackupManager::backupXattributeList(const std::string& sourceFile,
                                                      const std::string& destinationPath,
                                                      const std::string& relativePath) {
  return upload(settings_, runner_, sourceFile, destinationPath, relativePath);
}

bool ClientVDXattrBackupManager::upload(const Settings& settings, const UploadRunner& runner,
                                        const std::string& sourceFile, const std::string& destinationPath,
                                        const std::string& relativePath) {
  std::string nickName;
  if (DaemonServices::shared()->typeOfUser(settings.userName) == 2 && destinationPath.size() > 1) {
    const auto next = destinationPath.find('/', 1);
    nickName = destinationPath.substr(1, next == std::string::npos ? std::string::npos : next - 1);
  }
  const std::string folder = platform::Paths::standardize(relativePath);
  const std::string errorFile = platform::Paths::join(folder, "error.rtf");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    platform::SecureFile::writeAtomically(errorFile, "", 0600);
    auto uploader = Backup::initWith(settings.executorPath, settings.userName, settings.password,
                                     settings.port, settings.serverIP, errorFile, folder + "/",
                                     destinationPath, false, settings.isZTSUser, settings.isDefaultKey,
                                     settings.privateKeyPath, settings.isLocalBackup);
    uploader->setUploadLogFlag(false);
    uploader->setThumbnailUploadFlag(false);
    uploader->setNickName(nickName);
    uploader->setDeviceID(settings.deviceID);
    if (runner(*uploader, sourceFile, destinationPath) == 0) return true;
  }
  return false;
}

void ClientVDXattrBackupManager::resetXattributesForTimeMachine(const std::string& folder) {
  xm::ProfileRights rights(profile_);
  if (rights.refused()) return;
  for (const auto& entry : xm::entriesOf(folder)) {
    if (xm::endsWith(entry, kListSuffix)) continue;
    const std::string listPath = platform::Paths::join(folder, xm::listName(entry));
    std::optional<platform::PlistValue> saved;
    if (const auto bytes = platform::SecureFile::readAll(listPath, platform::PlistLimits{}.maxBytes))
      saved = platform::PropertyList::parse(*bytes);
    ::unlink(listPath.c_str());
    if (!saved) continue;
    const auto sets = xm::fromPlist(*saved);
    if (sets.empty()) continue;
    // Keys name only the entry and its direct items; links are never changed.
    const std::string path = platform::Paths::join(folder, entry);
    if (xm::isLink(path)) continue;
    if (const auto it = sets.find(entry); it != sets.end())
      VDXattrWrapper::setAllXattributes(it->second, path, false);
    for (const auto& item : xm::entriesOf(path)) {
      const std::string itemPath = platform::Paths::join(path, item);
      if (xm::isLink(itemPath)) continue;
      if (const auto it = sets.find(item); it != sets.end())
        VDXattrWrapper::setAllXattributes(it->second, itemPath, false);
    }
  }
}

void ClientVDXattrBackupManager::waitForUploads() {
  std::unique_lock lock(uploads_->mutex);
  uploads_->changed.wait(lock, [this] { return uploads_->running == 0; });
}

}  // namespace velmor::daemon
