/*
 * Walks a backup set with the rights of the profile's user and stores every reported file it keeps
 * as a database row, in batches, while the walk is still going on. The walker calls back through a
 * delegate: found files collect in a pending list, a full list goes to a serial insert queue, and
 * the end of the walk flushes the rest, retries failures and, after a complete full walk, removes
 * rows of files gone. One mutex and condition variable carry the queue's backlog, the count of
 * stored batches and the end of the walk to whoever waits. The account type has to be refreshed
 * before the walk takes on the user's identity, and the stop flag is tested between steps.
 */
#include "daemon/dedup/DedupFileEnumeration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <thread>
#include <unordered_set>

#include "common/apphelpers/FolderEnumerator.h"
#include "common/db/DataBaseController.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/DKLogger.h"
#include "daemon/dedup/DedupCdpMerge.h"
#include "daemon/dedup/DedupChecksumPass.h"
#include "daemon/dedup/DedupEnumerationHost.h"
#include "daemon/dedup/WalkDateText.h"
#include "daemon/managers/MountedVolumes.h"
#include "daemon/managers/ProfileIdentityScope.h"
#include "daemon/managers/VelmorOperationFileExcludeController.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

using Json = nlohmann::json;
// In bytes, and compared with ">": a session log of exactly 512,000 bytes stays, while one byte
// more gets it cleared at the next startEnumeration.
constexpr std::uint64_t kSessionLogLimit = 512'000;
// A path containing this text lies in a Time Machine store. didFoundFile follows symbolic links
// there and skips them everywhere else.
constexpr const char* kTimeMachineStore = "Backups.backupdb";

// Every decimal key of the order file, in numeric order (a gap in the numbering loses no item).
std::vector<std::string> orderedPaths(const platform::PlistDict& order) {
  // Sorting by number and not by key text puts "10" after "9"; as text it would come before "2".
  std::map<std::uint64_t, std::string> byNumber;
  for (const auto& [key, value] : order) {
    // Eighteen digits always fit in 64 bits, so no key can overflow. A leading zero is refused so
    // that "07" cannot compete with "7" for the same place; "0" alone is accepted.
    if (key.empty() || key.size() > 18 || (key.size() > 1 && key.front() == '0')) continue;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    // from_chars stops at the first character that is no digit: "12a" yields 12 with the end
    // pointer short of the key's end, and is dropped here.
    if (error != std::errc() || end != key.data() + key.size()) continue;
    if (const std::string* path = value.asString(); path && !path->empty()) byNumber[number] = *path;
  }
  std::vector<std::string> paths;
  for (auto& [number, path] : byNumber) paths.push_back(std::move(path));
  return paths;
}

// Keeps the array's order and drops empty or non-text elements. A value that is no array gives an
// empty list, which startEnumeration treats like an empty backup set.
std::vector<std::string> stringArray(const platform::PlistValue& value) {
  std::vector<std::string> out;
  if (const auto* array = value.asArray())
    for (const auto& item : *array)
      if (const std::string* text = item.asString(); text && !text->empty()) out.push_back(*text);
  return out;
}

// Brings volume paths to one form, so that what volumeUnmounted inserts is what volumeMounted
// later erases: "/Volumes/Disk//" becomes "/Volumes/Disk". The size test leaves "/" as it is.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// The walker's delegate: forwards to the enumeration, which outlives every walk.
class DedupFileEnumeration::WalkDelegate : public velmor::folderEnumeratorDelegateProtocol {
 public:
  explicit WalkDelegate(DedupFileEnumeration& owner) : owner_(owner) {}
  void didFoundFile(const std::string& path) override { owner_.didFoundFile(path); }
  // Needs no owner because the look is kept per thread. It saves an lstat only when the exclusion
  // question for the same path comes next.
  void willExamineEntry(const std::string& path, const struct stat& linkInfo) override {
    DedupFileEnumeration::willExamineEntry(path, linkInfo);
  }
  void resetFileSizeCount() override { owner_.resetFileSizeCount(); }
  void writeSizeInPlist(const std::string& path) override { owner_.writeSizeInPlist(path); }
  bool shouldExcludeFromEnumerationForFolder(const std::string& path) override {
    return owner_.shouldExcludeFromEnumerationForFolder(path);
  }
  void backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path) override {
    owner_.backupsetFileFolderDoesNotExistDuringEnumeration(path);
  }

 private:
  DedupFileEnumeration& owner_;
};

// The object has to be owned by a shared_ptr: startEnumeration passes weak_from_this() to the
// merge timer, and without such an owner that pointer would be empty.
std::shared_ptr<DedupFileEnumeration> DedupFileEnumeration::create(DedupEnumerationOptions options) {
  return std::shared_ptr<DedupFileEnumeration>(new DedupFileEnumeration(std::move(options)));
}

DedupFileEnumeration::DedupFileEnumeration(DedupEnumerationOptions options)
    : options_(std::move(options)),
      excludes_(std::make_unique<VelmorOperationFileExcludeController>()),
      walker_(std::make_shared<velmor::FolderEnumerator>(options_.clock)),
      cdp_(std::make_unique<DedupCdpMerge>(*this)),
      checksum_(std::make_unique<DedupChecksumPass>(*this)),
      backupTimerQueue_(platform::DispatchQueue::serial("backupTimerQueue")) {
  // sleepFor uses the clock without testing it, so a missing one is replaced by the real clock
  // here.
  if (!options_.clock) options_.clock = platform::Clock::real();
  checksum_->setShouldCalculateMDTChecksum(options_.shouldCalculateMDTChecksum);
  walkDelegate_ = std::make_shared<WalkDelegate>(*this);
}

DedupFileEnumeration::~DedupFileEnumeration() {
  // Set first, so that queued inserts which have not begun yet skip their database work and the
  // wait below is short.
  stopEnum_.store(true);
  cdp_->cancelTimer();
  checksum_->stop();
  checksum_->join();
  {
    std::unique_lock lock(insertMutex_);
    // Queued insert blocks hold a plain "this". Each one lowers insertsPending_ as its last step,
    // so at zero none of them still needs the members about to be destroyed.
    insertChanged_.wait(lock, [this] { return insertsPending_ == 0; });
  }
}

// --- Paths, files and the host ---

const std::string& DedupFileEnumeration::homeFolder() {
  // home_ is filled once and not changed afterwards, so the returned reference stays good after
  // the lock is released. An unknown user is remembered as an empty home, for which profileFile
  // gives no path.
  std::lock_guard lock(homeMutex_);
  if (!home_) {
    if (options_.homeFolder)
      home_ = *options_.homeFolder;
    else
      home_ = platform::Paths::homeDirectoryForUser(profileName_).value_or("");
  }
  return *home_;
}

// Two optionals are nested: the outer one says that the lookup was made, the inner one whether the
// user exists. A failed lookup is therefore remembered too and not repeated.
const std::optional<platform::FileIdentity::User>& DedupFileEnumeration::profileUser() {
  std::lock_guard lock(homeMutex_);
  if (!user_) user_ = platform::FileIdentity::User::forName(profileName_);
  return *user_;
}

// The key names a path format that takes the home folder and the account. With no home, an empty
// format or a lookup that only returns the key, the result is empty, and the property list helpers
// below take an empty path as nothing to read, write or remove.
std::string DedupFileEnumeration::profileFile(std::string_view key) {
  const std::string& home = homeFolder();
  const std::string format = DKLocalizedString(key);
  if (home.empty() || format.empty() || format == key) return {};
  return platform::Paths::standardize(platform::format(format, home, userName_));
}

std::shared_ptr<velmor::DataBaseController> DedupFileEnumeration::fileDatabase() const {
  return host_ ? host_->fileDatabase(userName_, profileName_) : nullptr;
}

int DedupFileEnumeration::accountType() const {
  // Asked once per run: the walking thread holds the user's rights and must not make the registry read.
  if (const int cached = accountType_.load(); cached != kTypeNotAsked) return cached;
  return host_ ? host_->typeOfUser(userName_) : -1;
}

// Call this before walk() switches identity. Between the two stores a reader may see the "not
// asked" mark and put the question to the host itself, so no reader gets the previous run's type
// once the first store is done.
void DedupFileEnumeration::refreshAccountType() {
  accountType_.store(kTypeNotAsked);
  accountType_.store(host_ ? host_->typeOfUser(userName_) : -1);
}

void DedupFileEnumeration::trace(const std::string& line) const {
  if (host_) host_->dedupTrace(line);
}

void DedupFileEnumeration::send(const Json& message) const {
  if (host_) host_->sendToProfile(message, profileName_, userName_);
}

// Types 1, 8 and 9 do not count as a running online backup. A slot without an integer
// "detailedType" is taken as 0 and does count, so an unclear slot holds back display messages and
// the backup timer.
bool DedupFileEnumeration::isOnlineBackupRunning() const {
  if (!host_) return false;
  const auto details = host_->currentBackupDetails(userName_, profileName_);
  if (!details || !details->is_object()) return false;
  const auto it = details->find("detailedType");
  const std::int64_t type = it != details->end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
  return type != 1 && type != 8 && type != 9;
}

// Not the opposite of isOnlineBackupRunning: a free slot or type 1 allows the merge, anything else
// refuses it. With type 8 both methods return false, and with no "detailedType" the merge is
// refused.
bool DedupFileEnumeration::mayMergeAfterWork() const {
  if (!host_) return true;
  const auto details = host_->currentBackupDetails(userName_, profileName_);
  if (!details || !details->is_object()) return true;
  const auto it = details->find("detailedType");
  return it != details->end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

// The injected clock decides when the wait ends. The stop flag is tested only before waiting, so a
// caller that acts after the pause has to test it again, as startBackupWhenEnumerationCompleted
// does.
void DedupFileEnumeration::sleepFor(std::chrono::milliseconds duration) const {
  if (duration <= std::chrono::milliseconds::zero() || stopEnum_.load()) return;
  struct Wake {
    std::mutex mutex;
    std::condition_variable changed;
    bool fired = false;
  };
  // The callback shares ownership of this state, so it can finish its notify and unlock even if
  // the waiter has already returned and dropped its own reference.
  auto wake = std::make_shared<Wake>();
  options_.clock->callAt(options_.clock->now() + duration, [wake] {
    std::lock_guard lock(wake->mutex);
    wake->fired = true;
    wake->changed.notify_all();
  });
  std::unique_lock lock(wake->mutex);
  // The predicate covers a callback that fired before the wait began as well as a spurious
  // wake-up.
  wake->changed.wait(lock, [&] { return wake->fired; });
}

namespace {

// Only the read runs under the user's identity; parsing happens after the scope has closed. An
// empty path, a refused identity and an unreadable file all give nullopt, so callers cannot tell
// them apart. Pass no user when the thread already acts as that user.
std::optional<platform::PlistValue> readPlistAs(const std::optional<platform::FileIdentity::User>& user,
                                                const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::optional<std::string> bytes;
  {
    ProfileIdentityScope scope(user);
    if (!scope.permitted()) return std::nullopt;
    bytes = platform::SecureFile::readAll(path, platform::PlistLimits{}.maxBytes);
  }
  if (!bytes) return std::nullopt;
  return platform::PropertyList::parse(*bytes);
}

// lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
// gone.
bool existsAs(const std::optional<platform::FileIdentity::User>& user, const std::string& path) {
  if (path.empty()) return false;
  ProfileIdentityScope scope(user);
  struct stat st {};
  return scope.permitted() && ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Only a stored "0" means off; a missing file, dictionary or key leaves the enumeration on. The
// file is read anew on each call, so a change made during a walk takes effect at the next batch.
bool DedupFileEnumeration::isDedupStatusOff() {
  const auto status = readPlistAs(profileUser(), profileFile("UserStatusForDedup"));
  if (!status || !status->asDict()) return false;
  const auto* value = status->find("EnumerationStatus");
  return value && value->stringValue() == "0";
}

namespace {

// Writes a property list of the profile's user: as that user (so no link leads anywhere the user could
// not write), mode 0600, replaced atomically.
bool writeProfilePlist(const std::optional<platform::FileIdentity::User>& user, const std::string& path,
                       const platform::PlistValue& value) {
  if (path.empty()) return false;
  ProfileIdentityScope scope(user);
  if (!scope.permitted()) return false;
  std::optional<platform::SecureFile::Owner> owner;
  // The owner is given only along with a user. Callers that already act as the user pass none, and
  // the file is then written under the identity the thread has.
  if (user) owner = platform::SecureFile::Owner{user->uid, user->gid};
  return platform::SecureFile::writeAtomically(path, platform::PropertyList::toXml(value), 0600, owner).ok();
}

bool removeAs(const std::optional<platform::FileIdentity::User>& user, const std::string& path) {
  if (path.empty()) return false;
  ProfileIdentityScope scope(user);
  return scope.permitted() && ::unlink(path.c_str()) == 0;
}

}  // namespace

// --- State ---

std::vector<std::string> DedupFileEnumeration::backupSetForEnumeration() const {
  std::lock_guard lock(setMutex_);
  return backupSetForEnumeration_;
}

void DedupFileEnumeration::setBackupSetForEnumeration(std::vector<std::string> set) {
  std::lock_guard lock(setMutex_);
  backupSetForEnumeration_ = std::move(set);
}

std::set<std::string> DedupFileEnumeration::ejectedVolumesSet() const {
  std::lock_guard lock(setMutex_);
  return ejectedVolumesSet_;
}

int DedupFileEnumeration::checksumCreationStatus() const { return checksum_->checksumCreationStatus(); }
void DedupFileEnumeration::setIsBackupInitiatedChecksum(bool value) { checksum_->setIsBackupInitiatedChecksum(value); }
void DedupFileEnumeration::cdpCheckSumCalculation(bool fromTimer) { checksum_->cdpCheckSumCalculation(fromTimer); }
void DedupFileEnumeration::performCDPOperationOnBackupOrEnumerationCompletion() {
  cdp_->performCDPOperationOnBackupOrEnumerationCompletion();
}
void DedupFileEnumeration::resetFileFatcher(const std::vector<std::string>& backupSet,
                                            const std::vector<std::string>& deletedPaths) {
  cdp_->resetFileFatcher(backupSet, deletedPaths);
}

// --- Exclusion ---

namespace {

// The walker asks about each entry and then reports it: one look at the entry serves both, on the thread
// that walks.
struct EntryLook {
  std::string path;
  struct stat info {};
  bool known = false;
  // Given by the walker for the question that comes next; taken once.
  bool given = false;
};
// One look per thread needs no lock, and keeps walks on different threads from reading each
// other's entry.
thread_local EntryLook lastEntryLook;

}  // namespace

void DedupFileEnumeration::willExamineEntry(const std::string& path, const struct stat& linkInfo) {
  EntryLook& look = lastEntryLook;
  look.path.assign(path);
  look.info = linkInfo;
  look.known = true;
  look.given = true;
}

bool DedupFileEnumeration::shouldExcludeFromEnumerationForFolder(const std::string& path) {
  EntryLook& look = lastEntryLook;
  // The look is used without an lstat when the walker has just supplied it for this path. A second
  // question about the same path finds "given" cleared and reads the entry again, so callers
  // outside the walk, such as volumeMounted, do not decide on old data.
  if (!look.given || look.path != path) {
    look.path = path;
    look.known = ::lstat(path.c_str(), &look.info) == 0;
  }
  look.given = false;
  // The rules are shared by the walk and by other threads that ask about a path, and
  // startEnumeration reloads them under this same lock.
  std::lock_guard lock(excludeMutex_);
  // The one-entry list filter: excluded exactly when the rules leave the entry out.
  const bool excluded = look.known ? excludes_->isPathExcluded(path, S_ISLNK(look.info.st_mode))
                                   : excludes_->isPathExcluded(path);
  // Only ever set here, not cleared: it tells that at least one entry was left out, not whether
  // the latest one was.
  if (excluded) didExclude_.store(true);
  return excluded;
}

bool DedupFileEnumeration::isPathExcluded(const std::string& path) {
  std::lock_guard lock(excludeMutex_);
  return excludes_->isPathExcluded(path);
}

// --- The full walk ---

std::vector<std::string> DedupFileEnumeration::readOrderedSet(const std::string& path) {
  // Waits for the file to appear, with three tests and a pause after each miss. The read below is
  // tried even after the third miss.
  for (int test = 0; test < 3 && !stopEnum_.load(); ++test) {
    if (existsAs(profileUser(), path)) break;
    sleepFor(options_.orderFileRetryWait);
  }
  std::vector<std::string> set;
  // A file that exists may still hold no items, so an empty result is read once more after a
  // pause. The second result stands, empty or not.
  for (int retry = 0; retry < 2 && !stopEnum_.load(); ++retry) {
    if (auto order = readPlistAs(profileUser(), path); order && order->asDict()) set = orderedPaths(*order->asDict());
    if (!set.empty() || retry == 1) break;
    sleepFor(options_.emptySetRetryWait);
    trace(platform::format("Waiting for files to be added in backup set retryCount is %ld",
                           static_cast<std::int64_t>(retry)));
  }
  return set;
}

// The source depends on backup type and account type: a plain array for anything but "Online", the
// numbered dictionary with its retries for type 2, and the online array for the other types. A
// file that cannot be read gives an empty set.
std::vector<std::string> DedupFileEnumeration::readBackupSet() {
  if (backupType_ != "Online") {
    auto value = readPlistAs(profileUser(), profileFile("LocalBackupsetPath"));
    return value ? stringArray(*value) : std::vector<std::string>{};
  }
  if (accountType() == 2) return readOrderedSet(profileFile("DedupBackupsetOrder"));
  auto value = readPlistAs(profileUser(), profileFile("BackupsetPath"));
  return value ? stringArray(*value) : std::vector<std::string>{};
}

void DedupFileEnumeration::setPaced() {
  walker_->setSleepForFolderEnum(options_.pacedFolderPause);
  walker_->setSleepForFileEnum(options_.pacedFilePause);
}

void DedupFileEnumeration::startEnumeration() {
  if (stopEnum_.load()) return;
  // Read once, this flag decides the kind of run. A folder move walks only the changed paths, adds
  // nothing to the displayed totals and removes no rows; otherwise the whole backup set is walked
  // and the totals start from zero.
  const bool folderMove = isCDPEnumerationRunning_.load();
  checksum_->setIsCalForCDP(false);
  if (isDedupStatusOff()) return;
  refreshAccountType();
  const int type = accountType();
  if (!folderMove && type == 2) cdp_->resetForFullWalk();

  // Clears walkEnded_ before the checksum pass starts. Left set by an earlier walk, it would make
  // waitForInsertOrWalkEnd return at once.
  setProgress(true);
  selectiveWalk_.store(false);
  checksum_->setIsBackupInitiatedChecksum(false);
  // Created on first use and kept for later walks. Being serial, it stores batches in the order
  // they were queued.
  if (!insertQueue_) insertQueue_ = platform::DispatchQueue::serial("insertQueue");
  {
    const std::string sessionLog = DKLocalizedString("InteractiveSessionLog");
    struct stat st {};
    if (!sessionLog.empty() && ::stat(sessionLog.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) > kSessionLogLimit)
      DKLogger::clearLogs(sessionLog);
  }

  std::vector<std::string> set;
  if (folderMove) {
    set = cdp_->takeFolderMoveChanges();
    setPaced();
    trace("Restarting enumeration for folder move cases");
  } else {
    resetSizeList();
    set = readBackupSet();
    // Stored before the test for an empty set, so an emptied backup set replaces the old one too.
    // Folder moves do not store theirs, so the volume methods and writeSizeInPlist still see the
    // whole set.
    setBackupSetForEnumeration(set);
    if (!set.empty())
      trace(platform::format("backupSetFiles count is %lu", static_cast<std::uint64_t>(set.size())));
  }

  auto zeroCount = [this] {
    send({{"type", "UpdateFileCount"},
          {"data",
           {{"profile", profileName_}, {"fileCount", 0}, {"fileSize", DKUtility::formatedFileSizeAsString(0)},
            {"backuptype", backupType_}, {"UserName", userName_}}}});
  };
  if (set.empty()) {
    // Also wakes anyone in waitForInsertOrWalkEnd, since no walk follows that could do it.
    setProgress(false);
    if (type == 2 && !folderMove) {
      zeroCount();
      if (host_) host_->sendScanningStatus(backupType_, profileName_, userName_, true, false);
    }
    return;
  }

  isValidBackupSet_.store(true);
  if (!folderMove) {
    fileCountUpdation_.store(0);
    fileSizeUpdation_.store(0);
    mTotalBytes_.store(0);
    if (type == 2 && host_) host_->sendScanningStatus(backupType_, profileName_, userName_, false, false);
    {
      // Held over the whole reload, so that no other thread can query the rules while they are
      // half loaded.
      std::lock_guard lock(excludeMutex_);
      excludes_->setUserName(userName_);
      excludes_->setProfileName(profileName_);
      excludes_->initializeExcludeDictionary();
    }
    const std::string interactive = profileFile("InteractiveBackupFolderPath");
    if (!interactive.empty() && profileUser()) {
      ProfileIdentityScope scope(profileUser());
      // Made as the user, so the folder belongs to them, and with access for the owner alone. If
      // it already exists the call just fails, and that result is ignored.
      if (scope.permitted()) ::mkdir(interactive.c_str(), 0700);
    }
    trace(platform::format("%@ Enumeration Started for loggineduser: %@ in profile:  %@", backupType_, userName_,
                           profileName_));
    if (type == 2) zeroCount();
  }

  walker_->setDelegate(walkDelegate_);
  walker_->shouldEnumerateFolder(true);
  // Given pauses replace those set above for a folder move. Account type 0 gets its paced values
  // further down, after this point, and so keeps them.
  if (options_.walkerFolderPause) walker_->setSleepForFolderEnum(*options_.walkerFolderPause);
  if (options_.walkerFilePause) walker_->setSleepForFileEnum(*options_.walkerFilePause);

  if (!folderMove) {
    // The timer gets a weak reference, so a pending tick does not keep the enumeration alive.
    if (type == 2) cdp_->startTimer(weak_from_this());
    if ((type == 1 || type == 2) && checksum_->checksumCreationStatus() != DedupChecksumPass::kRunning)
      checksum_->startCheckSumCalculation();
  }
  if (type == 0) {
    if (auto db = fileDatabase()) db->lifecycle().addRootToZtsUserFolderforProfileName(profileName_, backupType_);
    setPaced();
  }
  walk(set);
  // Only a full walk may remove rows: a folder move sees part of the set, and every row outside
  // that part would look like a deleted file.
  endOfWalk(!folderMove);
}

void DedupFileEnumeration::startEnumerationForSelectedFoldersOrFiles(const std::vector<std::string>& paths) {
  if (stopEnum_.load()) return;
  refreshAccountType();
  setProgress(true);
  selectiveWalk_.store(true);
  if (!insertQueue_) insertQueue_ = platform::DispatchQueue::serial("insertQueue");
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  // Drops empty and repeated paths and keeps the order of first appearance, so no path given twice
  // is walked and counted twice.
  for (const auto& path : paths)
    if (!path.empty() && seen.insert(path).second) unique.push_back(path);
  if (auto db = fileDatabase())
    if (auto totals = db->counts().getFileCountAndFileSizeForProfile(profileName_, "Online")) {
      // The counts sent to the application continue from what is stored: with 120 files in the
      // database, a first batch of 5 is reported as 125. If the totals cannot be read, the
      // counters keep their last values.
      fileCountUpdation_.store(totals->fileCount);
      fileSizeUpdation_.store(totals->fileSize);
    }
  if (unique.empty()) {
    setProgress(false);
    return;
  }
  trace(platform::format("Enumeration Started for files/folders Exclusively for loggineduser: %@ in profile:  %@",
                         userName_, profileName_));
  walker_->setDelegate(walkDelegate_);
  walker_->shouldEnumerateFolder(true);
  const int type = accountType();
  if ((type == 1 || type == 2) && checksum_->checksumCreationStatus() != DedupChecksumPass::kRunning)
    checksum_->startCheckSumCalculation();
  walk(unique);
  endOfWalk(false);
}

void DedupFileEnumeration::walk(const std::vector<std::string>& paths) {
  {
    std::lock_guard lock(insertMutex_);
    // The row ids must describe this walk alone, because endOfWalk treats a row whose id is absent
    // as a file that is gone.
    foundRowIds_.clear();
    failedBatches_.clear();
  }
  // The walk lists and reads as the profile's user: the database never learns of a file that user could
  // not read. Nothing started from here may outlive the scope (threads would inherit the identity).
  ProfileIdentityScope scope(profileUser());
  if (!scope.permitted()) {
    trace(platform::format("Cannot act as the profile %@ for its walk: error %d", profileName_, scope.error()));
    return;
  }
  walker_->getFolderSizeForDedup(paths);
}

// Both counts belong to the item being walked: didFoundFile adds to them and writeSizeInPlist
// stores them, so they have to be zeroed between items.
void DedupFileEnumeration::resetFileSizeCount() {
  fileCountForCurrentFolder_ = 0;
  sizeForCurrentFolder_ = 0;
}

void DedupFileEnumeration::didFoundFile(const std::string& path) {
  if (path.empty() || stopEnum_.load()) return;
  struct stat st {};
  if (lastEntryLook.known && lastEntryLook.path == path)
    st = lastEntryLook.info;
  else if (::lstat(path.c_str(), &st) != 0)
    return;
  const bool inTimeMachineStore = path.find(kTimeMachineStore) != std::string::npos;
  if (S_ISLNK(st.st_mode)) {
    if (!inTimeMachineStore) return;
    // A link whose target cannot be read is still recorded, with size 0 and, because its time is 0
    // as well, an empty date.
    if (::stat(path.c_str(), &st) != 0) st = {};
  }
  const std::int64_t size = static_cast<std::int64_t>(st.st_size);
  // Both flags must be set for this to apply. A file of exactly the limit is left out too, and
  // adds nothing to the totals.
  if (mIsLocalBackup_.load() && isFatFS_.load() && size >= kFatFileLimit) return;

  EnumeratedFileRecord record;
  record.filePath = path;
  record.fileSize = size;
  record.lmd = st.st_mtime != 0 ? WalkDateText::of(st.st_mtime) : std::string();
  std::size_t pending = 0;
  {
    std::lock_guard lock(pendingMutex_);
    mSelectedFilePaths_.push_back(std::move(record));
    pending = mSelectedFilePaths_.size();
  }
  mTotalBytes_ += size;
  sizeForCurrentFolder_ += size;
  ++fileCountForCurrentFolder_;

  if (pending >= kInsertBatch && !stopEnum_.load()) {
    insertFilesInDataBase();
    std::lock_guard lock(pendingMutex_);
    pending = mSelectedFilePaths_.size();
  }
  // After a batch is handed over the list is empty, and 0 % kDisplayEvery is 0, so the file that
  // filled the batch is displayed as well. fileCountUpdation_ already includes that batch by then,
  // so adding the pending count does not count it twice.
  if (pending % kDisplayEvery == 0 && !isCDPEnumerationRunning_.load() && !stopEnum_.load() &&
      !isOnlineBackupRunning()) {
    send({{"type", "enumDisplayFile"},
          {"data", Json::array({{{"profile", profileName_}, {"UserName", userName_}, {"fileName", path}},
                                {{"fileCount", fileCountUpdation_.load() + static_cast<std::int64_t>(pending)},
                                 {"fileSize", DKUtility::formatedFileSizeAsString(
                                                  static_cast<std::uint64_t>(mTotalBytes_.load()))},
                                 {"backuptype", backupType_},
                                 {"profile", profileName_},
                                 {"UserName", userName_}}})}});
  }
}

// Tells a deleted item from one whose volume is away. Only a volume that is not mounted, or not
// readable and writable, is noted; endOfWalk then keeps the rows below it.
void DedupFileEnumeration::backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path) {
  const auto volume = MountedVolumes::volumeFolderForPath(path);
  if (!volume) return;
  if (!MountedVolumes::isMountedVolume(*volume) || ::access(volume->c_str(), R_OK | W_OK) != 0) {
    std::lock_guard lock(setMutex_);
    ejectedVolumesSet_.insert(withoutTrailingSlash(*volume));
  }
}

void DedupFileEnumeration::insertFilesInDataBase() {
  if (isDedupStatusOff()) {
    stopEnumeration();
    send({{"type", "refreshView"}, {"data", {{"UserName", userName_}}}});
    return;
  }
  std::vector<EnumeratedFileRecord> records;
  {
    std::lock_guard lock(pendingMutex_);
    // Swapping takes the whole list in one short step under the lock and leaves an empty one for
    // the files that follow.
    records.swap(mSelectedFilePaths_);
  }
  if (records.empty() || stopEnum_.load()) return;
  const bool folderMove = isCDPEnumerationRunning_.load();
  if (!folderMove) {
    // Counted when handed over, not when stored, so the totals can run ahead of the database.
    // Retries of failed batches go through queueInsert alone and are not counted again.
    for (const auto& record : records) fileSizeUpdation_ += record.fileSize;
    fileCountUpdation_ += static_cast<std::int64_t>(records.size());
  }
  if (accountType() == 2 && !folderMove) {
    send({{"type", "UpdateFileCount"},
          {"data",
           {{"profile", profileName_}, {"fileCount", fileCountUpdation_.load()},
            {"fileSize", DKUtility::formatedFileSizeAsString(static_cast<std::uint64_t>(fileSizeUpdation_.load()))},
            {"backuptype", backupType_}, {"UserName", userName_}}}});
  }
  queueInsert(std::move(records));
  // Tested after each batch, so a walk that began at full speed slows down once an online backup
  // is running.
  if (isOnlineBackupRunning()) setPaced();
}

void DedupFileEnumeration::queueInsert(std::vector<EnumeratedFileRecord> records) {
  {
    std::unique_lock lock(insertMutex_);
    // Holds the walker back while the queue is full, which bounds the memory taken by waiting
    // batches. Do not call this from the insert queue: a block waiting here could block the very
    // queue that has to make room.
    insertChanged_.wait(lock, [this] { return insertsPending_ < kQueuedInsertsLimit || stopEnum_.load(); });
    if (stopEnum_.load()) return;
    ++insertsPending_;
  }
  // Shared so that copying the block copies a pointer and not the records.
  auto batch = std::make_shared<std::vector<EnumeratedFileRecord>>(std::move(records));
  insertQueue_->async([this, batch] {
    bool stored = false;
    std::vector<std::int64_t> found;
    if (!stopEnum_.load()) {
      // Earlier failed batches go first, so the database sees them before what follows.
      std::vector<std::vector<EnumeratedFileRecord>> retry;
      {
        std::lock_guard lock(insertMutex_);
        retry.swap(failedBatches_);
      }
      // Largest first; files of one size in path order (not the listing's hash order), so the table's
      // indexes mostly grow at their ends. Sorted here, beside the walk rather than inside it.
      std::sort(batch->begin(), batch->end(), [](const EnumeratedFileRecord& a, const EnumeratedFileRecord& b) {
        return a.fileSize != b.fileSize ? a.fileSize > b.fileSize : a.filePath < b.filePath;
      });
      retry.push_back(std::move(*batch));
      auto db = fileDatabase();
      std::vector<std::vector<EnumeratedFileRecord>> failed;
      for (auto& each : retry) {
        std::vector<std::int64_t> rows;
        // A missing database or a stop counts as a failure too. The batch is then kept in
        // failedBatches_, which makes the walk incomplete and so prevents the removal of rows.
        if (db && !stopEnum_.load() &&
            db->fileRecords().addFilestoDBWithFilePathDetails(each, profileName_, backupType_, &rows)) {
          found.insert(found.end(), rows.begin(), rows.end());
          stored = true;
        } else {
          trace(platform::format("%@Backup Failed to insert in DB for user: %@ in profile: %@", backupType_,
                                 userName_, profileName_));
          failed.push_back(std::move(each));
        }
      }
      std::lock_guard lock(insertMutex_);
      for (auto& each : failed) failedBatches_.push_back(std::move(each));
    }
    std::lock_guard lock(insertMutex_);
    foundRowIds_.insert(foundRowIds_.end(), found.begin(), found.end());
    // Raised once per block that stored something, however many batches it held, so waiters are
    // not sent looking for rows that are not there.
    if (stored) ++insertGeneration_;
    // Runs even when the work was skipped because of a stop; otherwise drainInserts and the
    // destructor would wait forever.
    --insertsPending_;
    // Notified with the lock still held, so the destructor cannot see zero and destroy the
    // condition variable before this call has finished.
    insertChanged_.notify_all();
  });
}

// Must not run on the insert queue, whose current block is itself still counted as pending.
void DedupFileEnumeration::drainInserts() {
  std::unique_lock lock(insertMutex_);
  insertChanged_.wait(lock, [this] { return insertsPending_ == 0; });
}

// Take the generation before reading rows and pass it in. If it was 4 and a batch was stored
// meanwhile, this returns 5 at once, so no insert is missed. The same number coming back means
// that the walk ended or a stop was asked for, with nothing new stored.
std::uint64_t DedupFileEnumeration::waitForInsertOrWalkEnd(std::uint64_t seen) const {
  std::unique_lock lock(insertMutex_);
  insertChanged_.wait(lock, [&] { return insertGeneration_ != seen || walkEnded_ || stopEnum_.load(); });
  return insertGeneration_;
}

std::uint64_t DedupFileEnumeration::insertGeneration() const {
  std::lock_guard lock(insertMutex_);
  return insertGeneration_;
}

void DedupFileEnumeration::setProgress(bool running) {
  isEnumerationProgress_.store(running);
  std::lock_guard lock(insertMutex_);
  // Changed under the waiters' mutex, so a thread that has just tested the condition and is about
  // to sleep cannot miss the notify.
  walkEnded_ = !running;
  insertChanged_.notify_all();
}

void DedupFileEnumeration::endOfWalk(bool fullWalk) {
  trace(platform::format("Enumeration process completed with stopEnum : %d", stopEnum_.load() ? 1 : 0));
  if (stopEnum_.load()) return;
  const bool folderMove = isCDPEnumerationRunning_.load();
  // Sends the sizes of the last few items, fewer than kSizePushEvery, which writeSizeInPlist has
  // not pushed yet.
  if (sizePushCounter_ > 0) pushSizeDetails();
  if (!folderMove && host_) host_->sendScanningStatus(backupType_, profileName_, userName_, true, false);
  // Hands over the last, partly filled batch. It may also stop the enumeration when the stored
  // status is off; the "complete" test below takes that into account.
  insertFilesInDataBase();
  trace(platform::format("Total no. of files inserted in DB after Enumeration %lld and size %@.",
                         fileCountUpdation_.load(),
                         DKUtility::formatedFileSizeAsString(static_cast<std::uint64_t>(fileSizeUpdation_.load()))));
  if (!folderMove) writePermissionDeniedList();
  // Copied before clearData, because the folders are needed below, once the inserts have drained.
  const std::vector<std::string> refused = walker_->permissionDeniedFolders();
  walker_->clearData();
  drainInserts();
  // A batch that failed is tried once more; a walk is complete only when every batch is stored.
  {
    bool retry = false;
    {
      std::lock_guard lock(insertMutex_);
      retry = !failedBatches_.empty();
    }
    if (retry && !stopEnum_.load()) {
      std::vector<std::vector<EnumeratedFileRecord>> batches;
      {
        std::lock_guard lock(insertMutex_);
        // Taken out before queueing, because each queued block also picks up whatever
        // failedBatches_ holds. Left in place, the same batch would be inserted twice.
        batches.swap(failedBatches_);
      }
      for (auto& batch : batches) queueInsert(std::move(batch));
      drainInserts();
    }
  }
  bool complete = false;
  std::vector<std::int64_t> found;
  {
    std::lock_guard lock(insertMutex_);
    complete = failedBatches_.empty() && !stopEnum_.load();
    found.swap(foundRowIds_);
  }
  if (fullWalk) {
    lastWalkComplete_.store(complete);
    // After a stop or a failed batch the id list has gaps, and files that still exist would be
    // taken for deleted ones.
    if (complete) {
      // Nothing below a refused folder or an ejected volume could be listed, so a missing id
      // proves nothing there. With "/Volumes/Disk" ejected, its path is passed along and its rows
      // are to stay.
      std::vector<std::string> kept(refused.begin(), refused.end());
      for (const auto& volume : ejectedVolumesSet()) kept.push_back(volume);
      if (auto db = fileDatabase(); db && !db->fileRecords().removeFileRowsNotFound(found, kept))
        trace(platform::format("%@Backup Failed to remove the rows of files gone for user: %@ in profile: %@",
                               backupType_, userName_, profileName_));
    }
  }
  // Comes after the drain, so a thread woken by the end of the walk finds the last rows already
  // stored.
  setProgress(false);
  if (fullWalk)
    trace(platform::format("Walk of the backup set ended for user: %@ profile: %@ complete: %d", userName_,
                           profileName_, complete ? 1 : 0));
  if (stopEnum_.load()) return;
  if (mayMergeAfterWork() && checksum_->checksumCreationStatus() != DedupChecksumPass::kRunning)
    cdp_->performCDPOperationOnBackupOrEnumerationCompletion();
  // Until the flag is set again, the next startEnumeration is a full walk.
  isCDPEnumerationRunning_.store(false);
  startBackupWhenEnumerationCompleted(false);
}

void DedupFileEnumeration::writePermissionDeniedList() {
  const std::string path = profileFile("PermissionDeniedFolderFilePath");
  if (path.empty()) return;
  // The old list goes first, so a walk without refusals leaves no file behind instead of an
  // outdated one. This has to run before endOfWalk clears the walker.
  removeAs(profileUser(), path);
  const auto folders = walker_->permissionDeniedFolders();
  if (folders.empty()) return;
  platform::PlistArray array;
  std::string joined;
  for (const auto& folder : folders) {
    array.emplace_back(folder);
    joined += (joined.empty() ? "" : ", ") + folder;
  }
  writeProfilePlist(profileUser(), path, platform::PlistValue(std::move(array)));
  trace(platform::format("Permission denied folder(s)(%@)", joined));
}

void DedupFileEnumeration::startBackupWhenEnumerationCompleted(bool isCDP) {
  if (!isDedupServer() || !host_) return;
  if (host_->isScheduleJobNear(profileName_, userName_)) return;
  if (isOnlineBackupRunning()) return;
  auto host = host_;
  const std::string profile = profileName_;
  const std::string account = userName_;
  const auto wait = options_.backupTimerWait;
  // The serial queue makes callers take turns: a second one tests the timer only after the first
  // has finished asking for it. As sync returns after the block has run, capturing locals by
  // reference is sound.
  backupTimerQueue_->sync([&] {
    if (host->validateBackupTimer(profile)) return;
    sleepFor(wait);
    // The stop flag may have been set during the pause, and no backup should be started then.
    if (stopEnum_.load()) return;
    host->initiateBackupTimer({{"profileName", profile}, {"userName", account}, {"isCDP", isCDP}});
  });
}

// --- Size lists ---

void DedupFileEnumeration::resetSizeList() {
  if (accountType() == 0) return;
  const std::string path = profileFile("DedupBackupsetSize");
  const auto stored = readPlistAs(profileUser(), path);
  if (!stored || !stored->asDict()) return;
  platform::PlistDict kept;
  ProfileIdentityScope scope(profileUser());
  for (const auto& [item, entry] : *stored->asDict()) {
    struct stat st {};
    std::string isFile;
    if (scope.permitted() && ::stat(item.c_str(), &st) == 0)
      isFile = S_ISDIR(st.st_mode) ? "0" : "1";
    else if (const auto* old = entry.find("IsFile"))
      isFile = old->stringValue();
    kept[item] = platform::PlistDict{{"IsFile", isFile}};
  }
  // No user is passed because the scope opened above is still active, so this write already runs
  // with the user's rights.
  writeProfilePlist(std::nullopt, path, platform::PlistValue(std::move(kept)));
}

void DedupFileEnumeration::writeSizeInPlist(const std::string& item) {
  if (accountType() == 0) return;
  if (isCDPEnumerationRunning_.load()) {
    const auto set = backupSetForEnumeration();
    // In a folder move the walked path may be a folder inside an item. With "/Users/a/Docs" in the
    // set, "/Users/a/Docs/New" has no entry of its own, and its smaller size must not be listed as
    // one.
    if (std::find(set.begin(), set.end(), item) == set.end()) return;
  }
  // Called on the walking thread, which already acts as the profile's user.
  const std::string sizePath = profileFile("DedupBackupsetSize");
  platform::PlistDict sizes;
  // The whole list is read, one entry replaced and the whole list written back, so the entries of
  // other items survive.
  if (auto stored = readPlistAs(std::nullopt, sizePath); stored && stored->asDict()) sizes = *stored->asDict();
  struct stat st {};
  std::string isFile;
  if (::stat(item.c_str(), &st) == 0)
    isFile = S_ISDIR(st.st_mode) ? "0" : "1";
  else if (auto it = sizes.find(item); it != sizes.end())
    if (const auto* old = it->second.find("IsFile")) isFile = old->stringValue();
  sizes[item] = platform::PlistDict{{"IsFile", isFile},
                                    {"fileSize", static_cast<std::int64_t>(sizeForCurrentFolder_)},
                                    {"fileCount", static_cast<std::int64_t>(fileCountForCurrentFolder_)}};
  writeProfilePlist(std::nullopt, sizePath, platform::PlistValue(sizes));

  const std::string countPath = profileFile("BackupsetSizePath");
  platform::PlistDict counts;
  if (auto stored = readPlistAs(std::nullopt, countPath); stored && stored->asDict()) counts = *stored->asDict();
  counts[item] = std::to_string(fileCountForCurrentFolder_);
  writeProfilePlist(std::nullopt, countPath, platform::PlistValue(std::move(counts)));

  // The first call enters every listed item with an empty object, so a push names the whole set
  // even before all items have been measured.
  if (sizeDetails_.empty())
    for (const auto& [path, entry] : sizes) sizeDetails_[path] = Json::object();
  sizeDetails_[item] = {{"size", std::to_string(sizeForCurrentFolder_)},
                        {"count", std::to_string(fileCountForCurrentFolder_)}};
  if (++sizePushCounter_ >= kSizePushEvery) pushSizeDetails();
}

void DedupFileEnumeration::pushSizeDetails() {
  if (host_) host_->updateBackupSetSizeDetails(1, userName_, profileName_, sizeDetails_);
  sizePushCounter_ = 0;
}

// --- Stop, counts, volumes ---

void DedupFileEnumeration::stopEnumeration() {
  // The exchange lets only the first of several callers through. Nothing here clears the flags
  // again, so a stopped enumeration starts no further walk.
  if (stopped_.exchange(true)) return;
  trace(platform::format("%@Backup Enumeration stoped for loggineduser: %@ in profile:  %@", backupType_, userName_,
                         profileName_));
  stopEnum_.store(true);
  checksum_->stop();
  walker_->stopEnumeration();
  cdp_->cancelTimer();
  cdp_->dropChanges();
  // The flag was set without this mutex. Taking it before the notify makes sure that a waiter
  // which read the old flag is already asleep and gets woken.
  std::lock_guard lock(insertMutex_);
  insertChanged_.notify_all();
}

void DedupFileEnumeration::sendCurrentFileCountAndSizeToClient() {
  const std::int64_t count = fileCountUpdation_.load();
  if (count < 0) return;
  send({{"type", "UpdateFileCount"},
        {"data",
         {{"profile", profileName_}, {"fileCount", count},
          {"fileSize", DKUtility::formatedFileSizeAsString(static_cast<std::uint64_t>(fileSizeUpdation_.load()))},
          {"backuptype", backupType_}, {"UserName", userName_}}}});
}

// Matters only if the backup set has an item on the volume. The noted volume goes into the kept
// paths of endOfWalk, so unplugging a disk does not count as deleting its files.
void DedupFileEnumeration::volumeUnmounted(const std::string& volumePath) {
  const std::string volume = withoutTrailingSlash(volumePath);
  bool holds = false;
  for (const auto& item : backupSetForEnumeration())
    if (DedupCdpMerge::isAtOrBelow(item, volume)) holds = true;
  if (!holds) return;
  trace(platform::format("Volume UnMounted observed by enumerator : %@", volume));
  std::lock_guard lock(setMutex_);
  ejectedVolumesSet_.insert(volume);
}

void DedupFileEnumeration::volumeMounted(const std::string& volumePath) {
  if (accountType() == 0 || stopEnum_.load()) return;
  // The device list is only as current as its last rebuild: the volume just mounted may be a share.
  DKUtility::updateListOfNetworkDevices();
  const std::string volume = withoutTrailingSlash(volumePath);
  // Iterates over a copy, so setMutex_ is free while the merge is called and can be taken below
  // without locking it twice.
  for (const auto& item : backupSetForEnumeration()) {
    if (stopEnum_.load()) return;
    if (!DedupCdpMerge::isAtOrBelow(item, volume)) continue;
    if (shouldExcludeFromEnumerationForFolder(item) || DKUtility::IsNetworkDrive(item)) continue;
    trace(platform::format("Volume Mounted %@ ,restarting enum for backupset : %@", volume, item));
    // Each item on the volume is queued as a folder move to its own path, so only these items are
    // walked again and not the whole set.
    CDPChangeRecord record;
    record.type = "FolderMove";
    record.newPath = item;
    cdp_->updateCDP(record);
    std::lock_guard lock(setMutex_);
    // Done once at least one item is queued; for further items on the same volume the erase finds
    // nothing and changes nothing.
    ejectedVolumesSet_.erase(volume);
  }
}

}  // namespace velmor::daemon
