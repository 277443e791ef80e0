#include "daemon/managers/VelmorEnumerateBackupManager.h"

#include <filesystem>

#include "common/db/LocalDBPathsFile.h"
#include "common/foundation/DKUtilityFiles.h"
#include "daemon/engine/OperationModelSetup.h"
#include "daemon/managers/MountedVolumes.h"
#include "daemon/managers/ProfileIdentityScope.h"
#include "daemon/managers/WifiTransferRelay.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

using Model = VelmorOperationDataModel;

namespace enumeratemanager {

constexpr int kOnlineBackup = 0;
constexpr int kLocalBackup = 1;
constexpr int kNetworkDriveBackup = 1;  // detailed type
constexpr int kWifiDeviceBackup = 9;    // detailed type
constexpr ApplicationFileId kDBPathXMLFilePath = 113;
constexpr ApplicationFileId kLocalFolderForDestinationDrive = 115;

// A name that holds line breaks, as an error record can show it.
std::string printable(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string entriesText(const std::vector<LocalDBPathsFile::Entry>& entries) {
  std::string out;
  for (const auto& e : entries)
    out += platform::format("<dbpathinfo serverroot=\"%@\" deviceid=\"%@\" dbpath=\"%@\" nickname=\"%@\"/> ",
                            e.serverRoot, e.deviceId, e.dbPath, e.nickName);
  return out;
}

}  // namespace enumeratemanager

VelmorEnumerateBackupManager::VelmorEnumerateBackupManager(std::shared_ptr<OperationManagerHost> host,
                                                           EngineTimings timings,
                                                           std::shared_ptr<platform::Clock> walkClock)
    : VelmorCoreOperationManager(std::move(host), std::move(timings)),
      walkClock_(walkClock ? std::move(walkClock) : platform::Clock::real()) {}

VelmorEnumerateBackupManager::~VelmorEnumerateBackupManager() = default;

std::shared_ptr<VelmorEnumerationBackupProcessesFilesCreator>
VelmorEnumerateBackupManager::engineInputFilesCreator() const {
  std::lock_guard lock(creatorMutex_);
  return creator_;
}

bool VelmorEnumerateBackupManager::isCancelledOrFailed() const {
  const auto& model = VelmorCoreOperationManager::operationData();
  const int state = model ? model->operationCurrentState() : Model::kStateFailed;
  return state == Model::kStateCancelled || state == Model::kStateFailed;
}

bool VelmorEnumerateBackupManager::leaveRunningState(int to) {
  const auto& model = VelmorCoreOperationManager::operationData();
  return model && (model->exchangeOperationCurrentState(Model::kStateRunning, to) ||
                   model->exchangeOperationCurrentState(Model::kStatePaused, to));
}

// --- The run ---

void VelmorEnumerateBackupManager::startOperationExecutionWithDetails(const CoreOperationRequest& request) {
  writeTraceWithString("Start with backup execution", true);
  if (!setOperationDataWithDetails(request)) return completeEnumerateOperation();
  if (const auto controller = controllerDelegate()) controller->operationDidStart();
  if (!initializeBackupOperation()) return;
  if (!shouldContinueOperation()) {
    writeTraceWithString("Engine operation complete called as exiting the enumerate backup", true);
    return completeEnumerateOperation();
  }
  startEngineFilesCreationWithDeatil(request);
  if (!completeWithoutEngines_.load()) {
    // A stop may have come before the pool had engines to end: asking again makes it report its end.
    if (isCancelledOrFailed()) enginesController()->cancelEngineOperations();
    waitUntilAllEnginesComplete();
  }
  completeEnumerateOperation();
}

bool VelmorEnumerateBackupManager::initializeBackupOperation() {
  const auto& model = VelmorCoreOperationManager::operationData();
  const bool localReady = model->operationType() != enumeratemanager::kLocalBackup || initializeLocalBackup();
  // After the local set-up, which names the destination the index updater is bound to.
  if (localReady) initializeBackupDetails();
  const bool ready = localReady && prepareTransport() && setBackupArguments() && shouldContinueEngineProcessing() &&
                     configureEnginesController();
  if (!ready) completeEnumerateOperation();
  return ready;
}

bool VelmorEnumerateBackupManager::initializeLocalBackup() {
  const auto& model = VelmorCoreOperationManager::operationData();
  const auto& profile = operationProfile();
  std::string drive = profile
                          ? OperationModelSetup::getLocalBackupDrivePath(*profile, userObject().userName())
                          : std::string();
  if (!drive.empty()) {
    drive = platform::Paths::standardize(drive);
    const auto user = platform::FileIdentity::User::forName(profile->name);
    // Only a volume mounted now that the profile's user may write: root writes nowhere else for them.
    if (!MountedVolumes::isMountedVolume(drive) || !user ||
        !MountedVolumes::isUsableFolderForUser(drive, *user)) {
      writeTraceWithString(
          platform::format("Local destination %@ is not a mounted volume the profile may write", drive),
          true);
      drive.clear();
    }
  }
  model->setLocalBackupDrivePath(drive);
  filePathManager().setDestinationDrive(drive);
  if (!drive.empty()) {
    const std::int32_t serverType = model->serverType();
    if (serverType == 1 || serverType == 2) {
      initializeLocalBackupForDedupUser();
    } else {
      model->setDestinationForEngine(
          filePathManager().pathForApplicationFile(enumeratemanager::kLocalFolderForDestinationDrive) +
          userObject().mpcName());
    }
  }
  if (model->operationDetailedType() == enumeratemanager::kWifiDeviceBackup)
    return initializeWifiLocalBackup();
  return true;
}

void VelmorEnumerateBackupManager::initializeLocalBackupForDedupUser() {
  writeTraceWithString("start create dbpaths.xml", true);
  const auto& model = VelmorCoreOperationManager::operationData();
  const std::string drive = model->localBackupDrivePath();
  const std::string file = platform::Paths::standardize(platform::format(
      filePathManager().pathForApplicationFile(enumeratemanager::kDBPathXMLFilePath), drive));
  const std::string deviceId = userObject().deviceID();
  LocalDBPathsFile::Entry own{userObject().serverRoot(),
                              deviceId.size() > 8 ? deviceId.substr(4, deviceId.size() - 8) : std::string(),
                              platform::Paths::standardize(platform::format(
                                  "/LDBNEW/%@/%@.dkenc", userObject().serverRoot(), userObject().userName())),
                              userObject().mpcName()};

  const auto user = platform::FileIdentity::User::forName(profile());
  // Traces wait until the user's rights are given back: the trace files are root's.
  std::vector<std::string> traces;
  if (user && !file.empty() && file.front() == '/' && platform::Paths::isInside(file, drive)) {
    // As the profile's user: the drive is theirs to write, and a link on it leads nowhere else.
    ProfileIdentityScope scope(user);
    std::error_code error;
    const bool exists =
        scope.permitted() && std::filesystem::exists(std::filesystem::symlink_status(file, error));
    const auto others =
        exists ? LocalDBPathsFile::read(file) : std::optional<std::vector<LocalDBPathsFile::Entry>>{};
    if (!scope.permitted()) {
      traces.push_back(platform::format("The device index %@ cannot be written as the profile", file));
    } else if (exists && !others) {
      // Other accounts' entries would be lost: the file stays as it is.
      traces.push_back(platform::format("The device index %@ cannot be read; it is left as it is", file));
    } else {
      std::vector<LocalDBPathsFile::Entry> entries =
          LocalDBPathsFile::withEntry(others.value_or(std::vector<LocalDBPathsFile::Entry>{}), own);
      traces.push_back("======databasePathInfo 2 " +
                       enumeratemanager::entriesText(
                           std::vector<LocalDBPathsFile::Entry>(entries.begin(), entries.end() - 1)));
      for (auto& entry : entries) enumeratemanager::replaceAll(entry.dbPath, "_Dedup.dkenc", ".dkenc");
      std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
      if (!LocalDBPathsFile::write(file, entries))
        traces.push_back(platform::format("Unable to write the device index %@", file));
    }
  }
  for (const std::string& line : traces) writeTraceWithString(line, true);
  model->setDestinationForEngine(
      filePathManager().pathForApplicationFile(enumeratemanager::kLocalFolderForDestinationDrive) +
      userObject().serverRoot());
}

void VelmorEnumerateBackupManager::startEngineFilesCreationWithDeatil(const CoreOperationRequest& request) {
  const auto& model = VelmorCoreOperationManager::operationData();
  auto creator = std::make_shared<VelmorEnumerationBackupProcessesFilesCreator>(walkClock_);
  creator->setDelegate(this);
  creator->setUserName(userObject().userName());
  creator->setProfileName(profile());
  if (const auto user = platform::FileIdentity::User::forName(profile())) creator->setProfileUser(*user);
  std::string folder = pathForOperationFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  creator->setPathForOperationFolder(folder);
  const bool onlineSet = model->operationType() == enumeratemanager::kOnlineBackup &&
                         model->operationDetailedType() != enumeratemanager::kNetworkDriveBackup;
  const bool changedPaths = onlineSet && request.operationData().contains(kCDPBackupSetKey);
  creator->setOperationSet(changedPaths ? request.ztsCDPBackupSet() : model->operationSet());
  model->setEngineFileCreationState(Model::kFileCreationRunning);
  {
    std::lock_guard lock(creatorMutex_);
    creator_ = creator;
  }
  setEngineInputFilesCreator(creator);
  // A stop that came before the writer existed could not reach it.
  if (isCancelledOrFailed()) creator->stopProcessFileCreation();
  creator->initializeExcludeController();
  creator->startProcessFileCreation();
  writeTraceWithString(
      onlineSet ? " start engine files creation for ZTS CDP backup" : " start engine files creation", true);
}

// --- From the input-file writer ---

void VelmorEnumerateBackupManager::didCreateFileWithIndex(std::uint64_t index,
                                                          const CumulativeStatistics& andCummulativeStatics,
                                                          const std::string& andFileName) {
  if (isCancelledOrFailed()) return;
  setConsideredTotals(andCummulativeStatics.totalFilesConsidered,
                      andCummulativeStatics.totalFileSizeConsidered);
  announced_ = andCummulativeStatics;
  const bool engineList = andFileName == VelmorOperationProcessesFilesCreator::kEngineFileName;
  if (engineList) {
    enginesController()->setTotalEnginefileIndex(static_cast<std::int64_t>(index));
  } else {
    smallFileIndex_.store(static_cast<std::int64_t>(index));
    enginesController()->setTotalEnginefileLessThan3mbIndex(static_cast<std::int64_t>(index));
  }
  createTempFileForOfflineLogin();
  // The pool starts the next list in order once it has a free engine.
  if (engineList) enginesController()->startEngineForInputFileIndex(static_cast<std::int64_t>(index));
}

void VelmorEnumerateBackupManager::didCompleteFileListCreationWithDetails(
    const std::optional<nlohmann::json>& /*details*/) {
  const auto& model = VelmorCoreOperationManager::operationData();
  if (!model) return;
  const int state = model->operationCurrentState();
  if (state == Model::kStateCancelled || state == Model::kStateFailed || state == Model::kStateCompleted)
    return;
  // A last list that held only names no list can carry was never announced: its files count all the same.
  if (const auto creator = engineInputFilesCreator();
      creator && creator->totalFilesConsidered() > announced_.totalFilesConsidered) {
    const auto statistics = progressStatsModel();
    setConsideredTotals(
        totalFilesConsidered() + (creator->totalFilesConsidered() - announced_.totalFilesConsidered),
        statistics.totalBackedUpFileSizeForEngine() +
            (creator->totalFileSizeConsidered() - announced_.totalFileSizeConsidered));
  }
  model->setEngineFileCreationState(Model::kFileCreationDone);
  if (const auto controller = controllerDelegate()) controller->operationDidCompleteEngineFileGeneration();
  writeTraceWithString(platform::format("TOTAL FILES FETCHED FOR OPERATION %llu", totalFilesConsidered()),
                       true);
  if (enginesController()->totalEnginefileIndex() < 0 && smallFileIndex_.load() < 0) {
    completeWithoutEngines_.store(true);
    return;
  }
  if (shouldStartLessThan3MBBackup() && webdavTransferManager() && smallFileIndex_.load() >= 0) {
    createTempFileForOfflineLogin();
    // One request a list: each starts a list when an engine is free, the rest follow as engines end.
    for (std::int64_t i = 0; i <= smallFileIndex_.load(); ++i)
      enginesController()->startEngineForInputFileIndex(i);
    return;
  }
  if (enginesController()->didAllEnginesCompletedProcessingAndWaiting()) {
    writeTraceWithString("Found engines processing complete in didCompleteFileListCreation", true);
    model->setEnginesProcessingState(Model::kEnginesDone);
    completeWithoutEngines_.store(true);
  }
}

void VelmorEnumerateBackupManager::didRefuseFileForInputList(const InputListRefusal& refusal) {
  VelmorOperationErrorDataModel error = missingItemError(
      enumeratemanager::printable(refusal.path), refusal.reason, VelmorOperationErrorDataModel::kNoCode);
  error.setFailureType(static_cast<OperationFailureType>(refusal.failureType));
  engineDidReceiveErrorForFileData(error, EngineDetails{});
}

void VelmorEnumerateBackupManager::didFailToWriteInputFile(const std::string& path,
                                                           const std::string& reason) {
  if (!leaveRunningState(Model::kStateFailed)) return;
  writeTraceWithString(platform::format("The input file %@ could not be written: %@", path, reason), true);
  failOperation(kInputFileError);
  terminateAllOperation();
}

// --- Stops ---

void VelmorEnumerateBackupManager::cancelOperation() {
  if (!leaveRunningState(Model::kStateCancelled)) return;
  stopOperation();
  stopWifiTransfers();
}

void VelmorEnumerateBackupManager::localBackupDestinationEjectedDuringBackup() {
  if (!leaveRunningState(Model::kStateFailed)) return;
  failOperation(kDestinationEjectedError);
  stopOperation();
  stopWifiTransfers();
}

// --- The end ---

void VelmorEnumerateBackupManager::enginesControllerDidCompleteAllEnginesProcessing() {
  const auto creator = engineInputFilesCreator();
  writeTraceWithString(
      platform::format(
          "Engines Controller Completed All Engines Processing | Number of input file %llu | Number "
          "of output file from engine %llu",
          creator ? creator->totalFilesWriteIntoInputFile() : 0,
          enginesController()->totalFilesOutputFromEngine()),
      true);
  transportEnded();
  if (!transfersGate_.enginesDone()) {
    if (const auto& model = VelmorCoreOperationManager::operationData())
      model->setEnginesProcessingState(Model::kEnginesDone);
    writeTraceWithString(" all engines completed processing but wifi webdav tranfer still in progress.",
                         true);
    return;
  }
  VelmorCoreOperationManager::enginesControllerDidCompleteAllEnginesProcessing();
}

void VelmorEnumerateBackupManager::completeEnumerateOperation() {
  if (completed_.exchange(true)) return;
  transportEnded();
  if (const auto uploader = webdavTransferManager()) {
    // The folder that holds the uploader's temporary folder goes with the prepared files in it.
    const std::string destination = uploader->wifrArididTempDestination();
    if (!destination.empty()) platform::SecureFile::remove(platform::Paths::parent(destination));
  }
  completeOperation();
}

// --- The Wi-Fi disk's uploader ---

bool VelmorEnumerateBackupManager::initializeWifiLocalBackup() {
  const auto& model = VelmorCoreOperationManager::operationData();
  auto uploader = VelmorWifiWebDavTransferManager::create();
  std::weak_ptr<VelmorEnumerateBackupManager> self =
      std::static_pointer_cast<VelmorEnumerateBackupManager>(shared_from_this());
  auto relay = std::make_shared<WifiTransferRelay>(self, [self] {
    if (const auto manager = self.lock()) manager->webDavTransferCompleted();
  });
  uploader->setMainManager(relay);
  std::string error;
  if (!uploader->initialize(VelmorWifiWebDavTransferManager::settingsFor(
                                userObject().userName(), model->destinationForEngine(), profile()),
                            error)) {
    writeTraceWithString("Wifi webdav backup : " + error, true);
    failOperation(error);
    return false;
  }
  {
    std::lock_guard lock(webdavMutex_);
    webdavRelay_ = std::move(relay);
  }
  setWebdavTransferManager(std::move(uploader));
  return true;
}

std::shared_ptr<VelmorWifiWebDavTransferManager> VelmorEnumerateBackupManager::webdavTransferManager() {
  std::lock_guard lock(webdavMutex_);
  return webdavTransferManager_;
}

void VelmorEnumerateBackupManager::setWebdavTransferManager(
    std::shared_ptr<VelmorWifiWebDavTransferManager> manager) {
  std::lock_guard lock(webdavMutex_);
  webdavTransferManager_ = std::move(manager);
}

void VelmorEnumerateBackupManager::stopWifiTransfers() {
  if (const auto uploader = webdavTransferManager()) uploader->stopTransferOperation();
}

bool VelmorEnumerateBackupManager::wifiTransfersPending() {
  const auto uploader = webdavTransferManager();
  return uploader && enginesController()->isLessThan3MBEngineFilesStartedProcessing() &&
         !uploader->didCompleteTransfer() && !uploader->shouldStopTransfer();
}

void VelmorEnumerateBackupManager::webDavTransferCompleted() {
  if (transfersGate_.transfersCompleted())
    VelmorCoreOperationManager::enginesControllerDidCompleteAllEnginesProcessing();
}

}  // namespace velmor::daemon
