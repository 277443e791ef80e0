#include "daemon/dedup/LocalVelmorDBManager.h"

#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <thread>

#include "common/db/LocalDBPathsFile.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "common/foundation/DKUtilityFiles.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace local_listing_detail {

std::string textOf(const platform::PlistDict& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return {};
  if (found->second.isInteger()) return std::to_string(static_cast<long long>(found->second.doubleValue()));
  return found->second.stringValue();
}

std::string parentOf(const std::string& folder) {
  std::filesystem::path path(folder);
  if (!path.has_filename()) path = path.parent_path();
  return path.parent_path().string();
}

}  // namespace local_listing_detail

LocalVelmorDBManager::LocalVelmorDBManager(std::string userName, LocalVelmorDBManagerHost& host)
    : userName_(std::move(userName)),
      host_(host),
      queue_(platform::DispatchQueue::serial("velmor.local-index." + userName_)) {}

LocalVelmorDBManager::~LocalVelmorDBManager() { waitForBatches(); }

LocalListingBinding LocalVelmorDBManager::binding() const {
  std::lock_guard lock(stateLock_);
  return binding_;
}

std::string LocalVelmorDBManager::diskId() const {
  std::lock_guard lock(stateLock_);
  return diskId_;
}

std::string LocalVelmorDBManager::dbPath() const {
  std::lock_guard lock(stateLock_);
  return dbPath_;
}

std::optional<DriveIndexFolder> LocalVelmorDBManager::createIndexFolder(const std::string& path,
                                                                       const std::string& volumesRoot) {
  // The folder must lie on a drive mounted now: a drive gone during the backup leaves an empty folder on the
  // system disk, where no index is made.
  if (!DKUtility::volumeMonitor()->isOnMountedVolume(platform::Paths::standardize(path))) return std::nullopt;
  std::string why;
  return DriveIndexFolder::make(volumesRoot, path, why);
}

bool LocalVelmorDBManager::setCoreOperationUserObject(const LocalListingBinding& binding) {
  LocalListingBinding bound = binding;
  if (!bound.pathToUpdate.ends_with("/")) bound.pathToUpdate += "/";
  if (!createIndexFolder(bound.pathToUpdate, bound.volumesRoot)) return false;
  {
    std::lock_guard lock(stateLock_);
    binding_ = bound;
    dbPath_ = binding_.pathToUpdate;
    diskId_.clear();
    stopDBOperationImmidietly_ = false;
    stopDBOperation_ = false;
  }
  if (!bound.ldbDetailsFile.empty()) ListingDetails::setLDBDetailsPList(bound.ldbDetailsFile, bound.details, true);
  return true;
}

void LocalVelmorDBManager::addBackedUpFile(const std::optional<platform::PlistDict>& record) {
  std::lock_guard lock(mBLock_);
  if (record && !stopDBOperation_) {
    const std::string path = local_listing_detail::textOf(*record, "filename");
    if (!path.empty()) {
      mZTSInfo_[path] = *record;
      if (!path.starts_with("/private/"))
        mFilesToBackup_[path] = local_listing_detail::textOf(*record, "VersionNumber");
    }
  }
  if (mFilesToBackup_.size() > kBatchAbove) addFilesToDB();
}

void LocalVelmorDBManager::addFilesToDB() {
  Batch batch;
  {
    std::lock_guard lock(mBLock_);
    batch.backupFileSet.swap(mFilesToBackup_);
    batch.ztsInfo.swap(mZTSInfo_);
  }
  if (batch.backupFileSet.empty()) return;
  const LocalListingBinding bound = binding();
  queue_->async([this, batch = std::move(batch), bound] { threadToUpDateBackupFiles(batch, bound); });
}

void LocalVelmorDBManager::waitForBatches() { queue_->sync([] {}); }

void LocalVelmorDBManager::getDiskId() {
  const LocalListingBinding bound = binding();
  const std::string parent = local_listing_detail::parentOf(bound.pathToUpdate);
  std::optional<std::vector<LocalDBPathsFile::Entry>> entries;
  {
    // The list lies on the user's drive: read with the user's rights where the binding names them.
    std::optional<platform::FileIdentity> identity;
    if (bound.sourceReader) identity.emplace(*bound.sourceReader);
    if (!identity || identity->ok()) entries = LocalDBPathsFile::read(parent + "/dbpaths.xml");
  }
  if (!entries) return;
  for (const LocalDBPathsFile::Entry& entry : *entries) {
    if (entry.deviceId != bound.deviceId) continue;
    std::lock_guard lock(stateLock_);
    if (!entry.serverRoot.empty()) diskId_ = entry.serverRoot;
    if (!entry.dbPath.empty()) {
      const std::filesystem::path relative = std::filesystem::path(entry.dbPath).lexically_normal();
      // A value that would leave the destination is not taken.
      if (!relative.is_absolute() && (relative.empty() || *relative.begin() != ".."))
        dbPath_ = parent + "/" + relative.parent_path().string() + "/";
    }
  }
}

std::string LocalVelmorDBManager::ldbWindowsPathWithString(const std::optional<std::string_view>& path,
                                                           bool forBackup) {
  const LocalListingBinding bound = binding();
  if (!path || !forBackup || !isDedupServer_) return ListingDetails::localDestinationPath(path, forBackup, bound.mpcName);
  std::string given(*path);
  if (diskId().empty()) getDiskId();
  return "/" + diskId() + given;
}

void LocalVelmorDBManager::threadToUpDateBackupFiles(const Batch& batch, const LocalListingBinding& bound) {
  using local_listing_detail::textOf;
  if (batch.backupFileSet.empty()) return;
  const bool dedup = isDedupServer_;
  std::string folder = bound.pathToUpdate;
  std::string disk;
  if (dedup) {
    const auto first = batch.ztsInfo.find(batch.backupFileSet.begin()->first);
    disk = first == batch.ztsInfo.end() ? std::string() : textOf(first->second, "mpcName");
    // A record without it: the server root the run wrote for this device in the destination's paths file.
    if (disk.empty()) {
      getDiskId();
      disk = diskId();
    }
    // The disk id names a folder: a value that is no plain name writes nothing.
    if (disk.empty() || disk.find('/') != std::string::npos || disk == "." || disk == "..") return;
    folder = local_listing_detail::parentOf(bound.pathToUpdate) + "/LDBNEW/" + disk + "/";
  }
  // The drive is looked at again for every batch: what is missing is made, and the index is written only
  // inside the folder held here, whatever is renamed or linked on the drive meanwhile.
  auto held = createIndexFolder(folder, bound.volumesRoot);
  if (!held) return;
  const auto index = std::make_shared<const DriveIndexFolder>(std::move(*held));
  if (dedup) {
    std::lock_guard lock(stateLock_);
    diskId_ = disk;
    dbPath_ = folder;
  }
  std::vector<std::vector<std::string>> records;
  std::size_t counted = 0;
  // A file's facts are read as the backup's user when the binding names one: the names come from the
  // utility's output, and the index must not tell of a file that user could not see.
  const auto factsOf = [&bound](const std::string& path, struct stat& facts) {
    if (!bound.sourceReader) return ::stat(path.c_str(), &facts) == 0;
    const platform::FileIdentity as(*bound.sourceReader);
    return as.ok() && ::stat(path.c_str(), &facts) == 0;
  };
  for (const auto& [path, version] : batch.backupFileSet) {
    if (stopDBOperationImmidietly_) break;
    const auto info = batch.ztsInfo.find(path);
    const platform::PlistDict record = info == batch.ztsInfo.end() ? platform::PlistDict{} : info->second;
    const bool listFile = path.ends_with(".idxlist");
    struct stat facts {};
    const bool exists = factsOf(path, facts) && !S_ISDIR(facts.st_mode);
    if (exists || listFile) {
      const std::string date = ListingDetails::localDateText(exists ? facts.st_mtim.tv_sec : std::time(nullptr));
      const std::string size = listFile ? textOf(record, "filesize") : std::to_string(facts.st_size);
      std::string name;
      if (dedup) {
        const std::string mpc = textOf(record, "mpcName");
        name = "/" + (mpc.empty() ? diskId() : mpc) + path;
      } else {
        name = ldbWindowsPathWithString(path, true);
      }
      if (!name.starts_with("/")) name.insert(0, "/");
      if (dedup) {
        records.push_back({name, textOf(record, "checkSum"), date, size, "NA", "NA", "0", "NA", "NA", version,
                           textOf(record, "folderID"), textOf(record, "mpcName"), textOf(record, "encFilename")});
      } else {
        // The run stored the file below the computer's folder of the account's local folder; a record
        // that does not name that folder would leave a local restore looking for the file one level up.
        const std::string mpc = textOf(record, "mpcName");
        records.push_back({name, date, size, "NA", "NA", "0", "NA", "NA", version, textOf(record, "folderID"),
                           mpc.empty() ? bound.mpcName : mpc, textOf(record, "encFilename")});
      }
    }
    if (++counted % 2 == 0) {
      if (pause_) {
        pause_(std::chrono::milliseconds(2));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  if (records.empty()) return;
  if (auto wrapper = host_.getLocalFMDBQueueWrapperObject(index, userName_ + ".dkenc", dedup))
    wrapper->updateLocalDatabase(records, 0);
}

}  // namespace velmor::daemon
