// The device searches of ZTSSearchController: its database queries and the folder-structure search that
// takes over when the database cannot be read.
#include <filesystem>

#include "app/remote/UtilityOutput.h"
#include "app/remote/ZTSSearchController.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"

namespace velmor::app {

void ZTSSearchController::openDeviceQuery(bool withDevicePart) {
  closeFileSearchDBQuery();
  mIsLocalSearch_ = true;
  const auto owner = mDelegateObj_.lock();
  fileSearchDbQuery_ = withDevicePart ? DeviceDatabaseQuery::forDevice(owner ? owner->mRestoreDeviceId() : std::string())
                                      : DeviceDatabaseQuery::forDrive();
  fileSearchDbQuery_->setDelegate(weak_from_this());
}

void ZTSSearchController::closeFileSearchDBQuery() {
  fileSearchDbQuery_.reset();
  if (folderSearch_) folderSearch_->stop();
  folderSearch_.reset();
}

void ZTSSearchController::startLocalSearch() {
  UtilityOutput::trace("startLocalSearch mSearchkey " + mSearchkey_ + " mRootPath " + mRootPath_);
  std::error_code ec;
  const std::string& drive = VDSupportFileManager::vdFileManager().destinationDrive();
  if (drive.empty() || !std::filesystem::is_directory(drive, ec)) {
    isRunning_ = false;
    if (const auto owner = mDelegateObj_.lock()) owner->searchDidFailWithError(kDriveMissing, *this);
    return;
  }
  mSearchWasCancelled_ = false;
  isRunning_ = true;
  openDeviceQuery();
  if (opType_ == kOneItem)
    fileSearchDbQuery_->searchEncryptedNameForPath(mRootPath_);
  else if (opType_ == kFolderContents)
    fileSearchDbQuery_->searchEncryptedNameInsidePath(mRootPath_);
  else
    fileSearchDbQuery_->searchForKeyInsidePath({{"SearchKey", mSearchkey_}, {"PathRootForSearch", mRootPath_}});
  if (const auto owner = mDelegateObj_.lock()) owner->searchDidStart(*this);
}

void ZTSSearchController::startSearchForFiles(const DeviceDatabaseQuery::FileSet& files) {
  mSearchWasCancelled_ = false;
  openDeviceQuery();
  fileSearchDbQuery_->searchEncryptedNameForPaths(files);
  isRunning_ = true;
  if (const auto owner = mDelegateObj_.lock()) owner->searchDidStart(*this);
}

void ZTSSearchController::startSearchForFolders(const std::vector<std::string>& folders) {
  mSearchWasCancelled_ = false;
  openDeviceQuery(false);
  fileSearchDbQuery_->searchEncryptedNameInsidePaths(folders);
  isRunning_ = true;
  if (const auto owner = mDelegateObj_.lock()) owner->searchDidStart(*this);
}

void ZTSSearchController::startSearchForLocalRestore() {
  mSearchWasCancelled_ = false;
  isRunning_ = true;
  openDeviceQuery(false);
  if (opType_ == kOneItem)
    fileSearchDbQuery_->searchEncryptedNameForPath(mRootPath_);
  else if (opType_ == kFolderContents && isFolderVersionRestore_)
    fileSearchDbQuery_->searchEncryptedNameInsidePathForFolderVersion(
        {{"RootPath", mRootPath_}, {"folderVersionInfo", std::to_string(folderVersion_)}});
  else if (opType_ == kFolderContents)
    fileSearchDbQuery_->searchEncryptedNameInsidePath(mRootPath_);
  else
    fileSearchDbQuery_->searchForKeyInsidePath({{"SearchKey", mSearchkey_}, {"PathRootForSearch", mRootPath_}});
  if (const auto owner = mDelegateObj_.lock()) owner->searchDidStart(*this);
}

void ZTSSearchController::queryFinishedWithOutput(const std::optional<DeviceRecords>& output, DeviceDatabaseQuery&) {
  fileSearchDbQuery_.reset();
  const auto owner = mDelegateObj_.lock();
  if (!owner) return;
  if (owner->answersDBConnectionFailed()) owner->setMIsDBConnectionFailed(false);
  if (!isRunning_ || mSearchWasCancelled_) {
    isRunning_ = false;
    owner->searchDidCancel(*this);
    return;
  }
  isRunning_ = false;
  std::vector<RemoteEntryRecord> entries;
  if (output)
    for (const auto& record : *output) entries.emplace_back(record.values.begin(), record.values.end());
  mFileList_.insert(mFileList_.end(), entries.begin(), entries.end());
  const std::weak_ptr<ZTSSearchController> self = weak_from_this();
  owner->searchDidReceiveData(entries, *this);
  if (!self.expired()) owner->searchDidFinishSuccessfully(*this);
}

void ZTSSearchController::queryFailedWithError(const std::string& error, DeviceDatabaseQuery&) {
  fileSearchDbQuery_.reset();
  const auto owner = mDelegateObj_.lock();
  if (!owner) return;
  if (!isRunning_ || mSearchWasCancelled_) {
    isRunning_ = false;
    owner->searchDidCancel(*this);
    return;
  }
  if (owner->answersDBConnectionFailed()) {
    owner->setMIsDBConnectionFailed(true);
    performSearchUsingTempFolderStructure();
    return;
  }
  isRunning_ = false;
  UtilityOutput::trace("Device search failed: " + error);
  owner->searchDidFailWithError(error, *this);
}

void ZTSSearchController::performSearchUsingTempFolderStructure() {
  if (folderSearch_) folderSearch_->stop();
  mIsLocalSearch_ = true;
  mSearchWasCancelled_ = false;
  isRunning_ = true;
  const std::string& drive = VDSupportFileManager::vdFileManager().destinationDrive();
  auto roots = DeviceFolderSearch::rootsFor(mSearchkey_, mIsGlobalSearch_, drive, DeviceDatabaseQuery::databaseUserName());
  auto keys = DeviceFolderSearch::keysFor(mSearchkey_, mIsGlobalSearch_);
  const std::weak_ptr<ZTSSearchController> weak = weak_from_this();
  DeviceFolderSearch::Sink sink;
  sink.found = [weak](std::vector<RemoteEntryRecord> entries) {
    const auto self = weak.lock();
    if (!self || self->mSearchWasCancelled_) return;
    self->mFileList_.insert(self->mFileList_.end(), entries.begin(), entries.end());
    if (const auto owner = self->mDelegateObj_.lock()) owner->searchDidReceiveData(entries, *self);
  };
  sink.ended = [weak] {
    if (const auto self = weak.lock()) self->endFolderSearch();
  };
  folderSearch_ = DeviceFolderSearch::start(std::move(roots), std::move(keys), std::move(sink));
}

void ZTSSearchController::endFolderSearch() {
  isRunning_ = false;
  folderSearch_.reset();
  const auto owner = mDelegateObj_.lock();
  if (!owner) return;
  if (mSearchWasCancelled_)
    owner->searchDidCancel(*this);
  else
    owner->searchDidFinishSuccessfully(*this);
}

}  // namespace velmor::app
