/*
 * Carries one backup or restore from its request to its reported end, whatever utility does the
 * copying. Set-up comes first: setOperationDataWithDetails resolves the paths, makes the work
 * folder and loads the backup set, and setBackupArguments and configureEnginesController then
 * build on what it left in the members. The model's current state is the signal shared by all
 * phases: a stop or failOperation changes it, the pool set-up refuses to go on after that, and
 * completeOperation turns it into the status for the controller. The list writer, work folder,
 * argument table, statistics and error record are shared between threads under mutex_, while the
 * calls to the controller are made without it.
 */
#include "daemon/engine/VelmorCoreOperationManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/DaemonServices.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OfflineChecksumFiles.h"
#include "daemon/engine/OperationCountCorrections.h"
#include "daemon/engine/OperationProfileSettings.h"
#include "daemon/engine/OperationStatusData.h"
#include "daemon/engine/OperationTrace.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/TimeMachineCopyStep.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

using Model = VelmorOperationDataModel;

namespace detail_manager {

// File ids of the operation's path resolver.
constexpr ApplicationFileId kApplicationUserDefault = 0;
// The values belong to the path resolver, so changing one here alone makes a lookup return another
// file's path.
constexpr ApplicationFileId kDestinationDrivePermissionCheck = 6;
constexpr ApplicationFileId kBackupsetPath = 20;
constexpr ApplicationFileId kLocalBackupsetPath = 21;
constexpr ApplicationFileId kUserFolder = 54;
constexpr ApplicationFileId kRootUserFolder = 55;
constexpr ApplicationFileId kEncKeyPath = 101;
constexpr ApplicationFileId kProxySetting = 90;
constexpr ApplicationFileId kNetworkBackupsetPath = 114;

// Names of the files that UtilitySecretFiles writes into the operation's work folder.
constexpr std::string_view kPasswordFileName = "password";
constexpr std::string_view kPrivateKeyFileName = "pvtkey";

// Two paths a and b come out as "(a, b)" and an empty list as "()", so the trace line also shows
// when there was nothing to name.
std::string joinedForTrace(const std::vector<std::string>& paths) {
  std::string out = "(";
  for (std::size_t i = 0; i < paths.size(); ++i) out += (i ? ", " : "") + paths[i];
  return out + ")";
}

}  // namespace detail_manager

// An absent host is replaced by a plain OperationManagerHost, so host_ starts non-null and later
// calls need no check. The engines controller is built from host_ and the progress manager from
// timings_, so those two members have to be declared before them in the class; the parameters
// themselves are already moved from by then.
VelmorCoreOperationManager::VelmorCoreOperationManager(std::shared_ptr<OperationManagerHost> host,
                                                       EngineTimings timings)
    : host_(host ? std::move(host) : std::make_shared<OperationManagerHost>()),
      timings_(std::move(timings)),
      enginesController_(
          std::make_shared<VelmorCoreOperationEnginesController>(host_->engineOperationFactory())),
      progressManager_(timings_.clock) {}

VelmorCoreOperationManager::~VelmorCoreOperationManager() = default;

// --- Fields ---

void VelmorCoreOperationManager::setControllerDelegate(
    std::weak_ptr<VelmorCoreOperationManagerProtocols> delegate) {
  // Held weakly because the controller owns the manager: a strong pointer back would be a cycle
  // that keeps both alive.
  controllerDelegate_ = std::move(delegate);
}

void VelmorCoreOperationManager::setOperationData(std::shared_ptr<VelmorOperationDataModel> operationData) {
  operationData_ = std::move(operationData);
}

// The stop methods and the end copy this pointer under the same mutex, so a stop on another thread
// sees either no writer or a complete one.
void VelmorCoreOperationManager::setEngineInputFilesCreator(std::shared_ptr<EngineInputFileWriter> writer) {
  std::lock_guard lock(mutex_);
  engineInputFilesCreator_ = std::move(writer);
}

// Null once the controller has gone, so callers test the result. The returned pointer keeps the
// controller alive for the length of their call.
std::shared_ptr<VelmorCoreOperationManagerProtocols> VelmorCoreOperationManager::controllerDelegate() const {
  return controllerDelegate_.lock();
}

void VelmorCoreOperationManager::writeTraceWithString(std::string_view text,
                                                      bool shouldWriteImmediately) const {
  writeOperationTrace(operationData_ ? operationData_->operationNameForTrace() : std::string(), text,
                      shouldWriteImmediately);
}

void VelmorCoreOperationManager::notAvailable(std::string_view subsystem) const {
  host_->notAvailable(subsystem);
}

// Types 0 and 1 are the backups. Without a model the type reads as -1 and the answer is false, so
// a true answer also tells the caller that operationData_ is set; completeOperation relies on
// that.
bool VelmorCoreOperationManager::isBackup() const {
  const int type = operationData_ ? operationData_->operationType() : -1;
  return type == 0 || type == 1;
}

// A missing model counts as failed, so configureEnginesController does not prepare a pool for a
// manager that never received one.
bool VelmorCoreOperationManager::isStateCancelledOrFailed() const {
  const int state = operationData_ ? operationData_->operationCurrentState() : Model::kStateFailed;
  return state == Model::kStateCancelled || state == Model::kStateFailed;
}

// Returns a shared copy, so the caller can keep using the folder after the mutex is released, even
// if the member is replaced meanwhile.
std::shared_ptr<OperationWorkFolder> VelmorCoreOperationManager::currentWorkFolder() const {
  std::lock_guard lock(mutex_);
  return workFolder_;
}

// The same owner goes to the work folder, the secret files and the engine pool, so that what one
// of them writes can be used by the others. An unresolved profile gives no owner.
std::optional<platform::SecureFile::Owner> VelmorCoreOperationManager::fileOwner() const {
  if (!operationProfile_) return std::nullopt;
  return platform::SecureFile::Owner{operationProfile_->uid, operationProfile_->gid};
}

// Stores the reason first and marks the model failed second, so a thread that sees the failed
// state finds the reason already there. A later call replaces an earlier reason. It neither stops
// running engines nor tells the controller: the caller has to give up, and the report follows in
// updateControllerWithOperationCompletion.
void VelmorCoreOperationManager::failOperation(std::string_view description,
                                               OperationFailureType failureType) {
  {
    std::lock_guard lock(mutex_);
    errorDataModel_.setErrorDescription(std::string(description));
    errorDataModel_.setFailureType(failureType);
  }
  if (operationData_) operationData_->setOperationCurrentState(Model::kStateFailed);
  writeTraceWithString(description, true);
}

// --- Set-up ---

bool VelmorCoreOperationManager::setOperationDataWithDetails(const CoreOperationRequest& details) {
  using namespace detail_manager;
  // The account record and the model must be in place before this. Account, profile and drive go
  // into the path manager ahead of everything else, because the proxy file, the user folder and
  // the set file below are all looked up through it.
  profile_ = details.profileName();
  operationProfile_ = OperationProfile::forName(profile_);
  filePathManager_.setVelmorUserName(userObject_.userName());
  filePathManager_.setProfileName(profile_);
  if (operationData_) filePathManager_.setDestinationDrive(operationData_->localBackupDrivePath(), false);

  proxyObject_ =
      ProxyController::initWithProxyDetailsFilePath(filePathManager_.pathForApplicationFile(kProxySetting));
  // createOperationSupportPaths has already recorded its failure, so returning false is enough
  // here.
  if (!createOperationSupportPaths()) return false;
  setUserSelectedNumberOfEngines();

  // The detailed type picks the saved set to load: 0 and 1 each have their own file, while 2, 8
  // and 9 share the local one. With any other value, such as 3, setFile stays empty and the set
  // already in the model is left as it is.
  const int detailedType = operationData_ ? operationData_->operationDetailedType() : -1;
  std::optional<ApplicationFileId> setFile;
  if (detailedType == 0)
    setFile = kBackupsetPath;
  else if (detailedType == 1)
    setFile = kNetworkBackupsetPath;
  else if (detailedType == 2 || detailedType == 8 || detailedType == 9)
    setFile = kLocalBackupsetPath;
  // The new set is stored even when the file is absent or unreadable, so an older set cannot
  // survive by accident. The result is then an empty set, which shouldContinueOperation refuses
  // for a backup.
  if (setFile && operationData_) {
    std::vector<std::string> set;
    if (operationProfile_) {
      const std::string setPath = filePathManager_.pathForApplicationFile(*setFile);
      int error = 0;
      const auto list = ProfileFileReader::readPropertyList(*operationProfile_, setPath, ProfileFileReader::Owners::UserOrRoot, &error);
      // An absent file is an ordinary case and passes without a trace; other read errors are worth
      // a line, because the empty set they lead to would otherwise look like the user's choice.
      if (!list && error != ENOENT)
        writeTraceWithString(platform::format("The set file %@ could not be read: %@", setPath, std::strerror(error)), true);
      if (list && list->asArray()) {
        // Entries that are not strings are left out without failing the whole set.
        for (const auto& item : *list->asArray()) {
          if (const auto* path = item.asString()) set.push_back(*path);
        }
      }
    }
    operationData_->setOperationSet(std::move(set));
  }

  // A stop that came during set-up keeps its cancel value.
  writeCancelStatusInPlist(isStateCancelledOrFailed());
  // Has to follow createOperationSupportPaths, which gives bandwidth_ its work folder.
  inititalizeBandwidthThrottle();
  {
    // The start time is taken at the end of set-up, so making the folder and reading the set fall
    // before it.
    std::lock_guard lock(mutex_);
    blockCount_ = 0;
    progressManager_.setTimeElapsedSeconds(0);
    progressManager_.setOperationStartTime(timings_.clock->systemNow());
  }
  return true;
}

bool VelmorCoreOperationManager::createOperationSupportPaths() {
  const std::string userFolder = filePathManager_.pathForApplicationFile(detail_manager::kUserFolder);
  const int type = operationData_ ? operationData_->operationType() : 0;
  // Only an absolute path of a resolved profile is accepted; a relative one would depend on the
  // daemon's current directory. The empty test must stay ahead of front(), which is undefined on
  // an empty string.
  if (!operationProfile_ || userFolder.empty() || userFolder.front() != '/') {
    writeTraceWithString(platform::format("No work folder for profile %@ at :%@", profile_, userFolder),
                         true);
    failOperation(kWorkFolderError);
    return false;
  }
  // Built in a local variable and published in workFolder_ only after it exists on disk and
  // bandwidth_ knows it. Another thread that wants to write the cancel file therefore finds either
  // no folder or one that is ready.
  auto folder = std::make_shared<OperationWorkFolder>(userFolder, type, fileOwner());
  std::string error;
  if (!folder->createOperationSupportPaths(error)) {
    writeTraceWithString(error, true);
    failOperation(kWorkFolderError);
    return false;
  }
  pathForOperationFolder_ = folder->path();
  bandwidthThrottleEngineFilePath_ = folder->bandwidthFilePath();
  bandwidth_.setWorkFolder(folder, userObject_.userName());
  // A stop that comes before this point finds no folder and writes no cancel file. The caller
  // makes up for it by writing the cancel value from the model's state once the folder is in
  // place.
  std::lock_guard lock(mutex_);
  workFolder_ = std::move(folder);
  writeTraceWithString(
      platform::format("Create operation support folder at path :%@", pathForOperationFolder_));
  return true;
}

// Two engines unless the account has switched on "UploadMultipleFileChunksKey". With it on, a
// backup gets four, and a restore (types 2 and 3) gets four only while the same account has no
// backup running. For example, a type 2 restore next to a running type 0 backup gets 2, and the
// same restore alone gets 4.
void VelmorCoreOperationManager::setUserSelectedNumberOfEngines() {
  bool multiple = false;
  if (operationProfile_) {
    const auto defaults = ProfileFileReader::readDictionary(
        *operationProfile_, filePathManager_.pathForApplicationFile(detail_manager::kApplicationUserDefault));
    if (defaults) {
      // The preferences hold one dictionary per account name. A missing file, account or key
      // leaves the switch off.
      const auto account = defaults->find(userObject_.userName());
      if (account != defaults->end()) {
        if (const auto* value = account->second.find("UploadMultipleFileChunksKey"))
          multiple = value->boolValue();
      }
    }
  }
  numberOfEngines_ = 2;
  if (multiple) {
    const int type = operationData_ ? operationData_->operationType() : 0;
    const bool restore = type == 2 || type == 3;
    const bool backupRuns = restore && (host_->isOperationRunning(userObject_.userName(), 0) ||
                                        host_->isOperationRunning(userObject_.userName(), 1));
    numberOfEngines_ = backupRuns ? 2 : 4;
  }
}

// Collects the facts of the run for the listing feed and fetches the thumbnail manager. A host
// that offers neither does not fail the backup: the gap is passed to notAvailable and the pointer
// stays null, which is why the end tests both before use.
void VelmorCoreOperationManager::initializeBackupDetails() {
  if (!operationData_ || !isBackup()) return;
  BackupListingContext backup;
  backup.account = userObject_;
  backup.profile = profile_;
  backup.operationType = operationData_->operationType();
  backup.serverType = operationData_->serverType();
  backup.startType = operationData_->operationStartType();
  backup.localBackupDrivePath = operationData_->localBackupDrivePath();
  listingFeed_ = host_->listingFeedForBackup(backup);
  if (!listingFeed_) notAvailable("listing databases");
  // updateDBThumbnailCompletionWithStatus repeats these three conditions at the end, so a change
  // here has to be made there too.
  if (operationData_->operationType() == 0 && operationData_->serverType() == 0 &&
      operationData_->operationStartType() != CoreOperationRequest::kCDPStart) {
    thumbnailManager_ = host_->thumbnailCtrlForUser(userObject_, profile_);
    if (thumbnailManager_) thumbnailManager_->setMDestinationPath(userObject_.mpcName());
    else notAvailable("thumbnails");
  }
}

// Copies account, model and work folder facts into one value struct and lets EngineArgumentTable
// build the table from it. It runs after set-up, which provides the folder, and before
// configureEnginesController, which hands the table to the pool. A false return leaves the
// previous table in place; for a missing model or folder no failure is recorded.
bool VelmorCoreOperationManager::setBackupArguments() {
  const auto workFolder = currentWorkFolder();
  if (!operationData_ || !workFolder) return false;
  const std::int32_t serverType = operationData_->serverType();
  const bool rsync = serverType == 3;
  // An rsync operation needs the account's SSL setting; without it the operation fails here,
  // before there is a table to start an engine with.
  if (rsync && !userObject_.isSSL()) {
    failOperation(kTunnelRequiredError);
    return false;
  }

  BackupArgumentValues v;
  // Rsync gets its password through the environment that configureEnginesController sets, so both
  // paths stay empty for it. The other server types read the password and the key from files.
  if (!rsync && !prepareUtilitySecretFiles(v.passwordFilePath, v.privateKeyFilePath)) return false;

  v.userName = userObject_.userName();
  v.loggedUserName = userObject_.loggedUserName();
  v.storageServer = userObject_.zTSServerIP();
  v.portArgument = userObject_.port();
  v.deviceID = userObject_.deviceID();
  v.mpcName = userObject_.mpcName();
  v.isDefaultKeyAccount = userObject_.isDefaultKeyAccount();
  v.operationType = operationData_->operationType();
  v.serverType = serverType;
  v.startType = operationData_->operationStartType();
  v.destinationForEngine = operationData_->destinationForEngine();
  v.workFolder = pathForOperationFolder_;
  v.cancelFilePath = workFolder->cancelFilePath();
  v.bandwidthFilePath = bandwidthThrottleEngineFilePath_;
  v.proxyArgument = proxyObject_ ? proxyObject_->proxyArgument() : std::string("--proxy=");
  v.accountType = DaemonServices::shared()->typeOfUser(v.userName);
  // The value at this moment. Later changes reach the pool's table through
  // SetLatestBandwidthThrottleValueForRsync.
  v.bandwidthValue = rsyncBandwidthValue();
  // Without the key the list names no program, so the run fails to start rather than run a relative name.
  v.executablePath =
      ConfiguredPath::forKey(EngineArgumentTable::executableKeyForServerType(serverType)).value_or("");
  // Built before the lock is taken, so mutex_ covers only the move into the member.
  EngineArgumentTable table = EngineArgumentTable::forBackup(v);
  std::lock_guard lock(mutex_);
  opEngineArguments_ = std::move(table);
  return true;
}

// Gives out the two paths only when both files are available; on a false return the arguments are
// untouched. The UtilitySecretFiles object stays in a member because the files must last as long
// as the run: completeOperation drops it at the end, before it removes the work folder they lie
// in.
bool VelmorCoreOperationManager::prepareUtilitySecretFiles(std::string& passwordFile,
                                                           std::string& privateKeyFile) {
  secretFiles_ = std::make_unique<UtilitySecretFiles>(pathForOperationFolder_, fileOwner());
  std::string error;
  const auto password =
      secretFiles_->write(detail_manager::kPasswordFileName, userObject_.encodedPwd(), error);
  const std::string key = userObject_.encodedPrivKey();
  std::optional<std::string> keyFile;
  struct stat st {};
  // An empty key is acceptable only for a default-key account. Such an account goes on to the
  // write below with the empty text, so its argument list still names a key file.
  if (key.empty() && !userObject_.isDefaultKeyAccount()) {
    failOperation(kMissingPrivateKeyError);
    return false;
  }
  // The record may hold the key's text or the path of a key file. It is taken as a path only if it
  // begins with "/" and names an existing regular file; stat follows symbolic links, so a link to
  // such a file counts too. Anything else is written out as key text.
  if (!key.empty() && key.front() == '/' && ::stat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A key kept as a file: the utility, run as the profile's user, reads it with that user's rights.
    keyFile = key;
  } else {
    keyFile = secretFiles_->write(detail_manager::kPrivateKeyFileName, key, error);
  }
  if (!password || !keyFile) {
    writeTraceWithString(error, true);
    failOperation(kSecretFilesError);
    return false;
  }
  passwordFile = *password;
  privateKeyFile = *keyFile;
  return true;
}

// The change runs with mutex_ held, so several counters can move in one step without a reader
// seeing half of it. Keep it short, and do not call the manager's locking methods from it.
void VelmorCoreOperationManager::updateStatsModel(
    const std::function<void(VelmorCoreOperationStatsModel&)>& change) {
  std::lock_guard lock(mutex_);
  change(progressStatsModel_);
}

// For a table that setBackupArguments did not build. It has to be set before
// configureEnginesController, which passes the table on.
void VelmorCoreOperationManager::setOpEngineArguments(EngineArgumentTable table) {
  std::lock_guard lock(mutex_);
  opEngineArguments_ = std::move(table);
}

// Without proxy details the argument is the bare "--proxy=", the same fallback as in
// setBackupArguments, so the caller has an argument to pass either way.
std::string VelmorCoreOperationManager::proxyArgument() const {
  return proxyObject_ ? proxyObject_->proxyArgument() : std::string("--proxy=");
}

// Hands the pool all that its runs need, so arguments, folder path and engine count must be final
// by now. The manager becomes the pool's delegate through shared_from_this, which throws unless a
// std::shared_ptr already owns the manager. After a false return no engine may be started; the
// reason is either the earlier stop or the failure recorded here.
bool VelmorCoreOperationManager::configureEnginesController() {
  // Stopped before the pool knew its manager: no engine may start, and no all-done would come.
  if (isStateCancelledOrFailed()) return false;
  if (!host_->engineOperationFactory()) {
    notAvailable("engine runs");
    failOperation(kNoEngineRunsError);
    return false;
  }
  auto& pool = *enginesController_;
  pool.setOperationData(operationData_);
  pool.setDelegate(shared_from_this());
  pool.setNumberOfEngines(numberOfEngines_);
  pool.initialize();
  pool.setPathForOperationFolder(pathForOperationFolder_);
  pool.setEngineInputFileName("File");
  {
    std::lock_guard lock(mutex_);
    pool.setEngineArguments(opEngineArguments_);
  }
  pool.setAccountFacts({userObject_.userName(), userObject_.loggedUserName(), profile_, userObject_.isSSL(),
                        notifySpecialFailureState_, userObject_.zTSServerIP()});
  // Three cases: no proxy details give an empty map, an operation without a profile name takes the
  // general proxy variables, and a named profile takes those made for that user. The rsync entries
  // are added to this same map, so they have to come after it.
  std::map<std::string, std::string> environment =
      !proxyObject_ ? std::map<std::string, std::string>{}
      : profile_.empty() ? proxyObject_->proxyEnvironment()
                         // The engines run as the profile's user.
                         : proxyObject_->proxyEnvironmentFor(profile_);
  if (operationData_ && operationData_->serverType() == 3) {
    // In the child's environment alone, never the daemon's.
    environment["SHELL"] = "/bin/sh";
    environment["RSYNC_PASSWORD"] = userObject_.password();
  }
  pool.setEnvironment(std::move(environment));
  pool.setFileOwner(fileOwner());
  pool.setTimings(timings_);
  return true;
}

// A backup needs a set that is not empty, and type 1 also needs its drive; restores pass without
// these checks. Both failures are recorded with failure type none, so the error record alone does
// not show that the operation failed and later code has to look at the state as well.
bool VelmorCoreOperationManager::shouldContinueOperation() {
  if (!operationData_) return false;
  const int type = operationData_->operationType();
  if ((type == 0 || type == 1) && operationData_->operationSet().empty()) {
    failOperation(kEmptyBackupSetError, OperationFailureType::none);
    return false;
  }
  if (type == 1) {
    const std::string drive = operationData_->localBackupDrivePath();
    const std::string check =
        filePathManager_.pathForApplicationFile(detail_manager::kDestinationDrivePermissionCheck);
    // A writable folder at the drive's path is not enough: the path must be a volume and the
    // permission check file must exist, so an ordinary folder in the drive's place is refused.
    const bool usable = !drive.empty() && DKUtility::isVolume(drive) &&
                        DKUtility::isWritableFileAtPath(drive) && !check.empty() &&
                        DKUtility::isFileExists(check);
    if (!usable) {
      failOperation(kDestinationError, OperationFailureType::none);
      return false;
    }
  }
  return true;
}

// --- Stopping ---

void VelmorCoreOperationManager::terminateAllOperation() {
  // The hard way out: unlike stopOperation it writes no cancel file and does not ask whether the
  // engines are done. The writer is copied out so that stopProcessFileCreation runs without the
  // mutex.
  std::shared_ptr<EngineInputFileWriter> writer;
  {
    std::lock_guard lock(mutex_);
    writer = engineInputFilesCreator_;
  }
  if (writer) writer->stopProcessFileCreation();
  enginesController_->killEngineOperations();
}

// The order matters: the list writer stops first so that it makes no more work, then the cancel
// file tells the running utilities to end, and the engines are dealt with last. The cancel file is
// written even if the engines are already done; in that case there is nothing left to cancel and
// the method returns.
void VelmorCoreOperationManager::stopOperation() {
  std::shared_ptr<EngineInputFileWriter> writer;
  {
    std::lock_guard lock(mutex_);
    writer = engineInputFilesCreator_;
  }
  if (writer) writer->stopProcessFileCreation();
  writeCancelStatusInPlist(true);
  if (operationData_ && operationData_->enginesProcessingState() == Model::kEnginesDone) return;
  // At the service's stop the utilities end by the cancel file just written, and what they reported counts.
  if (operationData_ && operationData_->operationCancellationType() == Model::kCancelServiceStopped)
    enginesController_->drainEngineOperations(timings_.utilityStopGrace);
  else
    enginesController_->cancelEngineOperations();
}

void VelmorCoreOperationManager::writeCancelStatusInPlist(bool cancel) {
  // A failed write is left to the next one: the utility keeps reading the file.
  if (const auto workFolder = currentWorkFolder()) workFolder->writeCancelStatusInPlist(cancel);
}

// --- Bandwidth ---

std::string VelmorCoreOperationManager::getCurrentBandwidthThrottleValeKey() const {
  return bandwidth_.currentChoice().key;
}

std::string VelmorCoreOperationManager::getBandwidthThrottleVale() const {
  return bandwidth_.currentChoice().value;
}

void VelmorCoreOperationManager::inititalizeBandwidthThrottle() { bandwidth_.setBandwidthThrottle(); }

void VelmorCoreOperationManager::setBandwidthThrottle() { bandwidth_.setBandwidthThrottle(); }

void VelmorCoreOperationManager::resetBandwidthThrottle() {
  if (operationData_) bandwidth_.resetBandwidthThrottle(*operationData_);
}

// Pausing and resuming go through bandwidth_ and the model; this manager does not ask the pool to
// stop or start an engine for them.
void VelmorCoreOperationManager::pauseOperation() {
  if (operationData_) bandwidth_.pauseOperation(*operationData_);
}

void VelmorCoreOperationManager::resumeOperation() {
  if (operationData_) bandwidth_.resumeOperation(*operationData_);
}

double VelmorCoreOperationManager::rsyncBandwidthValue() const { return bandwidth_.rsyncBandwidthValue(); }

// Reads the pool's table, changes one entry and hands the whole table back; the manager's own
// opEngineArguments_ keeps the earlier rate. A table without Mbwlimit has no rate to change and is
// left alone. A process cannot get new arguments once it runs, so the new rate counts for
// utilities started after this.
void VelmorCoreOperationManager::SetLatestBandwidthThrottleValueForRsync() {
  EngineArgumentTable table = enginesController_->engineArguments();
  if (!table.contains(EngineArgumentKey::Mbwlimit)) return;
  const auto rate = EngineArgumentTable::rsyncRateForBandwidthValue(rsyncBandwidthValue());
  table.set(EngineArgumentKey::Mbwlimit,
            EngineArgumentTable::argument(EngineArgumentKey::Mbwlimit, static_cast<double>(rate)));
  enginesController_->setEngineArguments(std::move(table));
}

BandwidthThrottleSetting::Choice VelmorCoreOperationManager::throttleDictionary() const {
  return bandwidth_.throttleDictionary();
}

// --- OperationManager ---

nlohmann::json VelmorCoreOperationManager::getLastProgressDictionary() {
  std::lock_guard lock(mutex_);
  // Before any progress exists the result is an empty object rather than null, so a caller can
  // look up keys in it directly.
  return progressManager_.progressDetailsForOperation().value_or(nlohmann::json::object());
}

void VelmorCoreOperationManager::updateOperationExtraDataWithKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (operationData_) operationData_->setOperationExtraDataValue(key, 1);
}

nlohmann::json VelmorCoreOperationManager::opEngineArguments() {
  std::lock_guard lock(mutex_);
  return opEngineArguments_.toJson();
}

// --- Input files ---

void VelmorCoreOperationManager::setConsideredTotals(std::uint64_t totalFilesConsidered,
                                                     std::uint64_t totalFileSizeConsidered) {
  {
    // The totals replace the old ones and are not added to them. If a first list holds 500 files
    // and a second 300, the second call has to pass 800. The block closes before recordProgress,
    // which therefore runs without this lock.
    std::lock_guard lock(mutex_);
    totalFilesConsidered_ = totalFilesConsidered;
    totalFileSizeConsidered_ = totalFileSizeConsidered;
    progressStatsModel_.setFileCountConsideredForEngine(totalFilesConsidered);
    progressStatsModel_.setTotalBackedUpFileSizeForEngine(totalFileSizeConsidered);
  }
  // A list more for the engines: a later run tells the considered count even of a job that dies early.
  recordProgress();
}

// --- Offline checksum files ---

void VelmorCoreOperationManager::createTempFileForOfflineLogin() {
  // Applies to types 1 and 3 only; other types, and a missing model with its -1, leave the
  // checksum files alone.
  const int type = operationData_ ? operationData_->operationType() : -1;
  if (type == 1 || type == 3) createTempCheckSumsFile();
}

// Creating and validating each build a fresh helper from the current paths and account. The three
// arguments must stay the same in both methods, or one would check files that the other did not
// make.
void VelmorCoreOperationManager::createTempCheckSumsFile() {
  OfflineChecksumFiles(filePathManager_.pathForApplicationFile(detail_manager::kEncKeyPath),
                       filePathManager_.pathForApplicationFile(detail_manager::kRootUserFolder),
                       userObject_.userName())
      .createTempCheckSumsFile();
}

bool VelmorCoreOperationManager::validateCheckSumsFiles() {
  return OfflineChecksumFiles(filePathManager_.pathForApplicationFile(detail_manager::kEncKeyPath),
                              filePathManager_.pathForApplicationFile(detail_manager::kRootUserFolder),
                              userObject_.userName())
      .validateCheckSumsFiles();
}

// --- The end ---

void VelmorCoreOperationManager::completeOperation() {
  // Only a running or paused operation becomes completed. For a paused one the first exchange
  // fails and the second succeeds; for a cancelled or failed one both fail, so a stop that arrives
  // just before the end is kept.
  if (operationData_ &&
      !operationData_->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateCompleted))
    operationData_->exchangeOperationCurrentState(Model::kStatePaused, Model::kStateCompleted);
  // From here the order is fixed: the feed closes, the secrets and the folder go, the counts are
  // corrected, and the controller hears last. Its status data is taken from the statistics, so a
  // correction made after that call would be missing from the report.
  const bool backup = isBackup();
  if (backup)
    updateDBThumbnailCompletionWithStatus(operationData_->operationCurrentState() == Model::kStateCompleted);
  // The secrets go on every end, even when the other files are kept.
  secretFiles_.reset();
  // The cancel and bandwidth files go with the folder, so no utility that still reads them may be
  // running at this point.
  if (const auto workFolder = currentWorkFolder(); workFolder && !DKUtility::shouldRetainCoreOperationFiles())
    workFolder->remove();
  if (backup) {
    updateFileStatsWithMissingFilesCount();
    writeErrorLogsForPermissionDeniedFolders();
  } else if (operationData_ && operationData_->serverType() != 3 && !isStateCancelledOrFailed() &&
             errorDataModel().FailureType() == OperationFailureType::none) {
    // Rsync names only what it sent: an rsync account's restored files in sync are never accounted for.
    std::lock_guard lock(mutex_);
    OperationCountCorrections::checkRestoreForUnaccountedFiles(
        progressStatsModel_, [this](const std::string& line) { writeTraceWithString(line); });
  }
  updateControllerWithOperationCompletion();
}

void VelmorCoreOperationManager::updateDBThumbnailCompletionWithStatus(bool success) {
  if (!operationData_) return;
  const int type = operationData_->operationType();
  if (type == 1) {
    if (listingFeed_) listingFeed_->backupDidComplete(success);
  } else if (type == 0) {
    // The feed hands the run's files to the listing database before it returns.
    if (listingFeed_) listingFeed_->backupDidComplete(success);
    // Only a completed run sends the images still waiting; after a cancel or a failure they are
    // left. The trace comes before the upload call so that it counts the images while they are
    // still pending.
    if (success && operationData_->operationStartType() != CoreOperationRequest::kCDPStart &&
        operationData_->serverType() == 0 && thumbnailManager_) {
      writeTraceWithString(platform::format("Thumbnails of the last %d images queued",
                                            static_cast<int>(thumbnailManager_->pendingImages().size())));
      thumbnailManager_->creatAndUploadResidualThumbnail();
    }
  }
}

// Makes an error record for an item that no engine reported. Path "/a/b" with the reason "Reason :
// X" reads "Error Info: [TIME] /a/b Reason : X", with the time in capitals.
VelmorOperationErrorDataModel VelmorCoreOperationManager::missingItemError(std::string_view path,
                                                                           std::string_view reason,
                                                                           std::int64_t code) {
  std::string time = DKUtility::getSessionLogTime();
  // The unsigned char parameter is needed: std::toupper is undefined for negative values, which a
  // plain char can hold.
  std::transform(time.begin(), time.end(), time.begin(), [](unsigned char c) { return std::toupper(c); });
  VelmorOperationErrorDataModel error;
  error.setErrorDescription(platform::format("Error Info: [%@] %@ %@", time, path, reason));
  error.setErrorFileName(std::string(path));
  error.setFailureType(OperationFailureType::failure);
  error.setErrorCode(code);
  return error;
}

// Entries of the set that the list writer could not find never reach an engine, so they are
// counted and reported here. A CDP-started run skips that part but still has its counts compared
// at the end of the method.
void VelmorCoreOperationManager::updateFileStatsWithMissingFilesCount() {
  if (!operationData_ || !isBackup()) return;
  if (operationData_->operationStartType() != CoreOperationRequest::kCDPStart) {
    std::shared_ptr<EngineInputFileWriter> writer;
    {
      std::lock_guard lock(mutex_);
      writer = engineInputFilesCreator_;
    }
    const std::vector<std::string> missing =
        writer ? writer->missingFileBackupsetContent() : std::vector<std::string>{};
    const std::vector<nlohmann::json> rows =
        writer ? writer->missingSyncFileBackupsetContentDetails() : std::vector<nlohmann::json>{};
    const std::vector<std::string> folders =
        writer ? writer->missingFolderBackupsetContent() : std::vector<std::string>{};
    writeTraceWithString(platform::format("Missing backup set files %@ and folders %@",
                                          detail_manager::joinedForTrace(missing),
                                          detail_manager::joinedForTrace(folders)));
    const bool storageService = operationData_->serverType() == 0;
    // With the special-failure setting off, the statistics stay as they are and the full list is
    // reported. With it on, bookMissingFiles corrects the statistics and decides which paths are
    // reported.
    std::vector<std::string> reported = missing;
    if (notifySpecialFailureState_) {
      std::lock_guard lock(mutex_);
      reported = OperationCountCorrections::bookMissingFiles(
          progressStatsModel_, missing, rows, storageService,
          [this](const std::string& line) { writeTraceWithString(line); });
    }
    const auto controller = controllerDelegate();
    // The reports are sent after the lock above is released, because the controller's code may ask
    // the manager for its figures in return.
    auto report = [&controller](const std::string& path) {
      if (controller)
        controller->operationDidReceiveErrorFileData(missingItemError(
            path, "Reason : File / Folder does not exist", VelmorOperationErrorDataModel::kFileMissingCode));
    };
    for (const auto& path : reported) report(path);
    // Missing folders get an error line each but, unlike files, are not passed to the count
    // correction.
    for (const auto& path : folders) report(path);
  }
  // A cancelled or failed run leaves files unhandled, so its counts are expected to differ and are
  // not adjusted. The state is tested besides the failure type because shouldContinueOperation
  // fails an operation with type none.
  const int state = operationData_->operationCurrentState();
  if (errorDataModel().FailureType() == OperationFailureType::none && state != Model::kStateFailed &&
      state != Model::kStateCancelled)
    checkForFailureCountMismatch();
}

// The trace callback runs with mutex_ held. That works because writeTraceWithString does not take
// the mutex; a callback that did would wait for itself.
void VelmorCoreOperationManager::checkForFailureCountMismatch() {
  std::lock_guard lock(mutex_);
  OperationCountCorrections::checkForFailureCountMismatch(
      progressStatsModel_, [this](const std::string& line) { writeTraceWithString(line); });
}

// Takes the refused folders from the profile's settings rather than from this run's engines, and
// sends each to the controller as an error record. The statistics are not changed by it.
void VelmorCoreOperationManager::writeErrorLogsForPermissionDeniedFolders() {
  if (!operationData_ || !isBackup() || !operationProfile_) return;
  const auto folders = OperationProfileSettings::permissionDeniedFolders(
      *operationProfile_, userObject_.userName(), operationData_->operationType(),
      operationData_->operationDetailedType());
  const auto controller = controllerDelegate();
  if (!controller) return;
  for (const auto& folder : folders)
    controller->operationDidReceiveErrorFileData(
        missingItemError(folder, "Reason : Operation not permitted", 3003));
}

// State, data and status are fixed first, so nothing that the later steps do can alter what is
// reported. The controller is told last because its completion call is the end of the operation.
void VelmorCoreOperationManager::updateControllerWithOperationCompletion() {
  const int state = operationData_ ? operationData_->operationCurrentState() : Model::kStateFailed;
  const nlohmann::json data = OperationStatusData::forState(state, progressStatsModel(), errorDataModel());
  const int status = OperationStatusData::completionStatusForState(state);
  // A failed backup still gets this step; only a cancelled one goes without.
  if (isBackup() && state != Model::kStateCancelled) initiateTimeMachineBackup();
  if (operationData_ && operationData_->operationType() == 1 && listingFeed_) listingFeed_->addFilesToDB();
  if (operationData_ && operationData_->operationDetailedType() == 0 &&
      DaemonServices::shared()->isDedupServerForUserName(userObject_.userName())) {
    if (const auto count = host_->emptyChecksumTotalFileCount(userObject_.userName(), profile_))
      writeTraceWithString(
          platform::format("get EmptyChecksum total file count for profile after backup %d", *count));
  }
  if (const auto controller = controllerDelegate()) controller->operationDidCompleteWithStatus(status, data);
}

// For the items of the set that need it, stores their extended attributes in folders below
// "TimeMachine" and backs those folders up. Without an absolute root, a usable folder or any
// entries it simply returns: the operation's status was settled before and does not change.
void VelmorCoreOperationManager::initiateTimeMachineBackup() {
  const std::string root = filePathManager_.pathForApplicationFile(detail_manager::kRootUserFolder);
  if (root.empty() || root.front() != '/' || !operationData_) return;
  const std::string copyFolder = platform::Paths::join(root, "TimeMachine") + "/";
  if (const auto status = OperationWorkFolder::createDirectoryForTempFiles(copyFolder, std::nullopt);
      !status) {
    writeTraceWithString(platform::format("Unable to write the file:(%@)", copyFolder));
    return;
  }
  const auto entries = TimeMachineCopyStep::prepareFolders(
      operationData_->operationSet(), copyFolder, platform::Paths::volumesRoot(),
      [this](const std::string& line) { writeTraceWithString(line); });
  if (entries.empty()) return;
  // Done only when there is something to send, and before the first backupFile call, which uses
  // these account settings.
  updateBackupManagerAttributes();
  for (const auto& entry : entries) {
    // The attributes must be stored first, since backupFile then sends the folder that holds them.
    attributeBackupManager_->storeXattributesForTimeMachine(entry.item, entry.folder);
    // The lists go where the backup puts the folder's entries: below the machine folder.
    attributeBackupManager_->backupFile(entry.folder,
                                        platform::Paths::join("/" + userObject_.mpcName(), entry.item));
  }
}

// Sets each attribute again on every call, including empty ones, so that no value from an earlier
// use stays behind.
void VelmorCoreOperationManager::updateBackupManagerAttributes() {
  auto& attributes = *attributeBackupManager_;
  const std::string userName = userObject_.userName();
  attributes.SetUserName(userName);
  attributes.SetPassword(userObject_.encodedPwd());
  attributes.SetServerIP(userObject_.zTSServerIP());
  attributes.SetPortStr(userObject_.port());
  attributes.SetZTSUser(true);
  attributes.SetDefaultKeyFlag(userObject_.isDefaultKeyAccount());
  attributes.setMIsLocalBackup(operationData_ && operationData_->operationType() == 1);
  // The uploader takes the key itself (a scheduled run's placeholder name would be read as a key).
  attributes.SetPrivateKeyPath(userObject_.encodedPrivKey());
  attributes.setProfile(profile_);
  const int type = DaemonServices::shared()->typeOfUser(userName);
  // User types 1 and 2 take the dedup program and pass their device ID; other types take the plain
  // program and an empty device ID. If the configuration lacks the key, the path is empty rather
  // than a guessed program name.
  const bool dedup = type == 1 || type == 2;
  attributes.SetExecutorPath(
      ConfiguredPath::forKey(dedup ? "ExecuterPathDedupZTS" : "ExecuterPathZTS").value_or(""));
  attributes.setDeviceID(dedup ? userObject_.deviceID() : std::string());
}

// --- Reading ---

VelmorCoreOperationStatsModel VelmorCoreOperationManager::progressStatsModel() const {
  // A copy made under the lock, so the caller reads one consistent set of counters while other
  // threads go on changing the live model.
  std::lock_guard lock(mutex_);
  return progressStatsModel_;
}

VelmorOperationErrorDataModel VelmorCoreOperationManager::errorDataModel() const {
  std::lock_guard lock(mutex_);
  return errorDataModel_;
}

std::uint64_t VelmorCoreOperationManager::totalFilesConsidered() const {
  std::lock_guard lock(mutex_);
  return totalFilesConsidered_;
}

// This reader and its neighbours each lock for one value only, so figures read one after another
// may come from different moments. Where counters have to agree, read them from one
// progressStatsModel() copy.
std::uint64_t VelmorCoreOperationManager::skipCount() const {
  std::lock_guard lock(mutex_);
  return skipCount_;
}

std::int64_t VelmorCoreOperationManager::verificationFailedCount() const {
  std::lock_guard lock(mutex_);
  return verificationFailedCount_;
}

double VelmorCoreOperationManager::cumulativeBytesTransferred() const {
  std::lock_guard lock(mutex_);
  return cumulativeBytesTransferred_;
}

}  // namespace velmor::daemon
