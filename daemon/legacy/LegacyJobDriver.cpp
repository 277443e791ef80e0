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
#include "common/http/ProxyController.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ConsoleProgressItem.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/RestoreDestination.h"
#include "daemon/console/OlderFlowRecordBatches.h"
#include "daemon/legacy/OlderQuotaRefresh.h"
#include "daemon/legacy/LegacyAccountLoader.h"
#include "daemon/legacy/LegacyAfterJob.h"
#include "daemon/legacy/LegacyBackupWalk.h"
#include "daemon/legacy/LegacyEngineEndDecision.h"
#include "daemon/legacy/LegacyEngineStart.h"
#include "daemon/legacy/LegacyJobClose.h"
#include "daemon/legacy/LegacyJobRun.h"
#include "daemon/legacy/LegacyRestoreStart.h"
#include "daemon/legacy/LegacyLocalDestination.h"
#include "daemon/legacy/LegacyQuotaTrim.h"
#include "daemon/legacy/OlderBandwidthThrottle.h"
#include "daemon/managers/VelmorSSLTunnel.h"
#include "platform/FileIdentity.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace legacy_driver_detail {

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

}  // namespace legacy_driver_detail

using namespace legacy_driver_detail;
using Json = nlohmann::json;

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
  engineStart_ = std::make_unique<LegacyEngineStart>(*this);
  engineEnds_ = std::make_unique<LegacyEngineEndDecision>(*this);
  jobClose_ = std::make_unique<LegacyJobClose>(*this);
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

void LegacyJobDriver::failDuringStart(Run& run, const std::string& reason, std::string_view operation) {
  // The clients heard the job start; an engine that already runs is stopped and its end is not waited for.
  if (run.closed) return;
  run.closed = true;
  for (auto& timer : run.timers) timer->cancel();
  stopEngines();
  {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
  failStarted(run, reason, operation);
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
  // The job's own profile's clients only.
  host_.sendToMonitorOfProfile(message, 100, run.profile.name);
  if (!run.sendScheduleProgress && !run.account.empty() && host_.consoleProfileAccount() == run.account)
    run.sendScheduleProgress = true;
  if (run.sendScheduleProgress) host_.sendToApplicationOfProfile(message, 100, run.profile.name, run.account);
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
    if (job.local && job.wifiDevice && !job.continuous) run->wifiBatch = std::make_unique<LegacyWifiBatch>();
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
    if (!run->loaded.isZTSUser) {
      run->availableQuotaMB = LegacyQuotaTrim::availableMegabytes(job.account);
      // A business account's lists are never cut to its quota.
      run->loaded.user.setIsBusinessUser(OlderQuotaRefresh::planOfAccount(job.account) ==
                                         OlderQuotaRefresh::Plan::business);
    }
    run->multipleMac = run->destination != "/";
    // The account's thumbnail manager uploads to this computer's folder on the server, not to the drive of
    // a local job.
    const std::string machineFolder = run->multipleMac ? run->destination : std::string();
    run->thumbnails = host_.thumbnailCtrlForUser(run->loaded.user.accountRecord(machineFolder), job.profile);
    if (run->thumbnails) run->thumbnails->setMDestinationPath(run->destination);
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
    host_.olderJobStarts({job.account, job.profile, false, job.continuous, job.local, run->operation()});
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
    if (run->thumbnails) run->thumbnails->setMUser(run->loaded.user.accountRecord(machineFolder));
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
        LegacyBackupWalk(*this).walkAndStart(run);
      } catch (const std::exception& e) {
        failDuringStart(*run, std::string("Unable to perform the Backup operation, Reason : ") + e.what(), "Backup");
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
    host_.olderJobStarts({job.account, job.profile, true, false, false, run->operation()});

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
        LegacyRestoreStart(*this).listAndStartRestore(run);
      } catch (const std::exception& e) {
        failDuringStart(*run, std::string("Unable to perform the Restore operation, Reason : ") + e.what(), kOp);
      }
    });
    return true;
  } catch (const std::exception& e) {
    return fail(std::string("Excecute restore  Exception rasied ") + e.what(), kOp);
  }
}

void LegacyJobDriver::startOutput(Run& run, std::uint64_t totalSize, std::int64_t totalFiles) {
  engineStart_->startOutput(run, totalSize, totalFiles);
}

void LegacyJobDriver::fireEngine(Run& run, int engine, const std::string& list, bool rerun) {
  engineStart_->fireEngine(run, engine, list, rerun);
}

void LegacyJobDriver::closeJob(Run& run, LegacyEndState state, const std::string& reason) {
  jobClose_->closeJob(run, state, reason);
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
  if (run->wifiBatch && run->wifiBatch->started()) {
    // The small-file batch's output names the files of its archive, nothing more.
    run->wifiBatch->recordLines(lines);
    return;
  }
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
    host_.sendToMonitorOfProfile(message, 100, run->profile.name);
    if (toApplications) host_.sendToApplicationOfProfile(message, 100, run->profile.name, run->account);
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
  engineEnds_->actOnError(*run, engineEnds_->classifyError(*run, text, 0, false), &engine == engineOne_.get() ? 0 : 1, false);
}

std::vector<LegacyJobEnd> LegacyJobDriver::ends() const {
  std::lock_guard lock(mutex_);
  return ends_;
}

std::vector<std::string> LegacyJobDriver::wifiBatchFiles() const {
  std::vector<std::string> files;
  queue_->sync([&] {
    if (run_ && run_->wifiBatch) files = run_->wifiBatch->recordedFiles();
  });
  return files;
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
    engineEnds_->decideEnd(run, &engine == engineOne_.get() ? 0 : 1);
  } catch (const std::exception& e) {
    // The job ends in its failure end: the running state never stays set.
    scheduleTrace(std::string("ProcessFinishedOfEngine  Exception rasied ") + e.what());
    closeJob(*run, LegacyEndState::failure, e.what());
  }
  scheduleTrace("End of processFinishedOfEngine VelmorDaemonController");
}

}  // namespace velmor::daemon
