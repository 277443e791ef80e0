/*
 * Searches a local backup drive on a dispatch queue and reports to a delegate, either by querying
 * the account's index database or by walking the drive's folder structure. The index searches
 * share runIndexSearch and differ in the query they pass in; they deliver their results in one
 * piece, while the walk passes on entries as it finds them. running_ links the threads: a start
 * sets it, cancelSearch clears it, and the queued work reads it to tell a cancelled search from a
 * finished one. Queued work holds the object weakly, so it must be owned by a shared_ptr.
 */
#include "daemon/legacy/LegacyLocalSearch.h"

#include <sys/stat.h>

#include <iterator>

#include "common/db/LocalVDDatabaseWrapper.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/DriveIndexFolder.h"
#include "daemon/managers/WifiLayoutSearch.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace legacy_local_search_detail {

// The profile user's file rights on this thread while it lives.
class SearchAsProfile {
 public:
  // A profile without a name leaves the thread's identity as it is, and ok() is then true.
  explicit SearchAsProfile(const OperationProfile& profile) {
    if (profile.name.empty()) return;
    if (const auto user = platform::FileIdentity::User::forName(profile.name)) identity_.emplace(*user);
  }
  bool ok() const { return !identity_ || identity_->ok(); }

 private:
  std::optional<platform::FileIdentity> identity_;
};

// Turns each record into one entry by moving its values out, which is why the records are taken by
// value.
std::vector<RestoreSearchEntry> searchEntriesOf(std::vector<LocalIndexResultRecord> records) {
  std::vector<RestoreSearchEntry> entries;
  entries.reserve(records.size());
  for (auto& record : records)
    entries.emplace_back(std::make_move_iterator(record.values.begin()), std::make_move_iterator(record.values.end()));
  return entries;
}

}  // namespace legacy_local_search_detail

using namespace legacy_local_search_detail;

// Without a queue from the caller the object makes its own serial one, so its searches run one
// after another in the order they were started.
LegacyLocalSearch::LegacyLocalSearch(std::shared_ptr<platform::DispatchQueue> queue)
    : queue_(queue ? std::move(queue) : platform::DispatchQueue::serial("velmor.legacy.localsearch")) {}

// The walk's callbacks hold only weak pointers, so the object can go while a walk is under way;
// this tells the walk to end.
LegacyLocalSearch::~LegacyLocalSearch() {
  if (walk_) walk_->stop();
}

// The lock keeps the delegate alive for the length of the call; if it is already gone the message
// is dropped.
template <typename Call>
void LegacyLocalSearch::tell(Call call) {
  if (const auto delegate = delegate_.lock()) call(*delegate);
}

// An unresolved folder is returned empty, before the closing "/" is added, so that the caller can
// test for it. In the dedup form "/d/x" and device "m1" give "/d/x/m1/".
std::string LegacyLocalSearch::indexFolder(bool dedupForm, const std::string& deviceId) const {
  std::string folder = ConfiguredPath::forKey("LDBLocalFolder", {drive_, userName_}).value_or("");
  if (folder.empty()) return folder;
  folder = platform::Paths::standardize(folder);
  if (dedupForm) folder = platform::Paths::join(folder, deviceId);
  return folder + "/";
}

// running_ is cleared before the delegate is told, so a delegate that starts a new search from the
// callback does not have its flag cleared afterwards.
void LegacyLocalSearch::indexFailed() {
  running_.store(false);
  tell([this](LegacyLocalSearchDelegate& d) {
    d.setMIsDBConnectionFailed(true);
    d.searchDidFailWithError(kEjectedText, *this);
  });
}

// Runs one query against the index on the queue. search fills the entries and returns false on an
// error, which drops whatever it found. With requireDrive the drive must also be a directory that
// can be reached now.
void LegacyLocalSearch::runIndexSearch(
    bool dedupForm, bool requireDrive,
    std::function<bool(LocalVDDatabaseWrapper&, std::vector<RestoreSearchEntry>&)> search) {
  std::weak_ptr<LegacyLocalSearch> weak = weak_from_this();
  queue_->async([weak, dedupForm, requireDrive, search = std::move(search)] {
    const auto self = weak.lock();
    if (!self) return;
    LegacyLocalSearch& s = *self;
    s.tell([&s](LegacyLocalSearchDelegate& d) { d.searchDidStart(s); });
    // Declared outside the block below so that the entries outlive the database, and the delegate
    // gets them after the profile user's rights are given back.
    std::vector<RestoreSearchEntry> found;
    {
      const SearchAsProfile as(s.profile_);
      struct stat drive {};
      const bool driveThere = !s.drive_.empty() && s.drive_.front() == '/' && ::stat(s.drive_.c_str(), &drive) == 0 &&
                              S_ISDIR(drive.st_mode);
      std::string device;
      // The delegate supplies the device id, and it becomes a folder name in the index path, so it
      // has to be a single path component.
      if (dedupForm) s.tell([&device](LegacyLocalSearchDelegate& d) { device = d.deviceId(); });
      const bool deviceOk = !dedupForm || isSinglePathComponent(device);
      const std::string folder = s.indexFolder(dedupForm, device);
      if (!as.ok() || (requireDrive && !driveThere) || !deviceOk || !isValidAccountName(s.userName_) || folder.empty())
        return s.indexFailed();
      // A search never makes an index: a missing one is a drive that cannot be read. The index is read only
      // as the profile's user reaches it, through its folder held while the search reads it.
      std::string why;
      auto index = DriveIndexFolder::open(s.profile_.fileUser(), s.drive_, folder, s.userName_ + ".dkenc", why,
                                          DriveIndexFolder::Access::read);
      if (!index) return s.indexFailed();
      auto database = std::make_unique<LocalVDDatabaseWrapper>();
      // These settings come before initializeDatabaseAtPath, which opens the index they apply to.
      database->setMissingIndex(LocalVDDatabaseWrapper::MissingIndex::refuse);
      database->setIsDedupServer(dedupForm);
      database->setFileSystemPath(index->where());
      // The query runs only if the index opened. closeDatabase is reached either way, while index
      // still holds the folder.
      const bool searched = database->initializeDatabaseAtPath(index->path(), s.userName_, true) && search(*database, found);
      database->closeDatabase();
      if (!searched) return s.indexFailed();
    }
    // A cancel does not interrupt the query; it is noticed here, and the entries found are
    // dropped. A failed query has already been reported as a failure by then, cancelled or not.
    if (!s.running_.load()) {
      s.closeFileSearchDBQuery();
      s.tell([&s](LegacyLocalSearchDelegate& d) { d.searchDidCancel(s); });
      return;
    }
    s.running_.store(false);
    s.fileCount_.fetch_add(static_cast<std::int64_t>(found.size()));
    // The delegate gets the data call even when nothing was found, and the finish call after it.
    s.tell([&](LegacyLocalSearchDelegate& d) {
      d.searchDidReceiveData(found, s);
      d.searchDidFinishSuccessfully(s);
    });
  });
}

void LegacyLocalSearch::startLocalSearch() {
  cancelled_.store(false);
  running_.store(true);
  fileCount_.store(0);
  // The search terms are copied now, so changing the object's fields after the start does not
  // alter a query still waiting in the queue.
  const std::int32_t type = opType_;
  const std::string root = root_;
  const std::string key = key_;
  const bool folderVersion = isFolderVersionRestore_;
  const std::string version = std::to_string(folderVersion_);
  runIndexSearch(isDedup_, true, [=](LocalVDDatabaseWrapper& db, std::vector<RestoreSearchEntry>& found) {
    bool ok = true;
    // done refers to ok and found by reference, so it is valid only while the query call is
    // running.
    const auto done = [&](std::vector<LocalIndexResultRecord> records, std::optional<std::string> error) {
      if (error) ok = false;
      found = searchEntriesOf(std::move(records));
    };
    if (type == kOnePath)
      db.searchEncryptedNameForPath(root, done);
    else if (type == kInsideFolder && folderVersion)
      db.searchEncryptedNameInsidePathForFolderVersion(root, version, done);
    else if (type == kInsideFolder)
      db.searchEncryptedNameInsidePath(root, done);
    else
      db.searchForKeyInsidePath(key, root, done);
    return ok;
  });
}

// Unlike startLocalSearch this does not reset fileCount_, so the counts of successive calls add
// up, and the drive itself need not be found beforehand.
void LegacyLocalSearch::startSearchForFiles(std::vector<std::string> paths) {
  running_.store(true);
  runIndexSearch(isDedup_ && isLocalSearch_, false,
                 [paths = std::move(paths)](LocalVDDatabaseWrapper& db, std::vector<RestoreSearchEntry>& found) {
                   bool ok = true;
                   for (const auto& path : paths)
                     db.searchEncryptedNameForPath(path, [&](std::vector<LocalIndexResultRecord> records,
                                                             std::optional<std::string> error) {
                       // One failed path fails the whole search, though the remaining paths are
                       // still queried.
                       if (error) ok = false;
                       // Entries are appended because the callback comes per path; assigning, as
                       // the single queries do, would keep just the last path's.
                       for (auto& entry : searchEntriesOf(std::move(records))) found.push_back(std::move(entry));
                     });
                   return ok;
                 });
}

// Looks up all the names of one folder in a single query, where the overload above makes one per
// path.
void LegacyLocalSearch::startSearchForFiles(std::string folder, std::vector<std::string> names) {
  running_.store(true);
  runIndexSearch(isDedup_ && isLocalSearch_, false,
                 [folder = std::move(folder), names = std::move(names)](LocalVDDatabaseWrapper& db,
                                                                        std::vector<RestoreSearchEntry>& found) {
                   bool ok = true;
                   db.searchEncryptedNameForPaths(folder, names, [&](std::vector<LocalIndexResultRecord> records,
                                                                     std::optional<std::string> error) {
                     if (error) ok = false;
                     found = searchEntriesOf(std::move(records));
                   });
                   return ok;
                 });
}

// Gives the folder a key search walks, or nullopt if it would not lie strictly below the account's
// base. For key "a/b/c" the format gets "a" as its third value and "/b/c" is appended; a key
// without a slash is used whole.
std::optional<std::string> LegacyLocalSearch::stubRoot() const {
  WifiLayoutSearch::Input input;
  input.destinationDrive = drive_;
  input.applicationName = DKLocalizedString("ApplicationName");
  input.userName = userName_;
  const std::string base = platform::Paths::standardize(WifiLayoutSearch::accountBase(input));
  const auto slash = key_.find('/');
  const std::string first = key_.substr(0, slash);
  if (!isSinglePathComponent(first)) return std::nullopt;
  std::string folder = platform::formatString(DKLocalizedString("TempStructureFolder"), {drive_, userName_, first});
  if (slash != std::string::npos) folder += "/" + key_.substr(slash + 1);
  // Standardised before the comparison, so that the rest of the key is judged in its final form.
  folder = platform::Paths::standardize(folder);
  if (folder.empty() || folder.front() != '/' || folder == base || !platform::Paths::isInside(folder, base))
    return std::nullopt;
  return folder;
}

void LegacyLocalSearch::performSearchUsingTempFolderStructure() {
  cancelled_.store(false);
  running_.store(true);
  fileCount_.store(0);
  // Failures are told through the queue, not from inside the call. Only the pointer to text is
  // kept until then, so it must point to a constant that lives on.
  const auto fail = [this](const char* text) {
    running_.store(false);
    queue_->async([weak = weak_from_this(), text] {
      if (const auto self = weak.lock())
        self->tell([&](LegacyLocalSearchDelegate& d) { d.searchDidFailWithError(text, *self); });
    });
  };
  struct stat drive {};
  if (drive_.empty() || drive_.front() != '/' || ::stat(drive_.c_str(), &drive) != 0 || !S_ISDIR(drive.st_mode))
    return fail(kEjectedText);
  // The key names the folder walked: it must stay below the drive's Wi-Fi folder.
  if (!isGlobal_ && !stubRoot()) return fail(kStubRootText);
  WifiLayoutSearch::Input input;
  input.destinationDrive = drive_;
  input.applicationName = DKLocalizedString("ApplicationName");
  input.userName = userName_;
  input.searchKey = key_;
  input.globalSearch = isGlobal_;
  input.tempStructureFormat = DKLocalizedString("TempStructureFolder");
  if (!profile_.name.empty()) input.actAs = platform::FileIdentity::User::forName(profile_.name);
  std::weak_ptr<LegacyLocalSearch> weak = weak_from_this();
  // The object owns the walk and the walk owns the sink, so a strong pointer here would keep both
  // alive for good.
  WifiLayoutSearch::Sink sink;
  // An object that is gone counts as not running, which ends the walk like a cancel.
  sink.isRunning = [weak] {
    const auto self = weak.lock();
    return self && self->running_.load();
  };
  sink.found = [weak](std::vector<RestoreSearchEntry> entries) {
    if (const auto self = weak.lock()) {
      self->fileCount_.fetch_add(static_cast<std::int64_t>(entries.size()));
      self->tell([&](LegacyLocalSearchDelegate& d) { d.searchDidReceiveData(entries, *self); });
    }
  };
  sink.finished = [weak] {
    if (const auto self = weak.lock()) {
      self->running_.store(false);
      self->tell([&](LegacyLocalSearchDelegate& d) { d.searchDidFinishSuccessfully(*self); });
    }
  };
  // running_ is not touched here, since cancelSearch has already cleared it.
  sink.cancelled = [weak] {
    if (const auto self = weak.lock()) self->tell([&](LegacyLocalSearchDelegate& d) { d.searchDidCancel(*self); });
  };
  walk_ = std::make_shared<WifiLayoutSearch>(queue_);
  // Queued before the walk is started, so that on a serial queue the delegate hears of the start
  // before any entries.
  queue_->async([weak] {
    if (const auto self = weak.lock()) self->tell([&](LegacyLocalSearchDelegate& d) { d.searchDidStart(*self); });
  });
  walk_->performSearchUsingTempFolderStructure(std::move(input), std::move(sink));
}

// Only sets the flags and returns at once. The delegate hears of the cancel later from the queued
// work: an index search after its query, a walk through its cancelled callback.
void LegacyLocalSearch::cancelSearch() {
  cancelled_.store(true);
  running_.store(false);
}

}  // namespace velmor::daemon
