/*
 * Drives one backup or restore at a time through two engine processes and holds the state that its
 * parts share as friends. A start waits for the previous run thread, clears the run state and
 * gives the work to a new thread, on which the backup or restore part runs. What the engines print
 * and how they exit comes back through three callbacks, which turn the runner into engine number 1
 * or 2 and pass the data to the progress, error and completion parts. Cancelling, a critical error
 * or a returning network stops or retries engines here, while the completion part ends the run.
 */
#include "daemon/legacy/ZTSOperationManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "common/db/DataBaseController.h"
#include "common/foundation/AccountNames.h"
#include "daemon/engine/BandwidthThrottleSetting.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/ZTSBackupRun.h"
#include "daemon/legacy/ZTSCompletion.h"
#include "daemon/legacy/ZTSEngineStarter.h"
#include "daemon/legacy/ZTSListWriter.h"
#include "daemon/legacy/ZTSErrorFiles.h"
#include "daemon/legacy/ZTSLiveErrors.h"
#include "daemon/legacy/ZTSProgress.h"
#include "daemon/legacy/ZTSRestoreRun.h"
#include "daemon/legacy/ZTSWifiTransfer.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

ZTSOperationManager::ZTSOperationManager(std::shared_ptr<platform::Clock> clock,
                                         std::shared_ptr<platform::DispatchQueue> mainQueue)
    : LegacyManagerSetup(std::move(clock), std::move(mainQueue), "The older route") {
  // Both engines get this manager as their controller, so their output and exit arrive in
  // updateProgress, getError and processFinishedOfEngine.
  engineOne_ = std::make_unique<VelmorProcessLib>(this, main_, clock_);
  engineTwo_ = std::make_unique<VelmorProcessLib>(this, main_, clock_);
  delayed_ = std::make_unique<LegacyDelayedCalls>(clock_, main_);
  writer_ = std::make_unique<ZTSListWriter>(*this);
  starter_ = std::make_unique<ZTSEngineStarter>(*this);
  completion_ = std::make_unique<ZTSCompletion>(*this);
  progress_ = std::make_unique<ZTSProgress>(*this);
  liveErrors_ = std::make_unique<ZTSLiveErrors>(*this);
  errorFiles_ = std::make_unique<ZTSErrorFiles>(*this);
  backupRun_ = std::make_unique<ZTSBackupRun>(*this);
  restoreRun_ = std::make_unique<ZTSRestoreRun>(*this);
  wifi_ = std::make_unique<ZTSWifiTransfer>(*this);
}

// The order matters: the run thread is told to stop before it is joined, since the join waits
// until the thread returns by itself. The engines lose their controller before they are stopped,
// so that stopping them does not call back into a manager that is being destroyed.
ZTSOperationManager::~ZTSOperationManager() {
  cancelled_.store(true);
  closeMainGate();
  wifi_.reset();
  backupRun_->stop();
  if (runThread_.joinable()) runThread_.join();
  delayed_->cancelAll();
  engineOne_->setController(nullptr);
  engineTwo_->setController(nullptr);
  engineOne_->stopProcessForDedup();
  engineTwo_->stopProcessForDedup();
}

void ZTSOperationManager::setUserobject(ClientUser user) {
  user_ = std::move(user);
  // The flag is worked out once, here, so setUserType has to come first; a type set later leaves
  // the flag as it was.
  isDedupServer_ = userType_ == 1 || userType_ == 2;
}

void ZTSOperationManager::setDestinationPath(const std::string& path) {
  // "a/b" becomes "/a/b", a path that already starts with "/" stays as it is, and an empty path
  // becomes "/".
  destination_ = path.starts_with('/') ? path : "/" + path;
}

void ZTSOperationManager::setProxyObjectWithSettingsFile(const std::optional<std::string>& path) {
  proxy_ = ProxyController::initWithProxySettingFilePath(path);
}

void ZTSOperationManager::setDeviceIdAndServerRoot(std::string deviceId, std::string serverRoot) {
  deviceId_ = std::move(deviceId);
  serverRoot_ = std::move(serverRoot);
}

void ZTSOperationManager::fetchDeviceIdAndServerRoot() {
  // The account name becomes part of the file's path, so an invalid name ends the call before a
  // path is built.
  if (!isValidAccountName(user_.UserName())) return;
  const auto path = ConfiguredPath::forKey("DeviceInfoPath", {user_.UserName()});
  const auto info = path ? platform::PropertyList::readDictionary(*path) : std::nullopt;
  if (!info) return;
  // Both reach paths and the utility's arguments: a value that could name another folder is refused.
  const auto part = [&info](const char* key) {
    // A missing key reads as empty text, so missing and refused values both end up empty.
    const auto value = info->find(key);
    const std::string text = value == info->end() ? std::string() : value->second.stringValue();
    return isSinglePathComponent(text) ? text : std::string();
  };
  // Both values are replaced together: once the file was read, a missing or refused value
  // overwrites an earlier one with an empty string.
  setDeviceIdAndServerRoot(part("device_id"), part("server_root"));
}

void ZTSOperationManager::setBeforeListWrite(std::function<void(const std::string& listPath)> hook) {
  writer_->setBeforeWrite(std::move(hook));
}

// ---- work folder ----

std::string ZTSOperationManager::listBase(bool wifi) const { return workFolder() + (wifi ? "File_Wifi" : "File"); }

// ---- bandwidth throttle ----

platform::PlistDict ZTSOperationManager::throttlePreferences() const {
  return BandwidthThrottleSetting::preferencesForUser(BandwidthThrottleSetting::readPreferenceList(preferenceList_),
                                                      user_.UserName());
}

// Pausing works through the throttle: the present value is remembered, then the paused value is
// written in its place, and resuming writes the remembered one back. The engines are not stopped.
void ZTSOperationManager::pause(bool paused) {
  if (paused) {
    {
      std::lock_guard lock(counters_);
      pauseStarted_ = clock_->now();
      // Has to be read before the paused value is written below. A missing or empty setting leaves
      // the value remembered earlier in place.
      if (const auto current = bandWidthThrottleValue(); current && !current->empty()) previousThrottle_ = *current;
    }
    setBandwidthThrottleValue(std::string(OperationWorkFolder::kPausedBandwidthValue));
    paused_.store(true);
    return;
  }
  std::string previous;
  {
    // Copied under the lock so that the setting can be written after the lock is released.
    std::lock_guard lock(counters_);
    previous = previousThrottle_;
    // Adds up over several pauses: one of 30 seconds and one of 12 make 42. Resuming without a
    // recorded start adds nothing.
    if (pauseStarted_) pausedSeconds_ += std::chrono::duration<double>(clock_->now() - *pauseStarted_).count();
    pauseStarted_.reset();
  }
  setBandwidthThrottleValue(previous);
  paused_.store(false);
}

// ---- runs ----

void ZTSOperationManager::resetRun() {
  // Callers join the old run thread before this, so a walk that is still finishing cannot write
  // into the new run's counters.
  cancelled_.store(false);
  stopped_.store(false);
  enumerationDone_.store(false);
  listsComplete_.store(false);
  engine1Started_.store(false);
  engine2Started_.store(false);
  lessThan3MBStarted_.store(false);
  outcomeSent_.store(false);
  std::lock_guard lock(counters_);
  listNumber_ = listNumberWifi_ = 0;
  listCount_ = listCountWifi_ = 0;
  inPlaceAhead_[0].clear();
  inPlaceAhead_[1].clear();
  // -1 says that no list was handed out yet; list numbers start at 0, so 0 could not say it.
  onTheFly_ = onTheFlyWifi_ = -1;
  totalBytes_ = 0;
  totalFiles_ = 0;
  runStarted_ = clock_->now();
  pausedSeconds_ = 0;
  failureCount_ = successCount_ = dedupInSync_ = 0;
  dedupInSyncBytes_ = 0;
  excludedCount_ = 0;
  errorText_.clear();
  // Assigned in place because vocabulary_ was built on this very object.
  errors_ = ZTSErrorState();
  for (int i : {0, 1}) {
    retryFlag_[i] = fileFailed_[i] = false;
    engineErrorText_[i].clear();
    skipped_[i].clear();
  }
  verificationFailed_ = 0;
  toldFiles_.clear();
  uncounted_.clear();
  vanishedPending_.clear();
  failedBackupFiles_.clear();
  // Dropped so that the new run's first failed dedup file asks database_ for the database again.
  runDatabase_.reset();
  progress_->reset();
  completion_->reset();
}

void ZTSOperationManager::startConsoleItems() {
  std::lock_guard lock(counters_);
  // The old pusher goes before the channels are looked at, so a run without channels has none and
  // the two calls below do nothing.
  pusher_.reset();
  if (!consoleChannels_) return;
  pusher_ = std::make_unique<ConsoleStatusPusher>(consoleChannels_, clock_, user_.UserName(), isRestore_, "tansferMode");
  pusher_->startUpdatingRemoteWithPreparingFileList();
}

void ZTSOperationManager::consoleProgress(const nlohmann::json& record) {
  std::lock_guard lock(counters_);
  if (!pusher_) return;
  platform::PlistDict data;
  // Text goes over as it is, anything else as its JSON text: the number 12 becomes "12" and true
  // becomes "true".
  for (const auto& [key, value] : record.items())
    data[key] = value.is_string() ? value.get<std::string>() : value.dump();
  pusher_->sendRemoteOperationProgressWithData(data);
}

void ZTSOperationManager::stopConsoleItems() {
  std::lock_guard lock(counters_);
  if (pusher_) pusher_->completeUpdatingRemoteProgressChannel();
}

void ZTSOperationManager::startBackup() {
  // Blocks the caller until the previous walk has returned; resetRun relies on that.
  if (runThread_.joinable()) runThread_.join();
  resetRun();
  startConsoleItems();
  if (isDedupServer_) {
    EngineTrace::interactive("StartBackup : fetch DeviceId And ServerRoot", false);
    // Done before the run thread is created, so that thread finds the device id and server root
    // already set.
    fetchDeviceIdAndServerRoot();
  }
  EngineTrace::interactive("StartBackup : Executing Backup", false);
  // The elapsed-time tick: a changed bandwidth setting or idle state reaches the utility within a second.
  delayed_->every(std::chrono::seconds(1), [this] { setBandwidthThrottle(); });
  runThread_ = std::jthread([this] { backupRun_->ExecuteBackup(); });
}

void ZTSOperationManager::startRestore() {
  // As for a backup, the old thread must be over before the run state is cleared.
  if (runThread_.joinable()) runThread_.join();
  resetRun();
  startConsoleItems();
  // The restore's lists are written on the run thread too, never on the main loop.
  runThread_ = std::jthread([this] { restoreRun_->ExecuteRestore(); });
}

void ZTSOperationManager::setRestoreEntries(std::vector<LegacyRestoreEntry> entries) {
  restoreRun_->setEntries(std::move(entries));
}

void ZTSOperationManager::setLocalFileGroups(std::vector<LegacyFileGroup> groups) {
  restoreRun_->setFileGroups(std::move(groups));
}

void ZTSOperationManager::CancelBackupProcess() {
  // The flag comes first, so code that looks at it while the engines go down already finds the run
  // cancelled.
  cancelled_.store(true);
  setCancel(true);
  backupRun_->stop();
  wifi_->stopUnarchivingForWifrAridid();
  // Read before the engines are stopped, so the choice below rests on the state at the time of the
  // cancel.
  const bool anyEngine = engine1Started_.load() || engine2Started_.load();
  engineTwo_->stopProcessForDedup();
  engineOne_->stopProcessForDedup();
  // With no engine the run's end comes from the walk (or at once when the walk is over).
  if (!anyEngine && listsComplete_.load()) completion_->cancelRun();
  // Started engines of which neither is running, for instance while one waits for a retry, leave
  // no process whose exit could end the run, so it is ended here. While one still runs, its exit
  // reaches the completion part through processFinishedOfEngine.
  if (anyEngine && !engineOne_->isRunning() && !engineTwo_->isRunning()) completion_->cancelRun();
}

void ZTSOperationManager::cancleAllperformSelector() { delayed_->cancelAll(); }

bool ZTSOperationManager::engineRetryPending(int engine) const { return completion_->retryPending(engine); }

std::map<std::string, std::string> ZTSOperationManager::remoteRestoreEnumeratorAtPathZTS(
    std::optional<std::string>& error) {
  // A temporary restore run does the listing, so the entries and file groups set on restoreRun_
  // are not touched.
  return ZTSRestoreRun(*this).remoteRestoreEnumeratorAtPathZTS(error);
}

void ZTSOperationManager::networkRechable() {
  bool goesOn;
  {
    std::lock_guard lock(counters_);
    // The error classes need the lock; the decision is taken under it and acted on after its
    // release.
    goesOn = !cancelled_.load() && !errors_.maintenance && !errors_.quotaExceeded;
  }
  if (goesOn) {
    completion_->retryNow(1);
    // Engine two is retried only while the run may use it.
    if (shouldStartEngineTwo_.load()) completion_->retryNow(2);
    return;
  }
  // Both engines are told to stop before the completion part cleans up.
  engineTwo_->stopProcess();
  engineOne_->stopProcess();
  completion_->cleanUpSection();
}

void ZTSOperationManager::StopBackupSizeCalculation() {
  // Sets stopped_ and leaves cancelled_ alone: the controller has already ended the run, so the
  // completion part is not asked for an outcome here.
  stopped_.store(true);
  delayed_->cancelAll();
  backupRun_->stop();
  engineTwo_->stopProcess();
  engineOne_->stopProcess();
}

void ZTSOperationManager::setIsLessThan3MBBackupStarted(bool started) {
  lessThan3MBStarted_.store(started);
  tellDelegate([&](LegacyEngineManagerDelegate& d) { d.isLessThan3MBBackupStartedDidChange(started); });
}

// ---- volumes and estimates ----

void ZTSOperationManager::backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path) {
  const std::string volumes = platform::Paths::volumesRoot();
  // The added "/" keeps out a folder beside the volumes root whose name only begins the same.
  if (!path.starts_with(volumes + "/")) return;
  const std::string rest = path.substr(volumes.size() + 1);
  // With "/Volumes" as the root, "/Volumes/USB/Photos/a" gives the rest "USB/Photos/a", the name
  // "USB" and the volume "/Volumes/USB".
  const std::string name = rest.substr(0, rest.find('/'));
  if (name.empty()) return;
  const std::string root = volumes + "/" + name;
  struct stat here {}, parent {};
  // A mounted volume has another device number than the folder it is mounted in. A plain folder
  // left at the mount point shares its parent's number, so it counts as ejected, as does a volume
  // that cannot be written.
  const bool mounted = ::stat(root.c_str(), &here) == 0 && ::stat(volumes.c_str(), &parent) == 0 &&
                       here.st_dev != parent.st_dev && ::access(root.c_str(), W_OK) == 0;
  if (mounted) return;
  std::lock_guard lock(counters_);
  ejected_.insert(root);
}

void ZTSOperationManager::volumeUnmountedDuringBackup(const std::string& volume) {
  std::string root = volume;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Trimming leaves at least one character, so "///" arrives here as "/", which names no single
  // volume.
  if (root.empty() || root == "/") return;
  for (const auto& entry : set_) {
    // An entry on the volume itself, not on one whose name only begins the same ("USB" and "USB2").
    if (entry == root || entry.starts_with(root + "/")) {
      EngineTrace::interactive("Volume UnMounted observed during interactive backup: " + volume, false);
      std::lock_guard lock(counters_);
      // Stored without trailing slashes, the same form the enumeration check uses, so a volume
      // noticed both ways is one entry. One matching set entry is enough.
      ejected_.insert(root);
      return;
    }
  }
}

std::set<std::string> ZTSOperationManager::ejectedVolumeSetForInteractiveBackup() const {
  std::lock_guard lock(counters_);
  return ejected_;
}

// With 600 left, 200 done and 40 seconds gone the result is 40 x 600 / 200 = 120 seconds. A result
// of 0.5 is given as 5, while 3.7 is cut to 3.
std::int32_t ZTSOperationManager::calculateEstimatedTime(double remaining, double done, std::int32_t elapsed) {
  // Nothing done yet would mean a division by zero.
  if (done <= 0) return 5;
  const double t = static_cast<double>(elapsed) * remaining / done;
  if (t < 1) return 5;
  // Converting a double too large for the integer type is undefined, so the value is capped at the
  // type's maximum first.
  if (t > 2147483647.0) return 2147483647;
  return static_cast<std::int32_t>(t);
}

std::string ZTSOperationManager::executableKeyForUserType(int type) {
  // The same two types that setUserobject treats as dedup servers.
  if (type == 1 || type == 2) return "ExecuterPathDedupZTS";
  if (type == 0) return "ExecuterPathZTS";
  return "ExecuterPath";
}

// ---- counters ----

std::int64_t ZTSOperationManager::mTotalBytes() const {
  std::lock_guard lock(counters_);
  return totalBytes_;
}
std::int32_t ZTSOperationManager::mFailureCount() const {
  std::lock_guard lock(counters_);
  return failureCount_;
}
std::int32_t ZTSOperationManager::mSuccessCount() const {
  std::lock_guard lock(counters_);
  return successCount_;
}
std::int32_t ZTSOperationManager::verificationFailedCount() const {
  std::lock_guard lock(counters_);
  return verificationFailed_;
}
std::int32_t ZTSOperationManager::succesFileCount() const {
  std::lock_guard lock(counters_);
  // Worked out on each call from two counters: 10 successes with 3 failed verifications give 7,
  // and the stored counts stay as they are.
  return std::max(0, successCount_ - verificationFailed_);
}
std::int64_t ZTSOperationManager::filesConsideredForBackup() const {
  std::lock_guard lock(counters_);
  return totalFiles_;
}
std::int32_t ZTSOperationManager::mFileInSyncCount() const {
  std::lock_guard lock(counters_);
  // Two separate sources: files the engines reported as in sync, and files a database-fed upload
  // found already held.
  return progress_->syncCount() + dedupInSync_;
}
std::uint64_t ZTSOperationManager::mTotalBackedupSize() const { return progress_->transferredBytes(); }
std::uint64_t ZTSOperationManager::mTotalSyncSize() const {
  std::lock_guard lock(counters_);
  return progress_->syncBytes() + dedupInSyncBytes_;
}
std::uint64_t ZTSOperationManager::excludedFilesCount() const {
  std::lock_guard lock(counters_);
  return excludedCount_;
}
int ZTSOperationManager::listsWritten(bool wifi) const {
  std::lock_guard lock(counters_);
  return wifi ? listCountWifi_ : listCount_;
}
std::vector<std::string> ZTSOperationManager::lastArguments(int engine) const {
  std::lock_guard lock(counters_);
  // Engines are numbered from 1 and the array from 0; only 1 and 2 are valid.
  return lastArguments_[engine - 1];
}

// ---- engines (main loop) ----

void ZTSOperationManager::updateProgress(std::string_view lines, VelmorProcessLib& runner) {
  // The runner is recognised by its address; one that is not engine one is taken as engine two.
  progress_->updateProgress(lines, &runner == engineOne_.get() ? 1 : 2);
}

ZTSLiveErrors::Options ZTSOperationManager::errorOptions() const {
  ZTSLiveErrors::Options options;
  options.restore = isRestore_;
  options.online = !isRestore_ && !isLocalBackup_;
  return options;
}

void ZTSOperationManager::getError(std::string_view text, VelmorProcessLib& runner) {
  const int engine = &runner == engineOne_.get() ? 1 : 2;
  const ZTSLiveErrors::Options options = errorOptions();
  // The count is compared before and after the text is handled, which shows whether this text
  // failed any file. From 4 to 6 the text is kept and the engine flagged; from 4 to 4 neither
  // happens.
  const std::int32_t before = mFailureCount();
  liveErrors_->getError(text, engine, options);
  // Text that failed files is kept (bounded) for the outcome.
  std::lock_guard lock(counters_);
  if (failureCount_ <= before) return;
  fileFailed_[engine - 1] = true;
  // With 65000 bytes already held, at most 536 more are taken, up to 65536 in all.
  if (errorText_.size() < 64 * 1024) errorText_.append(text.substr(0, 64 * 1024 - errorText_.size()));
}

void ZTSOperationManager::reportCritical(const std::string& message) {
  engineOne_->stopProcess();
  engineTwo_->stopProcess();
  completion_->failRun(message);
}

void ZTSOperationManager::noteVanished(const std::string& file) {
  std::lock_guard lock(counters_);
  // A file already taken out of the counts is not queued again, so repeated reports lower them
  // once.
  if (!uncounted_.contains(file)) vanishedPending_.insert(file);
}

void ZTSOperationManager::takeOutVanished(bool lowerFailures) {
  std::lock_guard lock(counters_);
  // While the walk is still counting files the paths stay queued, and a later call takes them out.
  if (vanishedPending_.empty() || !enumerationDone_.load()) return;
  // Counted before the merge, which moves the paths out of the pending set. With 3 pending, a
  // total of 10 becomes 7 and a total of 2 becomes 0.
  const auto count = static_cast<std::int64_t>(vanishedPending_.size());
  uncounted_.merge(vanishedPending_);
  vanishedPending_.clear();
  // Counts never go below zero.
  totalFiles_ = std::max<std::int64_t>(0, totalFiles_ - count);
  // The queue is already empty at this point, so a later call cannot lower the failures for the
  // same files.
  if (lowerFailures) failureCount_ = static_cast<std::int32_t>(std::max<std::int64_t>(0, failureCount_ - count));
}

bool ZTSOperationManager::markFailedDedupFile(const std::string& path) {
  std::shared_ptr<DataBaseController> database;
  std::function<std::shared_ptr<DataBaseController>()> source;
  {
    std::lock_guard lock(counters_);
    // The insert stands last, so text that is empty or has no "/" is not recorded, and a path seen
    // before in the run returns false.
    if (path.empty() || path.find('/') == std::string::npos || !failedBackupFiles_.insert(path).second) return false;
    database = runDatabase_;
    // Only copied here, so that the source is called without the lock held.
    if (!database) source = database_;
  }
  if (!database && source) {
    database = source();
    std::lock_guard lock(counters_);
    // If another call stored a database in the meantime, that one stays for the run, and this call
    // goes on with its own.
    if (!runDatabase_) runDatabase_ = database;
  }
  // The path is a bound value of the update; one naming no row changes nothing.
  if (database)
    database->checksums().setConsideredInDkchecksumAsValue(false, path, profile_.name,
                                                           isLocalBackup_ ? "Local" : "Online");
  else
    EngineTrace::interactive("No file database to mark a failed file in", false);
  // True even without a database: the file is new to this run's failures and the caller still has
  // to count it.
  return true;
}

void ZTSOperationManager::processFinishedOfEngine(VelmorProcessLib& runner) {
  // The number ties the exit to that engine's own retry flag, failed-file flag and skipped files.
  const int engine = &runner == engineOne_.get() ? 1 : 2;
  // The error file is gone by now; the runner kept what it held.
  completion_->engineFinished(engine, runner.terminationStatus(), runner.errorFileText());
}

}  // namespace velmor::daemon
