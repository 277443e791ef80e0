/*
 * Works in phases over one Result: select records below the backup set, test each file's presence,
 * weigh the share that is gone against the ceiling, delete on the server, then drop the records
 * and write the logs. Paths change form on the way: record form in the database, local form for
 * the presence test, server form for deleting, and back to record form for dropping the record.
 * The account type picks both the path form and the deletion route. Only paths the server route
 * reports deleted and whose record then goes reach the deleted list, and the final status rests on
 * that list and the failed flag.
 */
#include "daemon/console/UnlimitedPlanCleanup.h"

#include <ctime>
#include <set>

#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/CollectionExtensions.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/console/AutosyncPass.h"
#include "daemon/console/CleanupRunLock.h"
#include "daemon/console/RecordDatabaseDetails.h"
#include "daemon/console/RecordPathForms.h"
#include "daemon/console/ServerDeletionScripts.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace unlimited_cleanup_detail {

// A missing key and a value that is no string both read as empty, so a comparison with a wanted
// word simply fails.
std::string text(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// The record-form prefix of everything below an entry: its form and one backslash ("/" is all of it).
std::string prefixBelow(const std::string& entry, const std::string& machineFolder, bool storageService) {
  // The closing backslash keeps siblings apart: a form ending in "docs" becomes "docs\", which
  // records below "docs2" do not start with.
  std::string form = RecordPathForms::backupEntryForm(entry, machineFolder, "", storageService);
  if (form.empty() || form.back() != '\\') form += '\\';
  return form;
}

// A line of the session text that is also an operation message of the uploaded session log.
void noteMessage(UnlimitedPlanCleanup::Result& result, const std::string& line) {
  result.sessionText += line + "\n";
  result.operationMessages.push_back(line);
}

}  // namespace unlimited_cleanup_detail

bool UnlimitedPlanCleanup::isEligible(const platform::PlistDict& info) {
  return unlimited_cleanup_detail::text(info, "plan_type") == "Unlimited" &&
         unlimited_cleanup_detail::text(info, "access_type") == "ReadWrite";
}

// The presence and now callables are called without a test and must be set; trace, sessionLog,
// trimTraces, storageDelete and uploadLog are tested for being empty first.
UnlimitedPlanCleanup::UnlimitedPlanCleanup(Services services) : services_(std::move(services)) {}

void UnlimitedPlanCleanup::trace(const std::string& line) const {
  if (services_.trace) services_.trace(line);
}

void UnlimitedPlanCleanup::sessionLog(const std::string& line, bool flush) const {
  if (services_.sessionLog) services_.sessionLog(line, flush);
}

std::vector<std::string> UnlimitedPlanCleanup::deleteThroughScripts(const Account& account,
                                                                    const std::vector<std::string>& paths,
                                                                    Result& result, bool& failed) const {
  // The details are dereferenced here, so run() has to turn away an account without them first.
  // The outcome can carry both a failure and deleted paths; the paths are returned either way, so
  // that their records are still dropped. The failed flag is only ever set here, never cleared.
  const auto outcome = ServerDeletionScripts::run(
      {services_.send, services_.domainIsValid, services_.interfaceTrace},
      ServerDeletionScripts::accountFor(*account.details, account.name, account.password, account.isW2Account), paths);
  if (outcome.failure) {
    const std::string line = "Unable to delete the files Reason: " + *outcome.failure;
    trace(line);
    unlimited_cleanup_detail::noteMessage(result, line);
    failed = true;
  }
  // A refused request fails the run, whatever else the scripts deleted.
  if (outcome.refused) {
    unlimited_cleanup_detail::noteMessage(result, "Invalid path.");
    failed = true;
  }
  return outcome.deleted;
}

UnlimitedPlanCleanup::Result UnlimitedPlanCleanup::run(const Account& account) const {
  using namespace unlimited_cleanup_detail;
  Result result;
  // A run already under way (or another cleanup) keeps this one from starting.
  auto guard = CleanupRunLock::tryAcquire("Unlimited Cleanup");
  // The guard lives until run() returns, so the lock also covers the database merge and the log
  // upload.
  if (!guard) return result;
  if (!account.details) {
    trace("Unlimited-plan cleanup skipped: the account's record-database details are missing");
    return result;
  }
  result.ran = true;
  if (services_.trimTraces) services_.trimTraces();
  // An account whose details lack this key is treated as not being on the storage service.
  const auto flag = account.details->find("Account Type");
  const bool storageService = flag != account.details->end() && RecordDatabaseDetails::isYes(&flag->second);

  // An unresolved path, an unreadable file or a list that is no array leaves this empty; nothing
  // is then selected and the run ends at the test for no candidates.
  std::vector<std::string> backupSet;
  if (const auto path = ConfiguredPath::forKey("BackupsetPath", {account.profile.home, account.name}))
    if (const auto list = platform::ProfileFiles::readText(account.profile, *path))
      if (const auto value = platform::PropertyList::parse(*list); value && value->asArray())
        for (const auto& item : *value->asArray())
          if (const std::string* entry = item.asString()) backupSet.push_back(*entry);

  // Selection: exact, case-sensitive prefixes as bound parameters; the volumes stay out of "/".
  std::vector<std::string> records;
  {
    VDDatabaseWrapper db;
    db.openDatabaseAtPath(account.recordFolder, account.name + ".dk");
    // Entries may overlap: with "/home" and "/home/a" both in the set, a record below the second
    // is selected twice. Counting it once keeps the examined total, the divisor of the share,
    // true.
    std::set<std::string> seen;
    const std::string volumes = prefixBelow(platform::Paths::volumesRoot(), account.machineFolder, storageService);
    for (const std::string& entry : backupSet) {
      // This test and the one on the files lean opposite ways: an entry must be positively
      // present, a file positively missing. Any other state leaves the records alone.
      if (services_.presence(entry) != LocalPathPresence::State::present) continue;
      const std::string prefix = prefixBelow(entry, account.machineFolder, storageService);
      // The prefix is bound twice, for its length and for the comparison. With LIKE, a "%" or "_"
      // in a folder name would act as a wildcard and select records outside the entry.
      auto rows = db.performQuery("SELECT FILEPATH FROM FILE_TABLE WHERE substr(FILEPATH, 1, length(?)) = ?",
                                  {prefix, prefix});
      while (rows && rows->next()) {
        const std::string path = rows->stringForColumnIndex(0);
        // The prefix of "/" also covers mounted volumes, whose files all look gone once a drive is
        // detached. A volume listed as an entry of its own is still examined, behind its own
        // presence test.
        if (entry == "/" && path.compare(0, volumes.size(), volumes) == 0) continue;
        if (seen.insert(path).second) records.push_back(path);
      }
    }
    db.closeDatabase();
  }
  result.examined = records.size();
  // The machine folder is no part of the local path, so it is taken off for the presence test and
  // put back for the server path.
  for (const std::string& record : records) {
    const std::string local =
        RecordPathForms::removingMachineFolder(RecordPathForms::serverForm(record, storageService), account.machineFolder);
    if (services_.presence(local) == LocalPathPresence::State::missing)
      result.candidates.push_back(RecordPathForms::addingMachineFolder(local, account.machineFolder));
  }
  // Such a run returns with ran set but an empty status, and writes no session file or log.
  if (result.candidates.empty()) return result;

  const auto start = services_.now();
  std::string joined;
  for (const std::string& entry : backupSet) joined += (joined.empty() ? "" : "; ") + entry;
  result.sessionText =
      "Automatic Delete Operation - for file(s) / folder(s) that no longer exist on your computer\nContents of "
      "backup set:   \n" +
      joined + "\n\nUser name: " + account.name + "  \n";
  // The daemon's session log: the opening, then what was deleted or why nothing was, written out at the end.
  std::vector<std::string> logLines{result.sessionText};
  // Candidates are a subset of the examined records, so the divisor is not zero here. The division
  // is done in floating point: 101 gone of 201 is about 50.25 and exceeds a ceiling of 50, where
  // whole numbers would give 50 and let it pass. Exactly 50 of 100 still goes ahead, and a single
  // examined record that is gone makes 100 percent and is skipped.
  const double share = static_cast<double>(result.candidates.size()) * 100.0 / static_cast<double>(result.examined);
  bool failed = false;
  if (share > static_cast<double>(account.ceilingPercent)) {
    // So many files gone at once points at a lost drive or folder rather than at deletions by the user.
    result.skipped = true;
    const std::string note = "Note : Cleanup skipped deletion because files to be deleted are greater than " +
                             std::to_string(account.ceilingPercent) +
                             " % of the examined content as a precautionary measure.";
    result.sessionText += note + "\n";
    logLines.push_back(note);
    for (const std::string& path : result.candidates) {
      result.sessionText += path + "\n";
      logLines.push_back(path);
    }
    // A skipped run therefore ends with the status "Failure", though no deletion was tried.
    failed = true;
  } else {
    // Undeletable paths are held back only now, so they still count in the share above.
    std::vector<std::string> paths;
    for (const std::string& path : result.candidates)
      if (!AutosyncPass::isUndeletable(path)) paths.push_back(path);
    std::vector<std::string> deleted;
    if (storageService) {
      if (services_.storageDelete) {
        const auto outcome = services_.storageDelete(paths);
        deleted = outcome.deleted;
        if (outcome.failure) {
          const std::string line = "Unable to delete the files Reason: " + *outcome.failure;
          trace(line);
          unlimited_cleanup_detail::noteMessage(result, line);
          failed = true;
        }
      } else {
        unlimited_cleanup_detail::noteMessage(result, "Unable to delete the files Reason: not available");
        failed = true;
      }
    } else {
      deleted = deleteThroughScripts(account, paths, result, failed);
    }
    if (!deleted.empty()) {
      VDDatabaseWrapper changes;
      changes.setPause([](auto) {});
      std::string error;
      // If the database does not open, the result's deleted list stays empty and the run ends as
      // "Failure", even though the server has deleted the files.
      if (changes.initializeDatabaseAtPath(account.recordFolder, account.name, false, &error)) {
        changes.beginTransaction();
        for (const std::string& path : deleted)
          if (changes.deleteRecord(RecordPathForms::recordForm(path, storageService), false, false)) {
            result.deleted.push_back(path);
            unlimited_cleanup_detail::noteMessage(result, "Deleted: " + path);
            logLines.push_back("Deleted: " + path);
          }
        changes.commitTransaction();
        changes.unInitializeDatabase();
      } else {
        trace("Unlimited-plan cleanup could not record deletions: " + error);
      }
    }
    // The account's pending change files reach its record database after every deletion, ours among them.
    VDDatabaseWrapper merge;
    merge.setPause([](auto) {});
    merge.cleanupDatabaseAtPath(account.recordFolder, account.name);
  }
  // Only the last line flushes, which writes the whole session out together; the list holds at
  // least the opening, so there is always a last line.
  for (std::size_t i = 0; i < logLines.size(); ++i) sessionLog(logLines[i], i + 1 == logLines.size());
  // The conditional applies to the whole "or": three deletions along with one refusal make
  // "Failure", and so does a run without errors that deleted nothing.
  result.status = failed || result.deleted.empty() ? "Failure" : "Success";
  result.sessionText += result.status == "Success" ? "\nOperation completed successfully" : "\nOperation failed";
  const auto end = services_.now();
  const auto entry = CleanupLogIndex::closeSession(
      account.profile, ConfiguredPath::forKey("SessionLogsFolderPath", {account.profile.home}),
      {account.name, "Delete", result.status, start, end, static_cast<long long>(result.candidates.size())},
      result.sessionText, services_.trace);
  result.sessionFile = entry.sessionFile;
  // The upload comes after the session is closed because it takes the index entry made there.
  if (services_.uploadLog) services_.uploadLog(entry, result.operationMessages, end);
  return result;
}

}  // namespace velmor::daemon
