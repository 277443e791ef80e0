/*
 * Carries one backup to a local drive from the start command to the release of its job. start
 * reads the backup set, binds the drive's index, prepares the destination and configures the
 * engine manager, whose callbacks then mostly run as steps on the main queue through onMain. These
 * steps write the session files, feed the index and send progress. Whichever end comes first
 * claims the run, takes one snapshot of the counts for its texts and messages, and passes through
 * finishWithCounts to releaseWhenStopped, which waits for the walk and the engines.
 */
#include "daemon/legacy/ZTSLocalOperationController.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <set>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/LegacyRecordText.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Bundle.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

namespace legacy_local_detail {

using namespace legacy_text;

// Lets a check refuse in one return statement; why may be null when the caller does not want the
// reason.
std::optional<std::string> localRefused(std::string* why, const char* reason) {
  if (why) *why = reason;
  return std::nullopt;
}

}  // namespace legacy_local_detail

using namespace legacy_local_detail;

// A plain name is taken as a volume below the volumes root: with a root of /Volumes, "Disk"
// becomes /Volumes/Disk. An absolute path is standardized first, so the checks judge the same path
// that is returned. Any other form, such as a relative path with a slash in it, is refused.
std::optional<std::string> ZTSLocalOperationController::volumeForDrive(const std::string& driveName,
                                                                       const platform::VolumeMonitor& volumes,
                                                                       const std::optional<std::string>& knownDestination,
                                                                       std::string* why) {
  if (driveName.empty()) return localRefused(why, "no drive was named");
  const std::string root = platform::Paths::volumesRoot();
  std::string volume;
  if (isSinglePathComponent(driveName))
    volume = platform::Paths::join(root, driveName);
  else if (driveName.front() == '/' && driveName.find('\0') == std::string::npos)
    volume = platform::Paths::standardize(driveName);
  else
    return localRefused(why, "the drive is neither one volume name nor an absolute path");
  // A drive equal to the known destination is accepted before the two checks below, so it need
  // neither lie under the volumes root nor be mounted.
  if (knownDestination && !knownDestination->empty() && platform::Paths::standardize(*knownDestination) == volume)
    return volume;
  // The root itself is refused as well, since a backup needs one volume under it.
  if (volume == root || !platform::Paths::isInside(volume, root))
    return localRefused(why, "the drive is not a volume below the volumes root");
  if (!volumes.isMountPoint(volume)) return localRefused(why, "the drive is not mounted now");
  return volume;
}

// With the application name App, volume /Volumes/Disk and account user1, the result is
// /Volumes/Disk/AppLocal/user1/ when no mpcName is given, and /Volumes/Disk/AppLocal/user1/mac for
// the mpcName "mac". Only the first form ends in a slash.
std::string ZTSLocalOperationController::destinationPath(const std::string& volume, const std::string& account,
                                                         const std::string& mpcName) {
  const std::string base = volume + "/" + DKLocalizedString("ApplicationName") + "Local/" + account;
  if (mpcName.empty()) return platform::Paths::standardize(base) + "/";
  return platform::Paths::standardize(base + "/" + mpcName);
}

// start is moved into the base class, so the profile for wifi_ is read back through startValues()
// and not from the parameter. A null mainQueue means the process's main queue.
ZTSLocalOperationController::ZTSLocalOperationController(LegacyStart start, LegacyHost& host, std::string volume,
                                                         bool isFat, std::shared_ptr<platform::Clock> clock,
                                                         std::shared_ptr<platform::DispatchQueue> mainQueue,
                                                         std::shared_ptr<IndexUpdater> index)
    : LegacyOperationController(std::move(start), host, std::move(clock)),
      main_(mainQueue ? std::move(mainQueue) : platform::DispatchQueue::main()),
      index_(std::move(index)),
      volume_(std::move(volume)),
      isFat_(isFat),
      wifi_(startValues().profile) {}

ZTSLocalOperationController::~ZTSLocalOperationController() {
  if (manager_) manager_->cancleAllperformSelector();
}

// Steps get the controller as an argument, so the callbacks below capture only the values they
// need and not this.
void ZTSLocalOperationController::onMain(std::function<void(ZTSLocalOperationController&)> step) {
  onQueue<ZTSLocalOperationController>(*main_, [step = std::move(step)](ZTSLocalOperationController& controller) {
    step(controller);
    // A local run's lines are few: each step's reach the disk at once.
    controller.files_.flush();
  });
}

// Does nothing without an updater. start drops the updater when it cannot be bound, so callers
// need no check of their own and the backup simply goes on unindexed.
void ZTSLocalOperationController::index(const std::function<void(IndexUpdater&)>& call) {
  if (index_) call(*index_);
}

// A missing path, an unreadable file and a list of the wrong type each give an empty set, which
// start turns into a failed run. Entries keep their order of first appearance: "/a", "", "/b",
// "/a" gives "/a" and "/b".
std::vector<std::string> ZTSLocalOperationController::readBackupSet() const {
  std::vector<std::string> set;
  const auto path = ConfiguredPath::forKey("LocalBackupsetPath", {startValues().profile.home, user().UserName()});
  if (!path) return set;
  const auto bytes = platform::ProfileFiles::readText(profileFiles(startValues().profile), *path);
  if (!bytes) return set;
  const auto value = platform::PropertyList::parse(*bytes);
  if (!value || !value->asArray()) return set;
  std::set<std::string> seen;
  for (const auto& item : *value->asArray())
    if (const std::string* entry = item.asString(); entry && !entry->empty() && seen.insert(*entry).second)
      set.push_back(*entry);
  return set;
}

std::string ZTSLocalOperationController::indexFolder() const {
  return ConfiguredPath::forKey("LDBLocalFolder", {volume_, user().UserName()}).value_or("");
}

void ZTSLocalOperationController::start() {
  isWifiDevice_ = flagOf(startValues().message, "isWifiDevice");
  backupSet_ = readBackupSet();
  if (backupSet_.empty()) {
    // The run is begun even though it cannot go on, so that there is a begun run to end; the three
    // end methods do the same when operationDidStart never ran.
    beginRun();
    endWithFailure(kNoFilesText);
    return;
  }
  if (index_ && !index_->bind({user(), startValues().mpcName, volume_, isZTSUser(), startValues().profile.name})) {
    EngineTrace::interactive("The local backup's destination index could not be bound: the run is not indexed", true);
    index_.reset();
  }
  if (!index_)
    EngineTrace::interactive("The local backup is not recorded in the drive's index: it has none", true);
  destination_ = destinationPath(volume_, user().UserName(), startValues().mpcName);
  {
    // The folder is made on the user's drive with the user's own rights.
    const platform::FileIdentity identity(startValues().profile.fileUser());
    std::error_code ec;
    // The identity lasts only to the end of this block, so the code after it no longer runs under
    // it. Neither a refused identity nor an error in ec ends the run at this point.
    if (identity.ok()) std::filesystem::create_directories(destination_, ec);
  }
  EngineTrace::interactive("Inside local backupInitialise destination is " + destination_, true);
  manager_ = std::make_shared<ZTSOperationManager>(sharedClock(), main_);
  // The aliasing pointer shares ownership with this controller but points at its delegate
  // interface, so the manager needs to know nothing of the controller's type.
  if (!setUpEngineManager(*manager_, std::shared_ptr<LegacyEngineManagerDelegate>(shared_from_this(), this),
                          destination_, false)) {
    beginRun();
    endWithFailure("Unexpected error");
    return;
  }
  {
    // A failed file of a dedup server account is marked in the account's file database.
    LegacyHost* host = &this->host();
    // The account and profile name are copied and the host is held as a plain pointer, so the
    // function does not keep the controller alive. The host must outlive the manager that holds
    // this function.
    manager_->setFileDatabase([host, account = startValues().account, profile = startValues().profile.name] {
      return host->dbControllerForUser(account, profile);
    });
  }
  // The settings from here on, the backup set and the zeroed totals go in before startBackup,
  // which comes last because callbacks may follow from then on.
  manager_->initBandwidthThrottle();
  manager_->setMIsRelativeBackup(false);
  // Always the portable run to the drive, whatever the account's server kind. No account's destination is a
  // Wi-Fi disk in this build.
  manager_->setMIsLocalBackup(true);
  manager_->setMIsWifiDevice(false);
  manager_->setMIsLocalRestore(false);
  manager_->setIsFatFS(isFat_);
  manager_->setFileFolderSetForOperation(backupSet_);
  totalFileCount_.store(0);
  setTotalFileCount(0);
  pushRunningStatus();
  manager_->startBackup();
}

// ---- commands ----

void ZTSLocalOperationController::stop() {
  if (manager_ && !ended_) manager_->CancelBackupProcess();
}

// Unlike resume, this sends no progress message of its own. The last state shown stays available
// through pauseStateMessage.
void ZTSLocalOperationController::pause() {
  if (!manager_ || ended_) return;
  paused_.store(true);
  manager_->pause(true);
}

void ZTSLocalOperationController::resume() {
  if (!manager_ || ended_) return;
  paused_.store(false);
  manager_->pause(false);
  sendProgress("Resume");
}

void ZTSLocalOperationController::volumeUnmountNotificationForVolumeName(const std::string& volume) {
  if (manager_ && !ended_) manager_->volumeUnmountedDuringBackup(volume);
}

// Empty until the first progress record has been stored. The lock is needed because the data steps
// replace the message while a caller on another thread may be copying it.
std::optional<JobProgressMessage> ZTSLocalOperationController::pauseStateMessage() const {
  std::lock_guard lock(mutex_);
  return pauseState_;
}

// ---- the manager's calls ----

void ZTSLocalOperationController::operationDidStart() {
  onMain([](ZTSLocalOperationController& c) {
    // A second start call, or one that arrives after the run has ended, must not begin the run
    // again or create new session files.
    if (c.began_ || c.ended_) return;
    c.began_ = true;
    c.showPercentage_ = false;
    // Starting the clock here holds back the first progress message until more than
    // kProgressInterval has passed since the start.
    c.lastProgress_ = c.clock().now();
    c.beginRun();
    c.index([](IndexUpdater& u) { u.setMIsLocalBackupRunning(true); });
    const auto& start = c.startValues();
    std::string set;
    for (const auto& entry : c.backupSet_) set += (set.empty() ? "" : "\n") + entry;
    const bool created = c.files_.create(
        start.profile, ConfiguredPath::forKey("SessionLogsFolderPath", {start.profile.home}).value_or(""), c.clock());
    EngineTrace::interactive(
        platform::format("mBackupSessionFilePath %@ fileCreated %d", c.files_.sessionLogPath(), created ? 1 : 0), true);
    // Without session files only the header lines below are skipped; the backup itself goes on.
    if (!created) return;
    std::string location;
    if (const auto path = ConfiguredPath::forKey("DestinationDrivePath", {start.profile.home, c.user().UserName()}))
      location = platform::ProfileFiles::readText(profileFiles(start.profile), *path).value_or("");
    c.files_.sessionLine(DKLocalizedString("ApplicationName") + " Version: " +
                         platform::Bundle::main().localizedValue("CFBundleVersion").value_or(""));
    c.files_.sessionLine("Username: " + c.user().UserName());
    c.files_.sessionLine("Start Time: " + c.sessionLog().operationStartTime());
    c.files_.sessionLine("Backup location: '" + location + "'");
    c.files_.sessionLine("\nBackup set content:\n" + set);
    if (const auto preferences = platform::PropertyList::readDictionary(
            ConfiguredPath::forKey("DeamonPreferencePath").value_or(""))) {
      // The throttle values come from the user's own dictionary when the preferences hold one
      // under the user name, and from the top level otherwise. entry points into preferences, so
      // it is valid only inside this block.
      const platform::PlistDict* entry = &*preferences;
      if (const auto own = preferences->find(c.user().UserName()); own != preferences->end() && own->second.asDict())
        entry = own->second.asDict();
      const auto value = [entry](const char* key) {
        const auto found = entry->find(key);
        return found == entry->end() ? std::string() : found->second.stringValue();
      };
      if (const auto on = entry->find("EnableBandwidthThrottleKey"); on != entry->end() && on->second.boolValue())
        c.files_.sessionLine("\nThrottle Value: [Mac in use: " + value("BandwidthThrottleAutoPauseKey") +
                             "] [Mac not in use: " + value("BandwidthThrottleForIdleKey") + "]\n");
    }
    if (c.manager_)
      c.files_.sessionLine("\nCurrent bandwidth throttle value: " + c.manager_->getBandwidthThrottleVale() + "\n");
  });
}

void ZTSLocalOperationController::backupsetSizeCalculationDidFinishSuccessfully() {
  onMain([](ZTSLocalOperationController& c) {
    if (c.ended_) return;
    // Percentages are shown only from here on, once the total size is known; each later progress
    // record then carries the showPercentage mark.
    c.showPercentage_ = true;
    c.sendProgress("SizeCalculated");
  });
}

// Only the progress message is limited in rate. Every record that is an object still reaches the
// index, and a finished file still gets its session line, however soon it follows the one before.
// If kProgressInterval were 1, records 0.4 and 0.9 seconds after the last message would be logged
// and indexed but not shown.
void ZTSLocalOperationController::operationDidReceiveData(const nlohmann::json& record) {
  onMain([record](ZTSLocalOperationController& c) {
    c.retrying_.store(false);
    if (!record.is_object()) return;
    const auto now = c.clock().now();
    if (!c.lastProgress_ || std::chrono::duration<double>(now - *c.lastProgress_).count() > kProgressInterval) {
      nlohmann::json data = record;
      if (c.showPercentage_) data["showPercentage"] = "Yes";
      {
        std::lock_guard lock(c.mutex_);
        // The message is stored before data is moved into sendProgress; the other way round,
        // pauseStateMessage would hand out a moved-from value.
        c.pauseState_ = JobProgressMessage{data, c.startValues().kind.progressOperation(), "InProgress",
                                           c.startValues().account};
      }
      if (!c.ended_) c.sendProgress("InProgress", std::move(data));
      c.lastProgress_ = now;
    }
    const std::string mode = recordText(record, "tansferMode");
    if (recordText(record, "fileTransferedStatus") == "Done" && mode != "[Sync File]") {
      // The session record names each file copied, as the session log does.
      const std::string line = " " + mode + " [" + upperText(DKUtility::getSessionLogTime(c.clock().systemNow())) +
                               "] File: " + recordText(record, "filename") + " File size: " + recordText(record, "filesize");
      c.files_.sessionLine(line);
      c.sessionLog().AppendOperationMessage(line);
    }
    c.index([&record](IndexUpdater& u) { u.addBackedUpFile(record); });
    // A record without the key leaves the total alone, but one whose text is not a number sets it
    // to 0, as atoll gives 0 for it.
    if (record.contains("totalFileCount")) c.setMTotalFileCount(std::atoll(recordText(record, "totalFileCount").c_str()));
  });
}

// Differs from operationDidReceiveData in three ways: progress is sent when the manager said it
// was running at the time of the call, without a look at ended_; the session line carries no time;
// and the index gets the record first.
void ZTSLocalOperationController::operationDidReceiveDataForWifiDevice(const nlohmann::json& record,
                                                                       bool managerRunning) {
  onMain([record, managerRunning](ZTSLocalOperationController& c) {
    if (!record.is_object()) return;
    c.index([&record](IndexUpdater& u) { u.addBackedUpFile(record); });
    c.retrying_.store(false);
    nlohmann::json data = record;
    if (c.showPercentage_) data["showPercentage"] = "Yes";
    const auto now = c.clock().now();
    if (!c.lastProgress_ || std::chrono::duration<double>(now - *c.lastProgress_).count() > kProgressInterval) {
      {
        std::lock_guard lock(c.mutex_);
        c.pauseState_ = JobProgressMessage{data, c.startValues().kind.progressOperation(), "InProgress",
                                           c.startValues().account};
      }
      if (managerRunning) c.sendProgress("InProgress", data);
      c.lastProgress_ = now;
    }
    const std::string mode = recordText(record, "tansferMode");
    if (recordText(record, "fileTransferedStatus") == "Done" && mode != "[Sync File]") {
      const std::string line =
          " " + mode + " File: " + recordText(record, "filename") + " File size: " + recordText(record, "filesize");
      c.files_.sessionLine(line);
      c.sessionLog().AppendOperationMessage(line);
    }
    if (record.contains("totalFileCount")) c.setMTotalFileCount(std::atoll(recordText(record, "totalFileCount").c_str()));
  });
}

// Lowers the number of files considered, not the number backed up: 100 considered less 3 leaves 97
// here and in the base class. This runs on the calling thread, and the atomic subtraction keeps
// concurrent calls from losing one another's change.
void ZTSLocalOperationController::reduceSuccessCountWithCount(std::int64_t count) {
  totalFileCount_.fetch_sub(static_cast<std::int32_t>(count));
  setTotalFileCount(totalFileCount_.load());
}

void ZTSLocalOperationController::renameDktFileWithIndex(const std::string& index) {
  const std::string folder = LegacyWifiIndexFiles::batchFolder(indexFolder(), userType(),
                                                               manager_ ? manager_->userServerRoot() : std::string());
  wifi_.renameDktFileWithIndex(folder, index);
}

void ZTSLocalOperationController::isLessThan3MBBackupStartedDidChange(bool) {
  // The argument is not looked at, and the flag is only ever raised here. successEnd passes it on
  // when it writes the pending list.
  if (userType() == 0) smallFilesStarted_.store(true);
}

void ZTSLocalOperationController::operationDidReceiveErrors(const std::string& message,
                                                            const std::optional<std::string>&) {
  onMain([message](ZTSLocalOperationController& c) {
    // Files that vanished during the run go to the errors file alone, so a line ending in "Reason:
    // Path not Found" appears neither in the session log nor in the session record. Other reasons,
    // such as a name too long, go to both.
    if (message.find("Reason: No such file or directory") != std::string::npos ||
        message.find("Reason: Path not Found") != std::string::npos) {
      c.files_.errorsLine(message);
      return;
    }
    c.files_.sessionLine(message);
    c.sessionLog().AppendOperationMessage(message);
  });
}

void ZTSLocalOperationController::operationStartedRetrying() {
  onMain([](ZTSLocalOperationController& c) {
    if (c.ended_) return;
    // The flag stays up until the next data record arrives, which shows that the engines are
    // moving files again.
    c.retrying_.store(true);
    c.sendProgress("Retry");
  });
}

void ZTSLocalOperationController::bandwidthThrottleValueDidChanged(const std::string& value, const std::string& key) {
  onMain([value, key](ZTSLocalOperationController& c) {
    // The array holds the key first and the value second, the reverse of the parameters.
    if (!c.ended_) c.sendProgress("BandwidthChanged", nlohmann::json::array({key, value}));
  });
}

void ZTSLocalOperationController::setEnginesStopped(bool stopped) {
  std::lock_guard lock(mutex_);
  // This is a count and not a flag, so stops may overlap: after two calls with true and one with
  // false it stands at 1, and each true needs its own false.
  enginesStopped_ += stopped ? 1 : -1;
}

void ZTSLocalOperationController::setMTotalFileCount(std::int64_t count) {
  // The controller's own counter holds 32 bits, while the base class gets the full value.
  totalFileCount_.store(static_cast<std::int32_t>(count));
  setTotalFileCount(count);
}

// ---- the ends ----

bool ZTSLocalOperationController::claimEnd() {
  // The first end to arrive wins; a cancel that comes after a failure finds the run ended and does
  // nothing. No lock is needed, because the three callers are all steps on the main queue.
  if (ended_) return false;
  ended_ = true;
  return true;
}

// Reading the flag also clears it, so an ejection counts for one run only. An end method must call
// this once and keep the answer, since a second call would return false.
bool ZTSLocalOperationController::takeEjected() {
  const bool ejected = host().isDiskEjectedWhileBackupIsInprogress();
  if (ejected) host().setDiskEjectedWhileBackupIsInprogress(false);
  return ejected;
}

void ZTSLocalOperationController::operationDidFinishSuccessfully() {
  onMain([](ZTSLocalOperationController& c) {
    if (c.claimEnd()) c.successEnd();
  });
}

void ZTSLocalOperationController::operationDidFailWithError(const std::string& message) {
  onMain([message](ZTSLocalOperationController& c) {
    if (!c.claimEnd()) return;
    // What is left of the run stops: the walk, an engine still running, a retry to come.
    if (c.manager_) c.manager_->StopBackupSizeCalculation();
    c.failureEnd(message);
  });
}

void ZTSLocalOperationController::operationDidCancel() {
  onMain([](ZTSLocalOperationController& c) {
    if (c.claimEnd()) c.cancelEnd();
  });
}

// The ends work from this one copy, so their log lines, messages and upload details agree even if
// the manager's counters still move. Without a manager only the considered count is filled in.
ZTSLocalOperationController::Counts ZTSLocalOperationController::counts() const {
  Counts c;
  c.considered = totalFileCount_.load();
  if (!manager_) return c;
  c.present = manager_->mFileInSyncCount();
  c.now = manager_->succesFileCount();
  c.failed = manager_->mFailureCount();
  c.bytes = manager_->mTotalBackedupSize();
  return c;
}

// The counts are given as strings. The cast is needed because this method is const and
// sessionLog() is not; only the start time is read through it.
nlohmann::json ZTSLocalOperationController::endData(const Counts& c) const {
  return {{"TotalBackedupSize", std::to_string(c.bytes)},
          {"incSuccessFileCount", std::to_string(c.present)},
          {"succesFileCount", std::to_string(c.now)},
          {"failureFileCount", std::to_string(c.failed)},
          {"StartTime", const_cast<ZTSLocalOperationController*>(this)->sessionLog().operationStartTime()},
          {"Profile", startValues().profile.name},
          {"isRemoteStart", startValues().isRemoteStart ? "1" : "0"}};
}

// A success count of 0 is written, but zero counts of files already present or failed are left
// out. With 10 considered, 0 copied, 0 present and 2 failed, the details hold FileCount 10,
// SuccessCount 0 and FailureCount 2; cancelEnd passes false and so leaves the last one out.
platform::PlistDict ZTSLocalOperationController::uploadDetails(const Counts& c, bool withFailures) const {
  platform::PlistDict details{{"opType", "Local Backup"}};
  if (c.considered >= 0) {
    details["FileCount"] = std::to_string(c.considered);
    details["totalSize"] = DKUtility::formatedFileSizeAsString(c.bytes);
  }
  if (c.now >= 0) details["SuccessCount"] = std::to_string(c.now);
  if (c.present > 0) details["AlreadyPresent"] = std::to_string(c.present);
  if (withFailures && c.failed > 0) details["FailureCount"] = std::to_string(c.failed);
  return details;
}

void ZTSLocalOperationController::finishWithCounts(RunEnd end, const Counts& c) {
  end.info.totalFileCount = c.considered;
  end.info.syncFileCount = c.present;
  // Files copied now and files already there both count as done: 7 and 3 give 10.
  end.info.totalfiles = c.now + c.present;
  end.info.backupSize = std::to_string(c.bytes);
  // The session files are complete before the end reads and uploads them.
  files_.flush();
  finishRun(std::move(end), false);
  isWifiDevice_ = false;
  // The total is reset only after finishRun; c is the caller's own copy and is not touched by it.
  totalFileCount_.store(0);
  releaseWhenStopped();
}

void ZTSLocalOperationController::writeMarker() {
  const auto folder = ConfiguredPath::forKey("UserFolder", {startValues().profile.home, user().UserName()});
  // The marker is an empty file whose presence is the message. A failure to write it is logged and
  // does not change the run's result.
  if (!folder) return;
  if (const int error =
          platform::ProfileFiles::writeAtomically(profileFiles(startValues().profile), *folder + "/localBackup", "");
      error != 0)
    EngineTrace::interactive("The local backup marker could not be written", true);
}

void ZTSLocalOperationController::successEnd() {
  if (!began_) beginRun();
  renameDktFileWithIndex("");
  // Taken once and used throughout: an ejected disk turns what the manager reported as a success
  // into a failure.
  const bool ejected = takeEjected();
  const Counts c = counts();
  const bool excluded = manager_ && manager_->excludedFilesCount() > 0;
  const bool disconnected = manager_ && !manager_->ejectedVolumeSetForInteractiveBackup().empty();
  if (manager_) manager_->setRunningState(false);
  index([](IndexUpdater& u) {
    u.setMIsLocalBackupRunning(false);
    u.backupOperationFinished();
  });
  if (disconnected)
    files_.sessionLine("\nNOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.");
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd Time: " + endTime + "\n");
  // An ejected disk outranks excluded files, and those outrank the plain success line, so the log
  // gives one verdict. The counts below are written in all three cases.
  if (ejected) {
    files_.summaryLine(kEjectedText);
  } else if (excluded) {
    files_.summaryLine(kExcludedText);
    sessionLog().AppendOperationMessage(platform::format(
        "Some of the files/folders selected for backup may have been excluded from the operation.\n"
        "--------------------------------------------------\nFiles considered for backup: %d\nFiles already present "
        "in your device: %d\nFiles backed up now :%d",
        c.considered, c.present, c.now));
  } else {
    files_.sessionLine("Backed up successfully");
    sessionLog().AppendOperationMessage(platform::format(
        "Backed up  successfully,\n--------------------------------------------------\nFiles considered for backup "
        ":%d\nFiles already present in your device :%d\nFiles backed up now :%d",
        c.considered, c.present, c.now));
  }
  files_.sessionLine("--------------------------------------------------\n");
  files_.summaryLine(platform::format("Files considered for backup: %d", c.considered));
  files_.summaryLine(platform::format("Files already present in your device: %d", c.present));
  files_.summaryLine(
      platform::format("Files backed up now: %d Size: %@", c.now, DKUtility::formatedFileSizeAsString(c.bytes)));
  if (disconnected) {
    files_.summaryLine(kDisconnectedNote);
    sessionLog().AppendOperationMessage(kDisconnectedNote);
  }
  RunEnd end;
  end.endText = endTime;
  end.uploadDetails = uploadDetails(c, true);
  if (ejected) {
    // The disk went away during the run: the run failed, and every listener hears so.
    const std::string error = std::string(kEjectedText).substr(0, std::string(kEjectedText).size() - 1);
    end.status = "Failure";
    end.progressState = "FailWithError";
    end.progressData = endData(c);
    end.progressData["ErrorString"] = error;
    end.progressData["filesConsideredForBackup"] = std::to_string(c.considered);
    // The alert, the notice and the error string share the ejection text without its last
    // character, while the summary file gets the text whole.
    end.info.alertString = error;
    end.monitorStatus = "Error";
    end.noticeIsSuccess = false;
    end.noticeText = error;
    end.consoleStatus = 1;
  } else {
    // A run that found nothing to consider has the status "--", yet its progress state and notice
    // still say success.
    end.status = c.considered != 0 ? "Success" : "--";
    end.progressState = "Success";
    end.progressData = endData(c);
    end.monitorStatus = "Success";
    end.noticeIsSuccess = true;
    end.consoleStatus = 0;
  }
  // The extended attributes are handled only while the disk is still there, and before
  // finishWithCounts lets the run go.
  if (!ejected && manager_) backupXattributes(backupSet_, manager_->userDeviceID(), manager_->DestinationPath());
  finishWithCounts(std::move(end), c);
  // An ejected run leaves no marker, as it did not complete; the pending list is written either
  // way.
  if (!ejected) writeMarker();
  wifi_.writePendingList(indexFolder(), smallFilesStarted_.load());
}

void ZTSLocalOperationController::failureEnd(const std::string& error) {
  if (!began_) beginRun();
  // A run that failed before or during its walk walks no further: its job must still be let go.
  enumerationDone_.store(true);
  const Counts c = counts();
  if (manager_) manager_->setRunningState(false);
  files_.sessionLine("");
  // Asked for whatever the error was, so that the host's flag is cleared and cannot mark the next
  // run as ejected.
  if (takeEjected()) files_.summaryLine(kEjectedText);
  // With no failed files and an error text shorter than two characters there is nothing to
  // explain, and the log gets just its end time.
  if (c.failed != 0 || error.size() >= 2) {
    if (manager_ && manager_->excludedFilesCount() > 0) files_.summaryLine(kExcludedText);
    if (stoppedByTimer_.load()) files_.summaryLine(kTimerText);
    const std::string size = DKUtility::formatedFileSizeAsString(c.bytes);
    files_.summaryLine(platform::format("Files considered for backup: %d", c.considered));
    files_.summaryLine(platform::format("Files already present in your account: %d", c.present));
    files_.summaryLine(platform::format("Files backed up now: %d Size: %@", c.now, size));
    if (c.failed > 0) files_.summaryLine(platform::format("Files failed to backup: %d", c.failed));
    files_.summaryLine(error);
    sessionLog().AppendOperationMessage(platform::format(
        "Some of the files are not transferred.\n--------------------------------------------------\nFiles "
        "considered for backup :%d\nFiles already present in your account: %d\nFiles backed up now :%d Size: %@",
        c.considered, c.present, c.now, size));
  }
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd Time: " + endTime + "\n");
  if (manager_) manager_->removeTempFilePaths();
  // A failed run stops the index's database work before the index is told that the backup is over,
  // as a cancelled one does; successEnd leaves out the stop.
  index([](IndexUpdater& u) {
    u.setMIsLocalBackupRunning(false);
    u.stopDBOperation();
    u.backupOperationFinished();
  });
  RunEnd end;
  end.endText = endTime;
  end.status = "Failure";
  end.progressState = "FailWithError";
  end.progressData = endData(c);
  end.progressData["ErrorString"] = error;
  end.progressData["filesConsideredForBackup"] = std::to_string(c.considered);
  end.uploadDetails = uploadDetails(c, true);
  end.info.alertString = error;
  end.monitorStatus = "Error";
  end.noticeIsSuccess = false;
  end.noticeText = error;
  end.consoleStatus = 1;
  finishWithCounts(std::move(end), c);
}

void ZTSLocalOperationController::cancelEnd() {
  if (!began_) beginRun();
  // releaseWhenStopped waits for this flag, so a cancelled walk must not leave it unset or the job
  // would never be let go.
  enumerationDone_.store(true);
  const Counts c = counts();
  if (manager_) manager_->setRunningState(false);
  const bool ejected = takeEjected();
  const bool timer = stoppedByTimer_.load();
  // The ejection is tested first: a disk pulled out during a run with a time limit is logged as
  // ejected, not as stopped by the timer.
  if (ejected) {
    files_.sessionLine(std::string("\n") + kEjectedText);
    files_.summaryLine(kEjectedText);
  } else {
    files_.sessionLine("\nBackup operation cancelled");
    files_.summaryLine(timer ? kTimerText : kUserCancelText);
  }
  sessionLog().AppendOperationMessage("Backup operation cancelled");
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd Time: " + endTime);
  files_.summaryLine(platform::format("Files considered for backup: %d", c.considered));
  files_.summaryLine(platform::format("Files already present in your account: %d", c.present));
  files_.summaryLine(
      platform::format("Files backed up now: %d Size: %@", c.now, DKUtility::formatedFileSizeAsString(c.bytes)));
  index([](IndexUpdater& u) {
    u.setMIsLocalBackupRunning(false);
    u.stopDBOperation();
    u.backupOperationFinished();
  });
  RunEnd end;
  end.endText = endTime;
  // After an ejection the recorded status is "Failure", but listeners still get the progress state
  // "Cancel", because it was a cancel that ended the run.
  end.status = ejected ? "Failure" : "Cancelled";
  end.progressState = "Cancel";
  end.progressData = endData(c);
  if (timer) end.progressData["IsBackupSetChange"] = "Progress";
  end.uploadDetails = uploadDetails(c, false);
  end.monitorStatus = "Cancelled";
  // An ejected disk is a failure to the status notice and the console as well.
  end.noticeIsSuccess = !ejected;
  end.noticeText = ejected ? std::string(kEjectedText).substr(0, std::string(kEjectedText).size() - 1)
                           : std::string("Backup operation cancelled by the user");
  // The console hears 1 for an ejected disk and 2 for a plain cancel, whose notice counts as a
  // success.
  end.consoleStatus = ejected ? 1 : 2;
  finishWithCounts(std::move(end), c);
}

// Looks again every second until the walk is done and neither engine runs, and only then lets the
// job go; releasing earlier would drop the job under a running engine. The waiting calls hold weak
// pointers, so they do not keep the controller alive, and the polling ends by itself once it is
// gone.
void ZTSLocalOperationController::releaseWhenStopped() {
  // Posted, so the manager's own closing steps after its end call have run before the job lets it go.
  std::weak_ptr<LegacyOperationController> weak = weak_from_this();
  main_->async([weak] {
    const auto self = weak.lock();
    if (!self) return;
    auto& c = static_cast<ZTSLocalOperationController&>(*self);
    const bool engineBusy = c.manager_ && (c.manager_->engine(1).isRunning() || c.manager_->engine(2).isRunning());
    if (c.enumerationDone_.load() && !engineBusy) {
      if (c.manager_) c.manager_->cancleAllperformSelector();
      c.releaseJob();
      return;
    }
    c.main_->asyncAfter(std::chrono::seconds(1), [weak] {
      if (const auto again = weak.lock()) static_cast<ZTSLocalOperationController&>(*again).releaseWhenStopped();
    });
  });
}

}  // namespace velmor::daemon
