// The delete from the local destination of ZTSDeleteController: the device look-ups and their runs.
#include "app/remote/UtilityOutput.h"
#include "app/remote/ZTSDeleteController.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityCrypto.h"
#include "common/foundation/User.h"
#include "platform/Paths.h"

namespace velmor::app {

void ZTSDeleteController::startLocalDelete(const std::vector<std::string>& folders,
                                           const std::vector<DeviceDatabaseQuery::FileSet>& fileSets) {
  ++generation_;
  mIsLocalDelete_ = true;
  mDeleteSetWithMPC_.clear();
  deviceRunActive_ = false;
  deviceFailure_.reset();
  mDeletionCancel_ = false;
  isRunning_ = true;
  const std::weak_ptr<ZTSDeleteController> self = weak_from_this();
  if (const auto owner = delegate()) owner->deleteDidStart(*this);
  if (self.expired()) return;
  if (DKUtility::isDedupServer())
    if (const auto owner = delegate()) mRestoreDeviceId_ = owner->mRestoreDeviceId();
  lookUpsLeft_ = folders.size() + fileSets.size();
  folderLookUp_ = DeviceLookUp();
  folderLookUp_.folders.assign(folders.begin(), folders.end());
  fileLookUp_ = DeviceLookUp();
  fileLookUp_.fileSets.assign(fileSets.begin(), fileSets.end());
  if (lookUpsLeft_ == 0) return endLocalDelete();
  if (!folderLookUp_.folders.empty()) startLookUp(folderLookUp_);
  if (!self.expired() && !fileLookUp_.fileSets.empty()) startLookUp(fileLookUp_);
}

ZTSDeleteController::DeviceLookUp* ZTSDeleteController::lookUpOf(const ZTSSearchController& search) {
  if (folderLookUp_.search.get() == &search) return &folderLookUp_;
  if (fileLookUp_.search.get() == &search) return &fileLookUp_;
  return nullptr;
}

void ZTSDeleteController::startLookUp(DeviceLookUp& lookUp) {
  lookUp.items.clear();
  lookUp.computerFolder.clear();
  lookUp.search = ZTSSearchController::create();
  lookUp.search->setDelegate(weak_from_this());
  lookUp.search->setExecutorPath(mDunmeerExecutorPath_);
  if (proxySettingsFile_) lookUp.search->setProxyObjectWithSettingsFile(*proxySettingsFile_);
  lookUp.search->setLocalSearchKey("");
  // The search may answer at once: it is held here while it starts.
  const auto search = lookUp.search;
  if (!lookUp.folders.empty()) {
    search->setPathRoot("/" + lookUp.folders.front());
    lookUp.folders.pop_front();
    search->setOpType(ZTSSearchController::kFolderContents);
    search->startLocalSearch();
  } else {
    const auto files = lookUp.fileSets.front();
    lookUp.fileSets.pop_front();
    search->setOpType(ZTSSearchController::kOneItem);
    search->startSearchForFiles(files);
  }
}

void ZTSDeleteController::searchDidReceiveData(const std::vector<RemoteEntryRecord>& entries, ZTSSearchController& search) {
  DeviceLookUp* lookUp = lookUpOf(search);
  if (!lookUp) return;
  for (const auto& entry : entries) {
    const auto folderId = entry.find("folderID");
    const auto stored = entry.find("encFilename");
    if (folderId == entry.end() || stored == entry.end()) continue;
    lookUp->items.push_back("/" + folderId->second + "/" + stored->second);
    if (lookUp->computerFolder.empty()) {
      const auto computer = entry.find("mpcName");
      if (computer != entry.end()) lookUp->computerFolder = computer->second;
    }
  }
}

void ZTSDeleteController::searchDidFinishSuccessfully(ZTSSearchController& search) {
  if (DeviceLookUp* lookUp = lookUpOf(search)) lookUpAnswered(*lookUp, std::nullopt);
}

void ZTSDeleteController::searchDidFailWithError(const std::string& error, ZTSSearchController& search) {
  if (DeviceLookUp* lookUp = lookUpOf(search)) lookUpAnswered(*lookUp, error);
}

void ZTSDeleteController::lookUpAnswered(DeviceLookUp& lookUp, const std::optional<std::string>& failure) {
  if (lookUpsLeft_ > 0) --lookUpsLeft_;
  if (failure && !deviceFailure_) deviceFailure_ = failure;
  if (lookUp.items.empty())
    UtilityOutput::trace("No objects in delete set (ZTSDeleteController searchDidFinishSuccessfully)");
  else
    mDeleteSetWithMPC_.emplace_back(lookUp.computerFolder, std::move(lookUp.items));
  lookUp.items.clear();
  // The search that answered is still on the stack: it is let go later.
  platform::DispatchQueue::main()->async([done = lookUp.search] {});
  lookUp.search.reset();
  const std::weak_ptr<ZTSDeleteController> self = weak_from_this();
  if (!lookUp.folders.empty() || !lookUp.fileSets.empty()) startLookUp(lookUp);
  if (!self.expired()) callZTS();
}

void ZTSDeleteController::callZTS() {
  if (deviceRunActive_ || mDeletionCancel_) return;
  if (mDeleteSetWithMPC_.empty()) {
    if (lookUpsLeft_ == 0) endLocalDelete();
    return;
  }
  auto [computer, items] = std::move(mDeleteSetWithMPC_.front());
  mDeleteSetWithMPC_.pop_front();
  fireDeviceRun(computer, items);
}

std::vector<std::string> ZTSDeleteController::deviceDeleteArguments(const UtilityArguments& b, std::string_view listPath,
                                                                    std::string_view computerFolder) const {
  const std::string user = User::sharedUser().userName();
  std::vector<std::string> arguments{"--delete-items", "--timeout=900", "--xml-output", "--encode", "--enc-opt",
                                     "--mask-name", "--portable"};
  if (DKUtility::validateCheckSums(user))
    arguments.push_back(std::string("--def-local=") + (User::sharedUser().isDefaultKey() ? "1" : "0"));
  for (std::string argument : {"--portable-dest=" + mDestinationPath_, b.proxy(), b.port(), b.pwd(), b.key(),
                               UtilityArguments::list(listPath),
                               b.target("/" + mDestinationPath_ + "/" + std::string(computerFolder))})
    arguments.push_back(std::move(argument));
  return arguments;
}

void ZTSDeleteController::fireDeviceRun(const std::string& computerFolder, const std::vector<std::string>& items) {
  deviceRunActive_ = true;
  std::string error;
  blocks_ = UtilityArguments::forSignedInAccount(proxySettingsFile_, error);
  if (!blocks_) return deviceRunEnded(error);
  std::string text;
  const auto owner = delegate();
  for (const auto& item : items) {
    if (item.find_first_of("\n\r") != std::string::npos) {
      if (owner) owner->deleteDidReceiveErrors(item);
      continue;
    }
    text += (text.empty() ? "" : "\n") + item;
  }
  if (text.empty()) return deviceRunEnded(std::nullopt);
  const auto list = blocks_->workFolder().writeFile("DeviceDeleteFiles.txt", text, error);
  if (!list) return deviceRunEnded(error);
  DKUtility::createTempCheckSums(User::sharedUser().userName());
  currentList_ = *list;
  mCommandExe_.setCommandString(mDunmeerExecutorPath_);
  mCommandExe_.setCommandArguments(deviceDeleteArguments(*blocks_, *list, computerFolder));
  mCommandExe_.setEnvironment(blocks_->environment());
  mCommandExe_.setDelegate(weak_from_this());
  const std::string spool = platform::Paths::standardize(DKLocalizedString("DeleteFolderRefFilePath"));
  if (!mCommandExe_.performAsynchronousExecutionFor(ExecuterType::deletion, spool))
    return deviceRunEnded(mCommandExe_.startError());
  isCLURunning_ = true;
  UtilityOutput::trace("Start device delete for " + std::to_string(items.size()) + " items");
}

void ZTSDeleteController::deviceRunEnded(const std::optional<std::string>& failure) {
  deviceRunActive_ = false;
  isCLURunning_ = false;
  blocks_.reset();
  if (failure && !deviceFailure_) deviceFailure_ = failure;
  callZTS();
}

void ZTSDeleteController::endLocalDelete() {
  mIsLocalDelete_ = false;
  end(deviceFailure_);
}

}  // namespace velmor::app
