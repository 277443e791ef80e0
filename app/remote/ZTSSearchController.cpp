#include "app/remote/ZTSSearchController.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/apphelpers/ZTSFileListHandler.h"
#include "common/foundation/DKSYNCParser.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

constexpr const char* kFailureMarker = "vdzts error:";

}  // namespace

std::shared_ptr<ZTSSearchController> ZTSSearchController::create() {
  return std::shared_ptr<ZTSSearchController>(new ZTSSearchController());
}

// The runner member kills a child that still runs; a folder-structure walk is stopped.
ZTSSearchController::~ZTSSearchController() {
  if (folderSearch_) folderSearch_->stop();
}

// The device searches take "*" as their one wildcard; "%" and "_" the person types are plain characters.
void ZTSSearchController::setLocalSearchKey(std::string_view key) { mSearchkey_ = std::string(key); }

std::vector<std::string> ZTSSearchController::searchArguments(const UtilityArguments& b, std::int32_t refId) const {
  const auto owner = mDelegateObj_.lock();
  const std::string dev = UtilityArguments::dev(owner ? owner->mRestoreDeviceId() : std::string());
  const std::string row = "--rowid=" + std::to_string(refId);
  const std::string limit = "--limit=" + std::to_string(kPageSize);
  const bool dedup = DKUtility::isDedupServer();
  if (mSearchInTrash_ && dedup)
    return {"--timeout=900", "--xml-output", "--encode", dev, "--search", "--trash", "--file", b.proxy(), b.port(),
            b.pwd(), b.key(), row, limit,
            mSearchkey_ == "*" ? b.target("/") : b.target(mRootPath_ + mSearchkey_ + "/")};
  if (mSearchInTrash_)
    return {"--timeout=900", "--xml-output", "--encode", "--search", "--trash", "--file", b.proxy(), b.port(),
            b.pwd(), b.key(), row, limit, b.target("/" + mRootPath_ + mSearchkey_)};
  if (dedup)
    return {"--timeout=900", "--xml-output", "--file", "--search", row, limit, b.port(), dev, "--encode", b.pwd(),
            b.key(), b.target(mRootPath_ + mSearchkey_)};
  return {"--timeout=900", "--xml-output", "--encode", "--search", "--file", b.proxy(), b.port(), b.pwd(), b.key(),
          row, limit, b.target("/" + mRootPath_ + mSearchkey_)};
}

std::vector<std::string> ZTSSearchController::wholeSearchArguments(const UtilityArguments& b) const {
  const std::string target = b.target("/" + mRootPath_ + mSearchkey_);
  if (mSearchInTrash_)
    return {"--timeout=900", "--xml-output", "--encode", "--search", "--trash", b.proxy(), b.port(), b.pwd(), b.key(),
            target};
  if (isFolderVersionRestore_)
    return {"--timeout=900", "--xml-output", "--encode", "--search", "--file",
            "--prv-versions=" + std::to_string(folderVersion_), b.proxy(), b.port(), b.pwd(), b.key(), target};
  return {"--timeout=900", "--xml-output", "--encode", "--search", b.proxy(), b.port(), b.pwd(), b.key(), target};
}

void ZTSSearchController::startPaginationSearch() {
  mSearchShouldContinue_ = false;
  mCurrentPageIndex_ = 0;
  mMaxPageIndex_ = 0;
  createTempSearchFolder();
  searchRow(mCurrentPageIndex_);
}

void ZTSSearchController::searchRow(std::int32_t refId) {
  std::string error;
  blocks_ = UtilityArguments::forSignedInAccount(proxySettingsFile_, error);
  if (!blocks_) {
    isRunning_ = true;
    return fail(error);
  }
  run(searchArguments(*blocks_, refId));
}

void ZTSSearchController::startSearch() {
  std::string error;
  blocks_ = UtilityArguments::forSignedInAccount(proxySettingsFile_, error);
  if (!blocks_) {
    isRunning_ = true;
    return fail(error);
  }
  run(wholeSearchArguments(*blocks_));
}

void ZTSSearchController::run(std::vector<std::string> arguments) {
  isRunning_ = true;
  mSearchWasCancelled_ = false;
  mFileList_.clear();
  mSearchFolderPath_ = platform::Paths::standardize(DKLocalizedString("SearchRefFilePath"));
  mCommandExe_.setCommandString(mVDSExecutorPath_);
  mCommandExe_.setCommandArguments(std::move(arguments));
  mCommandExe_.setEnvironment(blocks_->environment());
  mCommandExe_.setDelegate(weak_from_this());
  if (!mCommandExe_.performAsynchronousExecutionFor(ExecuterType::search, mSearchFolderPath_))
    return fail(mCommandExe_.startError());
  if (const auto owner = mDelegateObj_.lock()) owner->searchDidStart(*this);
}

void ZTSSearchController::cancelSearch() {
  mSearchWasCancelled_ = true;
  if (mIsLocalSearch_) {
    // The database's answer or the walk's end then tells the cancel.
    isRunning_ = false;
    if (folderSearch_) folderSearch_->stop();
    return;
  }
  if (mCommandExe_.isRunning()) mCommandExe_.stopProcess();
}

void ZTSSearchController::fail(const std::string& error) {
  isRunning_ = false;
  blocks_.reset();
  UtilityOutput::trace("Search failed: " + UtilityOutput::traced(error));
  if (const auto owner = mDelegateObj_.lock()) owner->searchDidFailWithError(error, *this);
}

std::vector<RemoteEntryRecord> ZTSSearchController::entriesFromLines(const std::vector<std::string>& lines) {
  std::vector<RemoteEntryRecord> entries;
  ZTSFileListHandler record;
  for (const auto& line : lines) {
    if (DKSYNCParser::ParseLineStr(line, record, 1, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
    const auto& name = record.fileName();
    if (!name || (!name->empty() && name->back() == '/')) continue;
    RemoteEntryRecord entry{{"FileName", *name}};
    auto put = [&entry](const char* key, const RemoteFileListRecord::Field& value) {
      if (value) entry[key] = *value;
    };
    put("VersionInfo", record.fileVersion());
    put("FileSize", record.fileSize());
    put("FileModificationDate", record.modificationTime());
    put("ThumbnailStatus", record.thumbnail());
    put("InTrash", record.inTrash());
    put("RefId", record.refId());
    entries.push_back(std::move(entry));
  }
  return entries;
}

void ZTSSearchController::parseSearchOutput(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  const auto entries = entriesFromLines(lines);
  mFileList_.insert(mFileList_.end(), entries.begin(), entries.end());
  if (const auto owner = mDelegateObj_.lock()) owner->searchDidReceiveData(entries, *this);
}

void ZTSSearchController::readOutPut(VDCommandExcecuter& runner) {
  const std::weak_ptr<ZTSSearchController> self = weak_from_this();
  UtilityOutput::readSpoolFiles(
      runner.spoolFolder(), [self, this] { return !self.expired() && !mSearchWasCancelled_; },
      [this](const std::vector<std::string>& lines) { parseSearchOutput(lines); });
}

void ZTSSearchController::ztsTaskFinished(VDCommandExcecuter& runner) {
  blocks_.reset();
  const std::weak_ptr<ZTSSearchController> self = weak_from_this();
  if (mSearchWasCancelled_) {
    isRunning_ = false;
    mFileList_.clear();
    if (const auto owner = mDelegateObj_.lock()) owner->searchDidCancel(*this);
    return;
  }
  const std::string error = runner.errorStr();
  if (error.find(kFailureMarker) != std::string::npos || runner.outStr().find(kFailureMarker) != std::string::npos)
    return fail(error);
  parseSearchOutput(UtilityOutput::lines(runner.outStr() + "\n" + error));
  if (self.expired()) return;
  isRunning_ = false;
  if (const auto owner = mDelegateObj_.lock()) owner->searchDidFinishSuccessfully(*this);
  if (self.expired()) return;
  mFileList_.clear();
}

// --- Page files ---

void ZTSSearchController::createTempSearchFolder() {
  mTempSearchFolder_ = platform::Paths::join(VDSupportFileManager::vdFileManager().pathForApplicationFile(54),
                                             "Operation/Search");
  std::error_code ec;
  std::filesystem::create_directories(mTempSearchFolder_, ec);
}

void ZTSSearchController::deleteTempSearchFolder() {
  if (!mTempSearchFolder_.empty()) platform::SecureFile::remove(mTempSearchFolder_);
}

std::string ZTSSearchController::getFileNameFromIndex(std::int32_t index) { return "search_" + std::to_string(index); }

std::string ZTSSearchController::getAbsFileNameFromIndex(std::int32_t index) const {
  return mTempSearchFolder_ + "/" + getFileNameFromIndex(index);
}

std::int32_t ZTSSearchController::getIndexFromFilename(std::string_view name) {
  const auto underscore = name.find('_');
  if (underscore == std::string_view::npos) return -1;
  return static_cast<std::int32_t>(std::strtol(std::string(name.substr(underscore + 1)).c_str(), nullptr, 10));
}

void ZTSSearchController::deletePageFromIndex(std::int32_t index) {
  if (index < 0 || index > mMaxPageIndex_) return;
  for (std::int32_t n = index; n <= mMaxPageIndex_; ++n) platform::SecureFile::remove(getAbsFileNameFromIndex(n));
}

bool ZTSSearchController::dumpSearchInfoFile(const std::vector<RemoteEntryRecord>& entries,
                                             std::int64_t withRefId) const {
  if (entries.empty() || mTempSearchFolder_.empty()) return false;
  platform::PlistArray items;
  for (const auto& entry : entries) {
    platform::PlistDict item;
    for (const auto& [key, value] : entry) item[key] = platform::PlistValue(value);
    items.push_back(platform::PlistValue(std::move(item)));
  }
  const platform::PlistDict page{{std::to_string(withRefId), platform::PlistValue(std::move(items))}};
  const platform::PlistDict root{{"search", platform::PlistValue(page)}};
  return platform::PropertyList::writeFile(getAbsFileNameFromIndex(mCurrentPageIndex_), platform::PlistValue(root), 0600);
}

std::optional<std::pair<std::int64_t, std::vector<RemoteEntryRecord>>> ZTSSearchController::loadArchivedFile(
    std::int32_t index) const {
  const auto root = platform::PropertyList::readDictionary(getAbsFileNameFromIndex(index));
  if (!root) return std::nullopt;
  const auto search = root->find("search");
  if (search == root->end() || !search->second.asDict() || search->second.asDict()->size() != 1) return std::nullopt;
  const auto& [refText, list] = *search->second.asDict()->begin();
  if (!list.asArray()) return std::nullopt;
  std::vector<RemoteEntryRecord> entries;
  for (const auto& item : *list.asArray()) {
    if (!item.asDict()) continue;
    RemoteEntryRecord entry;
    for (const auto& [key, value] : *item.asDict())
      if (value.asString()) entry[key] = *value.asString();
    entries.push_back(std::move(entry));
  }
  return std::make_pair(static_cast<std::int64_t>(std::strtoll(refText.c_str(), nullptr, 10)), std::move(entries));
}

bool ZTSSearchController::storePage(const std::vector<RemoteEntryRecord>& entries, std::int64_t fromRefId) {
  mSearchShouldContinue_ = entries.size() >= static_cast<std::size_t>(kPageSize);
  return dumpSearchInfoFile(entries, fromRefId);
}

}  // namespace velmor::app
