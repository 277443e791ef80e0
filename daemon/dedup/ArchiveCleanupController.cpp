#include "daemon/dedup/ArchiveCleanupController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/db/DataBaseController.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace cleanup_detail {

DKBackupProgressLogger& logger() { return DKBackupProgressLogger::progressLogger(); }

std::string joined(const std::vector<std::string>& items) {
  std::string text = "(";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
  return text + ")";
}

// The folder below the home, opened one component at a time without following a link.
platform::UniqueFd openBelowHome(const std::string& home, const std::filesystem::path& relative) {
  platform::UniqueFd folder = platform::SecureFile::openFolder(home);
  for (const auto& part : relative) {
    if (!folder.valid()) break;
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") return platform::UniqueFd();
    folder = platform::UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

}  // namespace cleanup_detail

ArchiveCleanupController::ArchiveCleanupController(std::string profileName, std::string userName,
                                                   ArchiveCleanupHost& host)
    : profileName_(std::move(profileName)),
      userName_(std::move(userName)),
      host_(host),
      queue_(platform::DispatchQueue::serial("velmor.archive-cleanup." + profileName_)) {}

ArchiveCleanupController::~ArchiveCleanupController() { waitForListBuilds(); }

std::shared_ptr<DataBaseController> ArchiveCleanupController::dbController() const {
  std::lock_guard lock(mutex_);
  return dbController_;
}

void ArchiveCleanupController::setDbController(std::shared_ptr<DataBaseController> db) {
  std::lock_guard lock(mutex_);
  dbController_ = std::move(db);
}

std::vector<std::string> ArchiveCleanupController::normalizedBackupSet(
    const platform::PlistDict& sizeFile, const std::optional<std::vector<std::string>>& items,
    const std::optional<std::vector<std::string>>& partitions, std::string_view volumesRoot) {
  std::vector<std::string> set;
  for (const auto& [key, entry] : sizeFile) {
    if (items && std::find(items->begin(), items->end(), key) == items->end()) continue;
    std::string item = key;
    const platform::PlistValue* isFile = entry.find("IsFile");
    if (isFile && isFile->stringValue() == "0" && item != "/" && !item.ends_with("/")) item += "/";
    set.push_back(std::move(item));
  }
  std::vector<std::string> systemParts;
  if (partitions)
    for (const std::string& part : *partitions)
      if (part != "/") systemParts.push_back(part);
  if (systemParts.empty()) return set;
  std::string volumes(volumesRoot);
  if (!volumes.ends_with("/")) volumes += "/";
  std::erase_if(set, [&](const std::string& item) {
    if (!item.starts_with(volumes)) return false;
    for (const std::string& part : systemParts)
      if (item.starts_with(part)) return false;
    return true;
  });
  return set;
}

std::vector<std::string> ArchiveCleanupController::backupSet(const std::optional<std::vector<std::string>>& items,
                                                             bool traced) {
  const std::optional<OperationProfile> profile = OperationProfile::forName(profileName_);
  if (!profile) return {};
  platform::PlistDict sizeFile;
  if (const auto path = ConfiguredPath::forKey("DedupBackupsetSize", {profile->home, userName_}))
    if (auto dict = ProfileFileReader::readDictionary(*profile, *path)) sizeFile = std::move(*dict);
  if (traced) {
    std::vector<std::string> keys;
    for (const auto& entry : sizeFile) keys.push_back(entry.first);
    cleanup_detail::logger().logDedupTrace(
        "Modifying backupset for archive cleanup & cdp.Backupset before modification " + cleanup_detail::joined(keys),
        false);
  }
  std::optional<std::vector<std::string>> partitions;
  if (const auto path = ConfiguredPath::forKey("systemDiskPartitionDetails", {profile->home})) {
    // A file of the profile's home: read only as one of the user's own regular files, never through a link.
    if (const auto list = ProfileFileReader::readPropertyList(*profile, *path); list && list->asArray()) {
      partitions.emplace();
      for (const platform::PlistValue& value : *list->asArray())
        if (value.asString()) partitions->push_back(*value.asString());
    }
  }
  std::vector<std::string> set = normalizedBackupSet(sizeFile, items, partitions, platform::Paths::volumesRoot());
  if (traced)
    cleanup_detail::logger().logDedupTrace("Backupset after Modification : " + cleanup_detail::joined(set), true);
  return set;
}

std::vector<std::string> ArchiveCleanupController::backupSetForCleanup() { return backupSet(std::nullopt, true); }

std::vector<std::string> ArchiveCleanupController::filterBackupSet(const std::vector<std::string>& items) {
  return backupSet(items, false);
}

bool ArchiveCleanupController::listBuild(const std::vector<std::string>& set) {
  const std::shared_ptr<DataBaseController> db = dbController();
  if (!db) return false;
  if (host_.typeOfUser(userName_) == 0)
    return db->cleanup().fetchAndWriteFilesForProductionCleanupForProfile(profileName_, "Online", set);
  return db->cleanup().fetchAndWriteFilesForCleanupForProfile(profileName_, "Online", set);
}

void ArchiveCleanupController::reply(bool success) {
  cleanup_detail::logger().logDedupTrace(success ? "ArchiveCleanup FetchComplete " : "ArchiveCleanup FetchError",
                                         true);
  host_.sendArchiveCleanupState(profileName_, userName_, success ? "FetchComplete" : "Error");
}

void ArchiveCleanupController::performCleanupForArchiveCleanup(bool shouldReply) {
  isCleanupInProgress_ = true;
  const std::vector<std::string> set = backupSetForCleanup();
  if (const auto db = dbController())
    if (const auto list = db->cleanup().listFilePath(FileDatabaseCleanup::kAllFilesListKey))
      platform::SecureFile::remove(*list);
  const bool ok = listBuild(set);
  if (shouldReply) reply(ok);
}

void ArchiveCleanupController::performSelectiveCleanupForArchiveCleanup(const std::vector<std::string>& items) {
  isCleanupInProgress_ = true;
  reply(listBuild(filterBackupSet(items)));
}

void ArchiveCleanupController::startListBuild(std::optional<std::vector<std::string>> items) {
  {
    // A build still waiting takes the later request's items: a client repeating "start" queues no more.
    std::lock_guard lock(mutex_);
    const bool waiting = pendingBuild_.has_value();
    pendingBuild_ = std::move(items);
    if (waiting) return;
  }
  queue_->async([this] {
    std::optional<std::vector<std::string>> items;
    {
      std::lock_guard lock(mutex_);
      if (!pendingBuild_) return;
      items = std::move(*pendingBuild_);
      pendingBuild_.reset();
    }
    try {
      if (items) {
        performSelectiveCleanupForArchiveCleanup(*items);
      } else {
        performCleanupForArchiveCleanup(true);
      }
    } catch (const std::exception& error) {
      cleanup_detail::logger().logDedupTrace(std::string("ArchiveCleanup FetchError ") + error.what(), true);
      host_.sendArchiveCleanupState(profileName_, userName_, "Error");
    }
  });
}

void ArchiveCleanupController::waitForListBuilds() { queue_->sync([] {}); }

std::optional<std::string> ArchiveCleanupController::takeReport(const std::string& path) {
  auto refuse = [&](const char* why) -> std::optional<std::string> {
    cleanup_detail::logger().logAppInterfaceTrace(
        platform::format("Deletion report refused (%@): %@", std::string(why), path.substr(0, 512)), true);
    return std::nullopt;
  };
  const std::optional<OperationProfile> profile = OperationProfile::forName(profileName_);
  const std::shared_ptr<DataBaseController> db = dbController();
  if (!profile || !db) return refuse("no profile");
  const auto listFile = db->cleanup().listFilePath(FileDatabaseCleanup::kAllFilesListKey);
  if (!listFile) return refuse("no list folder");
  const std::filesystem::path listFolder = std::filesystem::path(*listFile).parent_path().lexically_normal();
  const std::filesystem::path report = std::filesystem::path(path).lexically_normal();
  const std::filesystem::path home = std::filesystem::path(profile->home).lexically_normal();
  const std::filesystem::path below = listFolder.lexically_relative(home);
  if (report.parent_path() != listFolder || below.empty() || *below.begin() == "..")
    return refuse("outside the list folder");
  const std::string name = report.filename().string();
  platform::UniqueFd folder = cleanup_detail::openBelowHome(profile->home, below);
  if (!folder.valid()) return refuse("list folder not opened");
  platform::UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return errno == ENOENT ? std::nullopt : refuse("not opened");
  struct stat facts {};
  if (::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return refuse("not a regular file");
  if (facts.st_uid != profile->uid && facts.st_uid != 0) return refuse("wrong owner");
  if (facts.st_nlink != 1) return refuse("more than one name");
  if (static_cast<std::size_t>(facts.st_size) > kMaxReportBytes) return refuse("too large");
  std::optional<std::string> text = platform::SecureFile::readAll(file.get(), kMaxReportBytes);
  if (!text) return refuse("unreadable");
  ::unlinkat(folder.get(), name.c_str(), 0);
  return text;
}

void ArchiveCleanupController::completeCleanupOperationForFilePath(const std::optional<std::string>& path) {
  isCleanupInProgress_ = false;
  const std::string shown = path ? path->substr(0, 512) : std::string("(null)");
  cleanup_detail::logger().logAppInterfaceTrace("removeEntriesFromDkfile_cleanupfor file path: " + shown, true);
  const std::optional<std::string> text = path ? takeReport(*path) : std::nullopt;
  if (!text) {
    cleanup_detail::logger().logAppInterfaceTrace(
        platform::format("File path doesn't exist to delete: %@ ", shown), true);
    return;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text->size()) {
    std::size_t end = text->find_first_of("\r\n", start);
    if (end == std::string::npos) end = text->size();
    if (end > start) lines.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  cleanup_detail::logger().logAppInterfaceTrace("removeEntriesFromDkfile_cleanupAfterCleanupSuccess ", true);
  const std::shared_ptr<DataBaseController> db = dbController();
  if (!db) return;
  if (host_.typeOfUser(userName_) == 0) {
    db->cleanup().removeDeletedFilesFromProductionDkfile_cleanup(std::move(lines), profileName_, "Online",
                                                                 host_.currentMPCNameForUser(userName_));
  } else {
    db->cleanup().removeDeletedFilesFromDkfile_cleanup(std::move(lines), profileName_, "Online");
  }
}

}  // namespace velmor::daemon
