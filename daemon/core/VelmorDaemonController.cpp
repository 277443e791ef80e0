/*
 * Builds the daemon's central object, brings the daemon up in a fixed order and takes it down
 * again. The constructor joins the helpers through callbacks that lead back into this object;
 * awakeFromNib then loads the paths, opens the client link, reads the signed-in account and starts
 * the timers, watchers and enumerations. Many of the other methods only pass a request to the
 * helper that does the work. The user names and the signed-in account are shared under
 * namesMutex_, remote management and the set of reported subsystems under unavailableMutex_. The
 * destructor stops the parts that call back before the parts they call.
 */
#include "daemon/core/VelmorDaemonController.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <utility>

#include "common/foundation/SchedulerStateFile.h"
#include "common/db/DataBaseController.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/QHSystemIdleTimer.h"
#include "common/foundation/User.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/PeriodicCleanup.h"
#include "daemon/legacy/LegacyProcessFiles.h"
#include "daemon/console/RecordDatabaseController.h"
#include "daemon/console/RecordDatabaseHost.h"
#include "daemon/core/BackupFailureNotices.h"
#include "daemon/core/BackupSetSizeWatch.h"
#include "daemon/core/BatteryStatus.h"
#include "daemon/core/ClientLink.h"
#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/core/DaemonUpkeep.h"
#include "daemon/core/FileRecordRequests.h"
#include "daemon/core/LocalUsageReport.h"
#include "daemon/core/ConsoleProgressStop.h"
#include "daemon/core/DeviceRecords.h"
#include "daemon/core/LastFileIndex.h"
#include "daemon/core/OlderJobRoute.h"
#include "daemon/legacy/LegacyJobDriver.h"
#include "daemon/legacy/LegacyJobPath.h"
#include "daemon/legacy/LegacyControllerFactory.h"
#include "daemon/legacy/RestoreOperationController.h"
#include "daemon/legacy/ZTSLocalOperationController.h"
#include "daemon/legacy/ZTSOperationController.h"
#include "platform/VolumeMonitor.h"
#include "daemon/core/ServiceReachability.h"
#include "daemon/core/ServiceStop.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/CurrentJobsFile.h"
#include "daemon/engine/InterruptedOperations.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/legacy/DedupIndexCheck.h"
#include "daemon/legacy/JobEndMessage.h"
#include "daemon/legacy/OlderAccountChecks.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/DaemonDedupHost.h"
#include "daemon/core/ArchiveCleanupRequests.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/ConsoleWatcher.h"
#include "daemon/core/ContinuousProtection.h"
#include "daemon/core/HousekeepingHostAdapter.h"
#include "daemon/core/HousekeepingTicks.h"
#include "daemon/core/LegacyLocalIndex.h"
#include "daemon/core/ListingUpdaters.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/RemoteManagement.h"
#include "daemon/core/StartupSteps.h"
#include "daemon/core/SystemEventRelay.h"
#include "daemon/core/TickThread.h"
#include "daemon/legacy/OlderScheduleBinding.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorMessageDispatcher.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationManagerFactory.h"
#include "daemon/engine/ThumbnailBackupManager.h"
#include "daemon/managers/DaemonOperationManagerFactory.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "daemon/scheduler/VelmorSchedulerController.h"
#include "daemon/managers/DaemonOperationManagerFactory.h"
#include "platform/ConsoleUser.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/PowerActions.h"
#include "platform/PowerMonitor.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/SecureFile.h"
#include "platform/WakeAlarm.h"

namespace velmor::daemon {
namespace {

// Stays null until step 13 of awakeFromNib and becomes null again in the destructor, so a caller
// of shared() has to expect null outside that span.
std::atomic<VelmorDaemonController*> gController{nullptr};

// Path ids of the controller's table used here.
constexpr int kDeduplicationOldTraceId = 29;
constexpr int kLastUserLoginDetailsId = 34;

// The trace and session logs cut at start, in this order.
constexpr const char* kSessionLogKeys[] = {
    "InteractiveSessionLog",      "OperationTraceFilePath",     "SyncInteractiveSessionLogFilePath",
    "DaemonTraceFilePath",        "DeduplicationTraceFilePath", "InteractiveTraceFilePath",
    "AppInterfaceTraceFilePath",  "ScheduledBackupLog",         "MonitorTraceFilePath",
    "ScheduleTraceFilePath"};

// Locations from the resource count only when absolute; a missing key reads back as the key itself.
bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// A missing key still gives a non-empty, relative string, so the callers below that write or
// unlink test the result with isAbsolute first.
std::string configPath(std::string_view key) {
  return platform::Paths::standardize(velmor::DKLocalizedString(key));
}


}  // namespace

// The callbacks made here capture this and read the members when they are called, not when they
// are made. That lets an early helper name one that is built further down, on the condition that
// no callback needing a later helper runs before the constructor ends. A null coordinator selects
// the shared one.
VelmorDaemonController::VelmorDaemonController(platform::RunLoop& mainLoop, UserDS& registry,
                                               VelmorCoreOperationsCoordinator* coordinator)
    : mainLoop_(mainLoop),
      registry_(registry),
      table_([this] { return consoleUserHome(); },
             [this] { return isVelmorApplication() ? gVelmorUserName() : guserName(); }),
      operationTypeDict_{{"Backup", "1"},          {"Scheduled Backup", "2"},   {"Restore", "3"},
                         {"Search", "4"},          {"Delete", "5"},             {"Rename", "6"},
                         {"Continuous Backup", "7"}, {"Archive Cleanup", "8"},  {"PutBack", "9"},
                         {"Periodic Cleanup", "10"}, {"Local Backup", "13"},    {"Local Scheduled Backup", "14"},
                         {"Local Restore", "15"},  {"Local Delete", "16"}},
      coordinator_(coordinator ? *coordinator : VelmorCoreOperationsCoordinator::sharedCoordinator()),
      managerFactory_(std::make_shared<DaemonOperationManagerFactory>(this, coordinator_)),
      coreOperationSwitch_(std::make_unique<CoreOperationSwitch>(coordinator_, *this)),
      dedupHost_(std::make_shared<DaemonDedupHost>(registry_, &coordinator_, this)),
      dedupRequests_(std::make_unique<DedupEnumerationRequests>(
          registry_, dedupHost_,
          DedupEnumerationRequests::Options{.enumeration = {},
                                            .restartPause = std::chrono::seconds(3),
                                            .deletePause = std::chrono::seconds(1),
                                            .consoleUserName = [this] { return getConsoleUserName(); },
                                            .clock = nullptr})),
      recordDatabaseHost_(std::make_unique<RecordDatabaseHostAdapter>(*this)),
      recordDatabase_(std::make_unique<RecordDatabaseController>(*recordDatabaseHost_)) {
  archiveCleanup_ = std::make_unique<ArchiveCleanupRequests>(registry_);
  listingUpdaters_ = std::make_unique<ListingUpdaters>(registry_);
  // Size display, upkeep and the older job's stops.
  upkeep_ = std::make_unique<DaemonUpkeep>([] { return SizeResultFiles::consoleLoginName(); },
                                           [this] { performPeriodicCleanupOperation(); });
  BackupSetSizeWatch::Environment sizeEnvironment;
  sizeEnvironment.consoleUserName = [] { return SizeResultFiles::consoleLoginName(); };
  sizeEnvironment.accountType = [this](std::string_view account) { return registry_.typeOfUser(account); };
  sizeEnvironment.killProcess = [](int id) { DaemonUpkeep::killFileManagerWithProcessID(id); };
  sizeWatch_ = BackupSetSizeWatch::makeForDaemon(std::move(sizeEnvironment));
  OlderJobStops::Host stopsHost;
  stopsHost.sendToAllMonitors = [this](const nlohmann::json& m, int tag) { sendToAllMonitors(m, tag); };
  stopsHost.sendToApplicationsOfAccount = [this](const nlohmann::json& m, int tag, std::string_view account) {
    sendToApplicationsOfAccount(m, tag, account);
  };
  stopsHost.accountUserName = [this] { return gVelmorUserName(); };
  stopsHost.consoleUserName = [] { return SizeResultFiles::consoleLoginName(); };
  stopsHost.typeOfUser = [this](std::string_view account) { return registry_.typeOfUser(account); };
  stopsHost.stopOnlineEnumeration = [this](std::string_view p, std::string_view a) {
    stopOnlineEnumerationForProfile(p, a);
  };
  stopsHost.checkForBackup = [this](const nlohmann::json& job) { checkForBackup(job); };
  stopsHost.stopProgressChannel = [this](std::string_view o, std::string_view t, std::string_view p,
                                         std::string_view a) { stopProgressChannel(o, t, p, a); };
  stopsHost.invokeConnectedChannels = [this](const nlohmann::json& d) { invokeConnectedChannels(d); };
  stopsHost.stopConnectedChannelForUser = [this](std::string_view a) { stopConnectedChannelForUser(a); };
  stopsHost.stopAdminChannelForUser = [this](std::string_view a) { stopAdminChannelForUser(a); };
  // Delayed work goes to the main queue and immediate work to the global one, so a step given to
  // one has no fixed order against a step given to the other.
  stopsHost.after = [](std::chrono::steady_clock::duration delay, std::function<void()> work) {
    platform::DispatchQueue::main()->asyncAfter(delay, std::move(work));
  };
  stopsHost.async = [](std::function<void()> work) { platform::DispatchQueue::global()->async(std::move(work)); };
  stopsHost.deleteChecksumRecords = [this](std::string_view account, std::string_view profile,
                                           std::string_view backupType) {
    // The registry may have no database for this account and profile; the deletion is then passed
    // over.
    if (const auto db = registry_.dbControllerForUser(account, profile))
      db->checksums().deleteRecordsFromChecksumForProfile(profile, backupType);
  };
  // The member is read when the callback runs, so it has to be set by then; makeJobEndMessage is
  // called right after the stops are built.
  stopsHost.closeBackupProgressWindow = [this] { jobEndMessage_->closeBackupProgressWindow(); };
  // The older job driver's stored files still pending (the driver is made below; the wait comes later).
  stopsHost.updatePendingRecords = [this](std::string_view, bool continuous) {
    if (legacyJobDriver_) legacyJobDriver_->updatePendingRecords(continuous);
  };
  // The cancel entry stops the older job's engines (the driver is made below, before any job runs).
  stopsHost.stopOlderJobEngines = [this] {
    if (legacyJobDriver_) legacyJobDriver_->stopEngines();
  };
  olderJobStops_ = std::make_unique<OlderJobStops>(std::move(stopsHost));
  makeJobEndMessage();
  makeOlderNotices();
  // The older job route.
  OlderJobRoute::Host routeHost;
  // The route's changes to the older job's state run through olderJobStops_, so the route and the
  // stop entries work on one OlderJobState. This is also why the stops are built before the route.
  routeHost.withState = [this](const std::function<void(OlderJobState&)>& change) {
    olderJobStops_->withState(change);
  };
  routeHost.isAnyBackupRunning = [this](std::string_view account, std::string_view profile) {
    // Either kind is enough: an online or a local backup of this account and profile makes the
    // answer true, while a restore or a backup of another profile does not count.
    return coordinator_.doesOperationExistForUser(account, CoreOperationRequest::kOnlineBackup, profile) ||
           coordinator_.doesOperationExistForUser(account, CoreOperationRequest::kLocalBackup, profile);
  };
  routeHost.sendToApplicationOfProfile = [this](const nlohmann::json& m, int tag, std::string_view profile,
                                                std::string_view account) {
    registry_.sendTCPToClientSpecifiedProfileWithData(m, tag, profile, account);
  };
  routeHost.onlineBackupCompleted = [this](std::string_view account, std::string_view profile) {
    // The callback receives the account first and the method takes the profile first. Both are
    // plain text, so a mix-up would compile and go unnoticed.
    performCDPOperationOnBackupOrEnumerationCompletion(profile, account);
  };
  routeHost.notAvailable = [this](std::string_view subsystem) { notAvailable(subsystem); };
  routeHost.stopProgressChannel = [this](std::string_view operation, std::string_view type,
                                         std::string_view profile, std::string_view account) {
    stopProgressChannel(operation, type, profile, account);
  };
  olderJobRoute_ = std::make_unique<OlderJobRoute>(registry_.olderJobs(), std::move(routeHost));
  legacyFactory_ = std::make_unique<LegacyControllerFactory>(*this);
  legacyFactory_->setMaker(LegacyKind::online, [](LegacyStart start, LegacyHost& host) {
    return std::make_shared<ZTSOperationController>(std::move(start), host);
  });
  // A local backup's drive is decided before anything is recorded: mounted now below the volumes root, or
  // the account's known destination.
  legacyFactory_->setMaker(LegacyKind::local, [this](LegacyStart start, LegacyHost& host) {
    const platform::VolumeMonitor volumes;
    std::string why;
    // The lookup reads start, so it has to come before start is moved into the controller. Without
    // a volume the reason goes to the trace and the factory gets a null controller in place of a
    // job.
    const auto volume = ZTSLocalOperationController::volumeForDrive(
        start.driveName, volumes, FileRecordRequests::knownDestination(start.account, start.profile.name), &why);
    if (!volume) {
      DaemonTrace::daemon("The local backup's drive was refused: " + why);
      return std::shared_ptr<LegacyOperationController>();
    }
    std::shared_ptr<ZTSLocalOperationController::IndexUpdater> index;
    // An account without a listing manager still gets its backup: index stays null and the
    // controller is built without an updater.
    if (auto manager = listingUpdaters_->localDBManagerForUser(start.account))
      index = std::make_shared<LegacyLocalIndex>(std::move(manager));
    // The volume monitor lives only as long as this call, so the controller is given the answer
    // and not the monitor.
    const bool isFat = volumes.isFATFileSystem(*volume);
    return std::shared_ptr<LegacyOperationController>(std::make_shared<ZTSLocalOperationController>(
        std::move(start), host, *volume, isFat, nullptr, nullptr, std::move(index)));
  });
  legacyFactory_->setMaker(LegacyKind::restore, [](LegacyStart start, LegacyHost& host) {
    // A local restore may also read the drive the account's local backups go to.
    auto known = start.kind.localRestore ? FileRecordRequests::knownDestination(start.account, start.profile.name)
                                         : std::nullopt;
    // Start is moved away here, which is why the known destination, looked up by its account and
    // profile, is fetched above. For a restore that is not local the destination stays empty.
    auto controller = std::make_shared<RestoreOperationController>(std::move(start), host);
    controller->setKnownDestination(std::move(known));
    return std::shared_ptr<LegacyOperationController>(std::move(controller));
  });
  // The route receives a plain pointer and does not own the factory; legacyFactory_ has to stay in
  // place for as long as the route can create jobs.
  olderJobRoute_->setControllerFactory(legacyFactory_.get());
  // The driver is constructed with a reference to the path object, so the path object comes first
  // and must not be replaced while the driver exists.
  legacyJobPath_ = std::make_unique<LegacyJobPath>(*this, isVelmorApplication());
  legacyJobDriver_ = std::make_unique<LegacyJobDriver>(*legacyJobPath_, *this);
  DeviceRecords::Host deviceHost;
  deviceHost.sendToApplicationOfProfile = [this](const nlohmann::json& m, int tag, std::string_view profile,
                                                 std::string_view account) {
    registry_.sendTCPToClientSpecifiedProfileWithData(m, tag, profile, account);
  };
  deviceHost.typeOfUser = [this](std::string_view account) { return registry_.typeOfUser(account); };
  // The folder is the parent of the account's login details file: if the configured file were
  // /Users/x/A/login, the folder would be /Users/x/A. A profile without a home directory, or a
  // path that cannot be built, gives nullopt.
  deviceHost.accountFolder = [](std::string_view profile, std::string_view account) -> std::optional<std::string> {
    const auto home = platform::Paths::homeDirectoryForUser(profile);
    if (!home) return std::nullopt;
    const auto details = ConfiguredPath::forKey("LoginDetailsFilePath", {*home, account});
    if (!details) return std::nullopt;
    return platform::Paths::parent(*details);
  };
  deviceRecords_ = std::make_unique<DeviceRecords>(std::move(deviceHost));
  // The channel is looked up anew at each stop, so a profile that connected after construction is
  // found too.
  consoleProgressStop_ = std::make_unique<ConsoleProgressStop>(
      [this](std::string_view profile) { return registry_.connChannelForProfile(profile); });
  continuousProtection_ = std::make_unique<ContinuousProtection>(*this);
  LocalUsageReport::Environment usageEnvironment;
  usageEnvironment.consoleUserName = [] { return SizeResultFiles::consoleLoginName(); };
  usageEnvironment.typeOfUser = [this](std::string_view account) { return registry_.typeOfUser(account); };
  usageReport_ = std::make_shared<LocalUsageReport>(std::move(usageEnvironment));
  makeCleanups();
  // The adapter is made first because the ticks are constructed on it; the console watcher,
  // started later, uses the same one.
  housekeepingHost_ = std::make_unique<HousekeepingHostAdapter>(*this);
  housekeeping_ = std::make_unique<HousekeepingTicks>(*housekeepingHost_, configPath("UninstallPath"));
}

// Hands the idle watcher's callbacks to the controller, which outlives it: the controller owns the only
// strong reference and stops the watcher before it goes.
class VelmorDaemonController::IdleTimerDelegate : public velmor::QHSystemIdleTimerDelegate {
 public:
  explicit IdleTimerDelegate(VelmorDaemonController& controller) : controller_(controller) {}
  void timerBeginsIdling(velmor::QHSystemIdleTimer&) override { controller_.timerBeginsIdling(); }
  void timerFinishedIdling(velmor::QHSystemIdleTimer&) override { controller_.timerFinishedIdling(); }

 private:
  VelmorDaemonController& controller_;
};

// What the record databases read of the controller; the controller owns and outlives it.
class VelmorDaemonController::RecordDatabaseHostAdapter : public RecordDatabaseHost {
 public:
  explicit RecordDatabaseHostAdapter(VelmorDaemonController& controller) : controller_(controller) {}
  std::string gVelmorUserName() override { return controller_.gVelmorUserName(); }
  std::string guserName() override { return controller_.guserName(); }
  // The console user's own name (not its home folder's), as the password database knows it.
  std::string currentUserName() override { return velmor::DKUtility::lastConsoleUserName(); }
  // Read from the console user's home without following a link.
  std::optional<platform::PlistDict> readLastLoginDetails() override {
    const auto profile = platform::ProfileFiles::forUser(currentUserName());
    const std::string relative = velmor::DKLocalizedString("LastUserLoginDetailsFilePath");
    // An absolute path would lead out of the user's home, so it is refused like an empty one.
    // Together with an unknown user these cases give nullopt, the same answer as having no login
    // details.
    if (!profile || relative.empty() || relative.front() == '/') return std::nullopt;
    return platform::ProfileFiles::readDictionary(*profile, platform::Paths::join(profile->home, relative));
  }
  void setUserData(const std::optional<platform::PlistDict>& details) override { controller_.setUserData(details); }
  void notAvailable(std::string_view subsystem) override { controller_.notAvailable(subsystem); }
  // The account's record database is the machine's: only the changes of the profile that holds the account
  // here go into it, never those of another user whose own login details merely name the account.
  std::set<std::string> profilesSignedInTo(const std::string& account) override {
    UserDS& registry = controller_.registry();
    // When the registry has no profiles for the account, the set is empty and no profile counts as
    // signed in to it.
    auto profiles = registry.profilesForUser(account).value_or(std::set<std::string>{});
    std::erase_if(profiles, [&](const std::string& profile) { return !registry.profileMaySpeakForAccount(profile, account); });
    return profiles;
  }

 private:
  VelmorDaemonController& controller_;
};

// Takes the parts down with the callers first: what runs on a timer, a thread or a notice goes
// before the helpers it reaches. Members not named here are destroyed after this body, in reverse
// order of their declaration, so a new helper that calls back into the controller needs its own
// place in this order.
VelmorDaemonController::~VelmorDaemonController() {
  // Continuous protection's watch and timer start backups and reach the enumerations: they stop first.
  continuousProtection_.reset();
  // The older runner starts jobs of the older driver: it stops before anything it calls.
  olderSchedule_.reset();
  // The ticks and the console watcher stop first: they call into most of what follows.
  consoleWatcher_.reset();
  // The ticks and the watcher above both refer to housekeepingHost_, which is not reset here and
  // therefore outlives them.
  housekeeping_.reset();
  eventRelay_.reset();
  // The enumerations stop and their walks end while everything they call still exists.
  listingUpdaters_.reset();
  archiveCleanup_.reset();
  dedupRequests_.reset();
  // It was constructed on recordDatabaseHost_, so it goes while that adapter still exists.
  recordDatabase_.reset();
  // The lambda registered in step 46 captures this, and so do the sleep and wake observers taken
  // off below. Left registered, they would run on a destroyed object at the next notice.
  if (reachabilityObserver_) platform::NotificationCenter::defaultCenter().removeObserver(reachabilityObserver_);
  if (powerMonitor_)
    for (const auto id : powerObservers_) powerMonitor_->removeObserver(id);
  // The watcher stops before anything it calls goes.
  scheduler_.reset();
  // The timer calls the controller through idleDelegate_, which holds a plain reference, so its
  // calls have to end here.
  if (idleTimer_) idleTimer_->invalidate();
  if (upkeep_) upkeep_->stopPeriodicCleanupTimer();
  sizeWatch_.reset();
  // Measurements may ask for an account's type through the callback that captures this, so they
  // are waited for and not left running.
  if (usageReport_) usageReport_->waitForMeasurements();
  // The link was given a reference to dispatcher_, which is still there at this point.
  clientLink_.reset();
  // Cleared only while the coordinator still points here. If another controller has registered
  // itself in the meantime, its registration has to survive this one's end.
  if (coordinator_.daemonController() == this) coordinator_.setDaemonController(nullptr);
  // The same rule holds for the shared pointer: the exchange stores null only if gController still
  // holds this object. A failed exchange overwrites its first argument, and this cannot be
  // assigned to, hence the local copy.
  VelmorDaemonController* self = this;
  gController.compare_exchange_strong(self, nullptr);
}

VelmorDaemonController* VelmorDaemonController::shared() { return gController.load(); }

// Ends the process at once: std::_Exit runs no destructors and no exit handlers, so nothing that
// the destructor stops is stopped in order here. Progress messages still held by the logger would
// be lost, so they are flushed first.
void VelmorDaemonController::exitDaemon(int status) {
  velmor::DKBackupProgressLogger::progressLogger().flushAll();
  std::_Exit(status);
}

// --- Path table ---

std::string VelmorDaemonController::pathForApplicationFile(int fileId) {
  return table_.pathForApplicationFile(fileId);
}

// Resolves the path for the user named in the call, through the table's static lookup. The
// overload above goes through table_, whose callbacks ask for the current console user's home and
// the signed-in name.
std::optional<std::string> VelmorDaemonController::pathForApplicationFile(int fileId,
                                                                          std::string_view consoleUser) {
  return DaemonPathTable::pathForApplicationFile(fileId, consoleUser);
}

// Looks up the paths that are used again and again and keeps them in cache_. They stay as they are
// until this runs again, even if the console user changes. It is the first step of awakeFromNib
// because later steps, such as writeSchedulerState and startConsoleWatcher, rely on the cached
// values.
void VelmorDaemonController::loadAppFilePath() {
  // Each entry pairs a field with the id that fills it: with {&PathCache::root, 2} the loop stores
  // the table's path 2 in cache_.root. A new cached path needs only a field and an entry.
  static constexpr std::pair<std::string PathCache::*, int> kCachedIds[] = {
      {&PathCache::schedulerProgress, 61},
      {&PathCache::daemonPreference, 4},
      {&PathCache::logoutState, 86},
      {&PathCache::root, 2},
      {&PathCache::logsFolder, 39},
      {&PathCache::schedulerState, 75},
      {&PathCache::uninstall, 62},
      {&PathCache::schedulerSettings, 74},
      {&PathCache::status, 20},
      {&PathCache::ldbFolder, 76},
      {&PathCache::ldbBGFile, 80},
      {&PathCache::multiplePCState, 21}};
  for (const auto& [field, id] : kCachedIds) cache_.*field = table_.pathForApplicationFile(id);
}

// --- Account and console user ---

void VelmorDaemonController::setUserData(const std::optional<platform::PlistDict>& details) {
  // The record is put together before the lock is taken, so the getters are not held up by the
  // lookups.
  SignedInAccountData::Sources sources;
  // The name is read once and the callback returns this copy. One load therefore works with one
  // console user, even if the console changes hands halfway through.
  const std::string console = getConsoleUserName();
  sources.consoleUserName = [console] { return console; };
  sources.isVelmorApplication = isVelmorApplication();
  SignedInAccountData::Record record = SignedInAccountData::load(details, sources);
  {
    std::lock_guard lock(namesMutex_);
    // Both names are copied out before the record is moved into its member; in the other order
    // they would be read from a record already emptied. One lock covers the three assignments, so
    // the names and the record change together.
    gVelmorUserName_ = record.gVelmorUserName;
    guserName_ = record.guserName;
    signedInAccount_ = std::move(record);
  }
  // Runs after the lock is released, so that what it calls can use the getters, which take the
  // same mutex.
  userNamesChanged();
}

// Returns a copy, so the caller can go on reading it while setUserData puts a new record in place.
SignedInAccountData::Record VelmorDaemonController::signedInAccount() const {
  std::lock_guard lock(namesMutex_);
  return signedInAccount_;
}

std::optional<platform::PlistDict> VelmorDaemonController::readLastLoginDetails() {
  const std::string path = table_.pathForApplicationFile(kLastUserLoginDetailsId);
  if (path.empty()) return std::nullopt;
  // The console user writes this file; whatever it holds, the daemon reads on without it.
  platform::PlistFile file = platform::PropertyList::load(path);
  if (file.damaged())
    DaemonTrace::daemon(platform::format("Login details file %@ is damaged (%@); it is ignored", path, file.detail));
  // No value and a value whose root is not a dictionary end alike, as nullopt. At startup
  // awakeFromNib hands that on to setUserData, which then loads the account data without details.
  if (!file.value || !file.value->isDict()) return std::nullopt;
  return std::move(*file.value->asDict());
}

std::string VelmorDaemonController::gVelmorUserName() const {
  std::lock_guard lock(namesMutex_);
  return gVelmorUserName_;
}

std::string VelmorDaemonController::guserName() const {
  std::lock_guard lock(namesMutex_);
  return guserName_;
}

// An unset name comes back as nullopt. The method below differs: it always returns a value, an
// empty string when no name is set, so its callers have to test the string itself.
std::optional<std::string> VelmorDaemonController::currentvelmorUserName() {
  std::string name = gVelmorUserName();
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> VelmorDaemonController::currentdunmeerUserName() { return guserName(); }

std::string VelmorDaemonController::getConsoleUserName() const { return velmor::DKUtility::getConsoleUserName(); }

// Asks for the console user on each call, so the answer follows a change of user. The path table
// uses this as its source for the home directory. With nobody at the console, or a user without a
// home, it gives nullopt.
std::optional<std::string> VelmorDaemonController::consoleUserHome() const {
  const std::string name = getConsoleUserName();
  if (name.empty()) return std::nullopt;
  return platform::Paths::homeDirectoryForUser(name);
}

// Gives the name stored at startup or by setPresentConsoleUserName, whereas getConsoleUserName
// asks anew. The two can differ between a change of user and the next store.
std::string VelmorDaemonController::mConsoleUserName() const {
  std::lock_guard lock(namesMutex_);
  return consoleUserName_;
}

std::map<std::string, std::string> VelmorDaemonController::homeDirProfile() const {
  std::lock_guard lock(namesMutex_);
  return homeDirProfile_;
}

// The new table is built without the lock and replaces the old one whole. A home added earlier by
// addProfileHome stays only if the list of local users yields it again.
void VelmorDaemonController::getMacUsers() {
  auto table = StartupSteps::homeDirProfile(StartupSteps::localUsers());
  std::lock_guard lock(namesMutex_);
  homeDirProfile_ = std::move(table);
}

void VelmorDaemonController::setPresentConsoleUserName(const std::string& user) {
  std::lock_guard lock(namesMutex_);
  consoleUserName_ = user;
}

void VelmorDaemonController::addProfileHome(const std::string& user) {
  // The name is checked before it is used to look up a home; a malformed name adds nothing, and
  // neither does a user without a home.
  if (!UserDS::isValidName(user)) return;
  const auto home = platform::Paths::homeDirectoryForUser(user);
  if (!home) return;
  std::lock_guard lock(namesMutex_);
  // The table is keyed by home, and emplace leaves an existing entry alone. If /Users/x already
  // belongs to x, adding a second user with that same home changes nothing.
  homeDirProfile_.emplace(*home, user);
}

void VelmorDaemonController::writeUserHomePath() {
  const auto home = consoleUserHome();
  const std::string& root = applicationFilePathRoot();
  // Without a console user or an absolute root the file stays as it was. A relative root would
  // place it in whatever directory the process happens to run in.
  if (!home || !isAbsolute(root)) return;
  const std::string path = platform::Paths::join(root, "userhomePath.txt");
  // The file is replaced as a whole, so a reader finds the old home or the new one and no part of
  // either. Mode 0644 lets every local user read it, while only its owner can write. A failure is
  // traced and startup goes on.
  if (const auto status = platform::SecureFile::writeAtomically(path, *home, 0644); !status)
    DaemonTrace::daemon("Could not write " + path + ": " + status.message());
}

// A second call does nothing, so the console given to the first call stays in use; null selects
// the system's console. The logout state path comes from the cache, so loadAppFilePath has to run
// before this.
void VelmorDaemonController::startConsoleWatcher(std::shared_ptr<platform::ConsoleUser> console) {
  if (consoleWatcher_) return;
  consoleWatcher_ = std::make_unique<ConsoleWatcher>(*housekeepingHost_, applicationFilePathLogoutState());
  consoleWatcher_->start(console ? std::move(console) : platform::ConsoleUser::system());
}

void VelmorDaemonController::truncateSessionLogs() {
  // The setting to retain logs covers the whole list: when it is on, none of these files is
  // touched.
  if (velmor::DKUtility::shouldRetainLogs()) return;
  for (const char* key : kSessionLogKeys) {
    const std::string path = velmor::DKLocalizedString(key);
    // A key missing from the resources comes back as its own name, which is relative and skipped
    // here, so no file of that name in the working directory is cut.
    if (isAbsolute(path)) StartupSteps::truncateLog(path);
  }
}

// Works on the signed-in account's name, so awakeFromNib calls it after setUserData; earlier the
// name would still be empty and nothing would be removed.
void VelmorDaemonController::deleteTempFolders() {
  // The name comes from the console user's login details: only a plain account name makes a path.
  const std::string account = gVelmorUserName();
  if (!UserDS::isValidName(account)) return;
  const auto folder = ConfiguredPath::forKey("ThumbFolderPath", {account});
  const auto root = ConfiguredPath::forKey("RootUserFolder", {account});
  // Both paths have to resolve, because the removal is given the root folder along with the
  // thumbnail folder. If either is missing, nothing is deleted.
  if (!folder || !root) return;
  DaemonTrace::daemon(platform::format("Removing the thumbnail work folders in %@", *folder));
  ThumbnailBackupManager::removeAllWorkFolders(*folder, *root);
}

std::shared_ptr<BackupListingFeed> VelmorDaemonController::listingFeedForBackup(const BackupListingContext& backup) {
  return listingUpdaters_->listingFeedForBackup(backup);
}

std::optional<std::uint64_t> VelmorDaemonController::emptyChecksumTotalFileCount(std::string_view account,
                                                                               std::string_view profile) {
  return listingUpdaters_->emptyChecksumTotalFileCount(account, profile);
}

std::shared_ptr<ThumbnailOperationManager> VelmorDaemonController::thumbnailCtrlForUser(
    const velmor::VelmorUserData& user, std::string_view profile) {
  return registry_.thumbnailCtrlForUser(user, profile);
}

// Made at first use, under the lock, so that two threads asking at once get one instance. Its
// callback leads to notAvailable, which takes this same mutex, and so belongs to the time after
// construction. The reference is used after the lock is released, so the instance must not be
// replaced while a caller still works with it.
RemoteManagement& VelmorDaemonController::remoteManagement() {
  std::lock_guard lock(unavailableMutex_);
  if (!remote_) remote_ = std::make_shared<RemoteManagement>([this](std::string_view name) { notAvailable(name); });
  return *remote_;
}

// Set before the first use, the given object takes the place of the default one. Null drops the
// current object, and the next use makes a default again.
void VelmorDaemonController::setRemoteManagement(std::shared_ptr<RemoteManagement> remote) {
  std::lock_guard lock(unavailableMutex_);
  remote_ = std::move(remote);
}

void VelmorDaemonController::notAvailable(std::string_view subsystem) {
  {
    std::lock_guard lock(unavailableMutex_);
    // The insertion succeeds only for a name not yet in the set, so a subsystem asked for a
    // hundred times is traced once. The trace is written after the lock is released.
    if (!unavailable_.emplace(subsystem).second) return;
  }
  DaemonTrace::daemon(std::string(subsystem) + " not available in this build");
}

std::set<std::string> VelmorDaemonController::unavailableSubsystems() const {
  std::lock_guard lock(unavailableMutex_);
  return unavailable_;
}

// --- Steps ---

void VelmorDaemonController::checkForApplicationSupportFolders() { upkeep_->checkForApplicationSupportFolders(); }

// Belongs before the client link and the scheduler in the startup order. Once new jobs are
// running, their entries in this file could be taken for interrupted ones and deleted with it.
void VelmorDaemonController::deleteCurrentJobsFile() {
  // An operation the previous run left unfinished is recorded as interrupted before its entry goes.
  interruptedOperations_ = std::make_unique<InterruptedOperations>();
  interruptedOperations_->recordInterruptedOperations(CurrentJobsFile().read());
  const std::string path = configPath("CurrentJobs");
  // The result is not looked at: a file that does not exist is the usual state after an orderly
  // end.
  if (isAbsolute(path)) ::unlink(path.c_str());
}

void VelmorDaemonController::initializeTCPServer() {
  const std::string portFile = configPath("TCPPortFile");
  if (!isAbsolute(portFile)) {
    DaemonTrace::daemon("The port file (TCPPortFile) is not configured; the client link is not started");
    return;
  }
  // The link is constructed with a reference to the dispatcher, so the dispatcher is made first.
  dispatcher_ = std::make_unique<VelmorMessageDispatcher>(*this);
  clientLink_ = std::make_unique<ClientLink>(mainLoop_.ioContext(), *dispatcher_);
  ClientLinkLimits limits = ClientLinkLimits::fromSettings();
  // The dispatcher decides which message types may have long bodies, so its list is added to the
  // limits that come from the settings. The limits are handed over before the server starts, so
  // they already hold for the first connection.
  limits.parser.longBodyTypes = VelmorMessageDispatcher::typesWithLongBodies();
  clientLink_->setLimits(limits);
  clientLink_->initializeTCPServer(portFile);
}

void VelmorDaemonController::writeSchedulerState() {
  // The cached path is empty if loadAppFilePath has not run or the table had no path; nothing is
  // written then.
  if (!cache_.schedulerState.empty()) velmor::SchedulerStateFile::write(cache_.schedulerState, "0");
}

void VelmorDaemonController::writeLocalBackupUsedSpace() { usageReport_->writeReportTime(); }

void VelmorDaemonController::deleteStaleTraceFiles() {
  // One path comes from the resources and the other from the path table. Each is tested by itself,
  // so a missing one does not keep the other file from being removed.
  for (const std::string& path : {configPath("AdminConsoleLog"), table_.pathForApplicationFile(kDeduplicationOldTraceId)})
    if (isAbsolute(path)) ::unlink(path.c_str());
}

// --- Housekeeping ticks ---

void VelmorDaemonController::startCheckForUpdateTimer() { housekeeping_->startCheckForUpdateTimer(); }

void VelmorDaemonController::checkForStopTransferTimer() { housekeeping_->checkForStopTransferTimer(); }

void VelmorDaemonController::checkForUpdateTick() { housekeeping_->checkForUpdate(); }

ScheduledEnumeration& VelmorDaemonController::scheduledEnumeration() {
  return housekeepingHost_->scheduledEnumeration();
}

bool VelmorDaemonController::enumerationNowFromSetting(std::string_view account, std::string_view inProfile) {
  const auto profile = HousekeepingHostAdapter::profileEntry(std::string(inProfile));
  // A profile without an entry answers false, and the scheduled enumeration is not asked.
  return profile && housekeepingHost_->scheduledEnumeration().enumerationNowFromSetting(account, *profile);
}

void VelmorDaemonController::startIdleTimer(std::shared_ptr<const platform::IdleTime> source,
                                            std::shared_ptr<platform::Clock> clock) {
  // A restart ends the earlier timer first; otherwise both would switch the idle state and the
  // marker file.
  if (idleTimer_) idleTimer_->invalidate();
  idleDelegate_ = std::make_shared<IdleTimerDelegate>(*this);
  idleTimer_ = velmor::QHSystemIdleTimer::initSystemIdleTimerWithTimeInterval(60.0, std::move(source),
                                                                              std::move(clock));
  idleTimer_->setDelegate(idleDelegate_);
}

void VelmorDaemonController::timerBeginsIdling() {
  // The flag and the marker come before the bandwidth update, so that anything the update consults
  // already shows the idle state.
  isSystemInIdleState_.store(true);
  const std::string marker = configPath("SystemIdleStateFilePath");
  // The file is empty because its presence alone carries the state; timerFinishedIdling removes it
  // again.
  if (isAbsolute(marker)) platform::SecureFile::writeAtomically(marker, "");
  updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
}

void VelmorDaemonController::timerFinishedIdling() {
  // The same order as at the start of idling: the flag and the marker change first, and the
  // running backups are adjusted after that.
  isSystemInIdleState_.store(false);
  const std::string marker = configPath("SystemIdleStateFilePath");
  if (isAbsolute(marker)) ::unlink(marker.c_str());
  updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
}

void VelmorDaemonController::updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation() {
  coreOperationSwitch_->updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
}

// --- Size display, upkeep and the older job's stops ---

void VelmorDaemonController::backupSetDidChange() { sizeWatch_->backupSetDidChange(); }

void VelmorDaemonController::localBackupSetDidChange() { sizeWatch_->localBackupSetDidChange(); }

void VelmorDaemonController::cancelBackupProcess(const std::optional<std::string>& reason) {
  olderJobStops_->cancelBackupProcess(reason);
}

void VelmorDaemonController::updatescheduler(const nlohmann::json& details) {
  // An older job's after-schedule update is done: the older runner may start the next one.
  if (olderSchedule_) olderSchedule_->scheduleHandled();
  olderJobStops_->updatescheduler(details);
}

void VelmorDaemonController::setPermission() { olderJobStops_->setPermission(); }

void VelmorDaemonController::stopOnlineEnumerationForProfile(std::string_view profile, std::string_view account) {
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, "Online");
  // Enumerations are registered by profile and type, without the account, so the owner is compared
  // here. A stop for account A leaves the profile's online enumeration running if it belongs to
  // account B.
  if (enumeration && enumeration->userName() == account) enumeration->stopEnumeration();
}

void VelmorDaemonController::checkForBackup(const nlohmann::json& job) { olderJobRoute_->checkForBackup(job); }

void VelmorDaemonController::stopProgressChannel(std::string_view operation, std::string_view progressType,
                                                 std::string_view profile, std::string_view account) {
  consoleProgressStop_->stopProgressChannel(operation, progressType, profile, account);
}

void VelmorDaemonController::invokeConnectedChannels(const nlohmann::json& details) {
  // The change goes to the session of the profile the details name.
  if (!details.is_object()) return;
  const auto profile = details.find("Profile");
  // Details without a profile name are dropped without a trace. The type is tested because
  // get<std::string>() throws on a number or any other value that is not a string.
  if (profile == details.end() || !profile->is_string()) return;
  invokeConnectedChannels(profile->get<std::string>(), details);
}

void VelmorDaemonController::stopConnectedChannelForUser(std::string_view account) {
  remoteManagement().stopAllChannel(account, {});
}

void VelmorDaemonController::stopAdminChannelForUser(std::string_view account) {
  remoteManagement().stopAdminChannelForUser(account);
}

void VelmorDaemonController::RemoveArchiveCleanupDBRecreateControllerForProfile(std::string_view profile,
                                                                                std::string_view userName) {
  archiveCleanup_->RemoveArchiveCleanupDBRecreateControllerForProfile(std::string(profile), std::string(userName));
}

// Brings the daemon up, once, on a constructed controller. The order of the steps carries their
// dependencies: paths come before the steps that read them, the coordinator is connected before
// the client link opens, and the account is read before the steps that use its name. The numbers
// label the steps and do not run strictly upwards in the code.
void VelmorDaemonController::awakeFromNib() {
  // 1-3: paths, folders, certificate identity, log upkeep.
  loadAppFilePath();
  checkForApplicationSupportFolders();
  // The installation's client certificate, which every HTTP request presents when a server asks for one.
  if (velmor::User& user = velmor::User::sharedUser(); !user.saveCertificateIdentityData())
    DaemonTrace::daemon("The client certificate is not used: " + user.certificateError());
  else if (const auto identity = user.getIdentityForCertificate())
    DaemonTrace::daemon("Client certificate in use: " + identity->subject());
  upkeep_->cleanupLogFiles();
  // Comes before the start lines are traced below; cutting the logs after that would remove those
  // lines again.
  truncateSessionLogs();
  // 4
  for (TraceKind kind : {TraceKind::Daemon, TraceKind::Remote, TraceKind::Interactive, TraceKind::Dedup})
    DaemonTrace::log(kind, "------Start of awakeFromNib: Daemon start--------");
  // 6: the coordinator reaches the daemon through the controller from now on.
  coordinator_.setDaemonController(this);
  // 7
  upkeep_->writeReatinOperationFile();
  // 8-10
  getMacUsers();
  deleteCurrentJobsFile();
  // 11: everything after this may send client messages.
  initializeTCPServer();
  // 12: the rsync tunnel's libraries are never written into system library folders; the package installs
  // what the tunnel needs.
  // 13
  gController.store(this);
  // 14
  upkeep_->killPreviousDunmeerSchRsyncExcutables();
  DaemonTrace::daemon("cleanupLogFiles1");
  // 15-17
  setUserData(readLastLoginDetails());
  {
    // The name is fetched before the lock is taken, so that the lookup does not block the getters.
    std::string name = getConsoleUserName();
    std::lock_guard lock(namesMutex_);
    consoleUserName_ = std::move(name);
  }
  // 18-20
  initializeScheduler();
  eventRelay_ = std::make_unique<SystemEventRelay>(SystemEventRelay::targetsFor(registry_, coordinator_));
  eventRelay_->monitorVolumes(mainLoop_.ioContext());
  // 21
  writeUserHomePath();
  writeSchedulerState();
  // 23-27
  startCheckForUpdateTimer();
  // 25
  checkForStopTransferTimer();
  startIdleTimer();
  initLDB();
  // 27: also the key files that runs of an earlier process left.
  olderJobStops_->clearSchedulerBackupStatus();
  upkeep_->cleanExecutables();
  DaemonUpkeep::sweepKeySessionFiles();
  // 28-33
  upkeep_->startPeriodicCleanupTimer();
  startSleepWakeObservers();
  // 30: a measurement the previous process was running is asked for again.
  sizeWatch_->reStartSizeCalacualtion(false);
  sizeWatch_->reStartSizeCalacualtion(true);
  // 31: the lists and secret files of older jobs a previous process left.
  for (const std::string& folder : LegacyProcessFiles::deleteProcessFilesForAllAccounts())
    DaemonTrace::daemon("Removed the leftover job files " + folder);
  // 32
  startConsoleWatcher();
  deleteTempFolders();
  // 34-35
  usageReport_->startDailyTimer(mainLoop_);
  writeLocalBackupUsedSpace();
  // 37: each dedup account's enumeration, on its profile's queue; the kept file tables are reconciled.
  StartEnumerationForDedupAccounts();
  // 38
  registry_.setShouldUseOldHttpCalls(velmor::DKUtility::shouldFallBackToOldHTTPcalls());
  // 39: the sessions start on threads of remote management's own.
  remoteManagement().startRemoteManage();
  // 40: the reachability watch; its notices reach remote management through the observer of step 46.
  reachability_ = std::make_shared<ServiceReachability>();
  ServiceReachability::constructNWReachablityObject(reachability_);
  ServiceReachability::watchNetworkChanges(reachability_);
  // 41: remote management hears of sleep and wake from the same monitor as the coordinator.
  if (powerMonitor_) {
    // The ids are kept so that the destructor can take these observers off again. Without a power
    // monitor, remote management gets no sleep or wake notices from here.
    powerObservers_.push_back(powerMonitor_->addWillSleepObserver([this] { remoteManagement().receiveSleepNotification(); }));
    powerObservers_.push_back(powerMonitor_->addDidWakeObserver([this] { remoteManagement().receiveWakeNotification(); }));
  }
  // 42
  deleteStaleTraceFiles();
  isBackupSetModified_ = false;
  // 43
  checkForApplicationSupportFolders();
  housekeepingHost_->updateSchedularPauseState();
  // 44
  continuousProtection_->start(gVelmorUserName(), velmor::DKUtility::lastConsoleUserName());
  DaemonTrace::daemon("End of awakeFromNib : Daemon");
  // 46
  reachabilityObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      "NetworkReachability", [this](const platform::NotificationCenter::Notification& notification) {
        // The key has to be spelled exactly as the sender of the notice writes it, so correcting
        // it on this side alone would turn each notice into a 0, the value used when the key is
        // absent.
        const auto it = notification.userInfo.find("Rechability");
        remoteManagement().networkReachability(it == notification.userInfo.end() ? 0 : it->second.intValue());
      });
}

void VelmorDaemonController::performArchiveCleanup(const nlohmann::json& data) {
  archiveCleanup_->performArchiveCleanup(data);
}

}  // namespace velmor::daemon
