#include "daemon/managers/VelmorEnumerationBackupProcessesFilesCreator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/LogLines.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/managers/MountedVolumes.h"
#include "daemon/managers/OnlineListBalance.h"
#include "daemon/managers/ProfileIdentityScope.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace enumerationfeed {

constexpr int kOnlineBackup = 0;
constexpr int kLocalBackup = 1;
constexpr int kNetworkDriveBackup = 1;  // detailed type
constexpr int kFatFileSystem = 0;
constexpr std::size_t kPathsPerList = VelmorOperationProcessesFilesCreator::kMaximumPathsPerList;

}  // namespace enumerationfeed

VelmorEnumerationBackupProcessesFilesCreator::VelmorEnumerationBackupProcessesFilesCreator(
    std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

VelmorEnumerationBackupProcessesFilesCreator::~VelmorEnumerationBackupProcessesFilesCreator() = default;

std::shared_ptr<VelmorOperationDataModel> VelmorEnumerationBackupProcessesFilesCreator::model() const {
  return delegate() ? delegate()->operationData() : nullptr;
}

void VelmorEnumerationBackupProcessesFilesCreator::trace(std::string_view text, bool flush) {
  writeTraceWithString(text, flush);
}

std::vector<std::string> VelmorEnumerationBackupProcessesFilesCreator::enumeratedFilePaths() const {
  std::lock_guard lock(mLockforEnumeratedFile);
  std::vector<std::string> paths;
  for (const SizedPath& entry : enumeratedFilePaths_) paths.push_back(entry.path);
  return paths;
}

// --- The run ---

void VelmorEnumerationBackupProcessesFilesCreator::startProcessFileCreation() {
  trace("Start process file creation for Enumerate type backup Process");
  if (const auto operation = model()) {
    operationType_ = operation->operationType();
    detailedType_ = operation->operationDetailedType();
    startType_ = operation->operationStartType();
    fatDestination_ = operation->localBackupDriveFileSystem() == enumerationfeed::kFatFileSystem;
  }
  numberOfFiles_ =
      operationType_ == enumerationfeed::kOnlineBackup || operationType_ == enumerationfeed::kLocalBackup ? 4
                                                                                                          : 2;
  checkForMissingBackupsetContent();
  initializeEnumerator();
  VelmorFileSystemEnumerator* walker = backupsetEnumerator();
  if (walker == nullptr) {
    trace("The profile's user is unknown: the backup set is not walked");
    didEndEnumeration();
    return;
  }
  if (shouldStopProcessFilesCreation()) {
    didEndEnumeration();
    return;
  }
  // The walk ends with didEndEnumeration, which splits the rest and tells the delegate.
  walker->enumerateSet(operationSet());
}

void VelmorEnumerationBackupProcessesFilesCreator::stopProcessFileCreation() {
  VelmorOperationProcessesFilesCreator::stopProcessFileCreation();
  {
    std::lock_guard lock(walkerMutex_);
    if (backupsetEnumerator_) backupsetEnumerator_->stopEnumeration();
  }
  trace("Stop process file creation for enumerate fetch backup");
}

void VelmorEnumerationBackupProcessesFilesCreator::initializeEnumerator() {
  std::unique_ptr<VelmorFileSystemEnumerator> walker;
  if (const auto user = profileUser()) {
    walker = std::make_unique<VelmorFileSystemEnumerator>(*user, clock_);
    walker->setDelegate(this);
    if (const TraceWriter& writer = traceWriter())
      walker->setTraceWriter([writer](std::string_view line) { writer(line, true); });
  }
  std::lock_guard lock(walkerMutex_);
  backupsetEnumerator_ = std::move(walker);
}

bool VelmorEnumerationBackupProcessesFilesCreator::stoppedDuringWalk() {
  if (!shouldStopProcessFilesCreation()) return false;
  // A stop that came while the walk was starting was cleared by it: raise it again from the walk's thread.
  if (backupsetEnumerator_ && !backupsetEnumerator_->shouldStopEnumeration())
    backupsetEnumerator_->setShouldStopEnumeration(true);
  return true;
}

// --- Walk notices ---

std::optional<std::uint64_t> VelmorEnumerationBackupProcessesFilesCreator::sizeAsProfileUser(
    const std::string& path) const {
  const auto user = profileUser();
  if (!user) return std::nullopt;
  ProfileIdentityScope scope(user);
  if (!scope.permitted()) return std::nullopt;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

void VelmorEnumerationBackupProcessesFilesCreator::didFoundFile(const std::string& path) {
  didFoundFileWithSize(path, sizeAsProfileUser(path));
}

void VelmorEnumerationBackupProcessesFilesCreator::didFoundFileWithSize(const std::string& path,
                                                                        std::optional<std::uint64_t> size) {
  if (stoppedDuringWalk()) return;
  const std::uint64_t bytes = size.value_or(0);
  if (operationType_ == enumerationfeed::kLocalBackup && fatDestination_ && bytes >= kFatFileLimit) {
    trace(
        platform::format("[Skipped] File: %@, File size: %@ Description: The destination drive format is of "
                         "FAT32, so it can backup files only up to 4 GB in size.",
                         printablePath(path), DKUtility::formatedFileSizeAsString(bytes)));
    return;
  }
  const bool smallFile = shouldConsiderForWebdavTransfer_ && bytes <= kSmallFileLimit;
  if (smallFile) {
    if (!shouldStartBackupForLessThan3MB_) {
      shouldStartBackupForLessThan3MB_ = true;
      if (delegate()) delegate()->encounteredLessThan3MBForVelmrWifiDevice();
    }
    std::lock_guard lock(mLockforEnumeratedFile);
    enumeratedFilePathsLessThan_3MB_ForWifiDevice_.push_back({path, bytes});
  } else {
    std::lock_guard lock(mLockforEnumeratedFile);
    enumeratedFilePaths_.push_back({path, bytes});
  }
  if (smallFile) {
    takeChunkIfFull(true, enumerationfeed::kPathsPerList);
  } else {
    takeChunkIfFull(false, static_cast<std::size_t>(numberOfFiles_) * enumerationfeed::kPathsPerList);
  }
}

void VelmorEnumerationBackupProcessesFilesCreator::takeChunkIfFull(bool smallFiles, std::size_t threshold) {
  std::vector<SizedPath> chunk;
  {
    std::lock_guard lock(mLockforEnumeratedFile);
    auto& collected = smallFiles ? enumeratedFilePathsLessThan_3MB_ForWifiDevice_ : enumeratedFilePaths_;
    if (collected.size() < threshold) return;
    chunk.swap(collected);
    collected.reserve(threshold);
  }
  splitFileListWithFilesArray(std::move(chunk), smallFiles);
}

bool VelmorEnumerationBackupProcessesFilesCreator::shouldExcludeFromEnumerationForFolder(
    const std::string& path) {
  return excluded(path, std::nullopt);
}

bool VelmorEnumerationBackupProcessesFilesCreator::shouldExcludeFromEnumerationForItem(
    const std::string& path, bool isSymbolicLink) {
  return excluded(path, isSymbolicLink);
}

bool VelmorEnumerationBackupProcessesFilesCreator::excluded(const std::string& path,
                                                            std::optional<bool> isSymbolicLink) {
  if (stoppedDuringWalk()) return true;
  const bool excluded = isSymbolicLink ? excludeController()->isPathExcluded(path, *isSymbolicLink)
                                       : excludeController()->isPathExcluded(path);
  if (excluded && !isExcludeUpdated_) {
    isExcludeUpdated_ = true;
    if (delegate())
      delegate()->updateOperationExtraDataWithKey(VelmorOperationDataModel::kExcludeDuringEnumeration);
  }
  return excluded;
}

void VelmorEnumerationBackupProcessesFilesCreator::backupsetFileFolderDoesNotExistDuringEnumeration(
    const std::string& path) {
  const auto volume = MountedVolumes::volumeFolderForPath(path);
  if (!volume) return;
  if (MountedVolumes::isMountedVolume(*volume) && DKUtility::isWritableFileAtPath(*volume)) return;
  if (delegate())
    delegate()->updateOperationExtraDataWithKey(VelmorOperationDataModel::kEjectedDriveDuringEnumeration);
}

void VelmorEnumerationBackupProcessesFilesCreator::didConsiderBackupsetContentFileForBackup(
    const std::string& path) {
  const std::vector<std::string> missing = missingFileBackupsetContent();
  if (std::find(missing.begin(), missing.end(), path) == missing.end()) return;
  removeMissingFile(path);
  trace(platform::format(
      "Removing file %@ from missing backupset content as it exist during enumeration. Current content of "
      "missingBackupsetContent : %@",
      printablePath(path), printablePathList(missingFileBackupsetContent())));
}

void VelmorEnumerationBackupProcessesFilesCreator::didEndEnumeration() {
  updateMissingPermissionFoldersInPlist();
  for (const bool smallFiles : {false, true}) {
    std::vector<SizedPath> rest;
    {
      std::lock_guard lock(mLockforEnumeratedFile);
      rest.swap(smallFiles ? enumeratedFilePathsLessThan_3MB_ForWifiDevice_ : enumeratedFilePaths_);
    }
    if (!rest.empty()) splitFileListWithFilesArray(std::move(rest), smallFiles);
  }
  if (delegate()) delegate()->didCompleteFileListCreationWithDetails(std::nullopt);
}

// --- Splits ---

bool VelmorEnumerationBackupProcessesFilesCreator::take(const SizedPath& entry) {
  if (shouldStopProcessFilesCreation()) return false;
  setTotalFileSizeConsidered(totalFileSizeConsidered() + entry.size);
  setTotalFilesConsidered(totalFilesConsidered() + 1);
  return true;
}

bool VelmorEnumerationBackupProcessesFilesCreator::writeList(std::vector<std::string>& list,
                                                             bool smallFiles) {
  if (list.empty()) return true;
  const std::uint64_t index =
      smallFiles ? processFilesCreatedLessThan3mbCount_.load() : processFilesCreatedCount();
  const ListWrite result = writeFileForEngineWithFileList(
      list, index, smallFiles ? kSmallFileListName : VelmorOperationProcessesFilesCreator::kEngineFileName);
  list.clear();
  switch (result) {
    case ListWrite::written:
      if (smallFiles) {
        processFilesCreatedLessThan3mbCount_.fetch_add(1);
      } else {
        setProcessFilesCreatedCount(index + 1);
      }
      return true;
    case ListWrite::nothingToWrite:
      return true;
    case ListWrite::stopped:
    case ListWrite::failed:
      return false;
  }
  return false;
}

void VelmorEnumerationBackupProcessesFilesCreator::splitFileListWithFilesArray(std::vector<SizedPath> chunk,
                                                                               bool isLessThan3MBWifrAridid) {
  const auto operation = model();
  const int type = operation ? operation->operationType() : -1;
  if (type == enumerationfeed::kOnlineBackup) {
    splitFileListFor4EnginesWithFilesArray(std::move(chunk));
  } else if (type == enumerationfeed::kLocalBackup) {
    splitFileListFor4LocalEnginesWithFilesArray(std::move(chunk), isLessThan3MBWifrAridid);
  } else {
    splitFileListFor2EnginesWithFilesArray(std::move(chunk), false);
  }
}

void VelmorEnumerationBackupProcessesFilesCreator::splitFileListFor4EnginesWithFilesArray(
    std::vector<SizedPath> chunk) {
  // Every server type's paths are placed: a dedup account's online backup uploads them too.
  std::array<std::vector<std::string>, 4> lists;
  for (auto& list : lists) list.reserve(enumerationfeed::kPathsPerList);
  std::array<std::uint64_t, 4> totals{};
  std::array<bool, 4> open{true, true, true, true};
  for (SizedPath& entry : chunk) {
    if (!take(entry)) return;
    const std::size_t k = chooseBalancedList(totals, open);
    lists[k].push_back(std::move(entry.path));
    totals[k] += entry.size;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (lists[i].size() < enumerationfeed::kPathsPerList) continue;
      if (!writeList(lists[i], false)) return;
      totals[i] = 0;
      open[i] = false;
    }
  }
  for (auto& list : lists) {
    if (!writeList(list, false)) return;
  }
}

void VelmorEnumerationBackupProcessesFilesCreator::splitFileListFor4LocalEnginesWithFilesArray(
    std::vector<SizedPath> chunk, bool isLessThan3MBWifrAridid) {
  std::array<std::vector<std::string>, 4> lists;
  std::size_t position = 0;
  for (SizedPath& entry : chunk) {
    if (!take(entry)) return;
    lists[position].push_back(std::move(entry.path));
    position = (position + 1) % lists.size();
    for (auto& list : lists) {
      if (list.size() >= enumerationfeed::kPathsPerList && !writeList(list, isLessThan3MBWifrAridid)) return;
    }
  }
  for (auto& list : lists) {
    if (!writeList(list, isLessThan3MBWifrAridid)) return;
  }
}

void VelmorEnumerationBackupProcessesFilesCreator::splitFileListFor2EnginesWithFilesArray(
    std::vector<SizedPath> chunk, bool isLessThan3MBWifrAridid) {
  std::array<std::vector<std::string>, 2> lists;
  std::array<std::uint64_t, 2> totals{};
  for (SizedPath& entry : chunk) {
    if (!take(entry)) return;
    const std::size_t k = totals[0] > totals[1] ? 1 : 0;
    lists[k].push_back(std::move(entry.path));
    totals[k] += entry.size;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (lists[i].size() < enumerationfeed::kPathsPerList) continue;
      if (!writeList(lists[i], isLessThan3MBWifrAridid)) return;
      totals[i] = 0;
    }
  }
  for (auto& list : lists) {
    if (!writeList(list, isLessThan3MBWifrAridid)) return;
  }
}

// --- Refused folders ---

void VelmorEnumerationBackupProcessesFilesCreator::updateMissingPermissionFoldersInPlist() {
  const std::vector<std::string> folders =
      backupsetEnumerator_ ? backupsetEnumerator_->permissionDeniedFolders() : std::vector<std::string>{};
  const bool backup =
      operationType_ == enumerationfeed::kOnlineBackup || operationType_ == enumerationfeed::kLocalBackup;
  // A continuous-protection run looks at a few changed paths: the last full run's list stays.
  if (backup && startType_ != CoreOperationRequest::kCDPStart) {
    const std::string_view key =
        operationType_ == enumerationfeed::kLocalBackup         ? kPermissionDeniedLocalFolderKey
        : detailedType_ == enumerationfeed::kNetworkDriveBackup ? kPermissionDeniedNetworkDriveFolderKey
                                                                : kPermissionDeniedFolderKey;
    const auto home = platform::Paths::homeDirectoryForUser(profileName());
    const auto user = profileUser();
    const auto path = home && user && isValidAccountName(userName())
                          ? ConfiguredPath::forKey(key, {*home, userName()})
                          : std::nullopt;
    std::optional<std::string> failure;
    if (path) {
      // As the user: the file lies in their home, so a link they planted leads nowhere they could not write.
      ProfileIdentityScope scope(user);
      if (scope.permitted()) {
        ::unlink(path->c_str());
        if (!folders.empty()) {
          platform::PlistArray array;
          for (const std::string& folder : folders) array.emplace_back(folder);
          std::error_code ignored;
          std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ignored);
          const auto status = platform::SecureFile::writeAtomically(
              *path, platform::PropertyList::toXml(platform::PlistValue(array)), 0600,
              platform::SecureFile::Owner{user->uid, user->gid});
          if (!status.ok())
            failure =
                platform::format("Unable to write the refused folders to %@: %@", *path, status.message());
        }
      }
    }
    // Traced once the user's rights are given back: the trace files are root's.
    if (failure) trace(*failure);
    if (!folders.empty())
      DKBackupProgressLogger::progressLogger().logDedupTrace(
          platform::format("Permission denied local folder(s)%@", printablePathList(folders)), true);
  }
  if (backupsetEnumerator_) backupsetEnumerator_->clearData();
}

}  // namespace velmor::daemon
