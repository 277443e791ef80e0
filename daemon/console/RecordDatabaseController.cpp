/*
 * Works through a list of accounts whose record databases wait for an update, one at a time on a
 * background thread. A timer calls poll(), which takes the first pending account and hands it to
 * startRun(); the thread then goes through runUpdate() or runDedup() under a RunGuard. Merges of
 * local destinations have their own thread and record deletions their own serial queue, so neither
 * waits for an account's run. The atomic flags say what is going on, while the mutex covers the
 * current account name and the count of failed merges. Destruction stops the timers first and then
 * waits for the queue and the threads, which all use this object.
 */
#include "daemon/console/RecordDatabaseController.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/DaemonServices.h"
#include "common/foundation/Settings.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/OnlineLogController.h"
#include "daemon/console/AccountFacts.h"
#include "daemon/console/BackupSetOpCodeEntry.h"
#include "daemon/console/RecordDatabaseDetails.h"
#include "daemon/console/RecordDatabaseHost.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/console/RecordDatabaseQuota.h"
#include "daemon/console/UserChangeFiles.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"

namespace velmor::daemon {

namespace record_controller_detail {

namespace fs = std::filesystem;
using platform::PlistValue;

// 172,800 seconds are 48 hours; this is the interval when the setting gives no positive number.
constexpr auto kCleanupInterval = std::chrono::seconds(172800);
constexpr auto kListingAge = std::chrono::hours(24 * 7);
// Used both to write the stamp and to read it back, so localTimeText() and parseLocalTime() have
// to change together.
constexpr const char* kLoginDateFormat = "%Y/%m/%d %H:%M:%S";

void controllerTrace(const std::string& line, bool flush = false) {
  velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(line, flush);
}

// lstat looks at the path itself, so a symbolic link counts as existing even when its target is
// gone. No path counts as not existing.
bool pathExists(const std::optional<std::string>& path) {
  struct stat st {};
  return path && ::lstat(path->c_str(), &st) == 0;
}

std::string localTimeText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, kLoginDateFormat, &local));
}

// Reads the text as local time and accepts it only as a whole: "2024/03/05 10:00:00" is read, the
// same text with anything after it is refused.
std::optional<std::chrono::system_clock::time_point> parseLocalTime(const std::string& text) {
  std::tm local{};
  const char* end = ::strptime(text.c_str(), kLoginDateFormat, &local);
  if (!end || *end != '\0') return std::nullopt;
  // Lets mktime work out whether daylight saving applied. A zero would read a summer time as
  // standard time and shift it by the difference.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return velmor::DKUtility::timePointFromSeconds(t);
}

int removeProgressFile(const char* path, const struct stat* st, int type, struct FTW*) {
  // Links are never followed or removed: only regular files the walk met as such.
  if (type == FTW_F && S_ISREG(st->st_mode) && std::string_view(path).ends_with(".progress")) ::unlink(path);
  // Zero tells nftw to go on; a file that could not be removed does not end the walk.
  return 0;
}

}  // namespace record_controller_detail

using namespace record_controller_detail;

// Raises the in-progress marks of a run and lowers them on every way out: "BKPTimestamp" is removed and
// the details say NO before the flag goes down; a run that did not finish also leaves the pending list, so
// the next tick takes the next account.
class RecordDatabaseController::RunGuard {
 public:
  RunGuard(RecordDatabaseController& owner, std::string account) : owner_(owner), account_(std::move(account)) {
    // startRun() has raised the flag already; this covers runs called directly, such as through
    // updateDatabase().
    owner_.inProgress_.store(true);
    RecordDatabaseDetails::setValue(account_, "isLDBOperationInProgress", PlistValue(true));
  }
  ~RunGuard() {
    // A destructor must not let an exception out, least of all while another one is unwinding the
    // run, which is when completed is still false.
    try {
      if (!completed) BackupSetOpCodeEntry::removeUser(account_);
      RecordDatabaseDetails::setValues(account_,
                                       {{"isLDBOperationInProgress", PlistValue(false)}, {"BKPTimestamp", std::nullopt}});
    } catch (...) {
      // The flag goes down whatever happened to the files.
    }
    owner_.inProgress_.store(false);
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  // Says that the run has settled the pending list itself, which includes leaving the account
  // there on purpose for another merge.
  bool completed = false;

 private:
  RecordDatabaseController& owner_;
  const std::string account_;
};

// Without a clock the real one is used; a given one drives both the timers and the dates compared
// in runUpdate().
RecordDatabaseController::RecordDatabaseController(RecordDatabaseHost& host, std::shared_ptr<platform::Clock> clock)
    : host_(host),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      local_(std::make_unique<LocalDestinationRecords>(host)),
      machineDetails_(std::make_unique<MachineDetailsUpload>()),
      deletes_(platform::DispatchQueue::serial("RecordDatabaseDeletes")) {}

// The order matters: with the timers invalidated first, no later tick adds work, and the queue and
// threads are then waited for because they use this object's members. A std::thread destroyed
// while joinable would end the process.
RecordDatabaseController::~RecordDatabaseController() {
  uninitializeLDB();
  waitForDeletes();
  waitForRuns();
}

void RecordDatabaseController::setRunSteps(std::shared_ptr<RecordDatabaseRunSteps> steps) { steps_ = std::move(steps); }

void RecordDatabaseController::setLocalDestinations(std::unique_ptr<LocalDestinationRecords> records) {
  local_ = std::move(records);
}

void RecordDatabaseController::setMachineDetailsUpload(MachineDetailsUpload upload) {
  machineDetails_ = std::make_unique<MachineDetailsUpload>(std::move(upload));
}

void RecordDatabaseController::setPerformAutosync(std::function<void(const std::string&)> call) {
  autosync_ = std::move(call);
}

void RecordDatabaseController::setPerformListing(std::function<void(const std::string&)> call) {
  listing_ = std::move(call);
}

void RecordDatabaseController::setUnlimitedPlanCleanup(std::function<void()> call) {
  unlimitedPlanCleanup_ = std::move(call);
}

// The runs call their steps through here, so an object given to setRunSteps() replaces them all at
// once; without one, this object's own versions run.
RecordDatabaseRunSteps& RecordDatabaseController::steps() { return steps_ ? *steps_ : *this; }

// --- Lifecycle and poll ---

void RecordDatabaseController::initLDB(platform::RunLoop& loop) {
  {
    std::lock_guard lock(mutex_);
    ldbUserName_.clear();
  }
  // strtol gives 0 for text that is no number, so "abc", "0" and "-5" all fall back to 30 seconds
  // while "45" is taken as it is.
  const long seconds = std::strtol(velmor::Settings::shared().text("RecordDatabasePollSeconds", "30").c_str(), nullptr, 10);
  const auto interval = std::chrono::seconds(seconds > 0 ? seconds : 30);
  pollTimer_ = std::make_unique<platform::Timer>(loop, interval, true, [this] { poll(); }, clock_);
  inProgress_.store(false);
  deleteProgressFiles();
  BackupSetOpCodeEntry::createWhenMissing();
  velmor::OnlineLogController::SharedOnlineLogController().setProfileName(host_.currentUserName());
  // The empty default also reads as 0, which selects kCleanupInterval below.
  const long cleanupSeconds =
      std::strtol(velmor::Settings::shared().text("UnlimitedCleanupIntervalSeconds", "").c_str(), nullptr, 10);
  cleanupTimer_ = std::make_unique<platform::Timer>(
      loop, cleanupSeconds > 0 ? std::chrono::seconds(cleanupSeconds) : kCleanupInterval, true,
      [this] {
        // Looked up when the timer fires, not when it is made, so the call may be set after
        // initLDB().
        if (unlimitedPlanCleanup_)
          unlimitedPlanCleanup_();
        else
          host_.notAvailable("unlimited-plan cleanup");
      },
      clock_);
}

// Stops further ticks only; a run or merge already started goes on until waitForRuns() joins it.
// The timers are null when initLDB() was never called.
void RecordDatabaseController::uninitializeLDB() {
  if (pollTimer_) pollTimer_->invalidate();
  if (cleanupTimer_) cleanupTimer_->invalidate();
}

void RecordDatabaseController::deleteProgressFiles() {
  const auto root = RecordDatabasePaths::applicationRoot();
  struct stat st {};
  // lstat together with the directory test means that a root which is itself a symbolic link is
  // not walked.
  if (!root || ::lstat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::nftw(root->c_str(), removeProgressFile, 16, FTW_PHYS);
}

// The local merge is started on every tick, even while an account's run is going on. Of the
// pending accounts only the first is taken, and it stays in the list until its run removes it, so
// an account that cannot be run has to be removed here or it would hold up those behind it.
void RecordDatabaseController::poll() {
  startLocalMerge();
  const auto users = BackupSetOpCodeEntry::users();
  if (inProgress_.load() || !BackupSetOpCodeEntry::exists() || users.empty()) return;
  const std::string account = users.front();
  if (!velmor::isValidAccountName(account)) {
    controllerTrace("The pending record-database update of an invalid account name is dropped");
    BackupSetOpCodeEntry::removeUser(account);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ldbUserName_ = account;
  }
  // Without a stored password no run follows, so the account leaves the list and the name set just
  // above is cleared again.
  if (!AccountFacts::passwordForAccount(account, host_.currentUserName())) {
    removeUser(account);
    std::lock_guard lock(mutex_);
    ldbUserName_.clear();
    return;
  }
  startRun(account, velmor::DaemonServices::shared()->isDedupServerForUserName(account));
}

void RecordDatabaseController::startRun(const std::string& account, bool dedup) {
  // Checked before the join below: joining a thread that is still working would hold the caller,
  // here the timer's tick, until that run ended.
  if (inProgress_.load()) return;
  // The last run has lowered its flag; its thread ends before the flag goes up for the next.
  if (run_.joinable()) run_.join();
  bool idle = false;
  // Raised here, not in the thread, so that no tick in between starts a second run.
  if (!inProgress_.compare_exchange_strong(idle, true)) return;
  // An exception leaving a thread's function would end the whole process, so both kinds are caught
  // and traced here; by then the RunGuard has already taken the account off the list.
  run_ = std::thread([this, account, dedup] {
    try {
      if (dedup)
        runDedup(account);
      else
        runUpdate(account);
    } catch (const std::exception& e) {
      controllerTrace(platform::format("The record-database update of %@ stopped: %@", account, e.what()), true);
    } catch (...) {
      controllerTrace(platform::format("The record-database update of %@ stopped", account), true);
    }
    // Usually the RunGuard has lowered the flag already; this covers a run that returned before
    // making one, as for an invalid name. Because startRun() joins this thread before raising the
    // flag again, this late store cannot lower the flag of the next run.
    inProgress_.store(false);
  });
}

void RecordDatabaseController::waitForRuns() {
  if (run_.joinable()) run_.join();
  if (localMerge_.joinable()) localMerge_.join();
}

void RecordDatabaseController::waitForLocalMerge() {
  if (localMerge_.joinable()) localMerge_.join();
}

void RecordDatabaseController::startLocalMerge() {
  // One merge at a time: a tick that finds one going leaves it be (the merge refuses a second one anyway).
  if (localMergeRunning_.exchange(true)) return;
  // The earlier thread lowered the flag as its last step, so this join is short. It is needed
  // because assigning to a std::thread that is still joinable ends the process.
  if (localMerge_.joinable()) localMerge_.join();
  localMerge_ = std::thread([this] {
    try {
      updateLocalDBinBackground();
    } catch (const std::exception& e) {
      controllerTrace(platform::format("The local record-database merge stopped: %@", e.what()));
    } catch (...) {
    }
    localMergeRunning_.store(false);
  });
}

// --- Runs ---

std::string RecordDatabaseController::ldbUserName() const {
  std::lock_guard lock(mutex_);
  return ldbUserName_;
}

// Runs on the caller's thread and returns when the update is over, unlike startRun().
void RecordDatabaseController::updateDatabase(const std::string& account) { runUpdate(account); }

void RecordDatabaseController::performPostScheduleOperationForDedupUser(const std::string& account) {
  runDedup(account);
}

// The two marks set to false stay in the details as keys, while those given no value are removed.
// runUpdate() has to read the marks before calling this, or it could not tell that an autosync was
// due.
void RecordDatabaseController::resetScheduleMarks(const std::string& account) {
  RecordDatabaseDetails::setValues(account, {{"IsScheduleBackupRun", PlistValue(false)},
                                             {"ISMultiplePCEnabled", PlistValue(false)},
                                             {"MultiplePCName", std::nullopt},
                                             {"ISAutosyncEnabled", std::nullopt}});
}

void RecordDatabaseController::runUpdate(const std::string& account) {
  // Returns before the guard is made, so an invalid name changes neither the flag nor any
  // account's files.
  if (!velmor::isValidAccountName(account)) return;
  RunGuard guard(*this, account);
  {
    std::lock_guard lock(mutex_);
    ldbUserName_ = account;
  }
  const auto folder = RecordDatabasePaths::folder(account);
  const auto record = RecordDatabasePaths::recordDatabase(account);
  // 3: a copy of the record database as it was, unless an older copy is there.
  if (const auto copies = RecordDatabasePaths::mergeFolder(account); copies && pathExists(record)) {
    // With an error code these calls report instead of throwing, so a copy that cannot be made
    // does not stop the update.
    std::error_code ec;
    fs::create_directories(*copies, ec);
    ::chmod(copies->c_str(), 0750);
    const std::string copy = platform::Paths::join(*copies, account + ".dk");
    if (!pathExists(copy)) fs::copy_file(*record, copy, ec);
  }
  // 4
  if (folder && pathExists(record)) {
    // Brings the users' change files into the record folder first, so that the merge right after
    // it finds them there.
    takeUserChangeFiles(account, *folder);
    steps().mergeRecordDatabase(*folder, account);
  }
  // 5
  const auto details = RecordDatabaseDetails::read(account).value_or(platform::PlistDict{});
  auto detail = [](const platform::PlistDict& d, const char* key) {
    const auto it = d.find(key);
    return RecordDatabaseDetails::isYes(it == d.end() ? nullptr : &it->second);
  };
  if (detail(details, "ISAutosyncEnabled") && detail(details, "IsScheduleBackupRun") &&
      velmor::DaemonServices::shared()->typeOfUser(account) == 3 && pathExists(record)) {
    const std::string guser = host_.guserName();
    // When the host's name is empty or belongs to another account, its user data is set from the
    // last login details before the autosync step is called.
    if (guser.empty() || guser != account) {
      controllerTrace(platform::format("setting gusername for periodic cleaup guser %@ ldbuser %@", guser, account), true);
      host_.setUserData(host_.readLastLoginDetails());
    }
    steps().performAutosync(account);
  }
  // 6
  resetScheduleMarks(account);
  // 7-8
  if (RecordDatabaseDetails::exists(account)) {
    const auto now = clock_->systemNow();
    RecordDatabaseDetails::setValue(account, "Login Date", PlistValue(localTimeText(now)));
    const auto again = RecordDatabaseDetails::read(account).value_or(platform::PlistDict{});
    const auto stamp = again.find("Login Date");
    const auto loginDate = stamp != again.end() && stamp->second.isString() ? parseLocalTime(stamp->second.stringValue())
                                                                            : std::nullopt;
    // No record database, or a stamp that cannot be read back, leads straight to a listing
    // whatever the other marks say.
    if (!pathExists(record) || !loginDate) {
      steps().performListingUsingCGIScript(account);
    } else if (*loginDate + kListingAge >= now && (detail(again, "Is listing done for recalculate") ||
                                                   detail(again, "Should perform listing for recalculate"))) {
      // A recent stamp and a recalculation under way: no listing.
    } else if (!detail(again, "Account Type")) {
      steps().performListingUsingCGIScript(account);
    }
  }
  // 9
  const bool merged = !(folder && pathExists(record)) || steps().mergeRecordDatabase(*folder, account);
  // 10
  if (!host_.mIsLocalBackup()) steps().SystemInfoUpdate(account);
  // 11: a merge that did not complete (the database busy) keeps the account pending, so the next poll
  // merges the change files now waiting in the record folder, a few times before it gives up.
  bool keepPending = false;
  {
    std::lock_guard lock(mutex_);
    // Counts merges that failed in a row for this account; one success sets it back to 0. If
    // kMergeAttempts were 3, the first and second failure would keep the account pending and the
    // third would give up. The reference points into the map, so it must not be used after the
    // erase below.
    int& failed = failedMerges_[account];
    failed = merged ? 0 : failed + 1;
    keepPending = failed > 0 && failed < kMergeAttempts;
    // Forgetting the count on success and on giving up means that a later update of the account
    // starts with all its attempts again.
    if (!keepPending) failedMerges_.erase(account);
  }
  if (keepPending)
    controllerTrace(platform::format("The merge of %@'s change files did not complete; the next poll tries again", account), true);
  else
    removeUser(account);
  // Set even when the account stays pending: otherwise the guard would remove it on the way out
  // and the next poll would not try the merge again. From here on, a failing size update no longer
  // affects the pending list.
  guard.completed = true;
  // 12
  if (!detail(details, "Account Type")) steps().updateLDBforSize(account);
}

// The short run: no copy, merge, autosync or listing, just the marks, the machine details and the
// pending list. If the details step throws, the guard takes the account off the list instead.
void RecordDatabaseController::runDedup(const std::string& account) {
  if (!velmor::isValidAccountName(account)) return;
  RunGuard guard(*this, account);
  {
    std::lock_guard lock(mutex_);
    ldbUserName_ = account;
  }
  resetScheduleMarks(account);
  if (!host_.mIsLocalBackup()) steps().SystemInfoUpdate(account);
  removeUser(account);
  guard.completed = true;
}

// --- Details ---

std::optional<platform::PlistValue> RecordDatabaseController::ldbDetailForKey(std::string_view key) const {
  return RecordDatabaseDetails::valueForKey(ldbUserName(), key);
}

void RecordDatabaseController::setLDBDetail(std::optional<platform::PlistValue> value, std::string_view key) {
  RecordDatabaseDetails::setValue(ldbUserName(), key, std::move(value));
}

// Uses the same details as ldbDetailForKey(), but for the account the host names, which need not
// be the one being updated.
std::optional<platform::PlistValue> RecordDatabaseController::backupUserDetailForKey(std::string_view key) const {
  return RecordDatabaseDetails::valueForKey(host_.gVelmorUserName(), key);
}

void RecordDatabaseController::setBackupUserDetail(std::optional<platform::PlistValue> value, std::string_view key) {
  RecordDatabaseDetails::setValue(host_.gVelmorUserName(), key, std::move(value));
}

// --- Pending-update file ---

void RecordDatabaseController::removeUser(std::string_view account) { BackupSetOpCodeEntry::removeUser(account); }

// A name that is not valid is ignored here, so it does not enter the list only to be dropped by
// poll() later.
void RecordDatabaseController::notifyDaemonWithOpCode(std::string_view opCode,
                                                      const std::vector<std::string>& selectedPaths) {
  const std::string account = host_.gVelmorUserName();
  if (velmor::isValidAccountName(account)) BackupSetOpCodeEntry::addUser(account, opCode, selectedPaths);
}

void RecordDatabaseController::notifyDaemonWithOpCode(std::string_view opCode,
                                                      const std::vector<std::string>& forbackupset,
                                                      std::string_view forUser, std::string_view) {
  if (velmor::isValidAccountName(forUser)) BackupSetOpCodeEntry::addUser(forUser, opCode, forbackupset);
}

// True needs a pending entry for the account, one of the two operation codes below and a backup
// set that passes the folder test at the end. A missing entry or a code that is not text gives
// false.
bool RecordDatabaseController::shouldContinueAutoSyncForUser(std::string_view account) const {
  const auto entry = BackupSetOpCodeEntry::entryForAccount(account);
  if (!entry) return false;
  const auto op = entry->find("OpCode");
  if (op == entry->end() || !op->second.isString()) return false;
  if (op->second.stringValue() != "bckp" && op->second.stringValue() != "dscn") return false;
  std::vector<std::string> paths;
  // A backup set that is missing or no array leaves paths empty, and items that are not text are
  // passed over.
  if (const auto set = entry->find("backupset"); set != entry->end() && set->second.isArray())
    for (const auto& p : *set->second.asArray())
      if (p.isString()) paths.push_back(p.stringValue());
  return velmor::DKUtility::isTimeMachineFolderPresentLocallyAndInBackupSet(paths);
}

// The setting lies in the console user's own settings file, in a dictionary under the account's
// name. Whatever is missing on the way there, from the console user to the key itself, counts as
// not enabled.
bool RecordDatabaseController::isAutosyncEnabledForUser(std::string_view account) const {
  const std::string consoleUser = host_.currentUserName();
  const auto profile = consoleUser.empty() ? std::nullopt : platform::ProfileFiles::forUser(consoleUser);
  if (!profile) return false;
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {profile->home});
  if (!path) return false;
  const auto settings = platform::ProfileFiles::readDictionary(*profile, *path);
  if (!settings) return false;
  const auto it = settings->find(std::string(account));
  if (it == settings->end()) return false;
  const auto* value = it->second.find("AutomaticSync");
  return value && value->boolValue();
}

// --- Local destinations ---

void RecordDatabaseController::updateLocalDBinBackground() {
  if (local_) local_->updateLocalDBinBackground();
}

void RecordDatabaseController::deleteRecordInLocalDB(const nlohmann::json& data) {
  // fetch_add returns the count before this request. With a limit of 2, the first two requests get
  // 0 and 1 and are queued; a third gets 2, gives its place back and is dropped.
  if (waitingDeletes_.fetch_add(1) >= kMaxWaitingDeletes) {
    waitingDeletes_.fetch_sub(1);
    controllerTrace("DeleteFilesFromDB: too many requests are waiting; this one is dropped");
    return;
  }
  // The request is copied into the block, because the caller's object may be gone by the time the
  // queue reaches it.
  deletes_->async([this, data] {
    try {
      if (local_) local_->deleteRecordInLocalDB(data);
    } catch (const std::exception& e) {
      controllerTrace(platform::format("DeleteFilesFromDB stopped: %@", e.what()));
    }
    // Placed after the catch, so a request that failed with a std::exception gives its place back
    // too. The count thus covers the request being worked on as well as those waiting.
    waitingDeletes_.fetch_sub(1);
  });
}

// On a serial queue an empty synchronous block returns only after everything queued before it is
// done. Called from the queue itself it would wait for itself forever, hence the test.
void RecordDatabaseController::waitForDeletes() {
  if (!deletes_->isCurrent()) deletes_->sync([] {});
}

// --- Run steps ---

void RecordDatabaseController::takeUserChangeFiles(const std::string& account, const std::string& folder) {
  for (const std::string& name : host_.profilesSignedInTo(account)) {
    if (!velmor::isValidAccountName(name)) continue;
    const auto profile = platform::ProfileFiles::forUser(name);
    const auto user = platform::FileIdentity::User::forName(name);
    // The profile and the identity come from separate lookups, and both must give the same uid;
    // otherwise files of one user's home would be handled under another user's identity.
    if (!profile || !user || user->uid != profile->uid) continue;
    const auto changes = ConfiguredPath::forKey("LDBChangesFolder", {profile->home, account});
    // The folder comes from a configured path, so it is checked to lie inside this user's home
    // before anything is taken from it.
    if (!changes || !platform::Paths::isInside(*changes, profile->home)) {
      controllerTrace("The change files of " + name + " were not looked for: LDBChangesFolder names no folder of its home");
      continue;
    }
    UserChangeFiles::take(*user, *changes, folder, [](const std::string& line) { controllerTrace(line); });
  }
}

// runUpdate() ignores the result of its first call and uses that of the second to decide whether
// the account stays pending, so false should mean only that change files are still waiting.
bool RecordDatabaseController::mergeRecordDatabase(const std::string& folder, const std::string& account) {
  velmor::VDDatabaseWrapper wrapper;
  wrapper.setMergeTrace([](const std::string& line) { controllerTrace(line); });
  std::string error;
  // No change files to merge is no failure; an error means change files stayed in the folder.
  if (wrapper.cleanupDatabaseAtPath(folder, account, &error) || error.empty()) return true;
  controllerTrace(platform::format("The change files of %@ were not merged: %@", account, error), true);
  return false;
}

// Without a call set, the host is told that the function is not available and the run goes on with
// its next step. performListingUsingCGIScript() does the same.
void RecordDatabaseController::performAutosync(const std::string& account) {
  if (autosync_)
    autosync_(account);
  else
    host_.notAvailable("automatic sync");
}

void RecordDatabaseController::performListingUsingCGIScript(const std::string& account) {
  if (listing_)
    listing_(account);
  else
    host_.notAvailable("server listing");
}

// The context is put together anew for each call, so a changed console user, port or computer name
// is picked up by the next run. Without last login details the account in it keeps its default
// value.
void RecordDatabaseController::SystemInfoUpdate(const std::string& account) {
  MachineDetailsUpload::Context context;
  context.consoleUser = host_.currentUserName();
  if (const auto login = host_.readLastLoginDetails())
    if (const auto it = login->find("VelmorUsername"); it != login->end()) context.lastLoginAccount = it->second.stringValue();
  context.port = host_.portNumber();
  context.computerName = velmor::DKUtility::currentMachineName();
  machineDetails_->SystemInfoUpdate(account, context);
}

void RecordDatabaseController::updateLDBforSize(const std::string& account) {
  RecordDatabaseQuota::updateLDBforSize(account);
}

}  // namespace velmor::daemon
