#include "daemon/legacy/ZTSOperationController.h"

#include <cctype>
#include <charconv>
#include <set>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/OperationCompletionStatus.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

std::string recordText(const nlohmann::json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

std::string upperText(std::string value) {
  for (char& ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return value;
}

std::string lowerText(std::string value) {
  for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return value;
}

}  // namespace

ZTSOperationController::ZTSOperationController(LegacyStart start, LegacyHost& host,
                                               std::shared_ptr<platform::Clock> clock,
                                               std::shared_ptr<platform::DispatchQueue> mainQueue)
    : LegacyOperationController(std::move(start), host, std::move(clock)),
      main_(mainQueue ? std::move(mainQueue) : platform::DispatchQueue::main()) {}

ZTSOperationController::~ZTSOperationController() {
  if (manager_) manager_->cancleAllperformSelector();
  if (rsync_) rsync_->cancleAllperformSelector();
}

void ZTSOperationController::onMain(std::function<void(ZTSOperationController&)> step) {
  std::weak_ptr<LegacyOperationController> weak = weak_from_this();
  auto run = [weak, step = std::move(step)] {
    if (const auto self = weak.lock()) step(static_cast<ZTSOperationController&>(*self));
  };
  if (main_->isCurrent())
    run();
  else
    main_->async(std::move(run));
}

std::vector<std::string> ZTSOperationController::readBackupSet() const {
  std::vector<std::string> set;
  const auto profile = platform::ProfileFiles::forUser(startValues().profile.name);
  const auto path = ConfiguredPath::forKey("BackupsetPath", {startValues().profile.home, user().UserName()});
  if (!profile || !path) return set;
  const auto bytes = platform::ProfileFiles::readText(*profile, *path);
  if (!bytes) return set;
  const auto value = platform::PropertyList::parse(*bytes);
  if (!value || !value->asArray()) return set;
  std::set<std::string> seen;
  for (const auto& item : *value->asArray())
    if (const std::string* entry = item.asString(); entry && !entry->empty() && seen.insert(*entry).second)
      set.push_back(*entry);
  return set;
}

bool ZTSOperationController::dedupEnumerationOn() const {
  const auto profile = platform::ProfileFiles::forUser(startValues().profile.name);
  const auto path = ConfiguredPath::forKey("UserStatusForDedup", {startValues().profile.home, user().UserName()});
  if (!profile || !path) return true;
  const auto status = platform::ProfileFiles::readDictionary(*profile, *path);
  if (!status) return true;
  const auto found = status->find("EnumerationStatus");
  return found == status->end() || found->second.stringValue() != "0";
}

void ZTSOperationController::start() {
  // The folder names the upload's place on the server and root's staging: one plain name, nothing else.
  if (!isSinglePathComponent(machineFolderName())) {
    EngineTrace::interactive("The backup was refused: the machine folder name is not one plain folder name", true);
    sendProgress("FailWithError", kBadMachineFolderText);
    releaseJob();
    return;
  }
  backupSet_ = readBackupSet();
  if (backupSet_.empty()) {
    beginRun();
    endWithFailure(kNoFilesText);
    return;
  }
  if (!isZTSUser()) return startRsync();
  const std::string folder = "/" + machineFolderName();
  EngineTrace::interactive("Inside backupInitialise multipleMacFolder is " + folder, true);
  manager_ = std::make_shared<ZTSOperationManager>(sharedClock(), main_);
  manager_->setUserType(userType());
  manager_->setUserobject(user());
  manager_->setProfile(startValues().profile);
  manager_->setDelegate(std::shared_ptr<LegacyEngineManagerDelegate>(shared_from_this(), this));
  manager_->setRelativeOperation(true);
  manager_->setApplicationSupportFolder(
      ConfiguredPath::forKey("UserFolder", {startValues().profile.home, user().UserName()}).value_or(""));
  manager_->setBackupSourceFolder("/");
  manager_->setDestinationPath(folder);
  manager_->setForOB(true);
  manager_->setRestore(false);
  manager_->setThrottleSources(ConfiguredPath::forKey("DeamonPreferencePath").value_or(""),
                               ConfiguredPath::forKey("SystemIdleStateFilePath").value_or(""));
  manager_->deleteTempFilePaths();
  if (!manager_->createTempFilePaths()) {
    beginRun();
    endWithFailure("Unexpected error");
    return;
  }
  manager_->setCancel(false);
  manager_->setProxyObjectWithSettingsFile(proxySettingsFile());
  manager_->setExecutorPath(executorPath());
  manager_->setDedupEnumerationOn(dedupEnumerationOn());
  manager_->initBandwidthThrottle();
  manager_->setMIsRelativeBackup(false);
  manager_->setMIsLocalBackup(false);
  manager_->setMIsWifiDevice(false);
  manager_->setMIsLocalRestore(false);
  EngineTrace::interactive("Inside backupNow multipleMacFolder is " + folder, true);
  manager_->setFileFolderSetForOperation(backupSet_);
  setTotalFileCount(0);
  manager_->startBackup();
}

void ZTSOperationController::startRsync() {
  const std::string folder = "/" + machineFolderName();
  rsync_ = std::make_shared<RsyncOperationManager>(sharedClock(), main_);
  rsync_->setUserType(userType());
  rsync_->setUserobject(user());
  rsync_->setProfile(startValues().profile);
  rsync_->setDelegate(std::shared_ptr<LegacyEngineManagerDelegate>(shared_from_this(), this));
  rsync_->setRelativeOperation(true);
  rsync_->setApplicationSupportFolder(
      ConfiguredPath::forKey("UserFolder", {startValues().profile.home, user().UserName()}).value_or(""));
  rsync_->setBackupSourceFolder("/");
  rsync_->setDestinationPath(folder);
  rsync_->setForOB(true);
  rsync_->setRestore(false);
  rsync_->setThrottleSources(ConfiguredPath::forKey("DeamonPreferencePath").value_or(""),
                             ConfiguredPath::forKey("SystemIdleStateFilePath").value_or(""));
  rsync_->deleteTempFilePaths();
  if (!rsync_->createTempFilePaths()) {
    beginRun();
    endWithFailure("Unexpected error");
    return;
  }
  rsync_->setCancel(false);
  rsync_->setExecutorPath(executorPath());
  rsync_->setProxyObjectWithSettingsFile(ConfiguredPath::forKey("ProxySetting"));
  rsync_->initBandwidthThrottle();
  rsync_->setFileFolderSetForOperation(backupSet_);
  setTotalFileCount(0);
  rsync_->startBackup();
}

// ---- commands ----

void ZTSOperationController::stop() {
  if (manager_ && !ended_) manager_->CancelBackupProcess();
  if (rsync_ && !ended_) rsync_->CancelBackupProcess();
}

void ZTSOperationController::pause() {
  if ((!manager_ && !rsync_) || ended_) return;
  paused_.store(true);
  if (manager_) manager_->pause(true);
  if (rsync_) rsync_->pause(true);
}

void ZTSOperationController::resume() {
  if ((!manager_ && !rsync_) || ended_) return;
  paused_.store(false);
  if (manager_) manager_->pause(false);
  if (rsync_) rsync_->pause(false);
  sendProgress("Resume");
}

bool ZTSOperationController::storeBandwidthValue(const std::string& preferenceFile, const std::string& key,
                                                 const std::string& value) {
  if (preferenceFile.empty() || key.empty() || value.empty()) return false;
  long long number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size()) return false;
  const auto bytes = platform::SecureFile::readAll(preferenceFile);
  if (!bytes) return false;
  const auto parsed = platform::PropertyList::parse(*bytes);
  if (!parsed || !parsed->asDict()) return false;
  platform::PlistDict preferences = *parsed->asDict();
  preferences[key] = platform::PlistValue(static_cast<std::int64_t>(number));
  return platform::SecureFile::writeAtomically(preferenceFile,
                                               platform::PropertyList::toXml(platform::PlistValue(preferences)), 0644)
      .ok();
}

void ZTSOperationController::bandwidthChanged(const std::string& value) {
  if (!storeBandwidthValue(ConfiguredPath::forKey("DeamonPreferencePath").value_or(""), bandwidthKey_, value))
    EngineTrace::interactive("The bandwidth value was not stored: no key known yet, no whole number or no file", true);
}

std::optional<JobProgressMessage> ZTSOperationController::pauseStateMessage() const {
  std::lock_guard lock(mutex_);
  return pauseState_;
}

// ---- the manager's calls ----

void ZTSOperationController::operationDidStart() {
  onMain([](ZTSOperationController& c) {
    if (c.began_ || c.ended_) return;
    c.began_ = true;
    c.showPercentage_ = false;
    c.lastProgress_ = c.clock().now();
    c.beginRun();
    std::string set;
    for (const auto& entry : c.backupSet_) set += (set.empty() ? "" : "\n") + entry;
    const auto& start = c.startValues();
    if (c.files_.create(start.profile, ConfiguredPath::forKey("SessionLogsFolderPath", {start.profile.home}).value_or(""),
                        c.clock())) {
      c.files_.sessionLine(DKLocalizedString("ApplicationName") + " Version: " +
                           platform::Bundle::main().localizedValue("CFBundleVersion").value_or(""));
      c.files_.sessionLine("Username: " + c.user().UserName());
      c.files_.sessionLine("Start Time: " + c.sessionLog().operationStartTime());
      c.files_.sessionLine("Backup location: '/" + c.machineFolderName() + "'");
      c.files_.sessionLine("\nBackup set content:\n" + set);
      if (c.manager_)
        c.files_.sessionLine("\nCurrent bandwidth throttle value: " + c.manager_->getBandwidthThrottleVale() + "\n");
      if (c.rsync_)
        c.files_.sessionLine("\nCurrent bandwidth throttle value: " + c.rsync_->getBandwidthThrottleVale() + "\n");
    }
    c.sessionLog().AppendOperationMessage(
        "Backup set content:\n" + set + "\n-----------------------------------------------------------------------\n");
  });
}

void ZTSOperationController::backupsetSizeCalculationDidFinishSuccessfully() {
  onMain([](ZTSOperationController& c) {
    if (c.ended_) return;
    c.showPercentage_ = true;
    c.sendProgress("SizeCalculated");
  });
}

void ZTSOperationController::operationDidReceiveData(const nlohmann::json& record) {
  onMain([record](ZTSOperationController& c) {
    c.retrying_.store(false);
    if (c.ended_ || !record.is_object()) return;
    const auto now = c.clock().now();
    if (!c.lastProgress_ || std::chrono::duration<double>(now - *c.lastProgress_).count() > kProgressInterval) {
      nlohmann::json data = record;
      if (c.showPercentage_) data["showPercentage"] = "Yes";
      {
        std::lock_guard lock(c.mutex_);
        c.pauseState_ = JobProgressMessage{data, c.startValues().kind.progressOperation(), "InProgress",
                                           c.startValues().account};
      }
      c.sendProgress("InProgress", std::move(data));
      c.lastProgress_ = now;
    }
    if (record.contains("filename")) {
      std::int64_t total = 0;
      const std::string count = recordText(record, "totalFileCount");
      std::from_chars(count.data(), count.data() + count.size(), total);
      c.setTotalFileCount(total);
    }
    const std::string mode = recordText(record, "tansferMode");
    if (recordText(record, "fileTransferedStatus") == "Done" && mode != "[Sync File]") {
      const std::string line = " " + mode + " [" + upperText(DKUtility::getSessionLogTime(c.clock().systemNow())) +
                               "] File: " + recordText(record, "filename") + " File size: " + recordText(record, "filesize");
      c.files_.sessionLine(line);
      c.sessionLog().AppendOperationMessage(line);
    }
  });
}

void ZTSOperationController::operationDidReceiveErrors(const std::string& message, const std::optional<std::string>&) {
  onMain([message](ZTSOperationController& c) {
    if (message.find("Reason: No such file or directory") != std::string::npos ||
        message.find("Reason: Path not Found") != std::string::npos) {
      c.files_.errorsLine(message);
      return;
    }
    c.files_.sessionLine(message);
    c.sessionLog().AppendOperationMessage(message);
  });
}

void ZTSOperationController::operationStartedRetrying() {
  onMain([](ZTSOperationController& c) {
    if (c.ended_) return;
    c.retrying_.store(true);
    c.sendProgress("Retry");
  });
}

void ZTSOperationController::bandwidthThrottleValueDidChanged(const std::string& value, const std::string& key) {
  onMain([value, key](ZTSOperationController& c) {
    c.bandwidthKey_ = key;
    if (!c.ended_) c.sendProgress("BandwidthChanged", nlohmann::json::array({key, value}));
  });
}

void ZTSOperationController::setEnginesStopped(bool stopped) {
  std::lock_guard lock(mutex_);
  enginesStopped_ += stopped ? 1 : -1;
}

void ZTSOperationController::setMTotalFileCount(std::int64_t count) { setTotalFileCount(count); }

// ---- the ends ----

bool ZTSOperationController::claimEnd() {
  if (ended_) return false;
  ended_ = true;
  return true;
}

void ZTSOperationController::operationDidFinishSuccessfully() {
  onMain([](ZTSOperationController& c) {
    if (c.claimEnd()) c.successEnd();
  });
}

void ZTSOperationController::operationDidFailWithError(const std::string& message) {
  onMain([message](ZTSOperationController& c) {
    if (c.claimEnd()) c.failureEnd(message);
  });
}

void ZTSOperationController::operationDidFailWithOverQuota(const std::string& message) {
  onMain([message](ZTSOperationController& c) {
    if (c.claimEnd()) c.failureEnd(message);
  });
}

void ZTSOperationController::operationDidCancel() {
  onMain([](ZTSOperationController& c) {
    if (c.claimEnd()) c.cancelEnd();
  });
}

ZTSOperationController::Counts ZTSOperationController::counts() const {
  Counts c;
  if (rsync_) {
    c.present = rsync_->mFileInSyncCount();
    c.now = rsync_->succesFileCount();
    c.failed = rsync_->failureFileCount();
    c.bytes = rsync_->mTotalBackedupSize();
    return c;
  }
  if (!manager_) return c;
  c.present = manager_->mFileInSyncCount();
  c.now = manager_->mSuccessCount();
  c.failed = manager_->mFailureCount();
  c.bytes = manager_->mTotalBackedupSize();
  return c;
}

std::string ZTSOperationController::failureStatus(std::int32_t failed, std::int32_t backedUp, const std::string& error,
                                                  int threshold) {
  // A few failed files out of many still count as a backup done; a lost connection never does.
  if (failed <= 0 ||
      lowerText(error).find(lowerText("Connection Failed. Unable to connect to the server. Try later")) != std::string::npos)
    return "Failure";
  const double percentage = failed * 100.0 / (failed + backedUp);
  return percentage > 0 && percentage <= threshold ? "Success*" : "Failure";
}

nlohmann::json ZTSOperationController::endData() const {
  const Counts c = counts();
  return {{"TotalBackedupSize", std::to_string(c.bytes)},
          {"filesConsideredForBackup", std::to_string(c.considered())},
          {"incSuccessFileCount", std::to_string(c.present)},
          {"succesFileCount", std::to_string(c.now)},
          {"failureFileCount", std::to_string(c.failed)},
          {"StartTime", const_cast<ZTSOperationController*>(this)->sessionLog().operationStartTime()},
          {"Profile", startValues().profile.name},
          {"isRemoteStart", startValues().isRemoteStart ? "1" : "0"}};
}

platform::PlistDict ZTSOperationController::uploadDetails() const {
  const Counts c = counts();
  const std::string size = DKUtility::formatedFileSizeAsString(c.bytes);
  platform::PlistDict details{{"opType", "Backup"},
                              {"FileCount", std::to_string(c.considered())},
                              {"totalSize", size},
                              {"SuccessCount", std::to_string(c.now)},
                              {"SuccessSize", size}};
  if (c.present > 0) details["AlreadyPresent"] = std::to_string(c.present);
  if (c.failed > 0) details["FailureCount"] = std::to_string(c.failed);
  return details;
}

// Every end: the record of its counts, then the release once the engines have stopped.
void ZTSOperationController::finishWithCounts(RunEnd end, const Counts& c) {
  end.progressData = end.progressData.is_object() ? end.progressData : endData();
  end.uploadDetails = uploadDetails();
  end.info.totalFileCount = c.considered();
  end.info.syncFileCount = c.present;
  end.info.totalfiles = c.now + c.present;
  end.info.backupSize = std::to_string(c.bytes);
  if (manager_) {
    manager_->setRunningState(false);
    if (end.progressState != "Cancel")
      backupXattributes(backupSet_, manager_->userDeviceID(), manager_->DestinationPath());
  }
  if (rsync_) rsync_->setRunningState(false);
  finishRun(std::move(end), false);
  if (manager_) manager_->removeTempFilePaths();
  if (rsync_) rsync_->removeTempFilePaths();
  releaseWhenStopped();
}

std::string ZTSOperationController::cancelReason(const StopFlags& flags) {
  if (!flags.backupSetChange) return "Backup operation cancelled by the user\n";
  if (flags.verifyNow)
    return "Unable to continue the backup operation. Reason : Backup operation cancelled since user clicked on Verify "
           "Now button .\n";
  if (flags.excludeModified)
    return "Unable to continue the backup operation. Reason : Backup operation cancelled since exclude settings are "
           "modified.\n";
  if (flags.timerBackup) return "Backup operation cancelled by the user\n";
  return "Backup operation cancelled since backup set is changed during on going backup\n";
}

void ZTSOperationController::summaryBlock(const Counts& c) {
  const bool trashNote = c.present > 0 && userType() == 0;
  files_.summaryLine(platform::format("Files considered for backup: %d", c.considered()));
  files_.summaryLine(platform::format(trashNote ? "Files already present* in your account: %d"
                                                : "Files already present in your account: %d",
                                      c.present));
  files_.summaryLine(
      platform::format("Files backed up now: %d, Size: %@", c.now, DKUtility::formatedFileSizeAsString(c.bytes)));
  if (c.failed > 0) files_.summaryLine(platform::format("Files failed to backup: %d", c.failed));
  if (trashNote)
    files_.summaryLine(
        "\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup set "
        "items during backup. These files will be included in the 'Files already present' count.");
}

void ZTSOperationController::successEnd() {
  if (!began_) beginRun();
  const Counts c = counts();
  host().notAvailable("listing databases");
  files_.sessionLine("\nEnd Time: " + DKUtility::getSessionLogTime(clock().systemNow()) + "\n");
  files_.sessionLine("Backed up successfully");
  files_.sessionLine("--------------------------------------------------\n");
  summaryBlock(c);
  sessionLog().AppendOperationMessage(platform::format(
      "Backed up  successfully,\n--------------------------------------------------\nFiles considered for backup "
      ":%d\nFiles already present in your account: %d\nFiles backed up now :%d",
      c.considered(), c.present, c.now));
  RunEnd end;
  end.status = c.considered() == 0 ? "--" : "Success";
  end.progressState = "Success";
  end.monitorStatus = "Success";
  end.noticeIsSuccess = true;
  end.consoleStatus = 0;
  finishWithCounts(std::move(end), c);
}

void ZTSOperationController::failureEnd(const std::string& error) {
  if (!began_) beginRun();
  // A run that failed before or during its walk walks no further: its job must still be let go.
  enumerationDone_.store(true);
  const Counts c = counts();
  files_.sessionLine("");
  if (!(error.empty() && c.failed == 0)) {
    summaryBlock(c);
    if (lowerText(error).find("account is under maintenance") != std::string::npos)
      files_.summaryLine("\nUnable to perform the backup operation. Reason: Account is under maintenance.");
    else if (error.find("Unexpected error") != std::string::npos)
      files_.summaryLine("\nUnable to continue the backup operation. Reason : Unexpected error.");
    else
      files_.summaryLine(error);
  }
  files_.sessionLine("\nEnd Time: " + DKUtility::getSessionLogTime(clock().systemNow()) + "\n");
  if (!(error.empty() && c.failed == 0))
    sessionLog().AppendOperationMessage(platform::format(
        "Some of the files are not transferred.\n--------------------------------------------------\nFiles "
        "considered for backup :%d\nFiles already present in your account: %d\nFiles backed up now :%d Size: %@",
        c.considered(), c.present, c.now, DKUtility::formatedFileSizeAsString(c.bytes)));
  const std::string status = failureStatus(
      c.failed, c.now, error, OperationCompletionStatus::failureThresholds(startValues().profile, user().UserName()).normal);
  const bool longText = error.size() >= 6;
  RunEnd end;
  end.status = status;
  end.progressState = "FailWithError";
  end.progressData = endData();
  end.progressData["ErrorString"] = error;
  end.info.alertString =
      longText ? error : std::string("Some files / folders could not be backed up due to an unexpected error");
  // "Success*" is a success to the monitors as it is to the console and the status notice.
  end.monitorStatus = status == "Success*" ? "Success" : "Error";
  end.noticeIsSuccess = status == "Success*";
  if (!end.noticeIsSuccess)
    end.noticeText = longText ? "\nUnable to continue the operation. \nReason: " + error + "."
                              : std::string("\nUnable to continue the operation.");
  end.consoleStatus = end.noticeIsSuccess ? 0 : 1;
  finishWithCounts(std::move(end), c);
}

void ZTSOperationController::cancelEnd() {
  if (!began_) beginRun();
  enumerationDone_.store(true);
  files_.sessionLine("\nBackup operation cancelled");
  files_.summaryLine(cancelReason(stopFlags_));
  stopFlags_.verifyNow = stopFlags_.excludeModified = false;
  sessionLog().AppendOperationMessage("Backup operation cancelled");
  files_.sessionLine("\nEnd Time: " + DKUtility::getSessionLogTime(clock().systemNow()));
  summaryBlock(counts());
  RunEnd end;
  end.status = "Cancelled";
  end.progressState = "Cancel";
  end.monitorStatus = "Cancelled";
  end.noticeIsSuccess = true;
  end.noticeText = "Backup operation cancelled force fully";
  end.consoleStatus = 2;
  finishWithCounts(std::move(end), counts());
}

void ZTSOperationController::releaseWhenStopped() {
  // Posted, so the manager's own closing steps after its end call have run before the job lets it go.
  std::weak_ptr<LegacyOperationController> weak = weak_from_this();
  main_->async([weak] {
    const auto self = weak.lock();
    if (!self) return;
    auto& c = static_cast<ZTSOperationController&>(*self);
    int running = 0;
    {
      std::lock_guard lock(c.mutex_);
      running = c.enginesStopped_;
    }
    const bool engineBusy = (c.manager_ && (c.manager_->engine(1).isRunning() || c.manager_->engine(2).isRunning())) ||
                            (c.rsync_ && c.rsync_->enginesRunning());
    EngineTrace::interactive(platform::format("OperationController : online, delete Controller Obj ; "
                                              "mEnumerationDone= %d ,enginesStopped= %d ",
                                              c.enumerationDone_.load() ? 1 : 0, running),
                             true);
    if (c.enumerationDone_.load() && !engineBusy) {
      if (c.manager_) c.manager_->cancleAllperformSelector();
      if (c.rsync_) c.rsync_->cancleAllperformSelector();
      c.releaseJob();
      return;
    }
    c.main_->asyncAfter(std::chrono::seconds(1), [weak] {
      if (const auto again = weak.lock()) static_cast<ZTSOperationController&>(*again).releaseWhenStopped();
    });
  });
}

}  // namespace velmor::daemon
