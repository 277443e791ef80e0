/*
 * Rebuilds a profile's cleanup table by running the storage utility's search and feeding its
 * output into a new database built beside the old one. A request is checked by initWithDetails,
 * then InitializeArchiveCleanupDBRecreation prepares folder, password file and arguments, moves
 * the old database away and starts the run. From there the runner's callbacks drive it: output
 * goes through the recorder into the table build, an error marks the run failed, and the end
 * commits or restores. The failed and reported flags and the recorder's use are guarded by mutex_,
 * which is released before stopping the process or calling the delegate.
 */
#include "daemon/dedup/ArchiveCleanupDBRecreateController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/db/DataBaseController.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/VelmorUserData.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "daemon/engine/OperationProfile.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace rebuild_detail {

void trace(const std::string& line) { DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }

std::string lowerAscii(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a UTF-8 byte can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A missing key and a value of another type both give an empty string, so a number under
// "ProfileName" is treated like no name at all.
std::string textMember(const nlohmann::json& request, const char* key) {
  const auto found = request.find(key);
  return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Looks at the link itself, not its target, so a dangling link counts as existing. So does a path
// whose status can't be read, as that yields a type other than not_found.
bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace rebuild_detail

std::shared_ptr<ArchiveCleanupDBRecreateController> ArchiveCleanupDBRecreateController::initWithDetails(
    const nlohmann::json& request, ArchiveCleanupDBRecreateHost& host) {
  if (!request.is_object()) return nullptr;
  // The constructor is private, which rules out make_shared. The shared_ptr is needed before the
  // run starts, because weak_from_this gives the runner its way back.
  std::shared_ptr<ArchiveCleanupDBRecreateController> controller(new ArchiveCleanupDBRecreateController(host));
  controller->profileName_ = rebuild_detail::textMember(request, "ProfileName");
  controller->userName_ = rebuild_detail::textMember(request, "UserName");
  const auto dedup = request.find("isDedup");
  // Must be a JSON boolean: 1 or "true" counts as false, and "MPCName" is then required.
  controller->isDedupUser_ = dedup != request.end() && dedup->is_boolean() && dedup->get<bool>();
  if (!controller->isDedupUser_) controller->mpcName_ = rebuild_detail::textMember(request, "MPCName");
  // These names become path parts and the server folder searched.
  if (!isValidAccountName(controller->userName_) || !isSinglePathComponent(controller->profileName_))
    return nullptr;
  if (!controller->isDedupUser_ && !isSinglePathComponent(controller->mpcName_)) return nullptr;
  return controller;
}

ArchiveCleanupDBRecreateController::~ArchiveCleanupDBRecreateController() {
  // The runner may still hold a child; it must not outlive the folder it works in.
  taskEngineOperation_.reset();
  // A rebuild that never ended leaves the old table in its place, not an unfinished one.
  if (build_ && !build_->finished()) restoreOldDatabase();
  // Needed here too, since a start that fails after the work folder is made returns without
  // removing it.
  RemoveTempFiles();
}

void ArchiveCleanupDBRecreateController::setDelegate(
    std::weak_ptr<ArchiveCleanupDBRecreateControllerProtocol> delegate) {
  // Held weakly: if the delegate is gone at the end, the result is dropped.
  delegate_ = std::move(delegate);
}

// For "/a/clean.dk" the candidates are "/a/clean_old.dk", "/a/clean_old_1.dk", "/a/clean_old_2.dk"
// and so on. Taking a free name matters because rename would silently replace an earlier set-aside
// file.
std::string ArchiveCleanupDBRecreateController::setAsideName(const std::string& cleanupDBPath) {
  const std::filesystem::path path(cleanupDBPath);
  const std::string stem = (path.parent_path() / path.stem()).string();
  std::string candidate = stem + "_old.dk";
  for (long n = 1; rebuild_detail::exists(candidate); ++n) candidate = platform::format("%@_old_%ld.dk", stem, n);
  return candidate;
}

std::string ArchiveCleanupDBRecreateController::GetFolderPathToBeInserted(const std::string& serverName) const {
  return CleanupListingRecorder::GetFolderPathToBeInserted(serverName, isDedupUser_);
}

// Steps that can fail without touching the database come first: profile, account, folder,
// password. A return of true means just that the utility was started; the outcome comes later
// through the delegate.
bool ArchiveCleanupDBRecreateController::InitializeArchiveCleanupDBRecreation() {
  using rebuild_detail::trace;
  trace(platform::format("initialising Archive cleanup DB Recreation for user %@ for profile %@", userName_,
                         profileName_));
  const std::optional<OperationProfile> profile = OperationProfile::forName(profileName_);
  if (!profile) {
    report(false);
    return false;
  }
  if (isDedupUser_) {
    if (const auto path = ConfiguredPath::forKey("DeviceInfoPath", {userName_})) {
      if (const auto info = platform::PropertyList::readDictionary(*path)) {
        const auto id = info->find("device_id");
        if (id != info->end()) deviceId_ = id->second.stringValue();
      }
    }
    // An id that isn't a plain path component is treated like a missing one: the argument becomes
    // "--device-id=" with nothing after it.
    if (!deviceId_.empty() && !isSinglePathComponent(deviceId_)) deviceId_.clear();
  }

  // Without login details the search could only fail: refuse before anything is moved.
  VelmorUserData account;
  if (!OperationAccountRecord::setUserDataWithUserName(account, *profile, userName_,
                                                       host_.ztsServerPort(profileName_)) ||
      account.encodedPwd().empty()) {
    trace(platform::format("Archive cleanup DB Recreation: no login details for user %@", userName_));
    report(false);
    return false;
  }

  // The work folder lies in the account's root-owned folder, given to the profile's user alone, who runs
  // the utility; nothing in a home is used.
  const auto root = ConfiguredPath::forKey("RootUserFolder", {userName_});
  if (!root) {
    report(false);
    return false;
  }
  // The trailing slash is relied on below, where "Search_Cancel.txt" is appended directly.
  sourceFolder_ = *root + "/Operation/RecreateDB-" + profileName_ + "/";
  std::error_code error;
  // Clears what an interrupted run left. The error of this call is overwritten by the next one, so
  // the check below judges the creation.
  std::filesystem::remove_all(sourceFolder_, error);
  std::filesystem::create_directories(sourceFolder_, error);
  if (error || ::chown(sourceFolder_.c_str(), profile->uid, profile->gid) != 0 ||
      ::chmod(sourceFolder_.c_str(), 0700) != 0) {
    trace("Archive cleanup DB Recreation: work folder not made: " + sourceFolder_);
    report(false);
    return false;
  }
  secrets_ = std::make_unique<UtilitySecretFiles>(sourceFolder_,
                                                  platform::SecureFile::Owner{profile->uid, profile->gid});
  std::string secretError;
  // The utility gets the password as a file path, which keeps the password itself out of the
  // process's argument list.
  const auto passwordFile = secrets_->write("password", account.encodedPwd(), secretError);
  if (!passwordFile) {
    trace("Archive cleanup DB Recreation: " + secretError);
    report(false);
    return false;
  }

  engineArguments_ = {DKLocalizedString(isDedupUser_ ? "ExecuterPathDedupZTS"
                                                                             : "ExecuterPathZTS"),
                      "--xml-output",
                      "--encode",
                      "--add-progress",
                      account.port(),
                      "--password-file=" + *passwordFile,
                      "--temp=" + sourceFolder_,
                      "--chk-cancel=" + sourceFolder_ + "Search_Cancel.txt",
                      "--search",
                      "--file",
                      "--case"};
  // With account "Ann", server "host" and machine "Mac1" the last argument is
  // "ann@host::home/Mac1/", or "ann@host::home///" for a dedup account.
  const std::string user = rebuild_detail::lowerAscii(account.userName());
  if (isDedupUser_) {
    engineArguments_.push_back("--device-id=" + deviceId_);
    engineArguments_.push_back(platform::format("%@@%@::home///", user, account.zTSServerIP()));
  } else {
    engineArguments_.push_back(platform::format("%@@%@::home/%@/", user, account.zTSServerIP(), mpcName_));
  }

  dbcontroller_ = host_.dbControllerForUser(userName_, profileName_);
  if (!dbcontroller_ || dbcontroller_->cleanupDBPath().empty()) {
    report(false);
    return false;
  }
  const std::string cleanupPath = dbcontroller_->cleanupDBPath();
  // Closed before the rename, so that no open connection goes on working in the file under its new
  // name.
  if (auto queue = dbcontroller_->cleanupDbQueue()) queue->close();
  // Without an old database setAsidePath_ stays empty, and a later restore has nothing to move
  // back.
  if (rebuild_detail::exists(cleanupPath)) {
    setAsidePath_ = setAsideName(cleanupPath);
    std::filesystem::rename(cleanupPath, setAsidePath_, error);
    if (error) {
      trace("Archive cleanup DB Recreation: cleanup database not set aside: " + error.message());
      setAsidePath_.clear();
      dbcontroller_->lifecycle().recreateCleanupDB();
      report(false);
      return false;
    }
  }
  build_ = CleanupTableBuild::begin(dbcontroller_);
  if (!build_) {
    trace("Archive cleanup DB Recreation: new cleanup table not started");
    restoreOldDatabase();
    report(false);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // The lambda holds a bare pointer to the build. That holds because recorder_ is declared after
    // build_ and so is destroyed first; keep that order.
    recorder_ = std::make_unique<CleanupListingRecorder>(
        isDedupUser_, [build = build_.get(), profile = profileName_](std::vector<std::string> batch) {
          return build->store(std::move(batch), profile);
        });
  }

  taskEngineOperation_ = VDRProcessLib::initWithController(weak_from_this());
  taskEngineOperation_->setArguments(engineArguments_);
  if (profile->uid != ::geteuid()) taskEngineOperation_->setUser(profileName_);
  // Comes last, as output may arrive on the callback queue at once and is dropped while recorder_
  // is null.
  taskEngineOperation_->startProcess();
  return true;
}

void ArchiveCleanupDBRecreateController::updateProgress(std::string_view text, VDRProcessLib&) {
  if (text.empty()) return;
  bool stored = true;
  {
    std::lock_guard lock(mutex_);
    if (failed_ || !recorder_) return;
    stored = recorder_->addOutput(text);
  }
  // Called after the lock is released, because fail takes the same non-recursive mutex.
  if (!stored) fail("Archive cleanup DB Recreation: a batch was not stored");
}

// Error text from the utility fails the whole rebuild, so a listing that may be partial doesn't
// replace the old table.
void ArchiveCleanupDBRecreateController::getError(std::string_view text, VDRProcessLib&) {
  fail(platform::format("Got error for search while recreating Archive cleanup DB = %@", std::string(text)));
}

// The first reason wins; later calls return without a trace. Discarding the recorder also makes
// its finish return false.
void ArchiveCleanupDBRecreateController::fail(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    failed_ = true;
    if (recorder_) recorder_->discard();
  }
  rebuild_detail::trace(why);
  // The run's end restores the old table and reports.
  if (taskEngineOperation_) taskEngineOperation_->stopProcess();
}

void ArchiveCleanupDBRecreateController::processFinishedOfEngine(VDRProcessLib&) {
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    // A true result from finish means the last batch was handed to the build's worker, not that it
    // was stored. A refusal of that batch shows up in commit, which waits for the worker.
    failed = failed_ || !recorder_ || !recorder_->finish();
  }
  // The new table takes the old one's place only when complete.
  if (!failed) failed = !build_ || !build_->commit();
  if (failed) restoreOldDatabase();
  RemoveTempFiles();
  report(!failed);
}

// Does nothing before dbcontroller_ is set, as no file has been moved by then. Call it once per
// set-aside: a second call would find setAsidePath_ empty and delete the database just restored.
void ArchiveCleanupDBRecreateController::restoreOldDatabase() {
  if (!dbcontroller_) return;
  const std::string cleanupPath = dbcontroller_->cleanupDBPath();
  // No effect after a failed commit, which has already abandoned the build.
  if (build_) build_->abandon();
  if (auto queue = dbcontroller_->cleanupDbQueue()) {
    queue->setStopOperations(true);
    queue->close();
  }
  std::error_code error;
  // The side files go as well, because SQLite would take a leftover journal or WAL of that name as
  // belonging to the restored database.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(cleanupPath + suffix, error);
  if (!setAsidePath_.empty()) std::filesystem::rename(setAsidePath_, cleanupPath, error);
  if (error) rebuild_detail::trace("Archive cleanup DB Recreation: old cleanup database not restored: " + error.message());
  setAsidePath_.clear();
  dbcontroller_->store().setCleanupDbQueue(dbcontroller_->store().openQueue(cleanupPath));
}

// Runs at the end of a run and again in the destructor; removing a folder that is already gone is
// no error.
void ArchiveCleanupDBRecreateController::RemoveTempFiles() {
  secrets_.reset();
  if (sourceFolder_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(sourceFolder_, error);
}

// The flag is set under the lock but the delegate is called outside it, so the delegate may call
// back into the controller without a deadlock.
void ArchiveCleanupDBRecreateController::report(bool success) {
  {
    std::lock_guard lock(mutex_);
    if (reported_) return;
    reported_ = true;
  }
  if (auto delegate = delegate_.lock()) delegate->ArchiveCleanupDBRecreationComplete(*this, success);
}

}  // namespace velmor::daemon
