/*
 * Adjusts an operation's counter model in place, comparing the considered count with the sum of
 * failure, success and sync. bookMissingFiles moves files between those counts or adds the same
 * number to considered and failure, so apart from a sync count already at 0 it leaves the gap
 * between considered and the sum as it was. checkForFailureCountMismatch then closes a positive
 * gap by raising the failures, and checkRestoreForUnaccountedFiles is a filter in front of it that
 * lets a restore through on a surplus alone. The functions keep no state of their own; results go
 * to the model, the returned list and the optional trace.
 */
#include "daemon/engine/OperationCountCorrections.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Format.h"

namespace velmor::daemon {

namespace detail_count_corrections {

// "BACKUP_STATUS" of a database row, a number or a numeric text.
std::int64_t backupStatusOf(const nlohmann::json& row) {
  // An absent key, a null or a value of another type reads as 0, the same as a stored 0, so
  // bookMissingFiles treats such a row as counted in sync.
  const auto it = row.find("BACKUP_STATUS");
  if (it == row.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // The cast cuts the fraction off, so 0.7 reads as 0.
  if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
  // strtoll stops at the first character that is no digit: "12x" gives 12, and a text without
  // leading digits gives 0.
  if (it->is_string()) return std::strtoll(it->get<std::string>().c_str(), nullptr, 10);
  return 0;
}

}  // namespace detail_count_corrections

std::vector<std::string> OperationCountCorrections::bookMissingFiles(
    VelmorCoreOperationStatsModel& s, const std::vector<std::string>& missingFiles,
    const std::vector<nlohmann::json>& rows, bool storageServiceAccount, const Trace& trace) {
  std::vector<std::string> working = missingFiles;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto path = row.find("FILE_PATH");
    if (detail_count_corrections::backupStatusOf(row) != 0) {
      // The match is on the exact text, and std::erase removes every equal entry, so a path listed
      // twice goes in one step. Paths of status 0 rows stay on the list and so still get an error
      // record.
      if (path != row.end() && path->is_string()) std::erase(working, path->get<std::string>());
      continue;
    }
    // Counted as in sync from the database, but the file is gone: a failure now.
    if (s.fileCountSyncForEngine() > 0)
      s.setFileCountSyncForEngine(s.fileCountSyncForEngine() - 1);
    else if (trace)
      trace("Sync count already 0, cannot reduce further.");
    s.setFileCountFailureForEngine(s.fileCountFailureForEngine() + 1);
    s.setFileCountSpecialErrorForEngine(s.fileCountSpecialErrorForEngine() + 1);
    if (s.fileCountSyncFetchedFromDB() > 0)
      s.setFileCountSyncFetchedFromDB(s.fileCountSyncFetchedFromDB() - 1);
  }
  // Rows of any status count as covered here. With 5 missing files and 2 rows, 3 are added; with 2
  // files and 2 rows, none. The sizes are compared first because an unsigned subtraction would
  // wrap when there are more rows than files.
  const std::uint64_t add = storageServiceAccount               ? missingFiles.size()
                            : missingFiles.size() > rows.size() ? missingFiles.size() - rows.size()
                                                                : 0;
  s.setFileCountConsideredForEngine(s.fileCountConsideredForEngine() + add);
  s.setFileCountFailureForEngine(s.fileCountFailureForEngine() + add);
  s.setFileCountSpecialErrorForEngine(s.fileCountSpecialErrorForEngine() + add);
  if (trace)
    trace(platform::format("Missing files added to the considered and failure counts: %llu | failure %llu",
                           add, s.fileCountFailureForEngine()));
  return storageServiceAccount ? missingFiles : working;
}

// Example: considered 10, success 6, sync 2 and failure 1 give a sum of 9, so failure becomes 2
// and the sum meets the considered count. A second call then returns at the equality test, while
// the flag stays raised for OperationLogTexts::fileCountInfo, which turns it into the
// unexpected-error note.
void OperationCountCorrections::checkForFailureCountMismatch(VelmorCoreOperationStatsModel& s,
                                                             const Trace& trace) {
  const std::uint64_t considered = s.fileCountConsideredForEngine();
  const std::uint64_t counted =
      s.fileCountFailureForEngine() + s.fileCountSuccessForEngine() + s.fileCountSyncForEngine();
  if (considered == counted) return;
  s.setDidFailureCountMismatchOccur(true);
  // This case has to return before the subtraction below, which is unsigned and would wrap to a
  // huge number. With considered 8 and a sum of 9 the flag is raised and the failure count stays
  // as it is.
  if (considered < counted) {
    if (trace)
      trace(platform::format(
          "While checking failure count for unexpected error ,negative failure count observed,so adding "
          "unexpected "
          "error in logs but not considering the difference for failure count | "
          "fileCountConsideredForEngine= %llu, "
          "fileCountFailureForEngine= %llu ,fileCountSuccessForEngine=%llu ,  fileCountSyncForEngine=%llu",
          considered, s.fileCountFailureForEngine(), s.fileCountSuccessForEngine(),
          s.fileCountSyncForEngine()));
    return;
  }
  const std::uint64_t adjust = considered - counted;
  s.setFileCountFailureForEngine(s.fileCountFailureForEngine() + adjust);
  if (trace)
    trace(
        platform::format("Setting unexpected error and increasing Failure count due to difference in "
                         "considered count :%llu  and "
                         "total operation count(success %llu + sync %llu  + failure) Adjust count : %llu "
                         "Final Failure count %llu",
                         considered, s.fileCountSuccessForEngine(), s.fileCountSyncForEngine(), adjust,
                         s.fileCountFailureForEngine()));
}

void OperationCountCorrections::checkRestoreForUnaccountedFiles(VelmorCoreOperationStatsModel& s,
                                                                const Trace& trace) {
  const std::uint64_t counted =
      s.fileCountFailureForEngine() + s.fileCountSuccessForEngine() + s.fileCountSyncForEngine();
  // With considered 10 and a sum of 12 this returns without touching the flag, which the general
  // check would have raised.
  if (s.fileCountConsideredForEngine() <= counted) return;
  checkForFailureCountMismatch(s, trace);
}

}  // namespace velmor::daemon
