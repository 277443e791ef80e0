#include "daemon/core/VelmorDaemonController.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/QHSystemIdleTimer.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/core/ClientLink.h"
#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/core/DaemonDedupHost.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/StartupSteps.h"
#include "daemon/core/TickThread.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorMessageDispatcher.h"
#include "daemon/engine/OperationManagerFactory.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/managers/DaemonOperationManagerFactory.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "daemon/managers/DaemonOperationManagerFactory.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace {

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

std::string configPath(std::string_view key) {
  return platform::Paths::standardize(velmor::DKLocalizedString(key));
}

std::string localDateText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace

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
                                            .clock = nullptr})) {}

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

VelmorDaemonController::~VelmorDaemonController() {
  // The enumerations stop and their walks end while everything they call still exists.
  dedupRequests_.reset();
  if (idleTimer_) idleTimer_->invalidate();
  updateTick_.reset();
  clientLink_.reset();
  if (coordinator_.daemonController() == this) coordinator_.setDaemonController(nullptr);
  VelmorDaemonController* self = this;
  gController.compare_exchange_strong(self, nullptr);
}

VelmorDaemonController* VelmorDaemonController::shared() { return gController.load(); }

void VelmorDaemonController::exitDaemon(int status) {
  velmor::DKBackupProgressLogger::progressLogger().flushAll();
  std::_Exit(status);
}

// --- Path table ---

std::string VelmorDaemonController::pathForApplicationFile(int fileId) {
  return table_.pathForApplicationFile(fileId);
}

std::optional<std::string> VelmorDaemonController::pathForApplicationFile(int fileId,
                                                                          std::string_view consoleUser) {
  return DaemonPathTable::pathForApplicationFile(fileId, consoleUser);
}

void VelmorDaemonController::loadAppFilePath() {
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
  std::string velmorName, dunmeerName;
  if (details) {
    if (auto it = details->find("VelmorUsername"); it != details->end()) velmorName = it->second.stringValue();
    if (auto it = details->find("DunmeerUserName"); it != details->end()) dunmeerName = it->second.stringValue();
  }
  std::lock_guard lock(namesMutex_);
  gVelmorUserName_ = std::move(velmorName);
  guserName_ = std::move(dunmeerName);
}

std::optional<platform::PlistDict> VelmorDaemonController::readLastLoginDetails() {
  const std::string path = table_.pathForApplicationFile(kLastUserLoginDetailsId);
  if (path.empty()) return std::nullopt;
  // The console user writes this file; whatever it holds, the daemon reads on without it.
  platform::PlistFile file = platform::PropertyList::load(path);
  if (file.damaged())
    DaemonTrace::daemon(platform::format("Login details file %@ is damaged (%@); it is ignored", path, file.detail));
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

std::optional<std::string> VelmorDaemonController::currentvelmorUserName() {
  std::string name = gVelmorUserName();
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> VelmorDaemonController::currentdunmeerUserName() { return guserName(); }

std::string VelmorDaemonController::getConsoleUserName() const { return velmor::DKUtility::getConsoleUserName(); }

std::optional<std::string> VelmorDaemonController::consoleUserHome() const {
  const std::string name = getConsoleUserName();
  if (name.empty()) return std::nullopt;
  return platform::Paths::homeDirectoryForUser(name);
}

std::string VelmorDaemonController::mConsoleUserName() const {
  std::lock_guard lock(namesMutex_);
  return consoleUserName_;
}

std::map<std::string, std::string> VelmorDaemonController::homeDirProfile() const {
  std::lock_guard lock(namesMutex_);
  return homeDirProfile_;
}

void VelmorDaemonController::getMacUsers() {
  auto table = StartupSteps::homeDirProfile(StartupSteps::localUsers());
  std::lock_guard lock(namesMutex_);
  homeDirProfile_ = std::move(table);
}

void VelmorDaemonController::truncateSessionLogs() {
  if (velmor::DKUtility::shouldRetainLogs()) return;
  for (const char* key : kSessionLogKeys) {
    const std::string path = velmor::DKLocalizedString(key);
    if (isAbsolute(path)) StartupSteps::truncateLog(path);
  }
}

void VelmorDaemonController::notAvailable(std::string_view subsystem) {
  {
    std::lock_guard lock(unavailableMutex_);
    if (!unavailable_.emplace(subsystem).second) return;
  }
  DaemonTrace::daemon(std::string(subsystem) + " not available in this build");
}

std::set<std::string> VelmorDaemonController::unavailableSubsystems() const {
  std::lock_guard lock(unavailableMutex_);
  return unavailable_;
}

// --- Steps ---

void VelmorDaemonController::checkForApplicationSupportFolders() {
  // Machine-wide, root-owned folders; the per-user folders belong to the users' own programs.
  for (const std::string& folder : {cache_.root, cache_.logsFolder, platform::Paths::parent(configPath("TCPPortFile"))})
    if (isAbsolute(folder)) velmor::createDirectoryHierarchyAtPath(folder);
  notAvailable("support-folder upkeep");
}

void VelmorDaemonController::deleteCurrentJobsFile() {
  const std::string path = configPath("CurrentJobs");
  if (isAbsolute(path)) ::unlink(path.c_str());
}

void VelmorDaemonController::initializeTCPServer() {
  const std::string portFile = configPath("TCPPortFile");
  if (!isAbsolute(portFile)) {
    DaemonTrace::daemon("The port file (TCPPortFile) is not configured; the client link is not started");
    return;
  }
  dispatcher_ = std::make_unique<VelmorMessageDispatcher>(*this);
  clientLink_ = std::make_unique<ClientLink>(mainLoop_.ioContext(), *dispatcher_);
  clientLink_->setLimits(ClientLinkLimits::fromSettings());
  clientLink_->initializeTCPServer(portFile);
}

void VelmorDaemonController::writeSchedulerState() {
  if (!cache_.schedulerState.empty()) platform::SecureFile::writeAtomically(cache_.schedulerState, "0");
}

void VelmorDaemonController::writeLocalBackupUsedSpace() {
  const std::string path = configPath("LocalBackupUsedSpace");
  if (isAbsolute(path))
    platform::SecureFile::writeAtomically(path, localDateText("%m/%d/%Y %H:%M:%S"));
}

void VelmorDaemonController::deleteStaleTraceFiles() {
  for (const std::string& path : {configPath("AdminConsoleLog"), table_.pathForApplicationFile(kDeduplicationOldTraceId)})
    if (isAbsolute(path)) ::unlink(path.c_str());
}

void VelmorDaemonController::startCheckForUpdateTimer() {
  updateTick_ = std::make_unique<TickThread>("UpdateTick", std::chrono::seconds(30), [this] { checkForUpdateTick(); });
  updateTick_->start();
}

void VelmorDaemonController::checkForUpdateTick() {
  setUserData(readLastLoginDetails());
  notAvailable("update, uninstall and scheduled-enumeration checks");
}

void VelmorDaemonController::startIdleTimer(std::shared_ptr<const platform::IdleTime> source,
                                            std::shared_ptr<platform::Clock> clock) {
  if (idleTimer_) idleTimer_->invalidate();
  idleDelegate_ = std::make_shared<IdleTimerDelegate>(*this);
  idleTimer_ = velmor::QHSystemIdleTimer::initSystemIdleTimerWithTimeInterval(60.0, std::move(source),
                                                                              std::move(clock));
  idleTimer_->setDelegate(idleDelegate_);
}

void VelmorDaemonController::timerBeginsIdling() {
  isSystemInIdleState_.store(true);
  const std::string marker = configPath("SystemIdleStateFilePath");
  if (isAbsolute(marker)) platform::SecureFile::writeAtomically(marker, "");
  updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
}

void VelmorDaemonController::timerFinishedIdling() {
  isSystemInIdleState_.store(false);
  const std::string marker = configPath("SystemIdleStateFilePath");
  if (isAbsolute(marker)) ::unlink(marker.c_str());
  updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
}

void VelmorDaemonController::updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation() {
  coreOperationSwitch_->updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
}

// --- Engine host ---

void VelmorDaemonController::sendToApplicationsOfAccount(const nlohmann::json& message, int tag,
                                                         std::string_view account) {
  registry_.sendData(message, tag, std::nullopt, account);
}

void VelmorDaemonController::sendToAllMonitors(const nlohmann::json& message, int tag) {
  registry_.sendData(message, tag, std::nullopt);
}

void VelmorDaemonController::sendToMonitorOfProfile(const nlohmann::json& message, int tag, std::string_view profile) {
  registry_.sendData(message, tag, profile);
}

void VelmorDaemonController::resetSchedulerFlagOnScheduleOperationCompletion() { notAvailable("scheduler"); }

void VelmorDaemonController::resetSchedulerPlistAfterScheduleOperationWithDetails(const nlohmann::json&) {
  notAvailable("scheduler");
}

void VelmorDaemonController::scheduleOperationCompletedWithDetails(const nlohmann::json&) { notAvailable("scheduler"); }

bool VelmorDaemonController::shouldPreventSystemSleepForOngoingScheduleOperation() {
  notAvailable("scheduler");
  return false;
}

void VelmorDaemonController::wakeSystemForUpcomingScheduleOperation() { notAvailable("scheduler"); }

void VelmorDaemonController::resetScheduledSleep() { notAvailable("scheduler"); }

void VelmorDaemonController::performCDPOperationOnBackupOrEnumerationCompletion(std::string_view profile,
                                                                             std::string_view account) {
  auto enumeration = registry_.getEnumerationControllerForProfile(profile, "Online");
  if (!enumeration || enumeration->userName() != account) return;
  // The merge writes the database: it leaves the caller's thread for the profile's queue.
  dedupRequests_->onProfileQueue(profile, [enumeration] {
    enumeration->performCDPOperationOnBackupOrEnumerationCompletion();
  });
}

void VelmorDaemonController::startEnumeration(const nlohmann::json& details) {
  dedupRequests_->startEnumeration(details);
}

void VelmorDaemonController::StartEnumerationForDedupAccounts() {
  const std::string loginFile = velmor::DKLocalizedString("LastUserLoginDetailsFilePath");
  for (const auto& [home, profile] : homeDirProfile()) {
    if (!UserDS::isValidName(profile)) continue;
    const auto owner = OperationProfile::forName(profile);
    if (!owner) continue;
    const auto value = ProfileFileReader::readPropertyList(*owner, platform::Paths::join(home, loginFile));
    if (!value || !value->asDict()) continue;
    const auto& details = *value->asDict();
    const auto zts = details.find("isZTS");
    const auto user = details.find("Username");
    if (zts == details.end() || !zts->second.boolValue(false) || user == details.end()) continue;
    const std::string account = user->second.stringValue();
    if (!UserDS::isValidName(account) || !registry_.isDedupServerForUserName(account)) continue;
    notAvailable("sync check");
    notAvailable("device info and index update");
    dedupRequests_->startEnumeration({{"Username", account}, {"Profile", profile}, {"BackupsetType", "Online"}});
  }
}

void VelmorDaemonController::stopAllOperationOnMachineAdoptforUser(std::string_view, std::string_view) {
  notAvailable("machine adoption");
}

void VelmorDaemonController::uploadLocalBackupQuotaForUser(std::string_view, std::string_view) {
  notAvailable("daily local-quota upload");
}

void VelmorDaemonController::notifyDaemonWithOpCode(std::string_view, const std::vector<std::string>&,
                                                    std::string_view, std::string_view) {
  notAvailable("older job route");
}

void VelmorDaemonController::awakeFromNib() {
  // 1-3: paths, folders, certificate identity, log upkeep.
  loadAppFilePath();
  checkForApplicationSupportFolders();
  notAvailable("client-certificate identity import");
  notAvailable("log cleanup");
  truncateSessionLogs();
  // 4
  for (TraceKind kind : {TraceKind::Daemon, TraceKind::Remote, TraceKind::Interactive, TraceKind::Dedup})
    DaemonTrace::log(kind, "------Start of awakeFromNib: Daemon start--------");
  // 6: the coordinator reaches the daemon through the controller from now on.
  coordinator_.setDaemonController(this);
  // 7: the retain-operation file comes with the support-folder upkeep.
  // 8-10
  getMacUsers();
  deleteCurrentJobsFile();
  // 11: everything after this may send client messages.
  initializeTCPServer();
  // 12: the rsync tunnel's libraries are never written into system library folders; the package installs
  // what the tunnel needs.
  // 13
  gController.store(this);
  // 14: stale helper processes are ended by the helper-process upkeep.
  notAvailable("helper-process upkeep");
  DaemonTrace::daemon("cleanupLogFiles1");
  // 15-17
  setUserData(readLastLoginDetails());
  {
    std::string name = getConsoleUserName();
    std::lock_guard lock(namesMutex_);
    consoleUserName_ = std::move(name);
  }
  // 18-20
  notAvailable("scheduler");
  notAvailable("volume observers");
  // 21
  notAvailable("console-user home-path file");
  writeSchedulerState();
  // 23-27
  startCheckForUpdateTimer();
  notAvailable("backup-set change watch");
  startIdleTimer();
  notAvailable("local databases");
  // 28-33
  notAvailable("daily periodic cleanup");
  notAvailable("sleep and wake observers");
  notAvailable("size calculators");
  notAvailable("console-user watcher");
  // 34-35
  notAvailable("daily local-quota upload");
  writeLocalBackupUsedSpace();
  // 37: each dedup account's enumeration, on its profile's queue; the kept file tables are reconciled.
  StartEnumerationForDedupAccounts();
  // 38
  registry_.setShouldUseOldHttpCalls(velmor::DKUtility::shouldFallBackToOldHTTPcalls());
  // 39-41
  notAvailable("remote management");
  notAvailable("network reachability");
  // 42
  deleteStaleTraceFiles();
  isBackupSetModified_ = false;
  // 44
  notAvailable("continuous protection");
  DaemonTrace::daemon("End of awakeFromNib : Daemon");
}

}  // namespace velmor::daemon
