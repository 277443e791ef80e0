/*
 * Watches one account's backup set and turns file events into records of kind Creation,
 * Content_Modified, Rename, FolderMove or Delete. startCDP fills the watch list and, after a
 * delay, runs the watcher on its own thread; delivered events move to the serial event queue,
 * where filterEvents tidies the paths, drops changes on unlisted volumes and picks the record,
 * with renameSteps and deleteSteps handling the two-path cases. The folder and file sets behind
 * the volume rules are shared under setsMutex_, the watcher thread under threadMutex_. The stop
 * flag is read again at several stages, so work already queued falls silent after a stop.
 */
#include "daemon/scheduler/CDPController.h"

#include <sys/stat.h>

#include <ctime>

#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/scheduler/FolderPath.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

namespace {

void cdpWatchTrace(std::string_view line) { velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }

// Size 1 means only the bracket is there, so the first item gets no comma: "/a" and "/b" give
// "(/a, /b)".
std::string cdpListText(const std::vector<std::string>& list) {
  std::string text = "(";
  for (const auto& item : list) text += (text.size() > 1 ? ", " : "") + item;
  return text + ")";
}

bool cdpBeginsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// path is folder or lies below it, on component boundaries.
bool cdpUnder(const std::string& path, const std::string& folder) {
  return !folder.empty() && FolderPath::CompareFolder(path, folder) == 0;
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing.
bool cdpExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool cdpIsLink(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// stat follows links: a link to a folder counts as a folder, a dangling one does not.
bool cdpIsFolder(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A save through a temporary file: the document is written in a temporary folder and renamed into place.
bool cdpIsTemporarySave(const std::string& path) {
  return cdpBeginsWith(path, "/tmp/") || cdpBeginsWith(path, "/var/tmp/");
}

// "/a/b" gives "/a"; both "/a" and a name without a slash give an empty string.
std::string cdpParent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string cdpLastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// watcher_ and clock_ must be built from the member hooks_, since the parameter has been moved
// from by then. This works because hooks_ is declared before them and members are initialised in
// declaration order.
CDPController::CDPController(std::string userName, std::string profileName, std::string bckUpType, bool fromZTS,
                             Hooks hooks, std::string volumesRoot)
    : userName_(std::move(userName)),
      profileName_(std::move(profileName)),
      bckUpType_(std::move(bckUpType)),
      fromZTS_(fromZTS),
      hooks_(std::move(hooks)),
      volumesRoot_(std::move(volumesRoot)),
      eventQueue_(platform::DispatchQueue::serial("eventQueue")),
      watcher_(std::make_unique<FSWatcher>(hooks_.eventSource)),
      clock_(hooks_.clock ? hooks_.clock : platform::Clock::real()) {}

// The watcher thread holds a raw pointer to this object, so it has to be joined before any member
// goes away. A start still waiting on the clock holds only a weak pointer and finds nothing to
// lock.
CDPController::~CDPController() {
  stopCDP();
  // The watcher thread may start monitoring just after a stop: stop again until it has ended.
  std::lock_guard guard(threadMutex_);
  while (watcherThread_.joinable() && !watcherDone_.load()) {
    watcher_->stopMonitoring();
    std::this_thread::yield();
  }
  if (watcherThread_.joinable()) watcherThread_.join();
}

void CDPController::startCDP() {
  isCDPStopped_.store(false);
  std::vector<std::string> list = hooks_.backupSetList ? hooks_.backupSetList() : std::vector<std::string>{};
  // Called before the emptiness test and before the list is stored, because it may reorder the
  // list: "/" ends up last.
  createFileAndFolderlist(list);
  if (list.empty()) return;
  {
    std::lock_guard guard(setsMutex_);
    folderWatchList_ = list;
  }
  watcher_->setIgnoredProcessNames(hooks_.ignoredProcessNames);
  watcher_->setShouldExcludeHiddenFiles(hooks_.shouldExcludeHiddenFile && hooks_.shouldExcludeHiddenFile());
  watcher_->addPaths(list);
  watcher_->SetExcludeFiles({".DS_Store"});
  watcherDone_.store(false);
  // The weak pointer lets the controller be destroyed during the two seconds without the pending
  // call reviving it or touching freed memory.
  clock_->callAt(clock_->now() + std::chrono::seconds(2), [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard guard(self->threadMutex_);
    // An earlier start may already own the thread, and assigning over a joinable std::thread would
    // terminate the process. A stop during the delay ends here as well, before any thread exists.
    if (self->watcherThread_.joinable() || self->isCDPStopped_.load()) {
      self->watcherDone_.store(true);
      return;
    }
    // Deliveries go through the event queue, so the watcher thread never holds the last reference.
    self->watcher_->setDelegate(self, self->eventQueue_);
    // stopCDP sets the flag before it stops the watcher: asked once the source is in place, the flag
    // catches a stop that came before the watcher began, and a later stop finds the source to end.
    self->watcherThread_ = std::thread([raw = self.get()] {
      raw->watcher_->startMonitoring([raw] { return !raw->isCDPStopped_.load(); });
      raw->watcherDone_.store(true);
    });
  });
}

void CDPController::eventsLost() {
  if (isCDPStopped_.load()) return;
  // The backup set is asked for when the queue reaches this work, not when the loss was noticed,
  // so the items sent are the current ones and follow the changes queued earlier.
  eventQueue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->isCDPStopped_.load()) return;
    const std::vector<std::string> set = self->hooks_.backupSetList ? self->hooks_.backupSetList()
                                                                    : std::vector<std::string>{};
    for (const auto& item : set) {
      // Old and new path are the same item, and the type is "FolderMove" even when the item is a
      // single file.
      CDPChangeRecord record = getFileDetails(item);
      record.type = "FolderMove";
      record.newPath = item;
      record.backUpType = self->bckUpType_;
      if (self->hooks_.updateCDP && !self->isCDPStopped_.load()) self->hooks_.updateCDP(record);
    }
  });
}

void CDPController::createFileAndFolderlist(std::vector<std::string>& list) {
  cdpWatchTrace(platform::format("In CDP controller set watch list for backup set:%@| isZTS: %@", cdpListText(list),
                                 fromZTS_ ? "1" : "0"));
  std::lock_guard guard(setsMutex_);
  const auto root = std::find(list.begin(), list.end(), "/");
  if (root == list.end()) {
    // The two sets keep their old contents here. That does no harm, as checkForVolume and
    // shouldExcludeFile read them only while this flag is true.
    rootVolIsInBackupSet_ = false;
    return;
  }
  foldersInBackupSet_.clear();
  filesInBackupSet_.clear();
  // "/" must be out before the loop: as a listed folder it would contain every path, and no volume
  // would ever count as unlisted. Putting it back at the end turns "/", "/home", "/media/usb" into
  // "/home", "/media/usb", "/".
  list.erase(std::remove(list.begin(), list.end(), "/"), list.end());
  rootVolIsInBackupSet_ = true;
  // An entry that cannot be examined, such as one on a volume not mounted now, lands among the
  // files and then matches only its exact path.
  for (const auto& entry : list) {
    (cdpIsFolder(entry) ? foldersInBackupSet_ : filesInBackupSet_).insert(entry);
  }
  list.push_back("/");
}

// May be called repeatedly, and the destructor does so; the exchange makes only the first call
// log. The flag goes up before the list is emptied, so that a reset waiting for the lock sees it
// and leaves the list empty.
void CDPController::stopCDP() {
  if (!isCDPStopped_.exchange(true)) cdpWatchTrace("Stop CDP controller");
  if (watcher_) {
    {
      // Under the sets' lock, so that a reset running beside the stop cannot hand its list on after it.
      std::lock_guard guard(setsMutex_);
      watcher_->addPaths({});
    }
    watcher_->stopMonitoring();
  }
}

void CDPController::resetFoldersWatch(const std::vector<std::string>& paths) {
  std::vector<std::string> list;
  // back() is reached only for an existing folder, so never on an empty string. A path that
  // already ends in a slash is kept as it is.
  for (const auto& path : paths) list.push_back(cdpIsFolder(path) && path.back() != '/' ? path + "/" : path);
  std::lock_guard guard(setsMutex_);
  // Stopped for good: the watcher's list stays empty.
  if (isCDPStopped_.load()) return;
  folderWatchList_ = list;
  watcher_->addPaths(list);
}

std::vector<std::string> CDPController::folderWatchList() const {
  std::lock_guard guard(setsMutex_);
  return folderWatchList_;
}

void CDPController::eventOccured(const FSData& data) {
  if (isCDPStopped_.load()) return;
  // Already on the queue, the change is handled in place and keeps its turn; from another thread
  // it is copied, since the reference may not outlive this call.
  if (eventQueue_->isCurrent()) {
    filterEvents(data);
    return;
  }
  eventQueue_->async([weak = weak_from_this(), data] {
    if (auto self = weak.lock()) self->filterEvents(data);
  });
}

// True means the change is to be dropped: "/" is backed up, the path lies on another volume, and
// nothing listed covers it. With volumesRoot_ "/media" and "/media/usb" listed, "/media/usb/a"
// gives false, "/media/disk/a" true and "/home/a" false.
bool CDPController::checkForVolume(const std::string& path) const {
  if (path.empty()) return false;
  std::lock_guard guard(setsMutex_);
  if (!rootVolIsInBackupSet_ || !cdpUnder(path, volumesRoot_)) return false;
  if (filesInBackupSet_.count(path) != 0) return false;
  for (const auto& folder : foldersInBackupSet_) {
    if (cdpUnder(path, folder)) return false;
  }
  return true;
}

bool CDPController::shouldExcludeFile(const std::string& path) const {
  // The owner's rule is asked before the lock is taken, so the hook may call back into the
  // controller without deadlocking on setsMutex_.
  if (hooks_.shouldExcludeFile && hooks_.shouldExcludeFile(path)) return true;
  std::lock_guard guard(setsMutex_);
  if (rootVolIsInBackupSet_ && cdpUnder(path, volumesRoot_)) {
    if (filesInBackupSet_.count(path) != 0) return false;
    // Kept: a folder on the way to a listed folder, and whatever lies in a listed folder.
    for (const auto& folder : foldersInBackupSet_) {
      // The first test is what sets this apart from checkForVolume: with "/media/usb/docs" listed,
      // "/media/usb" is kept here so that a walk can get down to the listed folder, while
      // checkForVolume drops a change to "/media/usb" itself.
      if (cdpUnder(folder, path) || cdpUnder(path, folder)) return false;
    }
    return true;
  }
  return false;
}

bool CDPController::shouldExcludeFromEnumeration(const std::string& path) const {
  if (!isCDPStopped_.load() && hooks_.shouldExcludeFromEnumeration) return hooks_.shouldExcludeFromEnumeration(path);
  return shouldExcludeFile(path);
}

// True for a move from an excluded place to one that is not excluded and lies in the backup set.
// If "/home/a/cache" is excluded and "/home" is listed, renaming it to "/home/a/docs" gives true,
// and the way back gives false. Both paths must be set.
bool CDPController::shouldReenumerateForExcludedFolder(const CDPChangeRecord& data) const {
  if (!data.filePath || !data.newPath) return false;
  if (!shouldExcludeFromEnumeration(*data.filePath) || shouldExcludeFromEnumeration(*data.newPath)) return false;
  const std::vector<std::string> set = hooks_.backupSetList ? hooks_.backupSetList() : std::vector<std::string>{};
  bool inSet = false;
  for (const auto& entry : set) inSet = inSet || cdpUnder(*data.newPath, entry);
  cdpWatchTrace(platform::format("Start enumeration to update renamed folder %@ isRenamedFolderNotExcluded %@",
                                 *data.newPath, inSet ? "1" : "0"));
  return inSet;
}

std::string CDPController::ConvertToString(std::chrono::system_clock::time_point date) {
  const std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  localtime_r(&t, &local);
  // The format takes 19 characters and a terminator for a four-digit year, so 32 bytes leave room.
  char text[32];
  std::strftime(text, sizeof text, "%m-%d-%Y %H:%M:%S", &local);
  return text;
}

// stat follows links, so a link would be described by its target; filterEvents and its helpers
// test for links before they use the result. On failure only the path is filled in.
CDPChangeRecord CDPController::getFileDetails(const std::string& path) {
  CDPChangeRecord details;
  details.filePath = path;
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return details;
  // A file dated beyond what the clock holds reads as undated.
  details.lmd = ConvertToString(
      velmor::DKUtility::timePointFromSeconds(st.st_mtime).value_or(std::chrono::system_clock::time_point{}));
  details.fileSize = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  details.isFolder = S_ISDIR(st.st_mode);
  return details;
}

std::optional<CDPChangeRecord> CDPController::renameSteps(const std::string& oldPath, const std::string& newPath,
                                                         int32_t type, bool caseMatch) {
  // The plain case is that only the new name exists. If the old name exists too, or the new one is
  // already gone, control falls to the end of the method, where only kRenamed still yields a
  // record.
  if (cdpExists(newPath) && !(caseMatch && cdpExists(oldPath))) {
    if (cdpIsLink(newPath)) return std::nullopt;
    CDPChangeRecord data = getFileDetails(newPath);
    data.filePath = oldPath;
    data.newPath = newPath;
    if (data.isFolder) {
      if (shouldReenumerateForExcludedFolder(data)) {
        data.type = "FolderMove";
      } else if (type == FSData::kRenamed) {
        data.type = "Rename";
      } else {
        // Reached for a folder moved in from unwatched ground. Its contents brought no events of
        // their own, so it goes out as a "FolderMove" unless the new place is excluded.
        data.type = shouldExcludeFromEnumeration(newPath) ? "Rename" : "FolderMove";
      }
      return data;
    }
    if (type == FSData::kRenamedIn) {
      if (shouldExcludeFile(oldPath) && shouldExcludeFile(newPath)) return std::nullopt;
      // Built afresh rather than from data, so that the record carries only the new path: to the
      // backup, a file that comes from outside the watched area is new.
      CDPChangeRecord created = getFileDetails(newPath);
      created.type = "Creation";
      return created;
    }
    data.type = "Rename";
    return data;
  }
  // Keeps chains of quick renames whole. For a to b to c, b may be gone when the first event is
  // handled; the record a to b still goes out, with an empty date and size 0, and b to c follows
  // it.
  if (type != FSData::kRenamed || cdpIsLink(newPath)) return std::nullopt;
  CDPChangeRecord data = getFileDetails(newPath);
  data.filePath = oldPath;
  data.newPath = newPath;
  data.type = "Rename";
  return data;
}

std::optional<CDPChangeRecord> CDPController::deleteSteps(const std::string& oldPath, const std::string& newPath,
                                                         int32_t type) {
  if (oldPath.empty()) return std::nullopt;
  CDPChangeRecord data;
  data.filePath = oldPath;
  if (!newPath.empty()) data.newPath = newPath;
  data.fileSize = 0;
  data.type = "Delete";
  // Something has taken the old name again since the move, so a "Delete" would be wrong for what
  // is there now. Plain deletions are not checked this way.
  if (type == FSData::kRenamedOut && cdpExists(oldPath)) {
    cdpWatchTrace(platform::format("Ignore rename delete case if file exist at given path: %@\n", oldPath));
    return std::nullopt;
  }
  if (type == FSData::kRenamedOut && !newPath.empty()) {
    // "/a/x" to "/a/y" is a simple rename and stays a "Delete" of the old name. "/a/x" to "/b/x"
    // changes the parent, so the move may have left an excluded folder and is checked for a new
    // walk.
    const bool sameParentOtherName =
        cdpLastComponent(oldPath) != cdpLastComponent(newPath) && cdpParent(oldPath) == cdpParent(newPath);
    if (!sameParentOtherName) {
      cdpWatchTrace(platform::format("Parent Rename case to consider for re-enuemration: {filePath = %@; newPath = %@;}\n",
                                     oldPath, newPath));
      if (shouldReenumerateForExcludedFolder(data)) data.type = "FolderMove";
    }
  }
  // The old item can no longer be examined, so the kind is read from the new path; without one the
  // record says it is no folder.
  data.isFolder = !newPath.empty() && cdpIsFolder(newPath);
  return data;
}

std::optional<CDPChangeRecord> CDPController::filterEvents(const FSData& change) {
  if (isCDPStopped_.load()) return std::nullopt;
  std::string oldPath = change.path1();
  std::string newPath = change.path2();
  // "//home/a" becomes "/home/a", the form that the prefix and folder comparisons below expect.
  if (cdpBeginsWith(oldPath, "//")) oldPath.erase(0, 1);
  if (cdpBeginsWith(newPath, "//")) newPath.erase(0, 1);
  if (checkForVolume(oldPath)) return std::nullopt;
  // Names are exact on Linux: the item exists under its own name or not at all.
  const bool caseMatch = cdpExists(oldPath);
  std::optional<CDPChangeRecord> record;
  const int32_t type = change.type();
  switch (type) {
    case FSData::kCreated:
      if (!cdpIsLink(oldPath)) {
        record = getFileDetails(oldPath);
        record->type = "Creation";
      }
      break;
    case FSData::kModified:
    case 6:
    case FSData::kExtendedAttribute:
      if (newPath.empty() && !oldPath.empty() && !cdpIsLink(oldPath)) {
        record = getFileDetails(oldPath);
        record->type = "Content_Modified";
      }
      break;
    case FSData::kFolderCreated:
      if (!oldPath.empty() && !cdpIsLink(oldPath)) {
        record = getFileDetails(oldPath);
        record->type = "Creation";
      }
      break;
    case FSData::kRenamedIn:
      // With "/tmp/x" renamed to "/home/a/doc", a file is recorded as the creation of
      // "/home/a/doc" and the temporary name is forgotten. A folder keeps both paths and goes out
      // as a "FolderMove".
      if (!newPath.empty() && cdpIsTemporarySave(oldPath)) {
        if (cdpIsLink(newPath)) break;
        record = getFileDetails(newPath);
        if (record->isFolder) {
          record->filePath = oldPath;
          record->newPath = newPath;
          record->type = "FolderMove";
        } else {
          record->type = "Creation";
        }
        break;
      }
      record = renameSteps(oldPath, newPath, type, caseMatch);
      break;
    case FSData::kRenamed:
      record = renameSteps(oldPath, newPath, type, caseMatch);
      break;
    case FSData::kDeleted:
    case FSData::kRenamedOut:
      record = deleteSteps(oldPath, newPath, type);
      break;
    // Attribute changes (kAttributes) and unknown types end here without a record.
    default:
      break;
  }
  if (!record) return std::nullopt;
  record->backUpType = bckUpType_;
  // The file-system checks above take time, so the flag is read once more before handing on. The
  // caller gets the record even if a stop kept it from the hook.
  if (!isCDPStopped_.load() && hooks_.updateCDP) hooks_.updateCDP(*record);
  return record;
}

}  // namespace velmor::daemon
