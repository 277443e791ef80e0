/*
 * Runs one account's restore search, either through a child utility that lists the server's files
 * or by reading an index database on the destination drive. A public start copies the
 * configuration into a Setup and posts a step to the queue; the step launches the runner or
 * queries the index, and what is found goes to the delegate in batches followed by one end:
 * success, failure or cancel. The runner's callbacks and the posted steps share plain fields such
 * as the current setup and the run-in-progress mark, so they depend on a serial queue.
 * Configuration is guarded by a mutex and the state flags are atomic, since setters and cancels
 * may come from other threads. A count of cancels, copied at the start and compared before launch,
 * catches a cancel that arrives while a start is still waiting.
 */
#include "daemon/managers/VelmorRestoreSearchController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "common/foundation/ClientLogText.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DaemonServices.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/managers/FoundItemName.h"
#include "daemon/managers/LocalDBQueueRegistry.h"
#include "daemon/managers/RestoreSearchArguments.h"
#include "daemon/managers/RestoreSearchOutput.h"
#include "platform/Format.h"
#include "platform/Paths.h"

// POSIX defines this variable but leaves its declaration to the program; environmentWith reads it.
extern char** environ;

namespace velmor::daemon {

namespace detail_restore_search {

// Path id of the account's user folder, which holds the operation folders.
constexpr ApplicationFileId kUserFolderId = 54;
// Path id of a destination drive's index folder.
constexpr ApplicationFileId kIndexFolderId = 73;
// The runner's status of a child that could not be started.
constexpr int kCouldNotStart = -1;
// How much of the utility's text one trace line shows.
constexpr std::size_t kTracedBytes = 4096;

std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Text from the utility or the caller goes through here before it is traced, so one huge output
// cannot fill the log.
std::string traced(std::string_view text) { return ClientLogText::quoted(text, kTracedBytes); }

// This process's environment with the entries added.
std::map<std::string, std::string> environmentWith(const std::map<std::string, std::string>& entries) {
  // Entries passed in replace inherited ones of the same name, while among inherited duplicates
  // the first is kept, as emplace does not overwrite.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The split is at the first equals sign, so "A=b=c" gives name A and value "b=c". Entries
    // without a sign, or with nothing before it, have no usable name and are skipped.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  for (const auto& [name, value] : entries) environment[name] = value;
  return environment;
}

// "folder: name, name" for each folder of a files group.
std::string groupText(const platform::PlistDict& group) {
  std::string text;
  for (const auto& [folder, names] : group) {
    // A group with x and y under /a and z under /b becomes "/a: x y; /b: z". A folder whose value
    // is not an array still shows, with no names after the colon.
    text.append(text.empty() ? "" : "; ").append(folder).append(":");
    if (const platform::PlistArray* list = names.asArray())
      for (const platform::PlistValue& name : *list) text.append(" ").append(name.stringValue());
  }
  return text;
}

bool isFolder(const std::string& path) {
  // stat follows links, so a link to a folder counts as one. An empty path, a missing one and one
  // that cannot be examined all give false.
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace detail_restore_search

using namespace detail_restore_search;

// --- Creation ---

std::shared_ptr<VelmorRestoreSearchController> VelmorRestoreSearchController::initForUser(
    std::shared_ptr<const VelmorUserData> user, std::shared_ptr<platform::DispatchQueue> queue,
    std::shared_ptr<platform::Clock> clock) {
  // A queue passed in must be serial like this default, because the steps and the runner's
  // callbacks share fields that have no lock.
  if (!queue) queue = platform::DispatchQueue::serial("restoreSearchQueue");
  if (!clock) clock = platform::Clock::real();
  // The object has to be owned by a shared_ptr: post and the runner's callbacks reach it through
  // weak_from_this, which yields nothing otherwise.
  std::shared_ptr<VelmorRestoreSearchController> controller(
      new VelmorRestoreSearchController(std::move(user), std::move(queue), std::move(clock)));
  trace("Initilaize restore search controller");
  return controller;
}

// A null user is replaced by an empty one, so user_ can be used everywhere without a check. The
// runner receives a plain pointer to this object, which is why the destructor takes care over
// where the runner is destroyed.
VelmorRestoreSearchController::VelmorRestoreSearchController(std::shared_ptr<const VelmorUserData> user,
                                                             std::shared_ptr<platform::DispatchQueue> queue,
                                                             std::shared_ptr<platform::Clock> clock)
    : user_(user ? std::move(user) : std::make_shared<const VelmorUserData>()),
      queue_(std::move(queue)),
      clock_(std::move(clock)),
      runner_(std::make_unique<VelmorProcessLib>(this, queue_, clock_)) {
  runner_->setCumulativeSizeForSession(0);
  runner_->setCumulativeSizeTillPrevSession(0);
  runner_->setCumalativeIncrimaentalSkipSize(0);
  runner_->SetCumulativeIncrimaentalSkipSizeTillPrevSession(0);
  runner_->setTrace([](std::string_view line) { trace(line); });
  errorParser_.setDelegate(this);
}

VelmorRestoreSearchController::~VelmorRestoreSearchController() {
  {
    std::lock_guard lock(probeMutex_);
    if (probe_) probe_->terminate();
  }
  // The runner goes on its queue, where its own blocks run, so none of them is still calling this object.
  if (queue_->isCurrent()) {
    // Already on the queue, for instance when a posted block held the last reference. A sync from
    // here would wait for itself and deadlock.
    runner_.reset();
  } else {
    // The wait keeps this object whole until the runner is gone and blocks queued before this one
    // have run.
    queue_->sync([this] { runner_.reset(); });
  }
}

// --- Configuration and state ---

void VelmorRestoreSearchController::setDelegate(
    std::weak_ptr<VelmorSearchControllerDelegateProtocol> delegate) {
  // Held weakly, so the controller does not keep its delegate alive; tellDelegate skips the call
  // once it is gone.
  std::lock_guard lock(configMutex_);
  delegate_ = std::move(delegate);
}
void VelmorRestoreSearchController::setIsZTS(bool isZTS) {
  std::lock_guard lock(configMutex_);
  isZTS_ = isZTS;
}
void VelmorRestoreSearchController::setExecutorPath(std::string path) {
  std::lock_guard lock(configMutex_);
  executorPath_ = std::move(path);
}
void VelmorRestoreSearchController::setMVDSupportFileManger(
    std::shared_ptr<const VDSupportFileManager> manager) {
  std::lock_guard lock(configMutex_);
  supportFiles_ = std::move(manager);
}
// Optional: when no proxy was set, a server search loads the default settings at its launch.
void VelmorRestoreSearchController::setProxyDetails(ProxyController proxy) {
  std::lock_guard lock(configMutex_);
  proxy_ = std::move(proxy);
}
void VelmorRestoreSearchController::setProxyObjectWithSettingsFile(const std::string& path) {
  // The file is read before setProxyDetails takes the lock, so the other setters do not wait for
  // disk.
  setProxyDetails(ProxyController::initWithProxyDetailsFilePath(path));
}
void VelmorRestoreSearchController::setSearchKey(std::string key) {
  // A search already started keeps the key it copied in snapshot; a new key applies from the next
  // start.
  std::lock_guard lock(configMutex_);
  searchKey_ = std::move(key);
}
void VelmorRestoreSearchController::setPathRoot(std::string root) {
  std::lock_guard lock(configMutex_);
  rootPath_ = std::move(root);
}
void VelmorRestoreSearchController::setParentFolderPath(std::string folder) {
  // Unlike the key and root, this is not copied at the start: deliverRsyncFound reads it for each
  // batch, so a change during a run affects the batches that follow.
  std::lock_guard lock(configMutex_);
  parentFolder_ = std::move(folder);
}
void VelmorRestoreSearchController::setIsFolderVersionRestore(bool isFolderVersionRestore) {
  std::lock_guard lock(configMutex_);
  isFolderVersionRestore_ = isFolderVersionRestore;
}
void VelmorRestoreSearchController::setFolderVersion(std::int64_t version) {
  std::lock_guard lock(configMutex_);
  folderVersion_ = version;
}
void VelmorRestoreSearchController::setOpType(std::int32_t opType) {
  std::lock_guard lock(configMutex_);
  opType_ = opType;
}
void VelmorRestoreSearchController::setMIsLocalSearch(bool isLocalSearch) {
  std::lock_guard lock(configMutex_);
  isLocalSearch_ = isLocalSearch;
}
void VelmorRestoreSearchController::setShouldUseNewArguments(bool useNewArguments) {
  // An atomic outside configMutex_, because the queue, a cancel and the caller all write it. It
  // stays on for later searches until it is set back or a search is cancelled.
  newArguments_.store(useNewArguments);
}
void VelmorRestoreSearchController::setRunningState(bool running) { running_.store(running); }
void VelmorRestoreSearchController::setIndexLookup(IndexLookup lookup) {
  std::lock_guard lock(configMutex_);
  // Replaces the way beginLocalSearch gets the index wrapper. An empty function brings back the
  // default lookup in the shared registry.
  indexLookup_ = std::move(lookup);
}

std::string VelmorRestoreSearchController::rootPath() const {
  std::lock_guard lock(configMutex_);
  return rootPath_;
}
std::string VelmorRestoreSearchController::searchKey() const {
  std::lock_guard lock(configMutex_);
  return searchKey_;
}
std::string VelmorRestoreSearchController::parentFolder() const {
  std::lock_guard lock(configMutex_);
  return parentFolder_;
}
std::string VelmorRestoreSearchController::searchFolderPath() const {
  std::lock_guard lock(configMutex_);
  return searchFolderPath_;
}
bool VelmorRestoreSearchController::isZTS() const {
  std::lock_guard lock(configMutex_);
  return isZTS_;
}
bool VelmorRestoreSearchController::isFolderVersionRestore() const {
  std::lock_guard lock(configMutex_);
  return isFolderVersionRestore_;
}
std::int64_t VelmorRestoreSearchController::folderVersion() const {
  std::lock_guard lock(configMutex_);
  return folderVersion_;
}
std::int32_t VelmorRestoreSearchController::opType() const {
  std::lock_guard lock(configMutex_);
  return opType_;
}
bool VelmorRestoreSearchController::mIsLocalSearch() const {
  std::lock_guard lock(configMutex_);
  return isLocalSearch_;
}
std::shared_ptr<const VDSupportFileManager> VelmorRestoreSearchController::idSupportFileManager() const {
  std::lock_guard lock(configMutex_);
  return supportFiles_;
}
std::weak_ptr<VelmorSearchControllerDelegateProtocol> VelmorRestoreSearchController::mDelegateObj() const {
  std::lock_guard lock(configMutex_);
  return delegate_;
}

// Copies under one lock what a start needs, so a search works on one consistent configuration even
// if setters run before its step does.
VelmorRestoreSearchController::Setup VelmorRestoreSearchController::snapshot() const {
  Setup setup;
  std::lock_guard lock(configMutex_);
  setup.root = rootPath_;
  setup.key = searchKey_;
  setup.isZTS = isZTS_;
  setup.isFolderVersionRestore = isFolderVersionRestore_;
  setup.folderVersion = folderVersion_;
  setup.opType = opType_;
  setup.executable = executorPath_;
  setup.files = supportFiles_;
  setup.proxy = proxy_;
  // The mark for cancels that come later. If the count is 3 here and a cancel makes it 4 before
  // launch, the two differ and the search ends as cancelled; cancels from before this start do not
  // matter.
  setup.cancelsBefore = cancels_.load();
  return setup;
}

void VelmorRestoreSearchController::post(void (VelmorRestoreSearchController::*step)(Setup), Setup setup) {
  // The block holds the controller weakly, so a waiting step does not prolong its life, and a step
  // whose controller is gone is dropped. While the step runs, self keeps the object alive.
  queue_->async([weak = weak_from_this(), step, setup = std::move(setup)]() mutable {
    if (const auto self = weak.lock()) ((*self).*step)(std::move(setup));
  });
}

template <typename F>
void VelmorRestoreSearchController::tellDelegate(F&& call) {
  std::shared_ptr<VelmorSearchControllerDelegateProtocol> delegate;
  {
    std::lock_guard lock(configMutex_);
    delegate = delegate_.lock();
  }
  if (delegate) call(*delegate);
}

void VelmorRestoreSearchController::trace(std::string_view line) {
  DKBackupProgressLogger::progressLogger().logInteractiveTrace(line, true);
}

// --- Starting and stopping ---

void VelmorRestoreSearchController::startSearchWithProcessLib() {
  post(&VelmorRestoreSearchController::beginServerSearch, snapshot());
}

void VelmorRestoreSearchController::startLocalSearch() {
  trace("Start local search");
  post(&VelmorRestoreSearchController::beginLocalSearch, snapshot());
}

void VelmorRestoreSearchController::startSearchForFiles(platform::PlistDict fileGroup) {
  trace(platform::format("Start search for files: %@", traced(groupText(fileGroup))));
  Setup setup = snapshot();
  // The type and group change in this copy alone; the configured opType_ is left for later
  // searches.
  setup.opType = kFilesSearch;
  setup.fileGroup = std::move(fileGroup);
  post(&VelmorRestoreSearchController::beginLocalSearch, std::move(setup));
}

void VelmorRestoreSearchController::cancelSearch() {
  trace("Cancelling search Operation");
  {
    // Every launch checks the cancel count and starts the runner under this same lock. A cancel
    // therefore either raises the count first, and nothing starts, or waits until startProcess has
    // been called and can stop the run.
    std::lock_guard lock(launchMutex_);
    cancelled_.store(true);
    cancels_.fetch_add(1);
    if (runner_->isRunning()) runner_->stopProcess();
    // The next search goes back to the old arguments unless the size probe, a retry or the setter
    // turns the new ones on.
    newArguments_.store(false);
  }
  cancelOlderSearches();
  // A size probe blocks the queue while it runs, so it has to be ended from the calling thread.
  // The count was raised above, which covers a cancel that comes before the probe is published.
  std::lock_guard lock(probeMutex_);
  if (probe_) probe_->terminate();
}

// Marks the running utility's output as unwanted and stops it, returning true if there was a run
// to leave. The run still counts as in progress until processFinishedOfEngine clears it, so the
// runner must not be started before then.
bool VelmorRestoreSearchController::leaveEarlierRun() {
  if (!runInProgress_) return false;
  runLeft_ = true;
  stopRunner();
  return true;
}

// --- Server search ---

void VelmorRestoreSearchController::beginServerSearch(Setup setup) {
  if (leaveEarlierRun()) {
    // The runner takes one run at a time: this start follows once the earlier run has been cleaned up.
    deferred_ = std::move(setup);
    return;
  }
  // These are reset here and not in launchServerSearch, which a retry also goes through as part of
  // the same search.
  fileCount_.store(0);
  failed_.store(false);
  outputReceived_.store(false);
  launchServerSearch(std::move(setup));
}

void VelmorRestoreSearchController::retryServerSearch(Setup setup) {
  trace("Retrying search with new arguments.");
  retry_.store(false);
  // isRetryCondition refuses once the new arguments are on, so a search is retried at most once; a
  // second retryable error fails it.
  newArguments_.store(true);
  launchServerSearch(std::move(setup));
}

void VelmorRestoreSearchController::launchServerSearch(Setup setup) {
  if (cancels_.load() != setup.cancelsBefore) {
    cancelledSearch();
    return;
  }
  // A null file manager gives an empty profile and returns just below, so setup.files can be used
  // without a check in the rest of the launch.
  const std::string profile = setup.files ? setup.files->profile() : std::string();
  const auto ids = profile.empty() ? std::nullopt : platform::Paths::idsForUser(profile);
  if (!ids) {
    failSearch(kNoProfileUserError);
    return;
  }
  // The folders and secret files are created for the restore's user, under whom the utility runs,
  // not for the daemon.
  const platform::SecureFile::Owner owner{ids->first, ids->second};

  // The search folder lies in the profile's home: its real path, refusing links the user could have put
  // on the way.
  platform::SecureFile::Status status;
  const std::string wanted =
      platform::Paths::join(setup.files->pathForApplicationFile(kUserFolderId), "Operation/RestoreSearch");
  const auto folder = OperationWorkFolder::createFolderChain(wanted, owner, status);
  if (!folder) {
    failSearch(platform::format("The search cannot run: %@ cannot be used (%@).", wanted, status.message()));
    return;
  }
  // The split between the two utilities: the rsync search gets its password through the
  // environment, so it needs neither the secret files nor the probe below.
  if (!setup.isZTS) {
    launchRsyncSearch(std::move(setup), *folder, profile);
    return;
  }
  UtilitySecretFiles::sweep(*folder);
  secrets_ = std::make_unique<UtilitySecretFiles>(*folder, owner);

  setup.isDedup = DaemonServices::shared()->isDedupServerForUserName(user_->userName());
  std::string snapshotEndDate;
  // The delegate is asked on the queue, before the arguments are built. If it is gone, the end
  // date stays empty and the type keeps its initial value.
  tellDelegate([&](VelmorSearchControllerDelegateProtocol& d) {
    setup.detailedType = d.operationDetailedType();
    snapshotEndDate = d.snapShotEndDate();
  });

  const ProxyController proxy =
      setup.proxy ? *setup.proxy : ProxyController::initWithProxySettingFilePath(std::nullopt);
  RestoreSearchArguments::Input input;
  input.executable = setup.executable;
  input.isFolderVersionRestore = setup.isFolderVersionRestore;
  input.folderVersion = setup.folderVersion;
  input.isDedup = setup.isDedup;
  input.isService = user_->isZTSUser();
  input.detailedType = setup.detailedType;
  input.port = user_->port();
  input.proxy = proxy.proxyArgument();
  input.outputFile = platform::Paths::join(*folder, "OutData.txt");
  input.errorFile = platform::Paths::join(*folder, "ErrorData.txt");
  input.snapshotEndDate = snapshotEndDate;
  input.userName = user_->userName();
  input.server = user_->zTSServerIP();
  input.root = setup.root;
  input.searchKey = setup.key;
  std::string error;
  const auto passwordFile = secrets_->write("password", user_->encodedPwd(), error);
  // The key is written only after the password succeeded, so the single check of keyFile covers a
  // failure of either, and error holds the message of the one that failed.
  const auto keyFile = passwordFile ? secrets_->write("key", user_->encodedPrivKey(), error) : std::nullopt;
  if (!keyFile) {
    secrets_.reset();
    failSearch(platform::format("The search cannot run: %@", error));
    return;
  }
  input.passwordFile = *passwordFile;
  input.keyFile = *keyFile;

  // The database-size probe: a large database is searched with the new lists from the first run.
  DatabaseSizeProbe::Input probeInput;
  probeInput.executable = DKLocalizedString("ExecuterPathZTS");
  probeInput.passwordFile = input.passwordFile;
  probeInput.keyFile = input.keyFile;
  probeInput.port = input.port;
  probeInput.proxy = input.proxy;
  probeInput.proxyEnvironment = proxy.proxyEnvironmentFor(profile);
  probeInput.userName = input.userName;
  probeInput.server = input.server;
  probeInput.runAsUser = profile;
  probeInput.thresholdFile =
      platform::format(DKLocalizedString("DefaultDBSizeFile"), setup.files->homeDirectory());
  const auto probe = std::make_shared<DatabaseSizeProbe>([](std::string_view line) {
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
  });
  {
    // Published so that cancelSearch can end it from another thread while the call below blocks
    // this queue.
    std::lock_guard lock(probeMutex_);
    probe_ = probe;
  }
  // The count is compared after publishing: a cancel that missed the probe has already raised it,
  // so the probe is not run at all.
  if (cancels_.load() == setup.cancelsBefore && probe->isDBSizeMoreThanThresholdForZTSUser(probeInput))
    newArguments_.store(true);
  {
    std::lock_guard lock(probeMutex_);
    probe_.reset();
  }

  {
    std::unique_lock lock(launchMutex_);
    // The probe may have taken a while, so the count is checked again, now under the lock that
    // cancelSearch needs. The lock is released before the delegate is told, as it may call
    // cancelSearch itself.
    if (cancels_.load() != setup.cancelsBefore) {
      lock.unlock();
      secrets_.reset();
      cancelledSearch();
      return;
    }
    // Read under the lock because cancelSearch clears this flag under it as well.
    input.useNewArguments = newArguments_.load();
    runner_->setOutDataText(input.outputFile);
    runner_->setErrorDataText(input.errorFile);
    running_.store(true);
    // Cleared only now that this start is known not to be cancelled; an earlier clear could wipe
    // out a cancel that was just made.
    cancelled_.store(false);
    retry_.store(false);
    runner_->setArguments(RestoreSearchArguments::arguments(input));
    runner_->setUser(profile);
    const auto proxyEnvironment = proxy.proxyEnvironmentFor(profile);
    // Set on each launch because the runner is reused: passing no value replaces the environment
    // left by an earlier run.
    runner_->setEnvironment(proxyEnvironment.empty() ? std::nullopt
                                                     : std::optional(environmentWith(proxyEnvironment)));
    runInProgress_ = true;
    runner_->startProcess();
  }
  // Set after the start, yet in time for the callbacks: on a serial queue they cannot run until
  // this step returns.
  current_ = std::move(setup);

  // The folder of the older searches' output, kept as it always was.
  const std::string older = platform::Paths::standardize(
      platform::format(DKLocalizedString("SearchRefFilePath"), current_->files->homeDirectory()));
  // A failure here is only traced. The running search writes to the other folder and does not
  // depend on this one.
  if (!OperationWorkFolder::createFolderChain(older, owner, status))
    trace(platform::format("Unable to create %@: %@", older, status.message()));
  {
    std::lock_guard lock(configMutex_);
    searchFolderPath_ = older;
  }
  tellDelegate([this](VelmorSearchControllerDelegateProtocol& d) { d.searchDidStart(*this); });
}

void VelmorRestoreSearchController::launchRsyncSearch(Setup setup, const std::string& folder,
                                                      const std::string& profile) {
  // Only through the restore's tunnel, whose local port the account's port option names.
  const std::string port = user_->port();
  // All three conditions must hold before anything is started: an SSL account, a port option that
  // is present, and one other than the value compared here.
  if (!user_->isSSL() || port.empty() || port == "--port=65368") {
    failSearch(kNoTunnelError);
    return;
  }
  const ProxyController proxy =
      setup.proxy ? *setup.proxy : ProxyController::initWithProxySettingFilePath(std::nullopt);
  RestoreSearchArguments::Input input;
  input.executable = setup.executable;
  input.port = port;
  input.outputFile = platform::Paths::join(folder, "OutData.txt");
  input.errorFile = platform::Paths::join(folder, "ErrorData.txt");
  input.loggedUserName = user_->loggedUserName();
  input.root = setup.root;
  input.searchKey = setup.key;
  std::map<std::string, std::string> entries = proxy.proxyEnvironmentFor(profile);
  // In the child's environment alone, never the daemon's.
  entries["SHELL"] = "/bin/sh";
  // rsync reads the password from this variable, so it does not appear among the arguments.
  // Because of these two entries, an environment is passed even when there is no proxy.
  entries["RSYNC_PASSWORD"] = user_->password();
  {
    std::unique_lock lock(launchMutex_);
    // The same check under the same lock as in launchServerSearch, so a cancel cannot slip in
    // between the check and the start.
    if (cancels_.load() != setup.cancelsBefore) {
      lock.unlock();
      cancelledSearch();
      return;
    }
    runner_->setOutDataText(input.outputFile);
    runner_->setErrorDataText(input.errorFile);
    running_.store(true);
    cancelled_.store(false);
    retry_.store(false);
    runner_->setArguments(RestoreSearchArguments::rsyncArguments(input));
    runner_->setUser(profile);
    runner_->setEnvironment(environmentWith(entries));
    runInProgress_ = true;
    runner_->startProcess();
  }
  current_ = std::move(setup);
  tellDelegate([this](VelmorSearchControllerDelegateProtocol& d) { d.searchDidStart(*this); });
}

bool VelmorRestoreSearchController::isRetryCondition(std::string_view loweredText) {
  // A retry needs four things: an error the parser calls retryable, a dedup server, no entry
  // delivered so far, and old arguments in use. Without the third, the delegate could receive the
  // same entries twice.
  const VelmorOperationErrorDataModel model = errorParser_.parseErrorWithOutput(loweredText);
  return model.FailureType() == OperationFailureType::retryable && current_ && current_->isDedup &&
         !outputReceived_.load() && !newArguments_.load();
}

void VelmorRestoreSearchController::stopRunner() {
  if (!runner_->isRunning()) return;
  // Callers count on the stopped run still ending in processFinishedOfEngine, where the secrets
  // are dropped and a retry or deferred start is launched.
  runner_->setFinishCall(true);
  runner_->stopProcessForRestore();
}

void VelmorRestoreSearchController::updateProgress(std::string_view lines, VelmorProcessLib&) {
  // The delegate may let this controller go while it is told something.
  const auto keep = weak_from_this().lock();
  // Output may still arrive after the search was left, cancelled or failed. It is dropped so the
  // delegate gets no entries after an end.
  if (!keep || runLeft_ || cancelled_.load() || failed_.load()) return;
  const std::string lowered = lowerAscii(lines);
  if (!RestoreSearchOutput::containsFailureMarker(lowered) && current_ && !current_->isZTS) {
    deliverRsyncFound(lines);
    return;
  }
  if (!RestoreSearchOutput::containsFailureMarker(lowered)) {
    const bool isSnapshot = current_ && current_->detailedType == RestoreSearchArguments::kSnapshotRestore;
    RestoreSearchOutput::Found found = RestoreSearchOutput::parseSearchOutput(lines, isSnapshot);
    // Set for real entries alone; a batch of nothing but refused items still permits a retry.
    if (!found.entries.empty()) outputReceived_.store(true);
    deliverFound(std::move(found.entries), std::move(found.refused));
    return;
  }
  if (isRetryCondition(lowered)) {
    trace(platform::format("Retry error received during search for restore in output file : %@",
                           traced(lowered)));
    // Set before the runner is stopped, so that the run's end is taken as a retry and the delegate
    // hears of neither a failure nor a success.
    retry_.store(true);
    running_.store(false);
    stopRunner();
    return;
  }
  // The delegate is told at once, with the utility's own text. The run's later end finds failed_
  // set and reports nothing more.
  failSearch(lines);
  stopRunner();
}

void VelmorRestoreSearchController::getError(std::string_view text, VelmorProcessLib&) {
  trace(platform::format("Search failed:%@", traced(text)));
  const auto keep = weak_from_this().lock();
  if (!keep) return;
  // Unlike updateProgress, this also stops the runner, so a run nobody wants any longer does not
  // linger after an error.
  if (runLeft_ || cancelled_.load() || failed_.load()) {
    stopRunner();
    return;
  }
  const std::string lowered = lowerAscii(text);
  if (!RestoreSearchOutput::containsFailureMarker(lowered) && current_ && !current_->isZTS) {
    // rsync's own complaints end the search; anything else it says is listing.
    if (lowered.find("error:") != std::string::npos) {
      failSearch(text);
      stopRunner();
    } else {
      deliverRsyncFound(text);
    }
    return;
  }
  // Other error text of a storage-service search is the utility's own diagnostics.
  if (!RestoreSearchOutput::containsFailureMarker(lowered)) return;
  if (isRetryCondition(lowered)) {
    trace(platform::format("Retry error received during search for restore in error file :  %@",
                           traced(lowered)));
    retry_.store(true);
    running_.store(false);
  } else {
    failSearch(text);
  }
  stopRunner();
}

void VelmorRestoreSearchController::deliverRsyncFound(std::string_view lines) {
  std::string parent;
  std::string key;
  {
    std::lock_guard lock(configMutex_);
    parent = parentFolder_;
  }
  // The key comes from the running search's setup, because the configured one may already belong
  // to the next search.
  key = current_ ? current_->key : std::string();
  RestoreSearchOutput::Found found = RestoreSearchOutput::parseRsyncSearchOutput(lines, parent, key);
  if (!found.entries.empty()) outputReceived_.store(true);
  deliverFound(std::move(found.entries), std::move(found.refused));
}

void VelmorRestoreSearchController::processFinishedOfEngine(VelmorProcessLib&) {
  const auto keep = weak_from_this().lock();
  if (!keep) return;
  // Cleared before anything else, as beginServerSearch below would otherwise see a run in progress
  // and defer itself again.
  runInProgress_ = false;
  // Dropped at every end of a run, including one that is retried: the retry writes its own files.
  secrets_.reset();
  // The order of these checks matters. A run that was left ends silently and makes way for the
  // deferred start, whatever its other flags say.
  if (runLeft_) {
    runLeft_ = false;
    if (deferred_) {
      Setup next = std::move(*deferred_);
      deferred_.reset();
      beginServerSearch(std::move(next));
    }
    return;
  }
  // Tested before the cancel, which is not lost: the copied setup keeps its first cancel count, so
  // launchServerSearch ends the retry as cancelled if one came meanwhile.
  if (retry_.load() && current_) {
    trace("Will retry restore search");
    post(&VelmorRestoreSearchController::retryServerSearch, *current_);
    return;
  }
  if (cancelled_.load()) {
    cancelledSearch();
    return;
  }
  // failSearch has already told the delegate, and a second end must not follow.
  if (failed_.load()) return;
  // A utility that never ran found nothing: that is no empty folder.
  if (runner_->terminationStatus() == kCouldNotStart) {
    failSearch(kUtilityNotStartedError);
    return;
  }
  running_.store(false);
  tellDelegate([this](VelmorSearchControllerDelegateProtocol& d) { d.searchDidFinishSuccessfully(*this); });
}

// --- Local searches ---

std::optional<platform::PlistDict> VelmorRestoreSearchController::localRequest(const Setup& setup) const {
  using platform::PlistDict;
  if (setup.fileGroup) {
    if (setup.fileGroup->empty()) return std::nullopt;
    return PlistDict{{"operationType", LocalDBQueueWrapper::kFileRestore}, {"data", *setup.fileGroup}};
  }
  // The version travels as text: version 12 is sent as "12" next to the root path. This test must
  // come before the plain folder search, which would match as well.
  if (setup.opType == kFolderSearch && setup.isFolderVersionRestore)
    return PlistDict{{"operationType", LocalDBQueueWrapper::kFolderVersionRestore},
                     {"data", PlistDict{{"RootPath", setup.root},
                                        {"folderVersionInfo", std::to_string(setup.folderVersion)}}}};
  if (setup.opType == kFolderSearch)
    return PlistDict{{"operationType", LocalDBQueueWrapper::kFolderRestore}, {"data", setup.root}};
  // A files search names its files; without them there is nothing to look up.
  if (setup.opType == kFilesSearch) return std::nullopt;
  return PlistDict{{"operationType", LocalDBQueueWrapper::kSearch},
                   {"data", PlistDict{{"SearchKey", setup.key}, {"PathRootForSearch", setup.root}}}};
}

void VelmorRestoreSearchController::beginLocalSearch(Setup setup) {
  // The result is not needed: a local search does not use the runner, so it goes on at once while
  // the earlier run ends in the background with its output dropped.
  leaveEarlierRun();
  fileCount_.store(0);
  failed_.store(false);
  current_ = setup;
  const bool forFiles = setup.fileGroup.has_value();
  // A files lookup keeps an earlier cancel: it ends as cancelled.
  if (!forFiles && cancels_.load() != setup.cancelsBefore) {
    cancelledSearch();
    return;
  }
  // Without a file manager the drive is an empty path, which isFolder rejects, so setup.files is
  // known to be set further down.
  const std::string drive = setup.files ? setup.files->destinationDrive() : std::string();
  if (!isFolder(drive)) {
    failSearch(kEjectedDriveError);
    return;
  }
  if (!forFiles) cancelled_.store(false);
  running_.store(true);

  const auto request = localRequest(setup);
  if (!request) {
    // The delegate still gets a start and then a successful end with no rows, the same sequence as
    // for a query that finds nothing.
    tellDelegate([this](VelmorSearchControllerDelegateProtocol& d) { d.searchDidStart(*this); });
    queryFinishedWithOutput({});
    return;
  }

  const std::string userName = user_->userName();
  const bool isDedup = DaemonServices::shared()->isDedupServerForUserName(userName);
  const std::string serverRoot = user_->serverRoot();
  const std::string folder = setup.files->pathForApplicationFile(kIndexFolderId);
  // The index is named after the account: user "ann" gives "ann.dkenc". On a dedup server it lies
  // one level deeper, in a folder named by the account's server root.
  const std::string name = userName + ".dkenc";
  const std::string indexFolder = isDedup ? platform::Paths::join(folder, serverRoot) : folder;
  IndexLookup lookup;
  {
    // The function is copied out so that the lookup, which may be slow, runs without the
    // configuration lock.
    std::lock_guard lock(configMutex_);
    lookup = indexLookup_;
  }
  if (!lookup)
    lookup = [](std::shared_ptr<const DriveIndexFolder> held, const std::string& index, bool dedup) {
      return LocalDBQueueRegistry::shared().getLocalFMDBQueueWrapperObject(std::move(held), index, dedup,
                                                                           LocalDBQueueWrapper::Missing::refuse);
    };
  // A search only reads: an index that is not there is never made, and one the restore's user could not
  // read, or that lies through a link, is not read by root either.
  const bool safeName = !userName.empty() && FoundItemName::isSafePart(userName) &&
                        userName.find('/') == std::string::npos &&
                        (!isDedup || FoundItemName::isSafePart(serverRoot));
  // Holds the reason for the case where the names are refused. An unknown user replaces it, and
  // otherwise it is handed to open for its own message.
  std::string why = "the account's names cannot name it";
  std::optional<DriveIndexFolder> held;
  if (safeName) {
    const auto reader = platform::FileIdentity::User::forName(setup.files->profile());
    if (!reader) why = "the restore's user is not known";
    else held = DriveIndexFolder::open(*reader, drive, indexFolder, name, why, DriveIndexFolder::Access::read);
  }
  // Moving the folder out leaves the optional itself engaged, so held still tells below whether
  // opening succeeded.
  const auto wrapper = held ? lookup(std::make_shared<const DriveIndexFolder>(std::move(*held)), name, isDedup)
                            : nullptr;
  tellDelegate([this](VelmorSearchControllerDelegateProtocol& d) { d.searchDidStart(*this); });
  if (!wrapper) {
    // The reason is added only when the folder could not be opened. If it was opened and the
    // lookup returned nothing, why does not describe the failure.
    queryFailedWithError("no index at " + platform::Paths::join(indexFolder, name) + (held ? "" : ": " + why));
    return;
  }
  const bool ran = wrapper->selectQueryLocalDatabase(
      *request, [this](std::vector<LocalIndexResultRecord> rows, std::optional<std::string> error) {
        if (error)
          queryFailedWithError(*error);
        else
          queryFinishedWithOutput(std::move(rows));
      });
  // A query the wrapper did not run ends like one without matches.
  if (!ran) queryFinishedWithOutput({});
}

void VelmorRestoreSearchController::queryFinishedWithOutput(std::vector<LocalIndexResultRecord> rows) {
  // A cancel during the query does not interrupt it; its rows are discarded here and the search
  // ends as cancelled. A running state switched off from outside has the same effect.
  if (cancelled_.load() || !running_.load()) {
    cancelledSearch();
    return;
  }
  running_.store(false);
  // Rows from the index are checked like the utility's output, and those refused are reported to
  // the delegate one by one.
  RestoreSearchOutput::Found found = RestoreSearchOutput::checkIndexRows(std::move(rows));
  deliverFound(std::move(found.entries), std::move(found.refused));
  tellDelegate([this](VelmorSearchControllerDelegateProtocol& d) { d.searchDidFinishSuccessfully(*this); });
}

void VelmorRestoreSearchController::queryFailedWithError(const std::string& error) {
  trace(platform::format("Local search failed: %@", traced(error)));
  if (cancelled_.load() || !running_.load()) {
    cancelledSearch();
    return;
  }
  // Told before the failure, so the delegate already knows the cause when it handles the end of
  // the search.
  tellDelegate([](VelmorSearchControllerDelegateProtocol& d) { d.setMIsDBConnectionFailed(true); });
  // The delegate continues only from an end of the search, so a failed read ends it.
  failSearch(kIndexUnreadableError);
}

// --- Ends ---

void VelmorRestoreSearchController::deliverFound(std::vector<RestoreSearchEntry> entries,
                                                 std::vector<VelmorOperationErrorDataModel> refused) {
  // Refused items go out before the batch and are not counted. The delegate gets a data call even
  // when entries is empty.
  for (const VelmorOperationErrorDataModel& error : refused)
    tellDelegate([&](VelmorSearchControllerDelegateProtocol& d) { d.searchDidRefuseItem(error, *this); });
  // Raised before the delegate is called, so a count read during the call includes this batch:
  // after batches of 3 and 2 it is 5.
  fileCount_.fetch_add(static_cast<std::int64_t>(entries.size()));
  tellDelegate([&](VelmorSearchControllerDelegateProtocol& d) { d.searchDidReceiveData(entries, *this); });
}

void VelmorRestoreSearchController::failSearch(std::string_view error) {
  running_.store(false);
  // Set before the delegate is told and kept until the next search begins; it silences the
  // remaining output and the end of the failed run.
  failed_.store(true);
  tellDelegate([&](VelmorSearchControllerDelegateProtocol& d) { d.searchDidFailWithError(error, *this); });
}

void VelmorRestoreSearchController::cancelledSearch() {
  // Only the running state changes here. cancelled_ is left as it is, and a later launch or local
  // search clears it.
  running_.store(false);
  tellDelegate([this](VelmorSearchControllerDelegateProtocol& d) { d.searchDidCancel(*this); });
}

}  // namespace velmor::daemon
