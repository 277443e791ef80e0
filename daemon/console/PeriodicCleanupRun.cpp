/*
 * Ages out files that are gone from the computer: rows are judged one by one, picks gather in a
 * shared Result, and a list-by-list server deletion follows. run() drives everything: the table
 * pass, then for type 0 with a record folder the record pass, both feeding the same Count and
 * Result. The count must be totalled after both passes, since totalling removes its file, and the
 * share it gives decides between deleting and skipping. Either branch sets the status and adds to
 * the session text before finish() closes the session with them. Names confirmed deleted are
 * mapped back to table paths, so that the rows they came from can be removed.
 */
#include "daemon/console/PeriodicCleanupRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <set>
#include <unordered_set>

#include "common/db/DataBaseController.h"
#include "common/db/FileDatabaseCleanup.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/console/AutosyncRun.h"
#include "daemon/console/RecordPathForms.h"
#include "daemon/console/ServerDeletionForms.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace periodic_run_detail {

// Both read and written here: examineTable() stores this text for a file that is present, and
// decide() compares with it exactly, so the two uses must keep the same spelling.
constexpr const char* kNotSynced = "NA";
constexpr const char* kOnline = "Online";

std::string upperSessionTime(std::chrono::system_clock::time_point now) {
  std::string time = DKUtility::getSessionLogTime(now);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : time) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return time;
}

}  // namespace periodic_run_detail

// The paths examined in a run, counted once each. They go to the run's count file in batches instead of
// being held; the file is in a folder of root's own, made fresh for the run and removed at its end.
struct PeriodicCleanupRun::Count {
  // flush() appends, so a file left at this path would add its lines to this run's count; it is
  // removed first. An empty path means no file at all: paths are then dropped and total() gives 0.
  explicit Count(std::string file, std::function<void(const std::string&)> trace)
      : path(std::move(file)), trace(std::move(trace)) {
    if (!path.empty()) ::unlink(path.c_str());
  }
  // Covers the runs that never reach total(), such as one where nothing was chosen; after total()
  // the file is already gone and this unlink finds nothing.
  ~Count() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  // A copy would share the path, and the first of the two to be destroyed would remove the file
  // under the other.
  Count(const Count&) = delete;
  Count& operator=(const Count&) = delete;

  void add(const std::string& local) {
    batch.push_back(local);
    if (batch.size() >= kCountBatch) flush();
  }
  void flush() {
    // Without a path the batch is still emptied, so memory stays bounded by one batch in that case
    // too.
    if (batch.empty() || path.empty()) {
      batch.clear();
      return;
    }
    std::string text;
    for (const std::string& line : batch) text += line + "\n";
    batch.clear();
    // O_APPEND keeps the earlier batches, and O_NOFOLLOW makes the open fail if the last part of
    // the path is a symbolic link. The descriptor is opened for each batch and closed when the
    // function returns.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool written = fd.get() >= 0;
    // write may take fewer bytes than asked, so the loop goes on from the first byte not yet
    // written. An error or a zero result ends it.
    for (std::size_t done = 0; written && done < text.size();) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n <= 0) written = false;
      else done += static_cast<std::size_t>(n);
    }
    // A failed batch is not kept for another try. Paths lost this way make the examined count
    // smaller and the share larger, which moves the run toward skipping rather than deleting.
    if (!written && trace) trace("Periodic Cleanup failed to create file path: " + path);
  }
  // Distinct paths of the file, which then goes.
  long long total() {
    // The last batch is usually not full and is still in memory, so it has to reach the file
    // before the file is read.
    flush();
    if (path.empty()) return 0;
    std::unordered_set<std::string> seen;
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string rest;
    char buffer[65536];
    ssize_t n = 0;
    while (fd.get() >= 0 && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
      // A read can end in the middle of a path, so the unfinished tail stays in rest until the
      // next read completes it. If the text so far is "/a/b\n/a/c", "/a/b" is inserted and "/a/c"
      // waits.
      rest.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1)
        seen.insert(rest.substr(start, end - start));
      rest.erase(0, start);
    }
    // Text after the last newline is left only when a write was cut short; it still counts as a
    // path.
    if (!rest.empty()) seen.insert(rest);
    ::unlink(path.c_str());
    if (trace) trace("Total files for Periodic Cleanup " + std::to_string(seen.size()));
    return static_cast<long long>(seen.size());
  }

  std::string path;
  std::function<void(const std::string&)> trace;
  std::vector<std::string> batch;
};

PeriodicCleanupRun::PeriodicCleanupRun(Services services) : services_(std::move(services)) {}

void PeriodicCleanupRun::trace(const std::string& line) const {
  if (services_.trace) services_.trace(line);
}

// Keeps the two records of the run in step: the session text gets the line with a newline, and the
// messages handed to uploadLog get it bare.
void PeriodicCleanupRun::note(Result& result, const std::string& line) const {
  result.sessionText += line + "\n";
  result.operationMessages.push_back(line);
}

// The checks run from least to most certain, and only the last one can choose a file. With
// numberOfDays 30, a missing file whose date gives 30 whole days is chosen and one with 29 is left
// for a later run.
PeriodicCleanupRun::Decision PeriodicCleanupRun::decide(const std::optional<std::string>& syncDate,
                                                        LocalPathPresence::State state,
                                                        std::chrono::system_clock::time_point now,
                                                        long long numberOfDays) {
  using State = LocalPathPresence::State;
  // Tested first, so that a file whose state cannot be told neither loses the date it has nor is
  // given a new one.
  if (state == State::unknown) return Decision::nothing;
  const bool undated = !syncDate || syncDate->empty() || *syncDate == periodic_run_detail::kNotSynced;
  // A present file already marked "NA" needs no write. One with a date, an empty text or no value
  // is marked, which also ends any count of missing days.
  if (state == State::present)
    return syncDate && *syncDate == periodic_run_detail::kNotSynced ? Decision::nothing : Decision::markPresent;
  // The count of missing days starts with this run, so a file first found missing is not chosen
  // now, even when numberOfDays is 0.
  if (undated) return Decision::markMissingNow;
  const auto since = AutosyncPass::parseDateText(*syncDate);
  if (!since) return Decision::markMissingNow;
  const long long days = AutosyncPass::wholeDays(*since, now);
  // A date later than now, as after the clock was set back, can give a negative number of days;
  // such a row is left alone until the clock has passed its date.
  return days >= 0 && days >= numberOfDays ? Decision::choose : Decision::nothing;
}

// With 12,000 names the lists hold 4,999, 4,999 and 2,002; exactly 5,000 names stay together, and
// 5,001 become 4,999 and 2. No names give one empty list, so the result always has a last list.
std::vector<std::vector<std::string>> PeriodicCleanupRun::deleteLists(const std::vector<std::string>& names) {
  std::vector<std::vector<std::string>> lists;
  std::size_t at = 0;
  // The subtraction cannot wrap: a part of 4,999 is taken only while more than 5,000 remain, so at
  // stays below the size.
  while (names.size() - at > kListLimit) {
    lists.emplace_back(names.begin() + static_cast<std::ptrdiff_t>(at),
                       names.begin() + static_cast<std::ptrdiff_t>(at + kListPart));
    at += kListPart;
  }
  lists.emplace_back(names.begin() + static_cast<std::ptrdiff_t>(at), names.end());
  return lists;
}

// For type 0 this undoes what examineTable() added to make the server path. The result has to
// equal the row's path, or the removal would not match the row.
std::string PeriodicCleanupRun::tablePath(const std::string& reported, int type, const std::string& machineFolder) {
  if (type == 0) return RecordPathForms::removingMachineFolder(reported, machineFolder);
  if (type == 1 || type == 2) return RecordPathForms::removingMachineFolder(reported, "/");
  return reported;
}

// Each row is counted and judged, but date changes are only collected and go to the database
// together after the loop. One nowText serves every row, so files found missing in the same run
// carry the same date.
void PeriodicCleanupRun::examineTable(const Account& account, std::chrono::system_clock::time_point now,
                                      Count& count, Result& result) const {
  if (!account.database || account.backupSet.empty()) return;
  const std::string nowText = AutosyncPass::dateText(now);
  auto& cleanup = account.database->cleanup();
  const auto rows =
      cleanup.fetchFilesForPeriodicCleanupFromDBWithBackupset(account.backupSet, account.profileName,
                                                              periodic_run_detail::kOnline, nowText);
  std::vector<SyncDateEntry> updates;
  std::set<std::string> seen;
  for (const PeriodicCleanupEntry& row : rows) {
    // Counted before the decision, so rows that lead to nothing are part of the total the chosen
    // files are measured against.
    count.add(row.filePath);
    switch (decide(row.syncDate, services_.presence(row.filePath), now, account.numberOfDays)) {
      case Decision::nothing:
        break;
      case Decision::markPresent:
        updates.push_back({row.filePath, periodic_run_detail::kNotSynced});
        break;
      case Decision::markMissingNow:
        updates.push_back({row.filePath, nowText});
        break;
      case Decision::choose: {
        const std::string server = account.type == 0
                                       ? RecordPathForms::addingMachineFolder(row.filePath, account.machineFolder)
                                       : row.filePath;
        // Two rows can lead to the same server path; keeping one stops it from weighing twice in
        // the share and being listed twice for deletion.
        if (seen.insert(server).second) result.chosen.push_back(server);
        break;
      }
    }
  }
  if (updates.empty()) return;
  if (account.type == 0)
    cleanup.updateSyncDateInProductionDkfilescleanupForFiles(std::move(updates), account.profileName,
                                                             periodic_run_detail::kOnline);
  else
    cleanup.updateSyncDateInDkfilescleanupForFiles(std::move(updates), account.profileName,
                                                   periodic_run_detail::kOnline);
}

void PeriodicCleanupRun::examineRecords(const Account& account, Count& count, Result& result) const {
  // The storage service's older record database: every entry, file or folder, and everything below it.
  AutosyncPassInput input;
  input.mode = AutosyncPassInput::Mode::cleaning;
  input.storageService = true;
  input.recordDatabase = VDDatabaseWrapper::masterPath(account.recordFolder, account.name);
  input.numberOfDays = account.numberOfDays;
  input.percentage = account.percentage;
  input.machineFolder = account.machineFolder;
  for (std::string entry : account.backupSet) {
    // "/Users/a/" becomes "/Users/a", while "/" alone is kept, since removing its slash would
    // leave an empty entry.
    if (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    input.backupSet.push_back(entry);
  }
  // Feeds the same Count as the table rows, so a path met in both places counts once in total().
  input.examined = [&count](const std::string& local) { count.add(local); };
  const auto outcome = AutosyncPass(services_.presence, services_.now).run(input);
  trace("Total files to delete from old DB : " + std::to_string(outcome.chosen.size()));
  // Starts from the table's choices, so that a path both sources choose is added only once.
  std::set<std::string> seen(result.chosen.begin(), result.chosen.end());
  for (const std::string& path : outcome.chosen)
    if (seen.insert(path).second) result.chosen.push_back(path);
}

// Works on confirmed names only. Types 0 and 3 also update the older record database, which takes
// the names as reported, while the cleanup table needs them mapped through tablePath() first.
void PeriodicCleanupRun::recordDeletions(const Account& account, const std::vector<std::string>& deleted) const {
  if (deleted.empty()) return;
  if ((account.type == 0 || account.type == 3) && !account.recordFolder.empty())
    AutosyncRun::recordDeletions(account.recordFolder, account.name, deleted, account.type == 0, services_.trace);
  if (!account.database) return;
  std::vector<std::string> paths;
  for (const std::string& name : deleted) paths.push_back(tablePath(name, account.type, account.machineFolder));
  removeFromCleanupTable(*account.database, account.type, account.profileName, std::move(paths), account.machineFolder);
}

void PeriodicCleanupRun::removeFromCleanupTable(velmor::DataBaseController& database, int type,
                                                const std::string& profile, std::vector<std::string> tablePaths,
                                                const std::string& mpcName) {
  if (tablePaths.empty()) return;
  if (type == 0)
    database.cleanup().removeDeletedFilesFromProductionDkfile_cleanup(std::move(tablePaths), profile,
                                                                      periodic_run_detail::kOnline, mpcName);
  else
    database.cleanup().removeDeletedFilesFromDkfile_cleanup(std::move(tablePaths), profile,
                                                            periodic_run_detail::kOnline);
}

// The first failure stops the lists still to come, but names confirmed before it, even in the
// failing list, are recorded and logged all the same.
void PeriodicCleanupRun::deleteChosen(const Account& account, const std::vector<std::string>& deletable,
                                      Result& result) const {
  // The split is made on what withThumbnailNames returns, so the list limits apply to that and not
  // to the number of files in deletable.
  const auto lists = deleteLists(ServerDeletionForms::withThumbnailNames(deletable));
  bool failed = false;
  // The highest list first; each runs only after the one before it succeeded.
  for (std::size_t index = lists.size(); index-- > 0 && !failed;) {
    // Three lists run as 2, 1, 0. The loop condition compares before it decrements, so the
    // unsigned index can reach 0 without wrapping inside the body.
    result.listsRun.push_back(index);
    StorageUtilityDeletion::Outcome outcome;
    if (services_.deleteList) {
      outcome = services_.deleteList(lists[index], index);
    } else {
      // A missing callback is handled as a failed list, so the run ends with a reason in its
      // session instead of a silent success.
      outcome.failure = "no storage utility in this process";
    }
    recordDeletions(account, outcome.deleted);
    const std::string time = periodic_run_detail::upperSessionTime(services_.now());
    for (std::size_t i = 0; i < outcome.deleted.size(); ++i) {
      const std::string& name = outcome.deleted[i];
      const std::string line = "Deleted [" + time + "] File: " + tablePath(name, account.type, account.machineFolder);
      note(result, line);
      // Flushes only with the last name of the list, not with each line.
      if (services_.sessionLog) services_.sessionLog(line, i + 1 == outcome.deleted.size());
      result.deleted.push_back(name);
    }
    if (outcome.failure) {
      failed = true;
      const std::string line = "Unable to delete the files Reason: " + *outcome.failure;
      trace(line);
      note(result, line);
      trace("Periodic cleanup failed for file list " + std::to_string(index));
    } else {
      trace("Periodic cleanup succesfully for file list " + std::to_string(index));
    }
  }
  trace("Periodic cleanup finished");
  // Success needs both no failed list and at least one confirmed name; a run in which nothing was
  // confirmed ends as "Failure".
  result.status = failed || result.deleted.empty() ? "Failure" : "Success";
}

// The closing line has to be added before closeSession, which is given the finished text. The
// upload comes last because it needs the entry that closeSession returns.
void PeriodicCleanupRun::finish(const Account& account, std::chrono::system_clock::time_point start,
                                long long files, Result& result) const {
  result.sessionText += result.status == "Success" ? "\nOperation completed successfully" : "\nOperation failed";
  const auto end = services_.now();
  const auto entry = CleanupLogIndex::closeSession(account.profile, account.sessionLogsFolder,
                                                   {account.name, "Automatic Sync", result.status, start, end, files, true},
                                                   result.sessionText, services_.trace);
  result.sessionFile = entry.sessionFile;
  if (services_.uploadLog) services_.uploadLog(entry, result.operationMessages, end);
}

PeriodicCleanupRun::Result PeriodicCleanupRun::run(const Account& input) const {
  Result result;
  if (input.name.empty()) return result;
  // A machine folder written with a leading "/" names the same folder.
  Account account = input;
  while (!account.machineFolder.empty() && account.machineFolder.front() == '/') account.machineFolder.erase(0, 1);
  if (services_.trimTraces) services_.trimTraces();
  // One instant serves as the start of the session, the date for newly missing files and the end
  // point for counting days.
  const auto now = services_.now();
  Count count(account.countFile, services_.trace);
  examineTable(account, now, count, result);
  if (account.type == 0 && !account.recordFolder.empty()) examineRecords(account, count, result);
  if (!result.chosen.empty()) {
    // Totalled only when there is something to weigh, since it reads the whole file back.
    result.examined = count.total();
    // 5 chosen of 200 examined give 2.5. With nothing counted, as without a count file, the share
    // is infinite and the check below takes the skip branch.
    result.share = result.examined > 0 ? static_cast<double>(result.chosen.size()) * 100.0 /
                                             static_cast<double>(result.examined)
                                       : INFINITY;
    trace("Percentage details : " + std::to_string(result.chosen.size()) + ": " + std::to_string(result.examined) +
          ": " + std::to_string(result.share) + ":");
  }
  if (result.chosen.empty()) return result;

  std::string joined;
  for (const std::string& entry : account.backupSet) joined += (joined.empty() ? "" : "; ") + entry;
  result.sessionText =
      "Starting Periodic cleanup for the Backup set:   \n" + joined + "\n" + "\nUser name: " + account.name + "  \n";
  if (services_.sessionLog) services_.sessionLog(result.sessionText, true);
  // Filtered after the share was computed, so undeletable paths still weigh in the percentage
  // though they are never sent for deletion.
  std::vector<std::string> deletable;
  for (const std::string& path : result.chosen)
    if (!AutosyncPass::isUndeletable(path)) deletable.push_back(path);
  // The limit itself is allowed: with a percentage of 10, a share of 10.0 deletes and 10.1 skips.
  if (std::isfinite(result.share) && static_cast<double>(account.percentage) >= result.share) {
    deleteChosen(account, deletable, result);
  } else {
    result.skipped = true;
    const std::string line = "Periodic cleanup skipped deletion due to files to be deleted are greater than " +
                             std::to_string(account.percentage) +
                             " % of the total content. Please perform Archive Cleanup.";
    trace(line);
    note(result, line);
    if (services_.sessionLog) services_.sessionLog(line, true);
    result.status = "Failure";
  }
  // Both branches end here, so a skipped run also gets its session record, with the number of
  // deletable files rather than of files deleted.
  finish(account, now, static_cast<long long>(deletable.size()), result);
  return result;
}

}  // namespace velmor::daemon
