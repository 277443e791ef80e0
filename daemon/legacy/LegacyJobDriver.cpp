#include "daemon/legacy/LegacyJobDriver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/foundation/AccountNames.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/http/ProxyController.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ConsoleProgressItem.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/ScheduleNoticeTexts.h"
#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "daemon/engine/RestoreDestination.h"
#include "daemon/legacy/LegacyAccountFailure.h"
#include "daemon/console/OlderFlowRecordBatches.h"
#include "daemon/legacy/LegacyAccountLoader.h"
#include "daemon/legacy/LegacyAfterJob.h"
#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyBackupSetFilter.h"
#include "daemon/legacy/LegacyErrorClassifier.h"
#include "daemon/legacy/LegacyErrorReport.h"
#include "daemon/legacy/LegacyEmailReport.h"
#include "daemon/legacy/LegacyEngineFiring.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "daemon/legacy/LegacyJobLogs.h"
#include "daemon/legacy/LegacyListFileWriter.h"
#include "daemon/legacy/LegacyLocalDestination.h"
#include "daemon/legacy/LegacySizeCalculation.h"
#include "daemon/legacy/LegacyQuotaTrim.h"
#include "daemon/legacy/LegacyRemoteSearch.h"
#include "daemon/legacy/LegacyRestoreLists.h"
#include "daemon/legacy/LegacySchedulePost.h"
#include "daemon/legacy/LegacyXattrRestore.h"
#include "daemon/legacy/OlderBandwidthThrottle.h"
#include "daemon/managers/VelmorSSLTunnel.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/Bundle.h"
#include "platform/DispatchTimer.h"
#include "platform/FileIdentity.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace legacy_driver_detail {

void scheduleTrace(const std::string& line) { DKBackupProgressLogger::progressLogger().logScheduleTrace(line, true); }

// The job's folder: root's account folder holds "Processfiles", which holds the profile user's 0700 folder.
std::optional<std::string> makeJobFolder(const std::string& folder, const platform::SecureFile::Owner& owner) {
  const std::string processFiles = platform::Paths::parent(folder);
  std::error_code ignored;
  std::filesystem::create_directories(platform::Paths::parent(processFiles), ignored);
  if (!platform::SecureFile::createFolderInFolder(platform::Paths::parent(processFiles),
                                                  platform::Paths::lastComponent(processFiles), 0755,
                                                  platform::SecureFile::Owner{0, 0}))
    return std::nullopt;
  if (!platform::SecureFile::createFolderInFolder(processFiles, platform::Paths::lastComponent(folder), 0700, owner))
    return std::nullopt;
  return folder;
}

// This computer's folder on the server for a job of the account, kept in the multiple-computer state.
std::string destinationFor(std::string_view account) {
  std::string destination = "/";
  const auto state = ConfiguredPath::forKey("MultiplePCStateFilePath");
  if (!state) return destination;
  platform::LockedPlist::Options options;
  options.mode = 0644;
  options.sharedGroup = false;
  options.createWhenMissing = false;
  platform::LockedPlist::update(
      *state,
      [&](platform::PlistDict& root) {
        const auto it = root.find(std::string(account));
        if (it == root.end() || !it->second.asDict()) return;
        platform::PlistDict entry = *it->second.asDict();
        const auto* enabled = it->second.find("EnableMultipleMacBackupKey");
        if (!enabled || !enabled->isString() || enabled->stringValue() != "1") return;
        const auto* name = it->second.find("MultipleMacFolderName");
        std::string folder = name && name->isString() ? name->stringValue() : std::string();
        if (folder.empty()) {
          // Each computer its own folder: this one's name, the shared placeholder only for a name of nothing.
          folder = LegacyJobPath::getRemoteFolderName(DKUtility::currentMachineName());
          if (folder.empty()) folder = std::string(LegacyJobDriver::kTagOnlyFolderName);
          entry["MultipleMacFolderName"] = platform::PlistValue(folder);
          root[std::string(account)] = platform::PlistValue(std::move(entry));
        }
        if (::velmor::isSinglePathComponent(folder)) destination = folder;
      },
      options);
  return destination;
}

// One folder's search on the server, as the profile's user; the hits are handed over on the calling
// thread as they come. The error text of a failed search.
class FolderSearchWait : public LegacyRemoteSearchDelegate {
 public:
  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& files, LegacyRemoteSearch&) override {
    std::lock_guard lock(mutex_);
    for (const auto& file : files) {
      const auto name = file.find("FileName");
      if (name == file.end()) continue;
      const auto size = file.find("FileSize");
      hits_.push_back({name->second, size == file.end() ? 0 : std::strtoull(size->second.c_str(), nullptr, 10)});
    }
    changed_.notify_all();
  }
  void searchDidFinishSuccessfully(LegacyRemoteSearch&) override { end(std::nullopt); }
  void searchDidFailWithError(const std::string& error, LegacyRemoteSearch&) override { end(error); }
  void searchDidCancel(LegacyRemoteSearch&) override { end(std::nullopt); }

  // Hands the hits to take until the search ends or cancelled answers true (then false is answered).
  bool wait(const std::function<void(const std::vector<LegacyRestoreLists::Hit>&)>& take,
            const std::function<bool()>& cancelled) {
    for (;;) {
      std::vector<LegacyRestoreLists::Hit> hits;
      bool ended = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return ended_ || !hits_.empty(); });
        hits.swap(hits_);
        ended = ended_;
      }
      if (!hits.empty()) take(hits);
      if (ended) return true;
      if (cancelled && cancelled()) return false;
    }
  }
  std::optional<std::string> error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void end(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    error_ = std::move(error);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LegacyRestoreLists::Hit> hits_;
  bool ended_ = false;
  std::optional<std::string> error_;
};

}  // namespace legacy_driver_detail

using namespace legacy_driver_detail;
using Json = nlohmann::json;

struct LegacyJobDriver::Run {
  OperationProfile profile;
  std::chrono::system_clock::time_point startedAt;
  // When the schedule's item was due; the start when not given.
  std::optional<std::chrono::system_clock::time_point> scheduleTime;
  std::string account;
  LegacyAccountLoader::Loaded loaded;
  std::vector<std::string> backupSet;
  std::string jobFolder;
  platform::SecureFile::Owner owner{0, 0};
  std::string destination = "/";
  bool multipleMac = false;
  std::unique_ptr<UtilitySecretFiles> secrets;
  std::string proxyArgument;
  std::map<std::string, std::string> proxyEnvironment;
  int listCounter = 0;
  int fired = 0;
  bool restore = false;
  bool continuous = true;
  bool desktopNotices = false;
  std::string executable;
  std::vector<LegacyRestoreEntry> restoreEntries;
  std::string restoreLocation;
  std::unique_ptr<LegacyCutoff> cutoff;
  std::optional<LegacyCutoff::TimeOfDay> cutoffTime;
  // Per engine (0 and 1): the list it runs, whether its last error asks for a retry, its retries in this
  // job, and whether a retry waits on the clock.
  std::string list[2];
  std::string root[2];  // a restore list's source root
  bool retryFlag[2] = {false, false};
  int retryCount[2] = {0, 0};
  bool retryInProgress[2] = {false, false};
  std::vector<std::unique_ptr<platform::DispatchTimer>> timers;
  bool closed = false;
  bool throttleBegun = false;
  // What the job found and what its engines reported.
  std::uint64_t totalSize = 0;
  std::int64_t totalFiles = 0;
  int encryptionFailures = 0;
  bool batteryRule = false;
  bool cancelled = false;  // by the cancel entry, which writes its own texts
  std::unique_ptr<LegacyBackupSessionFiles> session;
  // Each engine's error text of the job, reported once at its close; the folders the walk could not open.
  std::string errorText[2];
  std::vector<std::string> permissionDenied;
  bool filesExcluded = false;
  std::vector<std::string> restoredNames;  // a restore's items directly in its location
  // An rsync backup's quota still available (MiB, read at the start; none: not known, nothing is cut), and
  // whether a check cut an engine's input or used the quota up.
  std::optional<double> availableQuotaMB;
  bool noBackup2GBLimit = false;
  // The account's applications hear the job's progress too, once the console user's profile is found
  // signed in to the job's account.
  bool sendScheduleProgress = false;
  // A restore to each file's full server path below the location: no folder is searched.
  bool mirrorPath = false;
  // A local backup: the drive it writes to (its folder there is the destination), whether that drive is FAT,
  // and the walk's session-file lines of the files too large for it.
  bool local = false;
  std::string localVolume;
  bool isFat = false;
  std::vector<std::string> walkSessionLines;
  std::string operation() const { return restore ? "SchRestore" : local ? "SchLocalBackup" : "SchOnlineBackup"; }
};

// The file database's side of the stored files: the running job's account and profile.
class LegacyJobDriver::Records : public OlderFlowRecordBatches::Host {
 public:
  explicit Records(LegacyHost& host) : host_(host) {}
  void setJob(const std::string& account, const std::string& profile) {
    std::lock_guard lock(mutex_);
    account_ = account;
    profile_ = profile;
  }
  std::string account() override {
    std::lock_guard lock(mutex_);
    return account_;
  }
  std::string profile() override {
    std::lock_guard lock(mutex_);
    return profile_;
  }
  bool isDedup(const std::string&) override { return false; }
  bool isVolume(const std::string&) override { return false; }
  void markBackedUp(const std::vector<std::string>& paths, const std::string& profile, bool cdp) override {
    host_.markBackedUp(account(), profile, paths, cdp);
  }
  std::optional<std::string> batchTimestamp() override { return std::nullopt; }
  std::string mpcFolder(const std::string&) override { return "/"; }
  void dispatch(std::function<void()> work) override { work(); }

 private:
  LegacyHost& host_;
  std::mutex mutex_;
  std::string account_;
  std::string profile_;
};

LegacyJobDriver::LegacyJobDriver(LegacyJobPath& path, LegacyHost& host, std::shared_ptr<platform::DispatchQueue> queue)
    : path_(path),
      host_(host),
      queue_(queue ? std::move(queue) : platform::DispatchQueue::serial("legacy.job")),
      output_(path.clock()),
      recordsHost_(std::make_unique<Records>(host)),
      records_(std::make_unique<OlderFlowRecordBatches>(*recordsHost_)),
      notices_(host) {
  defaults_ = std::make_unique<LegacyJobDefaults>(queue_, path_.clock());
  scheduleMoveOn_ = std::make_unique<LegacyScheduleMoveOn>(host_, queue_, path_.clock());
  engineOne_ = std::make_unique<VelmorProcessLib>(this, queue_, path_.clock());
  engineTwo_ = std::make_unique<VelmorProcessLib>(this, queue_, path_.clock());
  OlderBandwidthThrottle::Sources sources;
  sources.stopBackupDueToCutoff = [this] {
    std::shared_ptr<Run> run;
    {
      std::lock_guard lock(mutex_);
      run = run_;
    }
    // Only a scheduled backup stops at its cut-off.
    if (run && !run->continuous && !run->restore) stopBackupDueToCutoff();
  };
  path_.withState(
      [&](LegacyJobState& s) { throttle_ = std::make_unique<OlderBandwidthThrottle>(s, host_, std::move(sources)); });
}

LegacyJobDriver::~LegacyJobDriver() {
  closing_ = true;
  defaults_->stopRefresh();
  scheduleMoveOn_->stop();
  queue_->sync([this] {
    if (run_) {
      for (auto& timer : run_->timers) timer->cancel();
    }
  });
  for (auto* engine : {engineOne_.get(), engineTwo_.get()}) {
    engine->stopProcess();
    engine->waitUntilExit();
  }
  queue_->sync([] {});
  engineOne_->setController(nullptr);
  engineTwo_->setController(nullptr);
  engineOne_.reset();
  engineTwo_.reset();
}

bool LegacyJobDriver::fail(const std::string& reason, std::string_view operation) {
  scheduleTrace("Execute" + std::string(operation) + " : " + reason);
  {
    std::lock_guard lock(mutex_);
    lastFailure_ = reason;
  }
  defaults_->stopRefresh();
  path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
  return false;
}

bool LegacyJobDriver::failStarted(Run& run, const std::string& reason, std::string_view operation) {
  // The clients heard the job start: they hear it end, and its folder goes with its lists.
  if (!run.jobFolder.empty()) platform::SecureFile::remove(run.jobFolder);
  host_.olderJobEnds();
  return fail(reason, operation);
}

void LegacyJobDriver::announceSizeCalculated(Run& run) {
  const Json message{{"type", "Progress"},
                     {"data", ""},
                     {"operation", run.operation()},
                     {"State", "SizeCalculated"},
                     {"UserName", run.account}};
  sendJobProgress(run, message);
}

void LegacyJobDriver::sendJobProgress(Run& run, const Json& message) {
  host_.sendToAllMonitors(message, 100);
  if (!run.sendScheduleProgress && !run.account.empty() && host_.consoleProfileAccount() == run.account)
    run.sendScheduleProgress = true;
  if (run.sendScheduleProgress) host_.sendToApplicationsOfAccount(message, 100, run.account);
}

void LegacyJobDriver::loadBackupDefaults(Run& run, bool writeThrottle) {
  // The job's bandwidth throttle: its value into the throttle files, then its 3-second refresh, which
  // follows changes of the limit and the paused job's cut-off until the job closes (the close stops it).
  OlderBandwidthThrottle::Job job;
  job.restore = run.restore;
  job.operation = run.continuous && !run.restore ? "" : run.operation();
  job.started = run.startedAt;
  // A backup's start resets twice; its throttle begins once, so the apps hear its limit once.
  if (!run.throttleBegun) path_.withState([&](LegacyJobState&) { throttle_->beginJob(job); });
  run.throttleBegun = true;
  LegacyJobDefaults::Throttle throttle;
  if (writeThrottle) throttle.writeValueToFile = [this] {
    path_.withState([&](LegacyJobState& s) {
      if (!s.gVelmorUserName.empty()) throttle_->bandwidthThrottingValueWriteToFile();
    });
  };
  throttle.refresh = [this] {
    if (closing_) return;
    const auto now = path_.clock()->systemNow();
    path_.withState([&](LegacyJobState& s) {
      if (!s.mIsRunning || s.gVelmorUserName.empty()) return;
      try {
        throttle_->updateBandwidthThrottleInfo(now, true);
      } catch (const std::exception& e) {
        scheduleTrace(std::string("UpdateBandwidthThrottle  Exception rasied") + e.what());
      }
    });
  };
  defaults_->loadBackupDefaults(path_, throttle);
}

bool LegacyJobDriver::begin(const std::string& profileName, const std::string& account, std::string_view operation,
                            Run& run, bool handedOver) {
  const std::string op(operation);
  scheduleTrace("Execute" + op + " : Schedule start");
  bool already = false;
  path_.withState([&](LegacyJobState& s) {
    // A job handed over by the older runner's start path finds the state held for it.
    already = s.mIsRunning && !handedOver;
    if (!already) s.mIsRunning = true;
  });
  if (already) {
    scheduleTrace("Execute" + op + " : Job already in progress, return");
    return false;
  }
  run.startedAt = path_.clock()->systemNow();
  record_.reset();
  {
    std::lock_guard lock(mutex_);
    lastFailure_.reset();
    written_.clear();
    pending_.clear();
    skipped_.clear();
  }
  notices_.jobStarts();
  const auto profile = OperationProfile::forName(profileName);
  if (!profile)
    return fail("Unable to perform the " + op + " operation, Reason : the job's profile is no local user.", operation);
  path_.withState([](LegacyJobState& s) {
    s.isQuotaExceeded = false;
    s.isUnderMaintenance = false;
    s.isUnauthorized = false;
    s.mIsCutoffBackup = false;
    s.mFailureCount = 0;
  });
  run.profile = *profile;
  run.account = account;
  run.owner = {profile->uid, profile->gid};
  std::string why;
  if (!LegacyAccountLoader::load(run.loaded, *profile, account, LegacyKind::online, host_, &why))
    return fail("Unable to perform the " + op + " operation, Reason : " + why, operation);
  if (!run.loaded.isZTSUser && !VelmorSSLTunnel::shouldEnableSSL())
    return fail("Unable to perform the " + op + " operation. " + std::string(kTunnelRequired), operation);
  return true;
}

bool LegacyJobDriver::prepareJobFolder(Run& run) {
  const auto folder = ConfiguredPath::forKey("ScheduleBackupFolderPath", {run.account});
  const auto made = folder ? makeJobFolder(*folder, run.owner) : std::nullopt;
  if (!made) return false;
  run.jobFolder = *made;
  UtilitySecretFiles::sweep(run.jobFolder);
  run.secrets = std::make_unique<UtilitySecretFiles>(run.jobFolder, run.owner);
  const auto proxy = ProxyController::initWithProxyDetailsFilePath(velmor::DKLocalizedString("ProxySetting"));
  run.proxyArgument = proxy.proxyArgument();
  run.proxyEnvironment = proxy.proxyEnvironment();
  return true;
}

bool LegacyJobDriver::ExecuteBackup(const LegacyBackupJob& job) {
  try {
    auto run = std::make_shared<Run>();
    if (!begin(job.profile, job.account, "Backup", *run, job.handedOver)) return false;
    if (job.backupSet.empty()) return fail(std::string(job.local ? kEmptyLocalBackupSet : kEmptyBackupSet));
    run->backupSet = job.backupSet;
    run->local = job.local;
    run->continuous = job.continuous;
    run->desktopNotices = job.desktopNotices;
    run->scheduleTime = job.scheduleTime;
    run->batteryRule = !job.continuous && job.batteryRule;
    // Only a scheduled backup stops at a cut-off: the one its caller gives, else the account's setting.
    if (!job.continuous) {
      const auto cutoff = job.cutoff ? job.cutoff : LegacyCutoff::fromSettings(job.account, job.local);
      if (cutoff) {
        run->cutoff = std::make_unique<LegacyCutoff>(path_.clock()->systemNow(), cutoff);
        run->cutoffTime = cutoff;
      }
    }
    run->destination = destinationFor(job.account);
    if (!run->loaded.isZTSUser) run->availableQuotaMB = LegacyQuotaTrim::availableMegabytes(job.account);
    run->multipleMac = run->destination != "/";
    if (job.local) {
      // A local backup is the storage utility's, to a drive mounted now; its folder there is the destination.
      if (!run->loaded.isZTSUser) return fail(std::string(kLocalNeedsStorageService));
      std::string why;
      const auto drive = LegacyLocalDestination::forJob(run->profile, job.account, run->destination, &why);
      if (!drive) {
        scheduleTrace("ExecuteBackup : the local destination is refused: " + why);
        return fail(std::string(LegacyEngineEnd::kVolumeGone));
      }
      run->localVolume = drive->volume;
      run->isFat = drive->isFat;
      run->destination = drive->path;
    }
    if (!prepareJobFolder(*run)) return fail(std::string(kJobFolderFailed));
    host_.olderJobStarts(job.profile, false, job.continuous);
    recordsHost_->setJob(job.account, job.profile);

    const ClientUser& user = run->loaded.user;
    path_.withState([&](LegacyJobState& s) {
      s.mIsZTSUser = run->loaded.isZTSUser;
      s.gServerName = user.ZTSServerIP();
      s.guserName = user.UserName();
      s.gPasswordString = user.Password();
      s.gVelmorUserName = job.account;
      s.scheduleAccount = job.account;
      s.jobProfile = job.profile;
      s.CurrentSchedulerUser = job.continuous ? std::string() : job.account;
      s.mDestinationPath = run->destination;
      s.mTotalPausedTime = 0;
      s.mPauseStarted.reset();
      // The pause button is reset and pressed once: the saved throttle value goes back into the files.
      s.pauseButton = LegacyPauseButton{};
      s.pauseButton.title = "  ";
    });
    // This first reset leaves the throttle files to the pause button's press and the second reset, so
    // the job's limit is written and told once.
    loadBackupDefaults(*run, false);
    path_.pauseResume();

    path_.startRSyncOperation();
    if (!run->loaded.isZTSUser && !path_.launchStunnel())
      return fail("Unable to perform the Backup operation, Reason : " + std::string(VelmorSSLTunnel::kTunnelFailedError));
    loadBackupDefaults(*run);

    if (!job.continuous) {
      const Json start{{"type", "Progress"}, {"data", ""}, {"operation", run->operation()},
                       {"State", "Start"},   {"UserName", job.account}};
      sendJobProgress(*run, start);
      host_.sendToAllMonitors(ClientLinkMessage::make("ScheduledBackupStatus", Json{{"message", "Start"}}), 4);
      host_.sendToAllMonitors(
          ClientLinkMessage::make("SetToolTip", Json{{"message", "Scheduled Backup is in progress."}}), 2);
    }
    {
      std::lock_guard lock(mutex_);
      run_ = run;
    }
    queue_->async([this, run] {
      try {
        walkAndStart(run);
      } catch (const std::exception& e) {
        fail(std::string("Unable to perform the Backup operation, Reason : ") + e.what());
      }
    });
    return true;
  } catch (const std::exception& e) {
    // The job fails; the daemon and the next job go on.
    return fail(std::string("Excecute backup  Exception rasied ") + e.what());
  }
}

bool LegacyJobDriver::ExecuteRestore(const LegacyRestoreJob& job) {
  constexpr std::string_view kOp = "Restore";
  try {
    auto run = std::make_shared<Run>();
    if (!begin(job.profile, job.account, kOp, *run, job.handedOver)) return false;
    if (job.restoreSet.empty()) return fail(std::string(kEmptyRestoreSet), kOp);
    run->restoreEntries = job.restoreSet;
    run->mirrorPath = job.mirrorPath;
    run->restore = true;
    run->continuous = false;
    run->desktopNotices = job.desktopNotices;
    run->scheduleTime = job.scheduleTime;

    // The location the profile's own file names, as that user sees it.
    std::optional<std::string> location;
    if (const auto folder = ConfiguredPath::forKey("UserFolder", {run->profile.home, job.account}))
      location = ProfileFileReader::readText(run->profile, *folder + "/RestorePath");
    if (location)
      while (!location->empty() && (location->back() == '\n' || location->back() == '\r')) location->pop_back();
    if (!location || location->empty() || location->front() != '/') return fail(std::string(kRestoreLocationMissing), kOp);
    {
      std::optional<platform::FileIdentity> identity;
      if (::geteuid() == 0 && run->profile.uid != 0)
        if (const auto user = platform::FileIdentity::User::forName(run->profile.name)) identity.emplace(*user);
      if (identity && !identity->ok()) return fail(std::string(kRestoreLocationMissing), kOp);
      struct stat st {};
      if (::stat(location->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(std::string(kRestoreLocationMissing), kOp);
    }
    const auto prepared = RestoreDestination::prepare(*location, run->profile);
    if (!prepared) return fail(std::string(kRestoreLocationNotWritable), kOp);
    run->restoreLocation = *prepared;
    if (!prepareJobFolder(*run)) return fail(std::string(kJobFolderFailed), kOp);
    host_.olderJobStarts(job.profile, true, false);

    const ClientUser& user = run->loaded.user;
    path_.withState([&](LegacyJobState& s) {
      s.mIsZTSUser = run->loaded.isZTSUser;
      s.gServerName = user.ZTSServerIP();
      s.guserName = user.UserName();
      s.gPasswordString = user.Password();
      s.gVelmorUserName = job.account;
      s.scheduleAccount = job.account;
      s.jobProfile = job.profile;
      s.CurrentSchedulerUser = job.account;
      s.mTotalPausedTime = 0;
      s.mPauseStarted.reset();
    });
    loadBackupDefaults(*run);
    path_.startRSyncOperation();
    if (!run->loaded.isZTSUser && !path_.launchStunnel())
      return fail("Unable to perform the Restore operation, Reason : " + std::string(VelmorSSLTunnel::kTunnelFailedError),
                  kOp);
    {
      std::lock_guard lock(mutex_);
      run_ = run;
    }
    queue_->async([this, run, kOp] {
      try {
        listAndStartRestore(run);
      } catch (const std::exception& e) {
        fail(std::string("Unable to perform the Restore operation, Reason : ") + e.what(), kOp);
      }
    });
    return true;
  } catch (const std::exception& e) {
    return fail(std::string("Excecute restore  Exception rasied ") + e.what(), kOp);
  }
}

std::optional<std::string> LegacyJobDriver::searchServerFolder(
    Run& run, const std::string& folder, const std::function<void(const std::vector<LegacyRestoreLists::Hit>&)>& take,
    const std::function<bool()>& cancelled) {
  scheduleTrace("searchDidStart ...Started " + folder + " search IN VelmorDaemonController");
  auto wait = std::make_shared<FolderSearchWait>();
  auto search = std::make_shared<LegacyRemoteSearch>(nullptr, path_.clock());
  search->setDelegate(wait);
  search->setUser(run.loaded.user, run.loaded.isZTSUser);
  search->setProfile(run.profile);
  if (run.loaded.isZTSUser) {
    search->setExecutorPath(velmor::DKLocalizedString("ExecuterPathZTS"));
    search->setProxyDetails(ProxyController::initWithProxyDetailsFilePath(velmor::DKLocalizedString("ProxySetting")));
    search->setPathRoot(folder);
    search->setSearchKey("/");
  } else {
    // An rsync account's folder is listed through the restore's own tunnel; its entries are named below it.
    search->setExecutorPath(velmor::DKLocalizedString("ExecuterPath"));
    search->setTunnelPort("--port=" + std::to_string(path_.tunnel().acceptPort()));
    search->setPathRoot(folder + "/");
    search->setParentFolderPath(folder + "/");
    search->setSearchKey("");
  }
  // A refusal comes through the delegate.
  search->startSearch();
  if (!wait->wait(take, cancelled)) {
    search->cancelSearch();
    scheduleTrace("searchDidCancel...Canceled VelmorDaemonController");
    return std::nullopt;
  }
  const auto error = wait->error();
  if (error) scheduleTrace("Encounterd error while searching for restore is : " + *error);
  return error;
}

void LegacyJobDriver::listAndStartRestore(std::shared_ptr<Run> run) {
  // The selected files below their common folder, then each selected folder's files as the server's search
  // finds them; names a list cannot hold are left out.
  const auto write = [&](const std::string& root, const std::vector<std::string>& names) -> std::optional<std::string> {
    std::vector<std::string> lines{root};
    lines.insert(lines.end(), names.begin(), names.end());
    const std::string list = platform::Paths::join(run->jobFolder, "File_" + std::to_string(++run->listCounter));
    if (!LegacyListFileWriter::writeFile(list, lines, run->owner).ok) return std::nullopt;
    return list;
  };
  const auto cancelled = [this] { return host_.isOlderJobCancelled(); };
  const auto search = [&](const std::string& folder, const std::function<void(const std::vector<LegacyRestoreLists::Hit>&)>& take) {
    return searchServerFolder(*run, folder, take, cancelled);
  };
  const LegacyRestoreLists::Result result =
      LegacyRestoreLists::build(run->restoreEntries, search, write, cancelled, run->loaded.user.UserName(), run->mirrorPath);
  run->restoredNames = result.restoredNames;
  {
    std::lock_guard lock(mutex_);
    written_ = result.lists;
    skipped_ = result.skipped;
  }
  for (const std::string& name : result.skipped)
    scheduleTrace("File not restored: the server path cannot be listed: " + name);
  auto& logger = DKBackupProgressLogger::progressLogger();
  if (result.cancelled) {
    failStarted(*run, "Restore operation cancelled by the user", "Restore");
    return;
  }
  if (result.end) {
    // An account error of the folder search: the restore ends before any transfer, with its texts.
    logger.logDaemonSession(result.end->sessionLog, true);
    logger.logDaemonSession(result.end->sessionFile, true);
    scheduleTrace("searchDidFailWithError...Failed to search IN VelmorDaemonController");
    if (result.end->underMaintenance) path_.withState([](LegacyJobState& s) { s.isUnderMaintenance = true; });
    if (result.end->incorrectEncryptionKey)
      host_.sendToApplicationsOfAccount(Json{{"type", "IncorrectEncryptionKey"}}, 100, run->account);
    failStarted(*run, result.end->notification, "Restore");
    return;
  }
  // Every folder has been searched: the restore's size is known.
  announceSizeCalculated(*run);
  if (result.lists.empty()) {
    for (const std::string& line : result.sessionLines) logger.logDaemonSession(line, true);
    failStarted(*run, "Unable to perform the Restore operation, Reason : nothing in the Restore set could be listed.",
                "Restore");
    return;
  }
  startOutput(*run, result.bytes, result.files);
  for (const std::string& line : result.sessionLines) {
    logger.logDaemonSession(line, false);
    if (run->session) run->session->sessionLine(line);
  }
  if (result.failures > 0) path_.withState([&](LegacyJobState& s) { s.mFailureCount += result.failures; });
  fireEngine(*run, 1, result.lists[0]);
  if (result.lists.size() > 1) fireEngine(*run, 2, result.lists[1]);
  std::lock_guard lock(mutex_);
  pending_.assign(result.lists.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(result.lists.size())),
                  result.lists.end());
}

void LegacyJobDriver::walkAndStart(std::shared_ptr<Run> run) {
  std::vector<std::string> files, skipped;
  std::uint64_t totalSize = 0;
  std::map<std::string, std::uint64_t> sizes;
  struct EmptyFolder {
    std::string path;
    std::vector<std::string> subfolders;
  };
  std::vector<EmptyFolder> emptyFolders;
  std::size_t emptyFolderCount = 0;
  std::optional<std::uint64_t> measuredSize;
  if (run->local) {
    // A local backup's size is the set's, measured with the profile user's rights before the walk.
    LegacySizeCalculation sizes(run->profile.name, run->loaded.user.UserName(),
                                [this] { return !host_.isOlderJobCancelled(); }, queue_);
    sizes.setBackupSet(run->backupSet);
    for (const std::string& item : run->backupSet) sizes.didCalculateSize(sizes.calculateSizeOfFile(item), item);
    measuredSize = sizes.totalBackupSize();
  }
  {
    // The walk sees what the profile's user may see, nothing more; no link is followed.
    std::optional<platform::FileIdentity> identity;
    if (::geteuid() == 0 && run->profile.uid != 0)
      if (const auto user = platform::FileIdentity::User::forName(run->profile.name)) {
        identity.emplace(*user);
        if (!identity->ok()) throw std::runtime_error("the walk cannot take the profile user's rights");
      }
    namespace fs = std::filesystem;
    std::size_t walked = 0;
    const auto cancelled = [&] { return ++walked % 50 == 0 && host_.isOlderJobCancelled(); };
    for (const std::string& entry : run->backupSet) {
      if (host_.isOlderJobCancelled()) break;
      std::error_code ec;
      const auto status = fs::symlink_status(entry, ec);
      if (ec) continue;
      if (fs::is_regular_file(status)) {
        files.push_back(entry);
        sizes[entry] = fs::file_size(entry, ec);
        continue;
      }
      if (!fs::is_directory(status)) continue;
      // A selected folder whose walk finds no file is itself listed, so that it exists on the server.
      EmptyFolder folder{entry, {}};
      bool foundFile = false;
      const int opened = ::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (opened >= 0) ::close(opened);
      for (fs::recursive_directory_iterator it(entry, fs::directory_options::skip_permission_denied, ec), end;
           !ec && it != end && !cancelled(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
          folder.subfolders.push_back(it->path().string());
          // A folder the profile's user may not open is reported at the job's end.
          const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (fd >= 0)
            ::close(fd);
          else if (errno == EACCES)
            run->permissionDenied.push_back(it->path().string());
          continue;
        }
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
          foundFile = true;
          files.push_back(it->path().string());
          std::error_code sizeError;
          const auto size = it->file_size(sizeError);
          if (!sizeError) sizes[files.back()] = size;
        }
      }
      if (opened >= 0 && !foundFile) emptyFolders.push_back(std::move(folder));
    }
    // The account's exclusion rules, read with the user's rights from the profile's preferences.
    LegacyBackupSetFilter filter(run->loaded.user.UserName(), run->profile.name, LegacyBackupSetFilter::Options{});
    filter.load();
    files = filter.filter(files, [](const std::string&) { return std::optional<bool>(false); });
    skipped = filter.unlistablePaths();
    run->filesExcluded = filter.anythingExcluded();
    if (run->isFat) {
      // A FAT drive holds no file of 4 GiB or more: such a file is left out with a line of the session file.
      std::uint64_t leftOut = 0;
      std::erase_if(files, [&](const std::string& file) {
        const auto it = sizes.find(file);
        if (it == sizes.end() || it->second <= LegacyLocalDestination::kFatLargestFile) return false;
        const bool selected = std::find(run->backupSet.begin(), run->backupSet.end(), file) != run->backupSet.end();
        run->walkSessionLines.push_back(LegacyLocalDestination::fatSkipLine(file, it->second, !selected));
        leftOut += it->second;
        return true;
      });
      if (measuredSize) measuredSize = *measuredSize > leftOut ? *measuredSize - leftOut : 0;
    }
    // An empty folder goes into engine one's first list unless something in it was excluded (its own
    // flag: an exclusion elsewhere in the set does not keep it off the server).
    LegacyBackupSetFilter probe(run->loaded.user.UserName(), run->profile.name, LegacyBackupSetFilter::Options{});
    probe.load();
    std::vector<std::string> folders;
    for (EmptyFolder& folder : emptyFolders) {
      std::vector<std::string> inside{folder.path};
      inside.insert(inside.end(), folder.subfolders.begin(), folder.subfolders.end());
      if (probe.filter(inside, [](const std::string&) { return std::optional<bool>(false); }).size() == inside.size() &&
          std::find(folders.begin(), folders.end(), folder.path) == folders.end())
        folders.push_back(folder.path);
    }
    emptyFolderCount = folders.size();
    files.insert(files.begin(), folders.begin(), folders.end());
    for (const std::string& file : files)
      if (const auto it = sizes.find(file); it != sizes.end()) totalSize += it->second;
  }
  if (host_.isOlderJobCancelled()) {
    // Cancelled while the set was walked: no list is written and no engine starts.
    scheduleTrace("Close Progress window.4");
    failStarted(*run, "Backup operation cancelled by the user");
    return;
  }
  // Lists of at most the limit, each batch of twice the limit split between the engines.
  std::vector<std::string> lists;
  std::size_t unlisted = 0;
  const std::size_t batchSize = static_cast<std::size_t>(2 * kListLimit);
  for (std::size_t at = 0; at < files.size(); at += batchSize) {
    const std::vector<std::string> batch(files.begin() + static_cast<std::ptrdiff_t>(at),
                                         files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), at + batchSize)));
    const auto [one, two] = LegacyListFileWriter::split(batch);
    for (const auto* half : {&one, &two}) {
      if (half->empty()) continue;
      const std::string list = platform::Paths::join(run->jobFolder, "File_" + std::to_string(++run->listCounter));
      const auto written = LegacyListFileWriter::writeFile(list, *half, run->owner);
      skipped.insert(skipped.end(), written.skipped.begin(), written.skipped.end());
      unlisted += written.skipped.size();
      if (written.ok) lists.push_back(list);
    }
  }
  {
    std::lock_guard lock(mutex_);
    written_ = lists;
    skipped_ = skipped;
  }
  for (const std::string& name : skipped)
    scheduleTrace("File not backedup: a name holding a line break cannot be listed: " + name);
  if (lists.empty()) {
    failStarted(*run, "Unable to perform the Backup operation, Reason : nothing in the Backup set could be listed.");
    return;
  }
  // The walk is over: a scheduled backup's size is known.
  if (!run->continuous) announceSizeCalculated(*run);
  startOutput(*run, measuredSize.value_or(totalSize), static_cast<std::int64_t>(files.size() - unlisted - emptyFolderCount));
  if (run->session)
    for (const std::string& line : std::exchange(run->walkSessionLines, {})) run->session->sessionLine(line);
  fireEngine(*run, 1, lists[0]);
  if (lists.size() > 1) fireEngine(*run, 2, lists[1]);
  std::lock_guard lock(mutex_);
  // A job that ended as its engines were to start (its drive was ejected) keeps no list waiting.
  if (run->closed) return;
  pending_.assign(lists.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(lists.size())), lists.end());
}

int LegacyJobDriver::reportErrors(Run& run) {
  LegacyErrorReportInput in;
  // The engines' text is taken, not copied: a second report of the job counts nothing again.
  in.engineOne = std::exchange(run.errorText[0], {});
  in.engineTwo = std::exchange(run.errorText[1], {});
  in.onlineBackup = !run.restore;
  in.storageService = run.loaded.isZTSUser;
  in.accountType = host_.accountTypeOfUser(run.account);
  in.permissionDenied = std::exchange(run.permissionDenied, {});
  std::string time = DKUtility::getSessionLogTime(path_.clock()->systemNow());
  for (char& c : time) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  in.time = time;
  const std::string profile = run.profile.name;
  const uid_t uid = run.profile.uid;
  in.fileSize = [profile, uid](const std::string& file) -> std::optional<std::uint64_t> {
    // The size of the profile user's file, as that user sees it.
    std::optional<platform::FileIdentity> identity;
    if (::geteuid() == 0 && uid != 0)
      if (const auto user = platform::FileIdentity::User::forName(profile)) identity.emplace(*user);
    if (identity && !identity->ok()) return std::nullopt;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  };
  const LegacyErrorReportResult r = LegacyErrorReport::report(in);
  auto& logger = DKBackupProgressLogger::progressLogger();
  for (const std::string& line : r.daemonLog) logger.logDaemonSession(line, false);
  if (run.session) {
    for (const std::string& line : r.sessionFile) run.session->sessionLine(line);
    for (const std::string& line : r.errorsFile) run.session->errorsLine(line);
  }
  path_.withState([&](LegacyJobState& s) { s.mFailureCount += r.failures; });
  return r.verificationFailed;
}

void LegacyJobDriver::logFileTransferCounts(Run& run, int verificationFailed) {
  LegacyTransferCounts in;
  in.restore = run.restore;
  in.onlineBackup = !run.restore;
  in.continuous = run.continuous;
  in.filesExcluded = run.filesExcluded;
  in.userType = host_.accountTypeOfUser(run.account);
  in.total = run.totalFiles;
  in.successes = output_.successCount();
  in.inSync = output_.syncedFiles();
  in.verificationFailed = verificationFailed;
  in.backedUpSize = output_.totalBackedUpSize();
  path_.withState([&](LegacyJobState& s) {
    in.failures = s.mFailureCount;
    in.underMaintenance = s.isUnderMaintenance;
  });
  {
    std::lock_guard lock(mutex_);
    in.skippedFiles = skipped_;
  }
  const LegacyTransferCountLines lines = LegacyAfterJob::logFileTransferCounts(in);
  auto& logger = DKBackupProgressLogger::progressLogger();
  for (const std::string& line : lines.daemonLog) logger.logDaemonSession(line, false);
  if (run.session) {
    for (const std::string& line : lines.sessionFile) run.session->sessionLine(line);
    if (!run.continuous)
      for (const std::string& line : lines.summary) run.session->summaryLine(line);
  }
  path_.withState([&](LegacyJobState& s) { s.mFailureCount = static_cast<int>(lines.failures); });
}

void LegacyJobDriver::startOutput(Run& run, std::uint64_t totalSize, std::int64_t totalFiles) {
  run.totalSize = totalSize;
  run.totalFiles = totalFiles;
  LegacyOutputJob job;
  job.restore = run.restore;
  job.continuous = run.continuous;
  job.userType = host_.accountTypeOfUser(run.account);
  job.account = run.loaded.user.UserName();
  job.operation = run.operation();
  path_.withState([&](LegacyJobState& s) { job.schedulerUser = s.CurrentSchedulerUser; });
  job.totalSize = totalSize;
  job.totalFileCount = totalFiles;
  job.batteryRule = run.batteryRule;
  job.sendScheduleProgress = run.sendScheduleProgress;
  output_.start(job);
  // The job's session log in the profile's session-log folder, the profile user's.
  run.session = std::make_unique<LegacyBackupSessionFiles>();
  const auto logs = ConfiguredPath::forKey("SessionLogsFolderPath", {run.profile.home});
  if (!logs || !run.session->create(run.profile, *logs, *path_.clock(), run.restore ? "Restore" : "Backup"))
    run.session.reset();
  else
    run.session->sessionLine("Username: " + job.account);
  if (run.session) host_.olderJobSessionLog(run.session->sessionLogPath());
}

void LegacyJobDriver::fireEngine(Run& run, int engine, const std::string& list, bool rerun) {
  const bool zts = run.loaded.isZTSUser;
  const ClientUser& user = run.loaded.user;
  const std::string account = run.account;
  const auto input = ConfiguredPath::forKey(engine == 1 ? "SchedulerSourceAFilePath" : "SchedulerSourceBFilePath", {account});
  const auto error = ConfiguredPath::forKey(engine == 1 ? "SchedulerEngine1ErrorPath" : "SchedulerEngine2ErrorPath", {account});
  if (!input || !error) throw std::runtime_error("the resource names no engine input or error file");
  if (run.closed) return;
  struct stat listStat {};
  if (::stat((rerun ? *input : list).c_str(), &listStat) != 0) {
    // The engine's list is gone: the job cannot go on and ends with its texts; nothing is started.
    scheduleTrace("ProcessLoadSharingForEngine: " + std::to_string(engine) + " source file not exist");
    closeJob(run, LegacyEndState::cleared, {});
    return;
  }
  // A rerun keeps the input the engine already had; a new list is moved into it.
  std::optional<std::string> root = run.root[engine - 1];
  if (!rerun) {
    root = LegacyEngineFiring::setSourceFileContents(list, *input, run.restore, run.owner);
    if (!root) throw std::runtime_error("a list of the job's files could not be read");
    run.root[engine - 1] = *root;
    // A new list: the engine's bytes so far join those of its earlier lists; a rerun counts its list anew.
    output_.newList(engine);
    if (!zts && !run.restore && run.availableQuotaMB && path_.isVelmorApplication() && !user.isBusinessUser()) {
      // An rsync backup sends no more than the account still has room for.
      LegacyQuotaTrim::Job quota;
      quota.executable = velmor::DKLocalizedString("ExecuterPath");
      quota.userName = user.UserName();
      quota.destination = run.destination;
      quota.tunnelPort = path_.tunnel().acceptPort();
      quota.profile = run.profile.name;
      quota.owner = run.owner;
      quota.folder = run.jobFolder;
      quota.environment = run.proxyEnvironment;
      quota.environment["RSYNC_PASSWORD"] = user.Password();
      const auto outcome =
          LegacyQuotaTrim::checkforBackupQuotaLimitForEngine(engine, quota, *input, *run.availableQuotaMB);
      run.noBackup2GBLimit = run.noBackup2GBLimit || outcome.limitReached;
    }
  }
  platform::SecureFile::remove(*error);
  if (run.local && !LegacyLocalDestination::stillMounted(run.localVolume)) {
    // The drive was ejected: nothing starts and the job ends with its texts.
    scheduleTrace("start file doesnot exitst " + run.localVolume);
    host_.setDiskEjectedWhileBackupIsInprogress(true);
    closeJob(run, LegacyEndState::ejected, {});
    return;
  }

  LegacyFiringValues v;
  v.executable = velmor::DKLocalizedString(zts ? "ExecuterPathZTS" : "ExecuterPath");
  run.executable = v.executable;
  v.userName = user.UserName();
  v.serverName = user.ZTSServerIP();
  v.recordUserName = user.UserName();
  v.recordServer = user.ZTSServerIP();
  v.inputFile = *input;
  v.errorFile = *error;
  run.list[engine - 1] = list;
  ++run.fired;
  dataFileNumber_ = nextDataFileNumber(dataFileNumber_);
  v.outputFile = platform::Paths::join(run.jobFolder, "OutData_" + std::to_string(dataFileNumber_) + ".txt");
  v.cancelFile = ConfiguredPath::forKey("RSyncCancelFilePath").value_or("");
  v.bandwidthFile = LegacyFlagFiles::throttleFile(account).value_or("");
  v.temporaryFolder = run.jobFolder + "/";
  v.portArgument = user.Port();
  v.proxyArgument = run.proxyArgument;
  v.defaultKey = user.isDefaultKey();
  v.multipleMacEnabled = run.multipleMac;
  v.destinationPath = run.destination;
  v.isLocalBackup = run.local;
  if (run.restore) {
    v.isRestore = true;
    v.sourceRoot = *root;
    v.restoreDestination = run.restoreLocation;
  }
  struct stat st {};
  v.inputFileEmpty = ::stat(input->c_str(), &st) == 0 && st.st_size == 0;
  std::string secretError;
  if (zts && (!v.defaultKey || run.local)) {
    const std::string key = user.EncodedPvtKey().empty() ? user.PrivateKey() : user.EncodedPvtKey();
    if (const auto file = run.secrets->write("key" + std::to_string(engine), key, secretError)) v.keyFile = *file;
  }
  if (zts && (run.restore || run.local)) {
    const std::string password = user.EncodedPwd().empty() ? user.Password() : user.EncodedPwd();
    const auto file = run.secrets->write("password" + std::to_string(engine), password, secretError);
    if (!file) throw std::runtime_error("the restore's password file cannot be written: " + secretError);
    v.passwordFile = *file;
  }
  const auto preferences = LegacyFlagFiles::readDaemonPreferences();
  if (preferences)
    if (const auto it = preferences->find("BandwidthThrottleKey"); it != preferences->end() && it->second.isInteger())
      v.throttlePercentage = static_cast<int>(it->second.intValue());
  v.tunnelPort = path_.tunnel().acceptPort();

  const auto arguments = zts ? LegacyEngineFiring::utilityArguments(v) : LegacyEngineFiring::rsyncArguments(engine, v);
  std::map<std::string, std::string> keys = run.proxyEnvironment;
  keys[zts ? "ZTS_PASSWORD" : "RSYNC_PASSWORD"] = user.Password();
  scheduleTrace(LegacyEngineFiring::tracedCommandLine(arguments));
  VelmorProcessLib& runner = engine == 1 ? *engineOne_ : *engineTwo_;
  // The runner reads the error file the engine writes ("--e=" or "--errlog-from=").
  LegacyEngineFiring::start(runner, arguments, keys, run.profile.name, *input, zts ? v.outputFile : "", *error);
}

void LegacyJobDriver::waitForStarts() { queue_->sync([] {}); }

bool LegacyJobDriver::enginesIdle() const { return !engineOne_->isRunning() && !engineTwo_->isRunning(); }

std::optional<std::string> LegacyJobDriver::lastFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

std::vector<std::string> LegacyJobDriver::writtenLists() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::vector<std::string> LegacyJobDriver::pendingLists() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::vector<std::string> LegacyJobDriver::skippedFiles() const {
  std::lock_guard lock(mutex_);
  return skipped_;
}

void LegacyJobDriver::updateProgress(std::string_view lines, VelmorProcessLib& engine) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    run = run_;
  }
  if (!run || run->closed) return;
  if (run->cutoff && run->cutoff->shouldStop(path_.clock()->systemNow())) stopBackupDueToCutoff();
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = lastFailure_.has_value();
  }
  bool paused = false;
  double pausedSeconds = 0;
  path_.withState([&](LegacyJobState& s) {
    stopped = stopped || s.mIsCutoffBackup;
    paused = s.isPause;
    pausedSeconds = s.mTotalPausedTime;
  });
  LegacyOutputParser::Sink sink;
  sink.sessionLine = [&](const std::string& line) {
    DKBackupProgressLogger::progressLogger().logDaemonSession(line, false);
    if (run->session) run->session->sessionLine(line);
  };
  sink.backedUp = [&](const std::string& file) { records_->addBackedUpFile(file); };
  sink.progress = [&](const Json& message, bool toApplications) {
    host_.sendToAllMonitors(message, 100);
    if (toApplications) host_.sendToApplicationsOfAccount(message, 100, run->account);
  };
  sink.consoleProgress = [&](const Json& data) {
    // The web console's watching browsers get the same figures as a progress record.
    platform::PlistDict values;
    for (const auto& [key, value] : data.items()) {
      if (value.is_string())
        values[key] = platform::PlistValue(value.get<std::string>());
      else if (value.is_number_integer())
        values[key] = platform::PlistValue(value.get<std::int64_t>());
    }
    const auto fields = ConsoleProgressItem::fromProgressData(values, "tansferMode");
    const std::string kind = run->restore ? "Restore" : "Backup";
    const std::string type = run->restore ? "3" : "2";
    const std::string user = run->loaded.user.UserName();
    for (const auto& channel : host_.consoleProgressChannels(run->profile.name)) {
      if (!channel) continue;
      if (channel->takesAttributes())
        channel->pushAttributes(ConsoleProgressItem::progressAttributes(fields, kind, user, type));
      else
        channel->appendItem(ConsoleProgressItem::progress(fields, kind, user, type));
    }
  };
  sink.lowBattery = [&] { return host_.isBatteryLowForScheduledBackup(run->account); };
  sink.batteryStop = [&] {
    {
      std::lock_guard lock(mutex_);
      if (lastFailure_) return;
      lastFailure_ = std::string(kLowBattery);
    }
    scheduleTrace("ExecuteBackup : " + std::string(kLowBattery));
    stopEngines();
  };
  output_.parse(lines, &engine == engineOne_.get() ? 1 : 2, LegacyRetryFlags{run->retryFlag, run->retryInProgress},
                stopped, paused, pausedSeconds, sink);
}

std::string LegacyJobDriver::sessionLogPath() const {
  std::string path;
  queue_->sync([&] {
    if (run_ && run_->session) path = run_->session->sessionLogPath();
  });
  return path;
}

std::string LegacyJobDriver::getDaemonLogFile() const { return LegacyAfterJob::getUTT8StringFromFile(sessionLogPath()); }

void LegacyJobDriver::updatePendingRecords(bool continuous) {
  records_->updateDBinBackground();
  records_->updateDataIntoMainDBIsCDP(continuous);
}

void LegacyJobDriver::stopBackupDueToCutoff() {
  scheduleTrace("Start of stopBackupDueToCutoff  ");
  {
    std::lock_guard lock(mutex_);
    if (!lastFailure_) lastFailure_ = std::string(kStoppedAtCutoff);
  }
  path_.withState([](LegacyJobState& s) { s.mIsCutoffBackup = true; });
  stopEngines();
  path_.stopRSyncOperation();
  scheduleTrace("End of stopBackupDueToCutoff  ");
}

void LegacyJobDriver::stopEngines() {
  for (auto* engine : {engineOne_.get(), engineTwo_.get()}) engine->stopProcess();
}

void LegacyJobDriver::getError(std::string_view text, VelmorProcessLib& engine) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    run = run_;
  }
  if (!run || text.empty()) return;
  {
    // Kept for the end-of-job report, bounded so that an engine's flood of text cannot exhaust the daemon.
    std::string& gathered = run->errorText[&engine == engineOne_.get() ? 0 : 1];
    if (gathered.size() < kErrorTextLimit) gathered.append(text.substr(0, kErrorTextLimit - gathered.size()));
  }
  actOnError(*run, classifyError(*run, text, 0, false), &engine == engineOne_.get() ? 0 : 1, false);
}

LegacyErrorDecision LegacyJobDriver::classifyError(Run& run, std::string_view text, int status, bool errorFile) {
  LegacyErrorInput input;
  input.text = std::string(text);
  input.storageService = run.loaded.isZTSUser;
  input.restore = run.restore;
  input.terminationStatus = status;
  input.executablePath = run.executable;
  path_.withState([&](LegacyJobState& s) {
    input.quotaExceeded = s.isQuotaExceeded;
    input.underMaintenance = s.isUnderMaintenance;
  });
  return errorFile ? LegacyErrorClassifier::classifyErrorFile(input) : LegacyErrorClassifier::classifyStreamed(input);
}

void LegacyJobDriver::actOnError(Run& run, const LegacyErrorDecision& decision, int e, bool errorFile) {
  path_.withState([&](LegacyJobState& s) {
    s.isQuotaExceeded = s.isQuotaExceeded || decision.quotaExceeded;
    s.isUnderMaintenance = s.isUnderMaintenance || decision.underMaintenance;
    s.isUnauthorized = s.isUnauthorized || decision.unauthorized;
  });
  const std::string operation = run.restore ? "Restore" : "Backup";
  // A finished engine's file that tells of maintenance, an unauthorized user or a protocol mismatch ends
  // the job as the running engine's text does.
  const bool stopsJob = decision.outcome == LegacyErrorOutcome::stopJob ||
                        (errorFile && (decision.cleanUp || decision.underMaintenance || decision.unauthorized));
  switch (decision.outcome) {
    case LegacyErrorOutcome::accountFailure:
    case LegacyErrorOutcome::encryptionFailure: {
      if (decision.outcome == LegacyErrorOutcome::encryptionFailure) ++run.encryptionFailures;
      const auto kind = run.restore ? LegacyAccountFailure::Job::restore
                        : run.local ? LegacyAccountFailure::Job::localBackup
                                    : LegacyAccountFailure::Job::onlineBackup;
      const auto failure = LegacyAccountFailure::classify(decision.whole, run.account, run.continuous, kind);
      const std::string reason = failure ? failure->message : decision.trimmed;
      {
        std::lock_guard lock(mutex_);
        if (lastFailure_) return;  // the job already ended with its reason
        lastFailure_ = reason;
      }
      scheduleTrace("Execute" + operation + " : " + reason);
      if (failure) {
        path_.withState([&](LegacyJobState& s) { s.mFailureCount += failure->addedFailures; });
        LegacyAccountFailure::tell(host_, *failure, run.account, run.profile.name, run.desktopNotices);
      }
      stopEngines();
      return;
    }
    case LegacyErrorOutcome::retry:
      run.retryFlag[e] = true;
      break;
    case LegacyErrorOutcome::stopJob:
    case LegacyErrorOutcome::none:
    case LegacyErrorOutcome::perFile:
      break;
  }
  if (stopsJob) {
    {
      std::lock_guard lock(mutex_);
      if (lastFailure_) return;
      lastFailure_ = decision.trimmed;
    }
    scheduleTrace("Execute" + operation + " : " + decision.trimmed);
    stopEngines();
  }
}

void LegacyJobDriver::parseErrorFileforEngine(Run& run, int e) {
  // The finished engine's whole error file (what its runner read of it): its flags and its retry. The text
  // itself is already gathered for the end-of-job report from the stream, so nothing is counted twice.
  VelmorProcessLib& runner = e == 0 ? *engineOne_ : *engineTwo_;
  const std::string text = runner.errorFileText();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  const LegacyErrorDecision decision = classifyError(run, text, runner.terminationStatus(), true);
  if (decision.outcome != LegacyErrorOutcome::none)
    scheduleTrace(std::string(e == 0 ? "Engine one" : "Engine two") + " encountered an error  - (" + decision.whole + ")");
  actOnError(run, decision, e, true);
}

std::vector<LegacyJobEnd> LegacyJobDriver::ends() const {
  std::lock_guard lock(mutex_);
  return ends_;
}

std::pair<int, int> LegacyJobDriver::retryCounts() const {
  std::pair<int, int> counts{0, 0};
  queue_->sync([&] {
    if (run_) counts = {run_->retryCount[0], run_->retryCount[1]};
  });
  return counts;
}

void LegacyJobDriver::processFinishedOfEngine(VelmorProcessLib& engine) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    run = run_;
  }
  if (!run || run->closed || closing_) return;
  try {
    decideEnd(run, &engine == engineOne_.get() ? 0 : 1);
  } catch (const std::exception& e) {
    // The job ends in its failure end: the running state never stays set.
    scheduleTrace(std::string("ProcessFinishedOfEngine  Exception rasied ") + e.what());
    closeJob(*run, LegacyEndState::failure, e.what());
  }
  scheduleTrace("End of processFinishedOfEngine VelmorDaemonController");
}

bool LegacyJobDriver::bothIdle(const Run& run) const {
  return enginesIdle() && !run.retryInProgress[0] && !run.retryInProgress[1];
}

void LegacyJobDriver::endIfIdle(const std::shared_ptr<Run>& run) {
  if (!bothIdle(*run)) return;
  std::string reason;
  {
    std::lock_guard lock(mutex_);
    reason = lastFailure_.value_or("");
  }
  bool cutoff = false;
  path_.withState([&](LegacyJobState& s) { cutoff = s.mIsCutoffBackup; });
  LegacyEndInput in;
  in.cutoff = cutoff;
  in.stopped = !cutoff && !reason.empty();
  in.retryCountOne = run->retryCount[0];
  in.retryCountTwo = run->retryCount[1];
  in.retryFlagOne = run->retryFlag[0];
  in.retryFlagTwo = run->retryFlag[1];
  closeJob(*run, LegacyEngineEnd::choose(in), reason);
}

void LegacyJobDriver::decideEnd(const std::shared_ptr<Run>& run, int e) {
  scheduleTrace("ProcessFinishedOfEngine :  " + std::to_string(e + 1));
  // The finished engine's error file first; then a key the server refused ends the job at once in its
  // encryption end.
  parseErrorFileforEngine(*run, e);
  if (run->encryptionFailures > 0) {
    scheduleTrace("Encryption verification failed");
    closeJob(*run, LegacyEndState::encryption, {});
    return;
  }
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = lastFailure_.has_value();
  }
  if (!stopped && host_.isOlderJobCancelled()) {
    // The cancel entry stopped the job (its engines saw the cancel flag): nothing more runs.
    std::lock_guard lock(mutex_);
    if (!lastFailure_) lastFailure_ = run->restore ? "Restore operation cancelled by the user"
                                                   : "Backup operation cancelled by the user";
    stopped = true;
    run->cancelled = true;
  }
  bool cutoff = false, quota = false;
  path_.withState([&](LegacyJobState& s) {
    cutoff = s.mIsCutoffBackup;
    quota = s.isQuotaExceeded;
  });
  if (stopped || cutoff) {
    // A stopped job retries nothing and starts no list: what waits is dropped, the rest is stopped.
    scheduleTrace(cutoff ? "ProcessFinishedOfEngine : Cutoff occurred" : "ProcessFinishedOfEngine : IsBackupCancel");
    for (auto& timer : run->timers) timer->cancel();
    run->retryInProgress[0] = run->retryInProgress[1] = false;
    stopEngines();
    endIfIdle(run);
    return;
  }
  if (!run->retryFlag[e]) {
    // An engine that failed (or never started) without a word in its error file has not done its list: it
    // is retried like one whose error asks for it, never taken for a finished list.
    VelmorProcessLib& runner = e == 0 ? *engineOne_ : *engineTwo_;
    const int status = runner.terminationStatus();
    const std::string text = runner.errorFileText();
    if (status != 0 && text.find_first_not_of(" \t\r\n") == std::string::npos) {
      scheduleTrace("ProcessFinishedOfEngine : Engine " + std::to_string(e + 1) + " ended with status " +
                    std::to_string(status) + " and no error text");
      run->retryFlag[e] = true;
    }
  }
  if (run->retryFlag[e] && run->retryCount[e] < LegacyEngineEnd::kRetryLimit && !quota) {
    retryEngine(run, e);
    return;
  }
  if (run->retryFlag[e]) {
    // This engine used up its retries; the job ends once the other is idle too.
    scheduleTrace("ProcessFinishedOfEngine : Engine " + std::to_string(e + 1) + " used up its retries");
    endIfIdle(run);
    return;
  }
  scheduleTrace("ProcessFinishedOfEngine : Entered normal condition (No retry)");
  run->retryCount[e] = 0;
  std::optional<std::string> next;
  {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) {
      next = pending_.front();
      pending_.erase(pending_.begin());
    }
  }
  if (next) {
    scheduleTrace("ProcessFinishedOfEngine : processLoadSharingForEngine");
    fireEngine(*run, e + 1, *next);
    return;
  }
  if (bothIdle(*run)) scheduleTrace("ProcessFinishedOfEngine : Engines not running & Enumeration completed");
  endIfIdle(run);
}

void LegacyJobDriver::retryEngine(const std::shared_ptr<Run>& run, int e) {
  const int other = 1 - e;
  scheduleTrace("ProcessFinishedOfEngine : Engine " + std::to_string(e + 1) + " retry count " +
                std::to_string(run->retryCount[e]));
  const int count = ++run->retryCount[e];
  if (count == 1) run->retryCount[other] = LegacyEngineEnd::otherCountOnFirstRetry(run->retryCount[other]);
  // The tunnel stays: a retry never falls back to a plain transfer.
  const auto delay = LegacyEngineEnd::retryDelay(count);
  scheduleTrace("Retrying Engine " + std::to_string(e + 1) + " with retyTime " + std::to_string(delay.count()));
  if (!run->continuous)
    host_.sendToAllMonitors(Json{{"type", "Progress"},
                                 {"data", ""},
                                 {"operation", run->operation()},
                                 {"State", "Retry"},
                                 {"UserName", run->account}},
                            100);
  run->retryInProgress[e] = true;
  auto timer = std::make_unique<platform::DispatchTimer>(queue_, path_.clock());
  std::weak_ptr<Run> weak = run;
  timer->setEventHandler([this, weak, e] {
    const auto job = weak.lock();
    {
      std::lock_guard lock(mutex_);
      // A retry of a job that has ended or been replaced does nothing.
      if (!job || job != run_ || job->closed || closing_) return;
    }
    job->retryInProgress[e] = false;
    bool stopped = false;
    {
      std::lock_guard lock(mutex_);
      stopped = lastFailure_.has_value();
    }
    path_.withState([&](LegacyJobState& s) { stopped = stopped || s.mIsCutoffBackup; });
    if (stopped) {
      // The job was stopped while this engine waited: nothing reruns, and the job ends once both are idle.
      endIfIdle(job);
      return;
    }
    job->retryFlag[e] = false;
    scheduleTrace(e == 0 ? "Retrying..." : "Retrying....");
    try {
      fireEngine(*job, e + 1, job->list[e], true);
    } catch (const std::exception& ex) {
      scheduleTrace(std::string("ProcessFinishedOfEngine  Exception rasied ") + ex.what());
      closeJob(*job, LegacyEndState::failure, ex.what());
    }
  });
  timer->setTimer(delay);
  timer->resume();
  run->timers.push_back(std::move(timer));
}

void LegacyJobDriver::closeJob(Run& run, LegacyEndState state, const std::string& reason) {
  if (run.closed) return;
  run.closed = true;
  defaults_->stopRefresh();
  for (auto& timer : run.timers) timer->cancel();
  run.retryInProgress[0] = run.retryInProgress[1] = false;
  if (state != LegacyEndState::encryption) logFileTransferCounts(run, reportErrors(run));
  int failures = 0;
  bool maintenance = false, unauthorized = false;
  path_.withState([&](LegacyJobState& s) {
    failures = s.mFailureCount;
    maintenance = s.isUnderMaintenance;
    unauthorized = s.isUnauthorized;
  });
  std::string cutoffText;
  if (run.cutoffTime) {
    const int hour12 = run.cutoffTime->hour % 12 == 0 ? 12 : run.cutoffTime->hour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %s", hour12, run.cutoffTime->minute, run.cutoffTime->second,
                  run.cutoffTime->hour < 12 ? "AM" : "PM");
    cutoffText = text;
  }
  LegacyJobEnd end{state, LegacyEngineEnd::texts(state, run.restore, reason, failures, cutoffText)};
  LegacyOutcomeInput outcome;
  outcome.restore = run.restore;
  outcome.retryCountOne = run.retryCount[0];
  outcome.retryCountTwo = run.retryCount[1];
  outcome.totalFiles = run.totalFiles;
  outcome.successes = std::min(output_.successCount(), run.totalFiles);
  outcome.inSync = output_.syncedFiles();
  outcome.failures = failures;
  outcome.encryptionFailed = state == LegacyEndState::encryption;
  outcome.underMaintenance = maintenance;
  outcome.unauthorized = unauthorized;
  outcome.cutoff = state == LegacyEndState::cutoff;
  // A job stopped by its account's state or by a stop of its own counts as cancelled.
  outcome.cancelled = state == LegacyEndState::stopped && !maintenance && !unauthorized;
  end.report = state == LegacyEndState::ejected ? std::optional<std::string>(LegacyEngineEnd::kVolumeGone)
                                                : LegacyEngineEnd::report(outcome);
  end.successes = outcome.successes;
  end.totalFiles = run.totalFiles;
  const int operationStatus = LegacySchedulePost::FindOperationStatus(
      state == LegacyEndState::connection, failures, outcome.successes,
      LegacySchedulePost::failureTolerance(run.profile, run.account));
  const bool recordMade = record_.claim();
  std::optional<std::string> recordMessage;
  if (recordMade) {
    LegacyJobRecord::Facts facts;

    facts.account = run.account;
    facts.startTime = DKUtility::formatDate(run.startedAt, "MM/dd/yyyy hh:mm:ss a");
    facts.machineName = DKUtility::machineName();
    facts.versionText = DKLocalizedString("ApplicationName") + " Version: " +
                        platform::Bundle::main().localizedValue("CFBundleVersion").value_or("");
    facts.restore = run.restore;
    facts.continuous = run.continuous;
    facts.unauthorizedUser = unauthorized;
    facts.underMaintenance = maintenance;
    facts.totalFiles = run.totalFiles;
    facts.inSync = outcome.inSync;
    facts.successes = outcome.successes;
    facts.failures = failures;
    facts.backedUpBytes = static_cast<std::uint64_t>(std::max(0.0, output_.transferredBytes()));
    facts.operationStatus = operationStatus;
    // A job that ran to its end without a stop reports its outcome; the others their end's text.
    const bool ranThrough = state == LegacyEndState::normal && !run.cancelled && !maintenance && !unauthorized &&
                            run.retryCount[0] <= 10 && run.retryCount[1] <= 10;
    recordMessage = ranThrough ? std::optional<std::string>(LegacyJobLogs::outcomeText(run.restore, facts.operationStatus))
                    : state == LegacyEndState::connection
                        ? std::optional<std::string>("Unable to establish connection with the server.")
                        : end.report;
    facts.finalMessage = recordMessage;
    if (run.session) facts.sessionFileName = std::filesystem::path(run.session->sessionLogPath()).filename().string();
    end.record = LegacyJobRecord::build(facts, path_.clock()->systemNow());
    // A successful online backup is the account's last success; a missing record is not made.
    if (end.record->successTime)
      ScheduledBackupFailureRecord(path_.clock()).updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification(run.account);
  }
  static constexpr const char* kNames[] = {"normal",  "stopped",    "cutoff",  "connection",
                                           "stopping", "failure", "encryption", "cleared", "ejected"};
  scheduleTrace(std::string("ProcessFinishedOfEngine : job end ") + kNames[static_cast<int>(state)]);
  if (!end.texts.log.empty()) DKBackupProgressLogger::progressLogger().logDaemonSession(end.texts.log, true);
  if (run.session) {
    if (!end.texts.session.empty() && !run.cancelled) run.session->sessionLine(end.texts.session);
    if (!run.continuous && !end.texts.summary.empty()) run.session->summaryLine(end.texts.summary);
    run.session->flush();
  }
  if (recordMade && end.record) {
    // The record joins the profile's day index and goes to the server with the session log.
    LegacyJobLogs::Job logged;
    logged.profile = run.profile;
    logged.account = run.account;
    logged.user = run.loaded.user;
    logged.subAccount = run.loaded.user.isSubAccount();
    logged.executable = run.executable;
    logged.restore = run.restore;
    logged.continuous = run.continuous;
    logged.cutoff = state == LegacyEndState::cutoff;
    logged.cancelled = run.cancelled || outcome.cancelled;
    logged.diskEjected = host_.isDiskEjectedWhileBackupIsInprogress();
    logged.totalFiles = run.totalFiles;
    logged.inSync = outcome.inSync;
    logged.successes = outcome.successes;
    logged.backedUpBytes = static_cast<std::uint64_t>(std::max(0.0, output_.transferredBytes()));
    logged.finalMessage = recordMessage;
    logged.sessionLogPath = run.session ? run.session->sessionLogPath() : std::string();
    logged.startText = DKUtility::getSessionLogTime(run.startedAt);
    if (run.multipleMac) logged.multiplePcFolder = run.destination;
    LegacyJobLogs(host_, path_.clock()).uploadSessionLog(*end.record, logged, run.session.get());
  }
  {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
  stopEngines();
  if (state == LegacyEndState::normal && !run.continuous) {
    // The job is over: the scheduled job's pause flag goes back to "running".
    LegacyFlagFiles::setPauseState(run.account, false);
    const Json success{{"type", "Progress"},
                       {"data", ""},
                       {"operation", run.operation()},
                       {"State", "Success"},
                       {"UserName", run.account}};
    host_.sendToAllMonitors(success, 100);
  }
  if (const auto state = SchedulerFiles::path("SchedulerState")) platform::SecureFile::writeAtomically(*state, "0");
  if (run.restore && !run.restoreLocation.empty()) {
    // What the restore brought is the profile user's; the engines wrote it as that user, so normally
    // nothing changes.
    const std::size_t changed =
        LegacyAfterJob::changeRestoreLocationPermission(run.restoreLocation, run.restoredNames, run.profile.uid);
    if (changed > 0) scheduleTrace("permissions of all restored files has changed ");
    // Backup databases among the restored items get their saved attributes back.
    LegacyXattrRestore(run.profile.name, run.restoreLocation).searchXattributesIn(run.restoredNames);
  }
  if (end.report) {
    LegacyNoticeFacts facts;
    facts.restore = run.restore;
    facts.cancelled = outcome.cancelled;
    facts.underMaintenance = maintenance;
    facts.unauthorized = unauthorized;
    facts.cutoff = outcome.cutoff;
    facts.lowBatteryStop = run.batteryRule && reason == kLowBattery;
    facts.cutoffText = cutoffText;
    facts.successes = outcome.successes;
    facts.failures = failures;
    facts.inSync = outcome.inSync;
    facts.total = run.totalFiles;
    facts.sessionLogPath = run.session ? run.session->sessionLogPath() : std::string();
    facts.account = run.account;
    // The next scheduled job, as the scheduler's settings name it now.
    if (const auto settings = ConfiguredPath::forKey("SchedulerSettingsFile"))
      if (const auto entries = ScheduleArchive::read(*settings))
        if (const auto next = ScheduleNoticeTexts::nextScheduledItem(ScheduleArchive::items(*entries),
                                                                     path_.clock()->systemNow()))
          facts.nextScheduledItem = next->scheduleTimeString();
    facts.diskEjected = host_.isDiskEjectedWhileBackupIsInprogress();
    if (notices_.sendNotificationReports(*end.report, facts, run.profile.name, run.desktopNotices)) {
      LegacyEmailReport::Job mail;
      mail.facts = facts;
      mail.profile = run.profile;
      mail.status = facts.lowBatteryStop && !run.restore && *end.report == LegacyNotices::kCancelled
                        ? std::string(LegacyNotices::kLowBatteryCancel)
                        : *end.report;
      mail.backupStatus = end.record ? end.record->finalStatus : std::string();
      mail.operationStatus = operationStatus;
      mail.userType = host_.accountTypeOfUser(run.account);
      mail.scheduleTime = run.scheduleTime.value_or(run.startedAt);
      mail.velmorApplication = path_.isVelmorApplication();
      mail.backedUpBytes = static_cast<std::uint64_t>(std::max(0.0, output_.transferredBytes()));
      mail.shuttingDown =
          state == LegacyEndState::normal && LegacyAfterJob::powerAfterScheduledJob(run.profile, run.account);
      LegacyEmailReport::send(mail, LegacyEmailReport::notificationDetailsForUser(run.profile, run.account),
                              [&](const std::string& line) {
                                if (!run.session) return;
                                run.session->sessionLine(line);
                                run.session->flush();
                              });
    }
  }
  if (!run.continuous) {
    // The scheduled job's item moves on to its next run; the console hears of it a little later.
    LegacyScheduleMoveOn::Job moved;
    moved.facts.cancelled = run.cancelled || outcome.cancelled;
    moved.facts.underMaintenance = maintenance;
    moved.facts.consoleUser = DKUtility::currentConsoleUserName().value_or("");
    moved.account = run.account;
    moved.profile = run.profile.name;
    if (const auto settings = ConfiguredPath::forKey("SchedulerSettingsFile")) moved.archivePath = *settings;
    scheduleMoveOn_->postScheduleSettings(std::move(moved));
  }
  // The web console's progress of the job ends.
  host_.stopProgressChannel(run.restore ? "Restore" : "Backup", run.restore ? "4" : "2", run.profile.name,
                            run.loaded.user.UserName());
  if (!run.restore) {
    // The stored files still pending reach the file database after a short wait; the record database
    // hears that a backup of the set ended.
    host_.updateStatusCleanInDBInBackground();
    host_.notifyDaemonWithOpCode("bckp", run.backupSet, run.account, run.profile.name);
  }
  // The job's lists and secret files go with its folder; no link is followed.
  if (!run.jobFolder.empty()) platform::SecureFile::remove(run.jobFolder);
  // The end is recorded and the running state goes together: a job that starts at once never has its
  // reason overwritten by this one's, and whoever sees the end sees the job gone.
  if (state != LegacyEndState::encryption && state != LegacyEndState::stopped && state != LegacyEndState::failure &&
      state != LegacyEndState::ejected) {
    // The account may ask to power the machine off after a scheduled job.
    LegacyAfterJob::checkForSystemShutdown(
        LegacyAfterJob::powerAfterScheduledJob(run.profile, run.account), run.continuous, host_.powerActions().get(),
        run.profile.uid, [&](const std::string& line) {
          DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
          DKBackupProgressLogger::progressLogger().logDaemonSession(line, true);
          if (run.session) {
            run.session->sessionLine(line);
            run.session->flush();
          }
        });
  }
  host_.olderJobEnds();
  std::lock_guard lock(mutex_);
  ends_.push_back(end);
  if (state != LegacyEndState::normal && !lastFailure_) lastFailure_ = end.texts.log;
  path_.withState([](LegacyJobState& s) {
    s.gPasswordString.clear();
    s.mIsRunning = false;
  });
}

}  // namespace velmor::daemon
