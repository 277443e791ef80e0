/*
 * Writes sets of changed paths as rows of a change file, pausing regularly along the way. The
 * calls go open, then addBackedUp or addDeleted, then close, because open begins the transaction
 * that close commits. The stop flag ends just the adding loop: rows already written are still
 * committed if the caller goes on to close.
 */
#include "common/db/ListingChangeBatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "common/db/ListingDetails.h"
#include "common/foundation/DKUtilityFormats.h"

namespace velmor {

namespace listing_change_batch {

// Callers pass a count that starts at 1, since 0 would pause at once. A batch of 120 paths pauses
// after 50 and after 100.
void pauseAfter(std::size_t done, const ListingChangeBatch::Pause& pause) {
  if (done % ListingChangeBatch::kPauseEvery != 0) return;
  if (pause) {
    pause(ListingChangeBatch::kPause);
  } else {
    std::this_thread::sleep_for(ListingChangeBatch::kPause);
  }
}

}  // namespace listing_change_batch

std::unique_ptr<VDDatabaseWrapper> ListingChangeBatch::open(const Target& target, const Pause& pause,
                                                            std::string* error) {
  if (target.folder.empty()) {
    if (error) *error = "no listing folder";
    return nullptr;
  }
  auto file = std::make_unique<VDDatabaseWrapper>();
  // Permissions and pause are set before initialization, which is where the file gets made.
  file->setOwnerOnlyFiles(target.ownerOnly);
  if (pause) file->setPause(pause);
  if (!file->initializeDatabaseAtPath(target.folder, "", false, error)) {
    file->closeDatabase();
    // The empty file made for the name is not left to wait for a merge.
    if (!file->tempFilePath().empty()) ::unlink(file->tempFilePath().c_str());
    return nullptr;
  }
  file->beginTransaction();
  return file;
}

void ListingChangeBatch::addBackedUp(VDDatabaseWrapper& file, const std::set<std::string>& paths,
                                     const Target& target, const Pause& pause, const std::atomic<bool>& stop) {
  std::size_t counted = 0;
  for (const std::string& path : paths) {
    if (stop) break;
    struct stat facts {};
    // stat follows symbolic links, so a link to a file is recorded with its target's size and
    // date. Paths that are gone or are folders add no row but still count towards the pause.
    if (::stat(path.c_str(), &facts) == 0 && !S_ISDIR(facts.st_mode)) {
      const auto modified =
          velmor::DKUtility::timePointFromSeconds(facts.st_mtim.tv_sec).value_or(std::chrono::system_clock::time_point{});
      file.insertRecord({ListingDetails::ldbWindowsPathWithString(path, true, target.mpcName, target.isZtsUser),
                         ListingDetails::dateText(modified), static_cast<std::int64_t>(facts.st_size), "NA", "NA", 0,
                         target.backupStamp, "NA"},
                        false, false);
    }
    listing_change_batch::pauseAfter(++counted, pause);
  }
}

void ListingChangeBatch::addDeleted(VDDatabaseWrapper& file, const std::set<std::string>& paths, const Target& target,
                                    const Pause& pause, const std::atomic<bool>& stop, const Trace& trace) {
  std::size_t counted = 0;
  for (const std::string& path : paths) {
    if (stop) break;
    // Skipped before counting, so empty paths do not bring a pause closer.
    if (path.empty()) continue;
    std::string failure;
    // A failed row does not end the batch; without a trace callback its error text is dropped.
    if (!file.deleteRecord(ListingDetails::ldbWindowsPathWithString(path, true, target.mpcName, target.isZtsUser),
                           false, false, &failure) &&
        trace)
      trace("deleteFilesFromLDB Error : " + failure);
    listing_change_batch::pauseAfter(++counted, pause);
  }
}

void ListingChangeBatch::close(VDDatabaseWrapper& file) {
  // The commit has to come before the file is finished, while the database is still open.
  file.commitTransaction();
  file.unInitializeDatabase();
}

}  // namespace velmor
