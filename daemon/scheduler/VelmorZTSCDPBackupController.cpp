/*
 * Turns the file changes a watch controller sees into continuous-protection backups. Records
 * arrive through hooks in updateCDP, which filters their paths into changeSet_; timer ticks run
 * checkCDP, which takes the collected paths and hands the host a start request, or leaves them for
 * a later tick. Starts, stops and ticks follow one another on the serial queue, while stateMutex_,
 * excludeMutex_ and the atomics guard what the hooks read from another thread. Delayed blocks
 * carry a generation number and do nothing once timerGeneration_ or lifeGeneration_ has moved on.
 * Settings, backup-set and exclude changes are ignored until an account name is set.
 */
#include "daemon/scheduler/VelmorZTSCDPBackupController.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/foundation/AccountNames.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/managers/VelmorOperationFileExcludeController.h"
#include "daemon/scheduler/CDPBackupRules.h"
#include "daemon/scheduler/CDPController.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace {

void cdpBackupTrace(std::string_view line) {
  velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
}

// Joins paths for the trace: "/a" and "/b" give "(/a, /b)", and an empty list gives "()". A size
// above 1 means that something already follows the opening bracket, so a comma is due.
std::string cdpPathsText(const std::vector<std::string>& paths) {
  std::string text = "(";
  for (const auto& path : paths) text += (text.size() > 1 ? ", " : "") + path;
  return text + ")";
}

// Details that are no object, a missing key and a value that is no string all give an empty text,
// so callers need no type checks of their own.
std::string cdpDetailText(const nlohmann::json& details, const char* key) {
  if (!details.is_object()) return {};
  const auto it = details.find(key);
  return it != details.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// --- Host defaults ---

std::vector<VelmorScheduleItem> CDPBackupHost::scheduleItems() {
  // Without a configured path or a readable archive the list is empty, and checkCDP then has no
  // scheduled job to wait for.
  const auto path = SchedulerFiles::path("SchedulerSettingsFile");
  if (!path) return {};
  const auto entries = velmor::ScheduleArchive::read(*path);
  return entries ? velmor::ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
}

std::unique_ptr<VelmorOperationFileExcludeController> CDPBackupHost::loadExcludeRules(const std::string& user,
                                                                                      const std::string& profile) {
  auto rules = std::make_unique<VelmorOperationFileExcludeController>();
  // The names go in first because initializeExcludeDictionary takes no arguments and has only the
  // object's own state to work from.
  rules->setUserName(user);
  rules->setProfileName(profile);
  rules->initializeExcludeDictionary();
  return rules;
}

std::shared_ptr<platform::Clock> CDPBackupHost::clock() { return platform::Clock::real(); }

std::string CDPBackupHost::volumesRoot() { return platform::Paths::volumesRoot(); }

// --- The controller ---

// What delayed work and the watch controller's hooks reach the controller through: cleared (under its
// lock) before the controller goes, so no late call finds it gone.
struct VelmorZTSCDPBackupController::Link {
  // Hooks take this mutex first and then stateMutex_ or excludeMutex_ inside the owner. Taking it
  // while holding either of those could deadlock.
  std::mutex mutex;
  VelmorZTSCDPBackupController* owner = nullptr;
};

// A host that returns no clock gets the real one, so clock_ can be used without a null check.
VelmorZTSCDPBackupController::VelmorZTSCDPBackupController(CDPBackupHost& host)
    : host_(host),
      clock_(host.clock() ? host.clock() : platform::Clock::real()),
      queue_(platform::DispatchQueue::serial("cdpQueue")),
      link_(std::make_shared<Link>()) {
  link_->owner = this;
}

// Fills the fields directly, without the queue or a lock, since no other thread can know the
// object yet. isCDPRunning_ stays false, so checkCDP returns at once until setCDPRunning(true) is
// called.
VelmorZTSCDPBackupController::VelmorZTSCDPBackupController(std::string userName, std::string profileName,
                                                           int accountType, std::string spillPath,
                                                           CDPBackupHost& host)
    : VelmorZTSCDPBackupController(host) {
  userName_ = std::move(userName);
  profileName_ = std::move(profileName);
  accountType_.store(accountType);
  changeSet_.setSpillPath(std::move(spillPath));
}

VelmorZTSCDPBackupController::~VelmorZTSCDPBackupController() {
  {
    // Taking the lock waits for a hook or clock callback that is using the owner now; later ones
    // find nullptr and return. It is released before the wait on the queue below, because queued
    // blocks take the same mutex.
    std::lock_guard guard(link_->mutex);
    link_->owner = nullptr;
  }
  // Work already running on the queue finishes before the controller goes.
  if (!queue_->isCurrent()) queue_->sync([] {});
  // Outdates the timer blocks, and the wake-up still pending is cancelled below.
  ++timerGeneration_;
  std::shared_ptr<CDPController> watch;
  {
    std::lock_guard guard(stateMutex_);
    if (timerWake_ != 0) clock_->cancel(timerWake_);
    watch = std::move(cdpController_);
  }
  // Called with no mutex held, so a hook that is just running can still take the ones it needs
  // while the watch stops.
  if (watch) watch->stopCDP();
}

void VelmorZTSCDPBackupController::post(std::function<void()> work) {
  // The block holds its own reference to the link, so the owner test works even when the
  // controller has gone before the block's turn.
  queue_->async([link = link_, work = std::move(work)] {
    {
      // The lock covers the test only. Held during the work, it would block every hook for as long
      // as a restart or tick takes.
      std::lock_guard guard(link->mutex);
      if (link->owner == nullptr) return;
    }
    // The destructor waits for this block, so the owner stays while it runs.
    try {
      // An exception ends this piece of work only; it is traced and the queue goes on with the
      // next block.
      work();
    } catch (const std::exception& error) {
      cdpBackupTrace(std::string("Exception in continuous protection: ") + error.what());
    }
  });
}

void VelmorZTSCDPBackupController::postAfter(std::chrono::steady_clock::duration delay, std::function<void()> work) {
  // The generation is read at the time of the call, so a caller that stops something must raise
  // lifeGeneration_ before it calls postAfter, or its own delayed work would be dropped.
  const std::uint64_t generation = lifeGeneration_.load();
  clock_->callAt(clock_->now() + delay, [this, link = link_, generation, work = std::move(work)]() mutable {
    std::lock_guard guard(link->mutex);
    if (link->owner == nullptr) return;
    // The clock's callback only passes the work on. The generation is compared on the queue, where
    // stops and restarts also run, so none can slip in between the test and the work.
    post([this, generation, work = std::move(work)] {
      if (lifeGeneration_.load() == generation) work();
    });
  });
}

void VelmorZTSCDPBackupController::waitUntilIdle() {
  // On the queue itself a sync would wait for its own block to end, so the call returns at once.
  // Delayed work and timer wake-ups not yet posted are not waited for.
  if (!queue_->isCurrent()) queue_->sync([] {});
}

// --- Entry points ---

void VelmorZTSCDPBackupController::initializeCDPControllerForUser(const std::string& user,
                                                                  const std::string& forProfile) {
  post([this, user, forProfile] { initializeNow(user, forProfile); });
}

void VelmorZTSCDPBackupController::timerCallForInitilazeCDP(const nlohmann::json& details) {
  // The keys here are "UserName" and "Profile", unlike the "userName" and "profileName" of the
  // update message.
  initializeCDPControllerForUser(cdpDetailText(details, "UserName"), cdpDetailText(details, "Profile"));
}

void VelmorZTSCDPBackupController::receivedCDPUpdateMessageWithDetails(const nlohmann::json& details) {
  // The texts are copied out before posting, since details is a reference that may be gone when
  // the block runs. A missing name becomes empty and matches no served account.
  const std::string user = cdpDetailText(details, "userName");
  const std::string profile = cdpDetailText(details, "profileName");
  post([this, user, profile] { receivedUpdateNow(user, profile); });
}

void VelmorZTSCDPBackupController::changeBackupSetArray() {
  post([this] {
    std::string user, profile;
    std::vector<std::string> current;
    {
      std::lock_guard guard(stateMutex_);
      user = userName_;
      profile = profileName_;
      current = backupSetArray_;
    }
    if (user.empty()) return;
    // Compares the list's content with the copy last read, so a notice that left the list as it
    // was does not restart the watch.
    if (host_.readBackupSet(user, profile).list == current) return;
    cdpBackupTrace("Reset file fetcher on change of backup set array");
    resetFileFatcher();
  });
}

void VelmorZTSCDPBackupController::excludeChanged() {
  post([this] {
    if (userName().empty()) return;
    cdpBackupTrace("Reset file fetcher on change of exclude setting");
    resetFileFatcher();
  });
}

void VelmorZTSCDPBackupController::stopCDPController() {
  post([this] { stopNow(); });
}

// --- State ---

std::string VelmorZTSCDPBackupController::userName() const {
  std::lock_guard guard(stateMutex_);
  return userName_;
}

std::string VelmorZTSCDPBackupController::profileName() const {
  std::lock_guard guard(stateMutex_);
  return profileName_;
}

// Returns a shared reference: the watch stays alive for the caller even if a stop moves it out of
// the member meanwhile.
std::shared_ptr<CDPController> VelmorZTSCDPBackupController::cdpController() const {
  std::lock_guard guard(stateMutex_);
  return cdpController_;
}

void VelmorZTSCDPBackupController::setBackupSetArray(std::vector<std::string> set) {
  std::lock_guard guard(stateMutex_);
  backupSetArray_ = std::move(set);
}

std::vector<std::string> VelmorZTSCDPBackupController::backupSetArray() const {
  std::lock_guard guard(stateMutex_);
  return backupSetArray_;
}

std::optional<std::chrono::seconds> VelmorZTSCDPBackupController::timerPeriod() const {
  std::lock_guard guard(stateMutex_);
  return timerPeriod_;
}

// --- (Re)starting and stopping, on the queue ---

void VelmorZTSCDPBackupController::initializeNow(const std::string& user, const std::string& profile) {
  // Names reach file paths: only plain account and profile names are served.
  const bool plain = velmor::isValidAccountName(user) && velmor::isValidAccountName(profile);
  // A refused name or an rsync account returns before anything is touched, so protection already
  // running for another account goes on.
  if (!plain || host_.typeOfUser(user) == kAccountTypeRsync) {
    cdpBackupTrace("return initializeCDPControllerForUser");
    return;
  }
  // Drops delayed restarts asked for under the previous account, which would otherwise act on the
  // new one.
  ++lifeGeneration_;
  std::shared_ptr<CDPController> previous;
  {
    std::lock_guard guard(stateMutex_);
    previous = std::move(cdpController_);
  }
  if (previous) previous->stopCDP();
  isCDPRunning_.store(false);
  invalidateTimer();
  {
    std::lock_guard guard(stateMutex_);
    userName_ = user;
    profileName_ = profile;
  }
  // The names and the type must be in place before the rules are loaded and the watch is made:
  // both read the names, and makeWatchController adds the enumeration hook only for the dedup
  // type.
  accountType_.store(host_.typeOfUser(user));
  changeSet_.setSpillPath(host_.spillPath(user));
  // Paths collected before the restart are dropped, so they cannot be backed up under the new
  // account's name.
  changeSet_.clear();
  reloadExcludeRules();
  makeWatchController();
  initializeCDP();
  cdpBackupTrace(platform::format("Initialize CDPController for user:%@ and profile: %@", user, profile));
}

void VelmorZTSCDPBackupController::initializeCDP() {
  readBackupSetFile();
  const auto settings = host_.readSettings(userName());
  currentSelectionStatus_.store(settings.enabled);
  const auto period = CDPBackupRules::tickPeriod(settings.frequency);
  if (accountType_.load() != kAccountTypeDedup) {
    if (settings.enabled == 0) {
      // Also discards the watch that initializeNow has just made; for this account type nothing is
      // watched while protection is off.
      stopNow();
      return;
    }
    startWatch();
    if (period) startCDPTimerWithInterval(*period);
    isCDPRunning_.store(true);
    return;
  }
  // A dedup account's enumeration follows the changes whether or not protection is on.
  startWatch();
  if (settings.enabled == 0) {
    isCDPRunning_.store(false);
    invalidateTimer();
    return;
  }
  if (period) {
    startCDPTimerWithInterval(*period);
    isCDPRunning_.store(true);
  }
}

void VelmorZTSCDPBackupController::receivedUpdateNow(const std::string& user, const std::string& profile) {
  {
    std::lock_guard guard(stateMutex_);
    // Only the account and profile now served are of interest; a message for another pair must not
    // change this one's timer.
    if (userName_.empty() || user != userName_ || profile != profileName_) {
      cdpBackupTrace("Received CDP update message for different user or profile");
      return;
    }
  }
  const auto settings = host_.readSettings(user);
  currentSelectionStatus_.store(settings.enabled);
  cdpBackupTrace(platform::format("Received CDP update message with details {Enabled = %@; Frequency = %@;}",
                                  std::to_string(settings.enabled), std::to_string(settings.frequency)));
  const auto period = CDPBackupRules::tickPeriod(settings.frequency);
  if (accountType_.load() != kAccountTypeDedup) {
    // The stop comes before postAfter because it raises lifeGeneration_. The restart then carries
    // the new number, and a second message within the second outdates it, so a burst of messages
    // ends in one restart.
    stopNow();
    if (settings.enabled == 0) return;
    postAfter(std::chrono::seconds(1), [this, period] {
      makeWatchController();
      if (!period) return;
      startWatch();
      startCDPTimerWithInterval(*period);
      isCDPRunning_.store(true);
    });
    return;
  }
  if (settings.enabled != 0 && period) {
    startCDPTimerWithInterval(*period);
    isCDPRunning_.store(true);
  } else if (settings.enabled == 0) {
    // Only the ticks end here. The dedup watch keeps running and feeding the enumeration.
    isCDPRunning_.store(false);
    invalidateTimer();
  }
}

void VelmorZTSCDPBackupController::stopNow() {
  // Stays true until a new timer's start block clears it, so checkCDP refuses ticks during the
  // whole gap.
  isResettingWatcher_.store(true);
  ++lifeGeneration_;
  std::shared_ptr<CDPController> watch;
  {
    std::lock_guard guard(stateMutex_);
    watch = std::move(cdpController_);
  }
  if (watch) watch->stopCDP();
  isCDPRunning_.store(false);
  invalidateTimer();
}

// Replaces the watch but keeps the timer and the collected changes. Ticks that fall into the
// one-second gap return early because isCDPRunning_ is false. Several calls in quick succession
// give one restart, as each outdates the delayed work of the one before.
void VelmorZTSCDPBackupController::resetFileFatcher() {
  ++lifeGeneration_;
  std::shared_ptr<CDPController> watch;
  {
    std::lock_guard guard(stateMutex_);
    watch = std::move(cdpController_);
  }
  if (watch) watch->stopCDP();
  isCDPRunning_.store(false);
  postAfter(std::chrono::seconds(1), [this] {
    reloadExcludeRules();
    makeWatchController();
    readBackupSetFile();
    startWatch();
    isCDPRunning_.store(true);
  });
}

void VelmorZTSCDPBackupController::readBackupSetFile() {
  std::string user, profile;
  {
    std::lock_guard guard(stateMutex_);
    user = userName_;
    profile = profileName_;
  }
  // The file is read without the lock, so hooks need not wait for the disk; list and lmd are then
  // replaced together, which isBackupSetChanged relies on.
  auto file = host_.readBackupSet(user, profile);
  std::lock_guard guard(stateMutex_);
  backupSetArray_ = std::move(file.list);
  lmdOfBackupSetFile_ = std::move(file.lmd);
}

bool VelmorZTSCDPBackupController::isBackupSetChanged() {
  std::string user, profile;
  {
    std::lock_guard guard(stateMutex_);
    user = userName_;
    profile = profileName_;
  }
  const auto file = host_.readBackupSet(user, profile);
  std::lock_guard guard(stateMutex_);
  // Both must differ. A file written again with the same list has a new lmd but an equal list, and
  // the watch is left alone.
  return file.lmd != lmdOfBackupSetFile_ && file.list != backupSetArray_;
}

void VelmorZTSCDPBackupController::reloadExcludeRules() {
  // Loaded before the lock is taken, so events go on being judged by the old rules until the new
  // ones are swapped in.
  auto rules = host_.loadExcludeRules(userName(), profileName());
  std::lock_guard guard(excludeMutex_);
  excludeController_ = std::move(rules);
}

bool VelmorZTSCDPBackupController::shouldExcludeFile(const std::string& path) {
  std::lock_guard guard(excludeMutex_);
  // Without loaded rules nothing is excluded.
  return excludeController_ && excludeController_->shouldExcludeFile(path);
}

bool VelmorZTSCDPBackupController::shouldExcludeFromEnumerationForFolder(const std::string& path) {
  std::lock_guard guard(excludeMutex_);
  return excludeController_ && (excludeController_->isPathExcluded(path) || excludeController_->shouldExcludeFile(path));
}

// Makes the watch without starting it; startWatch does that. The hooks hold copies of user and
// profile, so a watch keeps asking about the account it was made for.
void VelmorZTSCDPBackupController::makeWatchController() {
  std::string user, profile;
  {
    std::lock_guard guard(stateMutex_);
    user = userName_;
    profile = profileName_;
  }
  CDPController::Hooks hooks;
  // The hooks come on the watch controller's queue; they hold the link while they use the owner.
  hooks.updateCDP = [link = link_](const CDPChangeRecord& record) {
    std::lock_guard guard(link->mutex);
    if (link->owner) link->owner->updateCDP(record);
  };
  hooks.shouldExcludeFile = [link = link_](const std::string& path) {
    std::lock_guard guard(link->mutex);
    return link->owner && link->owner->shouldExcludeFile(path);
  };
  if (accountType_.load() == kAccountTypeDedup) {
    hooks.shouldExcludeFromEnumeration = [link = link_, user, profile](const std::string& path) {
      std::lock_guard guard(link->mutex);
      if (!link->owner) return false;
      const auto verdict = link->owner->host_.enumerationExcludes(user, profile, path);
      // Without a verdict from the enumeration the account's own exclusion rules decide.
      return verdict ? *verdict : link->owner->shouldExcludeFile(path);
    };
  }
  hooks.backupSetList = [link = link_, user, profile] {
    std::lock_guard guard(link->mutex);
    return link->owner ? link->owner->host_.readBackupSet(user, profile).list : std::vector<std::string>{};
  };
  hooks.eventSource = host_.eventSource();
  hooks.clock = clock_;
  hooks.ignoredProcessNames = host_.utilityProcessNames();
  // Read once and fixed for this watch; a changed setting takes effect when the next watch is
  // made.
  const bool excludeHidden = host_.shouldExcludeHiddenFiles(user, profile);
  hooks.shouldExcludeHiddenFile = [excludeHidden] { return excludeHidden; };
  auto watch = std::make_shared<CDPController>(user, profile, "Online", true, std::move(hooks), host_.volumesRoot());
  std::lock_guard guard(stateMutex_);
  cdpController_ = std::move(watch);
}

void VelmorZTSCDPBackupController::startWatch() {
  if (const auto watch = cdpController()) watch->startCDP();
}

// --- The timer ---

void VelmorZTSCDPBackupController::startCDPTimerWithInterval(std::chrono::seconds period) {
  // The start block runs after 5 seconds and the first tick one period later. With a period of 300
  // seconds the ticks come 305, 605 and 905 seconds after this call.
  const std::uint64_t generation = ++timerGeneration_;
  {
    std::lock_guard guard(stateMutex_);
    if (timerWake_ != 0) clock_->cancel(timerWake_);
    timerWake_ = 0;
    timerPeriod_ = period;
  }
  const auto startAt = clock_->now() + std::chrono::seconds(5);
  // This wake-up is not kept in timerWake_ and so cannot be cancelled; the generation test in the
  // posted block is what stops an outdated start.
  clock_->callAt(startAt, [this, link = link_, generation, startAt] {
    std::lock_guard guard(link->mutex);
    if (link->owner == nullptr) return;
    post([this, generation, startAt] {
      if (timerGeneration_.load() != generation) return;
      {
        std::lock_guard guard(stateMutex_);
        timerValid_ = true;
      }
      // From here on checkCDP accepts ticks again after a stop.
      isResettingWatcher_.store(false);
      cdpBackupTrace("ZTS CDP Timer started\n");
      const auto period = timerPeriod();
      if (period) scheduleTick(generation, startAt + *period);
    });
  });
}

void VelmorZTSCDPBackupController::scheduleTick(std::uint64_t generation, std::chrono::steady_clock::time_point at) {
  const auto wake = clock_->callAt(at, [this, link = link_, generation, at] {
    std::lock_guard guard(link->mutex);
    if (link->owner == nullptr) return;
    post([this, generation, at] {
      if (timerGeneration_.load() != generation) return;
      const auto period = timerPeriod();
      if (!period) return;
      // The next tick is due one period after this one's deadline, however long this one takes.
      scheduleTick(generation, at + *period);
      // The next wake-up is already set, so an exception from the check, caught in post, costs
      // this tick and not the timer.
      checkCDP(clock_->systemNow());
    });
  });
  std::lock_guard guard(stateMutex_);
  // If the timer was replaced or stopped meanwhile, storing this wake-up would overwrite the newer
  // timer's own.
  if (timerGeneration_.load() == generation) timerWake_ = wake;
}

void VelmorZTSCDPBackupController::invalidateTimer() {
  // Raised before the cancel, because a tick already posted to the queue can no longer be
  // cancelled and must find its number outdated.
  ++timerGeneration_;
  bool wasValid = false;
  {
    std::lock_guard guard(stateMutex_);
    if (timerWake_ != 0) clock_->cancel(timerWake_);
    timerWake_ = 0;
    timerPeriod_.reset();
    wasValid = timerValid_;
    timerValid_ = false;
  }
  if (wasValid) cdpBackupTrace("ZTS CDP Timer invalidated\n");
}

// --- Changes and ticks ---

bool VelmorZTSCDPBackupController::shouldConsiderForBackup(const std::string& path) {
  if (shouldExcludeFromEnumerationForFolder(path)) return false;
  const auto set = backupSetArray();
  if (!CDPBackupRules::doesExistInBackupSet(path, set)) {
    cdpBackupTrace(platform::format("Skipping CDP as File: %@ is not part of backup set: %@", path, cdpPathsText(set)));
    return false;
  }
  // A plain text search, so the name counts anywhere in the path, also as part of a longer folder
  // name.
  if (path.find("Backups.backupdb") != std::string::npos) return false;
  struct stat st{};
  // lstat looks at the link itself, not its target. When it fails, for instance because the file
  // has vanished again, the path is still accepted.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  return true;
}

void VelmorZTSCDPBackupController::updateCDP(const CDPChangeRecord& record) {
  const int type = accountType_.load();
  if (type == kAccountTypeStorage && !isCDPRunning_.load()) return;
  std::string path;
  // A deleted item leaves nothing to copy, so path stays empty, while moves and renames count
  // under their new place. A record without the expected path is treated like a deletion here.
  if (record.type != "Delete") {
    const bool moved = record.type == "FolderMove" || record.type == "Rename";
    path = (moved ? record.newPath : record.filePath).value_or("");
  }
  if (type != kAccountTypeDedup) {
    if (!path.empty() && shouldConsiderForBackup(path)) addChange(path);
    return;
  }
  // The setting decides only whether the path is collected. The record goes to the enumeration
  // below in either case, deletions and excluded paths included.
  if (!path.empty() && currentSelectionStatus_.load() != 0 && shouldConsiderForBackup(path)) addChange(path);
  std::string user, profile;
  {
    std::lock_guard guard(stateMutex_);
    user = userName_;
    profile = profileName_;
  }
  host_.enumerationUpdateCDP(user, profile, record);
}

void VelmorZTSCDPBackupController::addChange(const std::string& path) {
  // A refused path is not lost: the whole backup set then takes the place of the single paths.
  if (!changeSet_.add(path)) collapseChanges();
}

void VelmorZTSCDPBackupController::collapseChanges() {
  cdpBackupTrace("Too many changes for continuous protection: the whole backup set is backed up instead");
  changeSet_.collapseTo(backupSetArray());
}

CoreOperationRequest VelmorZTSCDPBackupController::cdpStartRequest(const std::vector<std::string>& paths) const {
  // Held while the request is built, so both names belong to the same account. serverType is 0 for
  // the storage service and 1 for the other types, so a dedup account (type 2) sends 1.
  std::lock_guard guard(stateMutex_);
  CoreOperationRequest request;
  request.set("profileName", profileName_);
  request.set("userName", userName_);
  request.set("operationStartType", CoreOperationRequest::kCDPStart);
  request.set("serverType", accountType_.load() != kAccountTypeStorage ? 1 : 0);
  request.set("operationDetailedType", 0);
  request.set("operationType", CoreOperationRequest::kOnlineBackup);
  request.setOperationDataValue("ztsCDPBackupSet", paths);
  return request;
}

void VelmorZTSCDPBackupController::checkCDP(std::chrono::system_clock::time_point now) {
  if (isResettingWatcher_.load() || !isCDPRunning_.load()) {
    cdpBackupTrace("Returning form cdp timer method as it is invalidating");
    return;
  }
  if (accountType_.load() == kAccountTypeStorage && isBackupSetChanged()) {
    cdpBackupTrace("Backup set is changed inside cdp timer, so reset the folder watch list");
    // The watch is renewed a second later, but this tick goes on with the changes collected so
    // far.
    resetFileFatcher();
  }
  // Changes may lie in memory or in the spill file, and only when both are missing is there
  // nothing to do.
  if (changeSet_.empty() && !changeSet_.spillFileExists()) return;
  const std::string user = userName();
  const std::string profile = profileName();
  if (host_.isOnlineBackupRunning(user, profile)) {
    // While a backup runs the changes stay in memory, and go to the spill file only once their
    // number reaches kSpillAt.
    if (changeSet_.count() >= CDPChangeSet::kSpillAt) {
      cdpBackupTrace("Backup is running so we need to skip ZTS CDP for now");
      changeSet_.spillIfFull();
    }
    return;
  }
  // Returns before anything is taken from changeSet_, so the changes wait for a later tick.
  if (CDPBackupRules::checkAnyScheduleJobNow(host_.scheduleItems(), now)) {
    cdpBackupTrace("Skip CDP backup as schedule job is going to start");
    return;
  }
  // Brings spilled paths back before the take. When that fails, the single paths can no longer be
  // relied on and the whole backup set stands in for them.
  if (!changeSet_.cdpFilesFromTempFileList()) collapseChanges();
  if (changeSet_.empty()) {
    cdpBackupTrace("No items found for ZTS CDP backup");
    return;
  }
  std::vector<std::string> before;
  // before receives the list as it was ahead of the filtering, so the trace can show what was
  // dropped when nothing remains.
  const std::vector<std::string> paths = changeSet_.takeForBackup(&before);
  if (paths.empty()) {
    cdpBackupTrace(platform::format("No items found after filtering ZTS CDP backup: %@", cdpPathsText(before)));
    return;
  }
  cdpBackupTrace(platform::format("Starting ZTS CDP backup: %@", cdpPathsText(paths)));
  // A start that is refused (another backup won the race, the account is busy) keeps its paths for the next tick.
  if (!host_.startCDPBackupOperationWithDetails(cdpStartRequest(paths))) changeSet_.putBack(paths);
}

}  // namespace velmor::daemon
