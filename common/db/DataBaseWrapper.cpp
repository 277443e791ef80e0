/*
 * Guards one open index database behind a lock and merges progress files from a folder into the
 * master index. Record calls do nothing or return false while no database is open.
 * updateMasterDataBase() goes through the .dkt files by name, has mergeOne() check and merge each,
 * and sends one notice if at least one was merged. A flag shared by all instances admits one merge
 * at a time, while mLock_ keeps that merge apart from record calls on the same instance.
 */
#include "common/db/DataBaseWrapper.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "common/db/LocalIndexSchema.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DaemonServices.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Paths.h"

namespace velmor {

namespace {

namespace fs = std::filesystem;

// Set while a merge runs in any instance.
std::atomic<bool> shouldGoInSide{false};

void traceMerge(std::string_view line) { LocalIndexSchema::trace(LocalIndexSchema::Trace::dedup, line); }

// Clears the shared flag on every way out, exceptions included; otherwise later merges would all
// answer busy.
struct MergeFlag {
  ~MergeFlag() { shouldGoInSide.store(false); }
};

}  // namespace

bool DataBaseWrapper::MergeResult::anyMerged() const {
  return std::any_of(files.begin(), files.end(), [](const auto& file) { return file.second == FileOutcome::merged; });
}

// An empty notifier is replaced, since calling an empty std::function throws.
DataBaseWrapper::DataBaseWrapper(Notifier notifier) : notifier_(std::move(notifier)) {
  if (!notifier_)
    notifier_ = [](const std::string& name) { platform::DistributedNotificationCenter::systemCenter().post(name); };
}

DataBaseWrapper::~DataBaseWrapper() = default;

// The former database is let go before the new one is tried. If opening fails, records_ ends up
// null and the former one is not brought back.
bool DataBaseWrapper::initializewithDatabase(const std::string& folder, const std::string& user) {
  std::lock_guard lock(mLock_);
  if (records_) records_->unInitializeDatabase();
  records_ = std::make_unique<LocalVDDatabaseWrapper>();
  if (pause_) records_->setPause(pause_);
  if (records_->initializeDatabaseAtPath(folder, user, false)) return true;
  records_->closeDatabase();
  records_.reset();
  return false;
}

void DataBaseWrapper::unInitializeDatabase() {
  std::lock_guard lock(mLock_);
  if (!records_) return;
  records_->unInitializeDatabase();
  records_.reset();
}

void DataBaseWrapper::beginTransaction() {
  std::lock_guard lock(mLock_);
  if (records_) records_->beginTransaction();
}

void DataBaseWrapper::commitTransaction() {
  std::lock_guard lock(mLock_);
  if (records_) records_->commitTransaction();
}

// A row must have exactly 12 values here, 13 for update() and rename(); any other count returns
// false before the database is touched.
bool DataBaseWrapper::insert(const LocalVDDatabaseWrapper::Values& values) {
  std::lock_guard lock(mLock_);
  return records_ && values.size() == 12 && records_->insertRecord(values, false, false);
}

bool DataBaseWrapper::update(const LocalVDDatabaseWrapper::Values& values) {
  std::lock_guard lock(mLock_);
  return records_ && values.size() == 13 && records_->updateRecord(values, false, false);
}

bool DataBaseWrapper::rename(const LocalVDDatabaseWrapper::Values& values) {
  std::lock_guard lock(mLock_);
  return records_ && values.size() == 13 && records_->renameRecord(values, false, false);
}

bool DataBaseWrapper::deleteRecord(std::string_view path) {
  std::lock_guard lock(mLock_);
  return records_ && records_->deleteRecord(path, false, false);
}

// Turns "/Docs/it's" into "\\Docs\it''s": one backslash in front, slashes turned, and single
// quotes doubled as an SQL text literal needs. No path gives an empty text, an empty path a lone
// backslash.
std::string DataBaseWrapper::ldbWindowsPathWithString(const std::optional<std::string_view>& path, bool) {
  if (!path) return {};
  std::string form = "\\";
  for (const char c : *path) {
    if (c == '/') {
      form += '\\';
    } else if (c == '\'') {
      form += "''";
    } else {
      form += c;
    }
  }
  return form;
}

// Drops the first two characters and turns the backslashes: "\\Docs\a.txt" gives "Docs/a.txt".
// Texts of two characters or fewer give an empty path.
std::string DataBaseWrapper::ldbMacPathForString(const std::optional<std::string_view>& stored) {
  if (!stored || stored->size() <= 2) return {};
  std::string path(stored->substr(2));
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

DataBaseWrapper::MergeResult DataBaseWrapper::updateMasterDataBase(const std::string& folder,
                                                                  const std::string& user) {
  MergeResult result;
  bool expected = false;
  // Test and set are one atomic step, so of two callers just one goes on. The other returns before
  // MergeFlag exists and so cannot clear the winner's flag.
  if (!shouldGoInSide.compare_exchange_strong(expected, true)) {
    result.busy = true;
    return result;
  }
  MergeFlag clearFlag;
  std::lock_guard lock(mLock_);
  try {
    std::vector<std::string> names;
    // With an error code the iterator does not throw: an unreadable folder yields no names and an
    // empty result.
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".dkt") names.push_back(it->path().filename());
    // Directory order is unspecified; sorting makes the merge order repeatable. It compares text,
    // so "10.dkt" comes before "2.dkt".
    std::sort(names.begin(), names.end());
    // An exception ends the loop, but outcomes already recorded stay, and the notice below still
    // goes out for files merged before it.
    for (const std::string& name : names) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      const FileOutcome outcome = mergeOne(folder, name, user);
      result.files.emplace_back(name, outcome);
      // Also set for a failed merge, unlike anyMerged(); files turned away by the checks do not
      // count.
      if (outcome == FileOutcome::merged || outcome == FileOutcome::mergeFailed) result.handedToMerge = true;
    }
  } catch (const std::exception& e) {
    traceMerge(std::string("Local DB merge stopped: ") + e.what());
  }
  // The restore view reloads only when the index changed.
  if (result.anyMerged()) {
    try {
      notifier_(DKLocalizedString("updateRestoreView"));
    } catch (const std::exception& e) {
      traceMerge(std::string("Local DB merge notice failed: ") + e.what());
    }
  }
  return result;
}

DataBaseWrapper::FileOutcome DataBaseWrapper::mergeOne(const std::string& folder, const std::string& name,
                                                       const std::string& user) {
  const std::string path = platform::Paths::join(folder, name);
  {
    // This connection and its result set end with the block, before the wrapper opens the same
    // file and perhaps removes it. Only the query and its column count are checked, so a 13-column
    // table without rows still goes on to the merge.
    Database progress(path);
    if (!progress.open() || !progress.goodConnection()) {
      traceMerge("DB Error tempDB " + progress.lastErrorMessage() + " code " + std::to_string(progress.lastErrorCode()));
      return FileOutcome::openFailed;
    }
    auto rs = progress.executeQuery("SELECT * FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = 'INSERT' ORDER BY FILEPATH");
    if (!rs) {
      traceMerge("DB Error tempDB1 " + progress.lastErrorMessage() + " code " + std::to_string(progress.lastErrorCode()));
      return FileOutcome::queryFailed;
    }
    // The older 9-column form stays where it is.
    if (rs->columnCount() != 13) return FileOutcome::olderForm;
  }
  // A separate wrapper does the merge, so records_ is left alone and need not be open.
  LocalVDDatabaseWrapper wrapper;
  if (pause_) wrapper.setPause(pause_);
  wrapper.setIsDedupServer(DaemonServices::shared()->isDedupServerForUserName(user));
  wrapper.openDatabaseAtPath(folder, name);
  std::string error;
  if (wrapper.dataBaseHandle() && wrapper.updateMasterDatabase(folder, user, &error)) {
    // Removal comes only after a successful merge; a failed file stays in the folder, where a
    // later call finds it again.
    wrapper.removeDataBaseAtPath(path);
    return FileOutcome::merged;
  }
  // Read before closeDatabase(), while the handle still belongs to the failed merge; 0 stands for
  // no handle.
  const int code = wrapper.dataBaseHandle() ? wrapper.dataBaseHandle()->lastErrorCode() : 0;
  traceMerge("Local DB path " + folder + " merge error 0 DB Error : " + std::to_string(code) +
        (error.empty() ? "" : " " + error));
  wrapper.closeDatabase();
  return FileOutcome::mergeFailed;
}

}  // namespace velmor
