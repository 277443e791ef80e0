#include "daemon/managers/VelmorRestoreProcessesFilesCreator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/apphelpers/StoredVersionName.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilityListings.h"
#include "daemon/engine/OperationStatusData.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/managers/ControllerRestoreSearch.h"
#include "daemon/managers/FoundItemName.h"
#include "daemon/managers/VelmorRestoreSearchController.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace detail_restore_creator {

// Path ids of the restore-set size files.
constexpr ApplicationFileId kRestoreSetSizePathTS = 1;
constexpr ApplicationFileId kRestoreSetSizePath = 80;
constexpr ApplicationFileId kLocalRestoreSetSizePath = 108;

// Operation and detailed types.
constexpr std::int32_t kOnlineRestore = 2;
constexpr std::int32_t kLocalRestore = 3;
constexpr std::int32_t kTrashRestore = 3;
constexpr std::int32_t kSearchRestore = 4;
constexpr std::int32_t kSnapshotRestore = 5;
constexpr std::int32_t kVersionRestore = 6;
constexpr std::int32_t kTrashVersionRestore = 7;
constexpr std::int32_t kLocalSearchRestore = 11;
constexpr std::int32_t kLocalFolderRestore = 10;
constexpr std::int32_t kDedupServer = 1;

// Kinds of local search.
constexpr std::int32_t kFolderSearch = 1;
constexpr std::int32_t kFilesSearch = 2;

std::int64_t integerOf(const RestoreSearchEntry& entry, std::string_view key) {
  const auto found = entry.find(key);
  if (found == entry.end()) return 0;
  const std::string& text = found->second;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range)
    return text.starts_with('-') ? 0 : std::numeric_limits<std::int64_t>::max();
  return result.ec == std::errc() ? value : 0;
}

const std::string* textOf(const RestoreSearchEntry& entry, std::string_view key) {
  const auto found = entry.find(key);
  return found == entry.end() ? nullptr : &found->second;
}

std::uint64_t sizeOf(const RestoreSearchEntry& entry) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(integerOf(entry, "FileSize"), 0));
}

// "parent: name, name", the form a file group is shown in.
std::string groupText(const VelmorRestoreProcessesFilesCreator::FileGroup& group) {
  std::string text = group.first + ":";
  for (std::size_t i = 0; i < group.second.size(); ++i) text += (i ? ", " : " ") + group.second[i];
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace detail_restore_creator

namespace creator_detail = detail_restore_creator;

VelmorRestoreProcessesFilesCreator::SearchMaker VelmorRestoreProcessesFilesCreator::controllerSearchMaker(
    std::shared_ptr<platform::Clock> clock) {
  return [clock](std::shared_ptr<const VelmorUserData> user, std::shared_ptr<platform::DispatchQueue> queue) {
    return std::make_shared<ControllerRestoreSearch>(
        VelmorRestoreSearchController::initForUser(std::move(user), std::move(queue), clock));
  };
}

VelmorRestoreProcessesFilesCreator::VelmorRestoreProcessesFilesCreator(
    std::shared_ptr<platform::DispatchQueue> queue, SearchMaker makeSearch)
    : queue_(std::move(queue)), makeSearch_(makeSearch ? std::move(makeSearch) : controllerSearchMaker()) {}

VelmorRestoreProcessesFilesCreator::~VelmorRestoreProcessesFilesCreator() = default;

// --- Kinds ---

VelmorRestoreProcessesFilesCreator::Kind VelmorRestoreProcessesFilesCreator::kind() const {
  const auto model = delegate() ? delegate()->operationData() : nullptr;
  if (!model) return {};
  return {model->operationType(), model->operationDetailedType(), model->serverType()};
}

bool VelmorRestoreProcessesFilesCreator::isVersionRestore() const {
  const std::int32_t detailed = kind().detailedType;
  return detailed == creator_detail::kVersionRestore || detailed == creator_detail::kTrashVersionRestore;
}

bool VelmorRestoreProcessesFilesCreator::isSingleFileVersionRestore() const {
  const auto model = delegate() ? delegate()->operationData() : nullptr;
  return isVersionRestore() && model && model->versionModel().versionRestoreType() == 1;
}

std::int32_t VelmorRestoreProcessesFilesCreator::operationDetailedType() { return kind().detailedType; }

// --- Loading the set ---

std::string VelmorRestoreProcessesFilesCreator::getRestoreSetSizeFilePath() const {
  if (!files_) return {};
  const Kind k = kind();
  if (k.operationType == creator_detail::kLocalRestore)
    return files_->pathForApplicationFile(creator_detail::kLocalRestoreSetSizePath);
  if (k.detailedType == creator_detail::kTrashRestore || k.detailedType == creator_detail::kSearchRestore)
    return files_->pathForApplicationFile(creator_detail::kRestoreSetSizePathTS);
  return files_->pathForApplicationFile(creator_detail::kRestoreSetSizePath);
}

std::optional<platform::PlistValue> VelmorRestoreProcessesFilesCreator::readRestoreSetSizeFile() {
  const std::string path = restoreSetSizePath_ ? *restoreSetSizePath_ : getRestoreSetSizeFilePath();
  if (!profile_ || path.empty() || path.front() != '/') return std::nullopt;
  // The file lies in the profile's folders: read as root may read a user's file, never through a link.
  int error = 0;
  // The console's restore channel has the daemon write it, the restore views the user.
  auto value =
      ProfileFileReader::readPropertyList(*profile_, path, ProfileFileReader::Owners::UserOrRoot, &error);
  if (!value && error != ENOENT)
    trace(
        platform::format("Restore set file %@ cannot be read: %@", path, std::string(std::strerror(error))));
  return value;
}

void VelmorRestoreProcessesFilesCreator::setRestorSetWithFetchedDetailsOrFiles(
    const nlohmann::json& /*dictionary*/, const std::optional<nlohmann::json>& forFilesSizes) {
  RestoreSetEntry::List list;
  if (forFilesSizes && forFilesSizes->is_array()) {
    list = RestoreSetEntry::fromJson(*forFilesSizes);
  } else if (const auto value = readRestoreSetSizeFile()) {
    list = RestoreSetEntry::fromPlist(*value);
  }
  for (const VelmorOperationErrorDataModel& error : list.refused) reportItemError(error);
  loadEntries(std::move(list.entries));
}

void VelmorRestoreProcessesFilesCreator::loadEntries(std::vector<RestoreSetEntry> entries) {
  const Kind k = kind();
  // A local restore of a dedup account names its items below the device's server root.
  if (k.operationType == creator_detail::kLocalRestore && k.serverType == creator_detail::kDedupServer &&
      account_) {
    const std::string root = "/" + account_->serverRoot();
    if (FoundItemName::isSafePart(account_->serverRoot()) &&
        account_->serverRoot().find('/') == std::string::npos && !account_->serverRoot().empty()) {
      for (RestoreSetEntry& entry : entries)
        if (!platform::Paths::isInside(entry.fileName, root)) entry.fileName = root + entry.fileName;
    }
  }
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const RestoreSetEntry& entry : entries) names.push_back(entry.fileName);
  if (const auto model = delegate() ? delegate()->operationData() : nullptr) model->setOperationSet(names);

  // The one file of a single-file version restore comes with the request, not with a set.
  if (isSingleFileVersionRestore()) return;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> filePaths;
  for (RestoreSetEntry& entry : entries) {
    if (k.detailedType == creator_detail::kSnapshotRestore && entry.fileVersion) {
      const auto stored = StoredVersionName::nameForVersion(entry.fileName, *entry.fileVersion);
      if (!stored) {
        reportItemError(entry.fileName, FoundItemName::kNoVersionNameReason);
        continue;
      }
      entry.fileName = *stored;
    }
    if (entry.isFolder) {
      folderRestoreSet_.push_back(entry.fileName);
      continue;
    }
    filePaths.push_back(entry.fileName);
    ++files;
    bytes += static_cast<std::uint64_t>(entry.fileSize);
  }
  if (k.operationType == creator_detail::kLocalRestore) {
    // Counted again from what the device's index finds.
    fileGroups_ = getParentFolderFileDictWithFileArray(std::move(filePaths));
    files = 0;
    bytes = 0;
  } else {
    std::lock_guard lock(mLockforSearchedFile_);
    fileRestoreSet_ = std::move(filePaths);
  }
  setTotalFilesConsidered(files);
  setTotalFileSizeConsidered(bytes);
}

std::vector<VelmorRestoreProcessesFilesCreator::FileGroup>
VelmorRestoreProcessesFilesCreator::getParentFolderFileDictWithFileArray(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  std::vector<FileGroup> groups;
  for (const std::string& path : paths) {
    const std::string parent = platform::Paths::parent(path);
    if (groups.empty() || groups.back().first != parent)
      groups.emplace_back(parent, std::vector<std::string>{});
    groups.back().second.push_back(platform::Paths::lastComponent(path));
  }
  return groups;
}

// --- Start and stop ---

void VelmorRestoreProcessesFilesCreator::startProcessFileCreation() {
  trace("Start process file creation for Restore Process");
  queue_->async([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->beginCreation();
  });
}

void VelmorRestoreProcessesFilesCreator::stopProcessFileCreation() {
  trace("Stop process file creation for Restore");
  VelmorOperationProcessesFilesCreator::stopProcessFileCreation();
  // The search's end completes the creation; with none under way it completes here.
  queue_->async([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    if (self->searchController_) self->searchController_->cancelSearch();
    if (!self->searchInFlight_) self->completeCreation();
  });
}

void VelmorRestoreProcessesFilesCreator::beginCreation() {
  if (isSingleFileVersionRestore()) {
    startSingleFileVersionRestore();
    return;
  }
  const Kind k = kind();
  isSearchRunning_ = false;
  currentFolderRestoreSetIndex_ = -1;
  searchController_ = makeSearch_(account_, queue_);
  searchController_->setDelegate(weak_from_this());
  if (isRsync()) searchController_->setIsZTS(false);
  searchController_->setExecutorPath(cluPath_);
  searchController_->setMVDSupportFileManger(files_);
  if (proxy_) searchController_->setProxyDetails(*proxy_);
  searchController_->setSearchKey("/");
  if (isVersionRestore()) {
    searchController_->setIsFolderVersionRestore(true);
    searchController_->setFolderVersion(versionForRestore_);
  }
  const bool local = k.operationType == creator_detail::kLocalRestore;
  searchController_->setMIsLocalSearch(local);
  searchController_->setOpType(local ? creator_detail::kFolderSearch : 0);
  if (shouldStopProcessFilesCreation()) {
    completeCreation();
    return;
  }
  if (k.operationType == creator_detail::kOnlineRestore)
    startOnlineRestoreForFilesAndSearchForFilteredFolders();
  else
    startSearchForLocalRestore();
}

void VelmorRestoreProcessesFilesCreator::startSingleFileVersionRestore() {
  const auto model = delegate() ? delegate()->operationData() : nullptr;
  if (!model) return completeCreation();
  const VelmorVersionRestoreModel& version = model->versionModel();
  const auto path = FoundItemName::normalisedPath(version.fileName());
  const auto stored = path ? StoredVersionName::nameForVersion(*path, version.version()) : std::nullopt;
  if (!stored) {
    reportItemError(version.fileName(),
                    path ? FoundItemName::kNoVersionNameReason : FoundItemName::kUnsafeNameReason);
    return completeCreation();
  }
  const double bytes = version.mSizeinBytes();
  setTotalFilesConsidered(totalFilesConsidered() + 1);
  setTotalFileSizeConsidered(totalFileSizeConsidered() +
                             (std::isfinite(bytes) && bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0));
  // One line, no root: the engine names the file's folder itself. The list number is not advanced.
  writeFileForEngineWithFileList({*stored}, processFilesCreatedCount(),
                                 VelmorOperationProcessesFilesCreator::kEngineFileName);
  completeCreation();
}

void VelmorRestoreProcessesFilesCreator::startOnlineRestoreForFilesAndSearchForFilteredFolders() {
  trace("Start Online Restore for files and search for Filtered folders");
  std::vector<std::string> chosen;
  {
    std::lock_guard lock(mLockforSearchedFile_);
    chosen.swap(fileRestoreSet_);
  }
  // The files chosen one by one are listed before any folder is searched.
  if (!chosen.empty()) {
    if (delegate()) delegate()->didStartEngineFileCreation();
    splitFileListWithFilesArray(chosen, true);
  }
  if (!folderRestoreSet_.empty()) {
    queue_->async([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->startFirstFolderSearch();
    });
    return;
  }
  completeCreation();
}

void VelmorRestoreProcessesFilesCreator::startFirstFolderSearch() {
  if (shouldStopProcessFilesCreation()) return completeCreation();
  ++currentFolderRestoreSetIndex_;
  if (currentFolderRestoreSetIndex_ >= static_cast<std::int64_t>(folderRestoreSet_.size()) ||
      isSearchRunning_)
    return;
  if (delegate()) delegate()->didStartEngineFileCreation();
  isSearchRunning_ = true;
  startFolderSearch(folderRestoreSet_[static_cast<std::size_t>(currentFolderRestoreSetIndex_)]);
}

void VelmorRestoreProcessesFilesCreator::startSearchForLocalRestore() {
  trace("Start search for Local Restore");
  if (!fileGroups_.empty()) {
    ++currentFileRestoreSetIndex_;
    if (currentFileRestoreSetIndex_ < static_cast<std::int64_t>(fileGroups_.size()) && !isSearchRunning_) {
      if (delegate()) delegate()->didStartEngineFileCreation();
      isSearchRunning_ = true;
      startFileGroupSearch(fileGroups_[static_cast<std::size_t>(currentFileRestoreSetIndex_)]);
    }
    return;
  }
  if (!folderRestoreSet_.empty()) {
    ++currentFolderRestoreSetIndex_;
    if (currentFolderRestoreSetIndex_ < static_cast<std::int64_t>(folderRestoreSet_.size()) &&
        !isSearchRunning_) {
      if (delegate()) delegate()->didStartEngineFileCreation();
      isSearchRunning_ = true;
      startLocalFolderSearch(folderRestoreSet_[static_cast<std::size_t>(currentFolderRestoreSetIndex_)], "/");
    }
    return;
  }
  completeCreation();
}

bool VelmorRestoreProcessesFilesCreator::startNextItem() {
  if (shouldStopProcessFilesCreation()) return false;
  if (!isLocal()) {
    if (currentFolderRestoreSetIndex_ + 1 >= static_cast<std::int64_t>(folderRestoreSet_.size()))
      return false;
    ++currentFolderRestoreSetIndex_;
    startFolderSearch(folderRestoreSet_[static_cast<std::size_t>(currentFolderRestoreSetIndex_)]);
    searchController_->setShouldUseNewArguments(false);
    return true;
  }
  if (currentFileRestoreSetIndex_ + 1 < static_cast<std::int64_t>(fileGroups_.size())) {
    ++currentFileRestoreSetIndex_;
    startFileGroupSearch(fileGroups_[static_cast<std::size_t>(currentFileRestoreSetIndex_)]);
    return true;
  }
  if (currentFolderRestoreSetIndex_ + 1 < static_cast<std::int64_t>(folderRestoreSet_.size())) {
    ++currentFolderRestoreSetIndex_;
    searchController_->setOpType(creator_detail::kFolderSearch);
    startLocalFolderSearch(folderRestoreSet_[static_cast<std::size_t>(currentFolderRestoreSetIndex_)], "");
    return true;
  }
  return false;
}

void VelmorRestoreProcessesFilesCreator::startFolderSearch(const std::string& folder) {
  currentPathForSearch_ = folder;
  setSearchObjectForRestoreWithPath(folder == "/" ? folder : folder + "/", "");
  searchInFlight_ = true;
  searchController_->startSearchWithProcessLib();
}

void VelmorRestoreProcessesFilesCreator::startFileGroupSearch(const FileGroup& group) {
  searchController_->setOpType(creator_detail::kFilesSearch);
  setSearchObjectForRestoreWithPath(creator_detail::groupText(group), "");
  searchInFlight_ = true;
  searchController_->startSearchForFiles(
      platform::PlistDict{{group.first, platform::PlistArray(group.second.begin(), group.second.end())}});
}

void VelmorRestoreProcessesFilesCreator::startLocalFolderSearch(const std::string& folder,
                                                                std::string_view key) {
  setSearchObjectForRestoreWithPath(folder, std::string(key));
  searchInFlight_ = true;
  searchController_->startLocalSearch();
}

void VelmorRestoreProcessesFilesCreator::setSearchObjectForRestoreWithPath(const std::string& path,
                                                                           const std::string& searchKey) {
  trace(platform::format("Restore With Path %@ | searchKey: %@", path, searchKey));
  if (isRsync()) {
    auto [snapshot, rest] = DKUtility::parentFolderAndFilePath(path);
    const std::string inner = rest.value_or("/");
    searchController_->setParentFolderPath(inner);
    searchController_->setPathRoot(platform::format("%@/%@", snapshot, inner));
  } else {
    searchController_->setPathRoot(path);
  }
  searchController_->setSearchKey(searchKey);
}

// --- The search's reports ---

void VelmorRestoreProcessesFilesCreator::searchDidStart(VelmorRestoreSearchController& /*controller*/) {}

void VelmorRestoreProcessesFilesCreator::searchDidReceiveData(const std::vector<RestoreSearchEntry>& data,
                                                              VelmorRestoreSearchController& /*withObject*/) {
  onData(data);
}

void VelmorRestoreProcessesFilesCreator::searchDidRefuseItem(const VelmorOperationErrorDataModel& error,
                                                             VelmorRestoreSearchController& /*controller*/) {
  if (!shouldStopProcessFilesCreation()) reportItemError(error);
}

void VelmorRestoreProcessesFilesCreator::searchDidFinishSuccessfully(VelmorRestoreSearchController& /*c*/) {
  onFinished();
}

void VelmorRestoreProcessesFilesCreator::searchDidFailWithError(std::string_view error,
                                                                VelmorRestoreSearchController& /*c*/) {
  onFailed(error);
}

void VelmorRestoreProcessesFilesCreator::searchDidCancel(VelmorRestoreSearchController& /*controller*/) {
  onCancelled();
}

void VelmorRestoreProcessesFilesCreator::onData(const std::vector<RestoreSearchEntry>& data) {
  if (shouldStopProcessFilesCreation()) return;
  if (isLocal())
    parseSearchDataForLocalRestoreWithData(data);
  else
    parseSearchDataForOnlineRestoreWithData(data);
  if (pendingPathCount() >= kPendingBatch) flushPending();
}

std::optional<std::string> VelmorRestoreProcessesFilesCreator::versionedPath(
    const std::string& path, const RestoreSearchEntry& entry) {
  if (!isVersionRestore() || versionForRestore_ <= 0) return path;
  const std::int64_t found = creator_detail::integerOf(entry, "VersionInfo");
  // Versions count back from the newest: d versions before the found one.
  const std::int64_t d =
      found > std::numeric_limits<std::int64_t>::min() + versionForRestore_ ? found - versionForRestore_ : 0;
  if (d < 1) return path;
  const auto stored = StoredVersionName::nameForVersion(path, d);
  if (!stored) reportItemError(path, FoundItemName::kNoVersionNameReason);
  return stored;
}

void VelmorRestoreProcessesFilesCreator::parseSearchDataForOnlineRestoreWithData(
    const std::vector<RestoreSearchEntry>& data) {
  for (const RestoreSearchEntry& entry : data) {
    const std::string* name = creator_detail::textOf(entry, "FileName");
    if (!name || name->empty() || name->back() == '/') continue;
    const auto path = FoundItemName::normalisedPath(*name);
    if (!path) {
      reportItemError(*name, FoundItemName::kUnsafeNameReason);
      continue;
    }
    // Only what lies in the searched folder can be named below its parent.
    if (!isRsync() &&
        (*path == currentPathForSearch_ || !platform::Paths::isInside(*path, currentPathForSearch_))) {
      reportItemError(*path, kOutsideFolderReason);
      continue;
    }
    if (const auto listed = versionedPath(*path, entry)) addFound(*listed, entry);
  }
}

void VelmorRestoreProcessesFilesCreator::parseSearchDataForLocalRestoreWithData(
    const std::vector<RestoreSearchEntry>& data) {
  for (const RestoreSearchEntry& entry : data) {
    const std::string* folderID = creator_detail::textOf(entry, "folderID");
    const std::string* stored = creator_detail::textOf(entry, "encFilename");
    const std::string* mpcName = creator_detail::textOf(entry, "mpcName");
    const std::string empty;
    const std::string joined =
        isVersionRestore() && versionForRestore_ > 0
            ? platform::format("/%@/%@", folderID ? *folderID : empty, stored ? *stored : empty)
            : platform::format("%@/%@/%@", mpcName ? *mpcName : empty, folderID ? *folderID : empty,
                               stored ? *stored : empty);
    // The device's index names the stored copy; its parts must not lead anywhere else.
    const auto path = FoundItemName::normalisedPath(joined);
    if (!path || !stored || stored->empty()) {
      reportItemError(joined, FoundItemName::kUnsafeNameReason);
      continue;
    }
    if (const auto listed = versionedPath(*path, entry)) addFound(*listed, entry);
  }
}

void VelmorRestoreProcessesFilesCreator::addFound(const std::string& path, const RestoreSearchEntry& entry) {
  {
    std::lock_guard lock(mLockforSearchedFile_);
    searchedFilePath_.push_back(path);
  }
  setTotalFilesConsidered(totalFilesConsidered() + 1);
  setTotalFileSizeConsidered(totalFileSizeConsidered() + creator_detail::sizeOf(entry));
}

std::size_t VelmorRestoreProcessesFilesCreator::pendingPathCount() const {
  std::lock_guard lock(mLockforSearchedFile_);
  return searchedFilePath_.size();
}

void VelmorRestoreProcessesFilesCreator::flushPending() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mLockforSearchedFile_);
    paths.swap(searchedFilePath_);
  }
  if (!paths.empty()) splitFileListWithFilesArray(paths, false);
}

void VelmorRestoreProcessesFilesCreator::onFinished() {
  trace("Search did finish successfully");
  searchInFlight_ = false;
  if (!shouldStopProcessFilesCreation()) {
    if (searchController_ && searchController_->FileCount() == 0 && !isVersionRestore()) {
      VelmorOperationErrorDataModel error;
      const std::string root = searchController_->rootPath();
      error.setErrorDescription(platform::format(
          "Empty Folder encountered: [%@] %@", creator_detail::upper(DKUtility::getSessionLogTime()), root));
      error.setErrorFileName(root);
      error.setFailureType(OperationFailureType::failure);
      reportItemError(error);
    }
    flushPending();
    if (startNextItem()) return;
  }
  if (totalFilesConsidered() == 0 && !shouldStopProcessFilesCreation())
    trace("There are no files from search");
  finishSearch();
}

void VelmorRestoreProcessesFilesCreator::onCancelled() {
  searchInFlight_ = false;
  finishSearch();
}

void VelmorRestoreProcessesFilesCreator::onFailed(std::string_view text) {
  trace(platform::format("Search did fail with error with error string %@", std::string(text)));
  searchInFlight_ = false;
  if (!text.empty() && !shouldStopProcessFilesCreation()) {
    VelmorOperationErrorDataModel error;
    error.errorDescriptionForSearchFailureErrors(text);
    if (error.errorDescription().empty()) error.setErrorDescription(std::string(kUnableToConnectError));
    error.setFailureType(OperationFailureType::critical);
    // The error ends the lists: the manager fails the restore with it.
    if (!completed_.exchange(true) && delegate())
      delegate()->didEncounterFileErrorFileListCreationWithDetails(error);
    if (searchController_) searchController_->setShouldUseNewArguments(false);
    return;
  }
  // A failure without a text loses nothing found so far, and the restore goes on with the next item.
  if (!shouldStopProcessFilesCreation()) {
    flushPending();
    if (startNextItem()) return;
  }
  finishSearch();
}

void VelmorRestoreProcessesFilesCreator::finishSearch() {
  completeCreation();
  const std::int32_t detailed = kind().detailedType;
  if (searchController_) {
    if (detailed == creator_detail::kLocalFolderRestore || detailed == creator_detail::kLocalSearchRestore)
      searchController_->closeFileSearchDBQuery();
    searchController_->setShouldUseNewArguments(false);
  }
}

// --- Lists and the end ---

void VelmorRestoreProcessesFilesCreator::splitFileListWithFilesArray(const std::vector<std::string>& paths,
                                                                     bool noParent) {
  const Kind k = kind();
  RestoreListSplitter::Batch batch;
  batch.noParent = noParent;
  batch.local = k.operationType == creator_detail::kLocalRestore;
  batch.rsync = k.serverType == 3;
  batch.currentPathForSearch = currentPathForSearch_;
  RestoreListSplitter::split(
      paths, batch, [this] { return shouldStopProcessFilesCreation(); },
      [this](const std::vector<std::string>& list, const ListFrame& frame) {
        if (writeFileForEngineWithFileList(list, processFilesCreatedCount(), kEngineFileName, frame) ==
            ListWrite::written)
          setProcessFilesCreatedCount(processFilesCreatedCount() + 1);
      },
      [this](const std::string& path) { reportItemError(path, kOutsideFolderReason); });
}

void VelmorRestoreProcessesFilesCreator::completeCreation() {
  if (completed_.exchange(true)) return;
  const auto target = delegate();
  if (!target) return;
  if (totalFilesConsidered() != 0) {
    target->didCompleteFileListCreationWithDetails(
        nlohmann::json{{"totalFilesConsidered", totalFilesConsidered()},
                       {"totalFileSizeConsidered", totalFileSizeConsidered()}});
    return;
  }
  VelmorOperationErrorDataModel error;
  error.setErrorDescription(std::string(kNoFilesError));
  error.setFailureType(OperationFailureType::critical);
  target->didCompleteFileListCreationWithDetails(
      nlohmann::json{{"errorData", OperationStatusData::errorData(error)}});
}

void VelmorRestoreProcessesFilesCreator::reportItemError(const VelmorOperationErrorDataModel& error) {
  if (const auto target = delegate()) target->didEncounterFileErrorFileListCreationWithDetails(error);
}

void VelmorRestoreProcessesFilesCreator::reportItemError(std::string_view name, std::string_view reason) {
  reportItemError(FoundItemName::refusedItemError(name, reason));
}

}  // namespace velmor::daemon
