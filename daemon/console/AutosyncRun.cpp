/*
 * Carries one account's automatic sync from its settings to its closing log record. run() fills an
 * AutosyncPassInput from the account details and the profile's files, lets AutosyncPass choose the
 * paths, and then either deletes them or lists them for the user. The two deletion helpers return
 * the paths that are gone and write their messages, log lines and failure flag into the shared
 * Result, so the status can be derived only after they and the record removal have finished.
 * CleanupLogIndex::closeSession() then completes the session text and writes it out, and the
 * upload comes last because it needs the entry that call returns.
 */
#include "daemon/console/AutosyncRun.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/CollectionExtensions.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/console/CleanupLogIndex.h"
#include "daemon/console/CleanupRunLock.h"
#include "daemon/console/RecordPathForms.h"
#include "daemon/console/ServerDeletionForms.h"
#include "daemon/console/ServerDeletionScripts.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace autosyncrundetail {

// A missing key reads as false, so details without "Account Type" take the automatic-sync route in
// run().
bool flag(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.boolValue(false);
}

// A value that is not a string is treated like a missing key: both give an empty string, which is
// what machineFolder() tests for.
std::string text(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end()) return {};
  const std::string* value = it->second.asString();
  return value ? *value : std::string();
}

// Looks two levels down, first for the account's dictionary and then for the key in it. A gap at
// either level gives 0, so a caller cannot tell an absent setting from a stored 0.
long long integer(const std::optional<platform::PlistDict>& settings, const std::string& account,
                  const char* key) {
  if (!settings) return 0;
  const auto entry = settings->find(account);
  if (entry == settings->end()) return 0;
  const platform::PlistValue* value = entry->second.find(key);
  return value ? value->intValue(0) : 0;
}

// A line of the session text that is also an operation message of the uploaded session log.
void noteMessage(AutosyncRun::Result& result, const std::string& line) {
  result.sessionText += line + "\n";
  result.operationMessages.push_back(line);
}

}  // namespace autosyncrundetail

AutosyncRun::AutosyncRun(Services services) : services_(std::move(services)) {}

// Calling an empty std::function throws, so the members log through this test. recordDeletions()
// is static and cannot use it, which is why it takes the trace as a parameter and tests it itself.
void AutosyncRun::trace(const std::string& line) const {
  if (services_.trace) services_.trace(line);
}



std::string AutosyncRun::machineFolder(const platform::PlistDict& details,
                                       const std::string& stateMachineFolder) {
  if (autosyncrundetail::flag(details, "ISMultiplePCEnabled")) {
    const std::string name = autosyncrundetail::text(details, "MultiplePCName");
    // The flag alone is not enough: when it is on but the name is missing or empty, the state's
    // folder is still used.
    if (!name.empty()) return name;
  }
  return stateMachineFolder;
}

// All leading slashes are dropped and one is put back before the conversion: "//docs/a.txt" goes
// in as "/docs/a.txt", and an empty text as "/".
std::string AutosyncRun::recordPathOfReply(const std::string& reported) {
  std::size_t start = 0;
  while (start < reported.size() && reported[start] == '/') ++start;
  return RecordPathForms::recordForm("/" + reported.substr(start), false);
}

std::vector<std::string> AutosyncRun::deleteThroughScripts(const Account& account,
                                                          const std::vector<std::string>& paths,
                                                          Result& result) const {
  const auto outcome = ServerDeletionScripts::run(
      {services_.send, services_.domainIsValid, services_.interfaceTrace},
      ServerDeletionScripts::accountFor(account.details, account.name, account.password, account.isW2Account), paths);
  // A failure does not end the method. Paths deleted before it are still logged and returned, so
  // that the caller can take them out of the account's records.
  if (outcome.failure) {
    const std::string line = "Unable to delete the files Reason: " + *outcome.failure;
    trace(line);
    autosyncrundetail::noteMessage(result, line);
    result.failed = true;
  }
  for (const std::string& server : outcome.deleted) {
    autosyncrundetail::noteMessage(result, "Deleted the file: " + server);
    result.sessionLogLines.push_back("Deleted the1 file : " + server);
  }
  if (outcome.refused) {
    // A refused request fails the run, whatever else the scripts deleted.
    autosyncrundetail::noteMessage(result, "Invalid path.");
    result.sessionLogLines.push_back("Invalid path.");
    result.failed = true;
  }
  return outcome.deleted;
}

std::vector<std::string> AutosyncRun::deleteThroughUtility(const std::vector<std::string>& paths,
                                                          Result& result) const {
  if (!services_.storageDelete) {
    trace("Automatic sync: no storage-utility deletion in this process");
    autosyncrundetail::noteMessage(result, "Unable to delete the files Reason: not available");
    result.failed = true;
    return {};
  }
  const auto outcome = services_.storageDelete(paths);
  // The time is taken once after the utility has finished, so all the lines of one batch carry the
  // same stamp.
  std::string time = DKUtility::getSessionLogTime(services_.now());
  // toupper() is defined only for unsigned char values and EOF; the inner cast keeps a negative
  // char from reaching it.
  for (char& c : time) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& path : outcome.deleted) {
    const std::string line = "Deleted [" + time + "] File: " + path;
    autosyncrundetail::noteMessage(result, line);
    if (services_.interactiveSessionLog) services_.interactiveSessionLog(line);
    result.sessionLogLines.push_back(line);
  }
  // The record that ended the reading (the closing summary) is told with its op value.
  if (!outcome.endingStatus.empty()) {
    autosyncrundetail::noteMessage(result, outcome.endingStatus);
    if (services_.interactiveSessionLog) services_.interactiveSessionLog(outcome.endingStatus);
  }
  // Noted after the deletions, which stay valid: if two files went before the error, both are
  // returned and leave the records, while the failed flag still makes the whole run a "Failure".
  if (outcome.failure) {
    const std::string line = "Unable to delete the files Reason: " + *outcome.failure;
    trace(line);
    autosyncrundetail::noteMessage(result, line);
    result.failed = true;
  }
  return outcome.deleted;
}

// The result can be shorter than the input: a path is returned only when deleteRecord() accepted
// it, and in the form the caller passed, not in the record form used for the lookup.
std::vector<std::string> AutosyncRun::recordDeletions(const std::string& recordFolder, const std::string& account,
                                                      const std::vector<std::string>& deleted, bool storageService,
                                                      const std::function<void(const std::string&)>& trace) {
  std::vector<std::string> recorded;
  VDDatabaseWrapper changes;
  std::string error;
  if (deleted.empty()) {
    // Nothing to record; the account's pending change files are still merged below.
  } else if (!changes.initializeDatabaseAtPath(recordFolder, account, false, &error)) {
    if (trace) trace("Could not record deletions in the record database: " + error);
  } else {
    // The whole batch shares one transaction, and the change database is committed and closed
    // before the second wrapper starts merging, so the merge meets finished changes.
    changes.beginTransaction();
    for (const std::string& path : deleted)
      if (changes.deleteRecord(RecordPathForms::recordForm(path, storageService), false, false))
        recorded.push_back(path);
    changes.commitTransaction();
    changes.unInitializeDatabase();
  }
  VDDatabaseWrapper merge;
  // The merge gets a pause callback that returns at once, so nothing it does through that callback
  // delays the run.
  merge.setPause([](auto) {});
  // Reached from all three branches above, also when there was nothing to record or the change
  // database could not be opened.
  merge.cleanupDatabaseAtPath(recordFolder, account);
  return recorded;
}

AutosyncRun::Result AutosyncRun::run(const Account& account) const {
  using namespace autosyncrundetail;
  // One cleanup run at a time in the process, for the whole run.
  const auto guard = CleanupRunLock::acquire("Automatic Sync");
  if (services_.trimTraces) services_.trimTraces();
  Result result;
  AutosyncPassInput input;
  // This flag picks the pass mode, the machine folder and the deletion route. Which records are
  // cleaned afterwards depends on account.type instead, so a change to one has to be checked
  // against the other.
  const bool storageService = flag(account.details, "Account Type");
  input.mode = storageService ? AutosyncPassInput::Mode::cleaning : AutosyncPassInput::Mode::autosync;
  input.storageService = storageService;
  input.recordDatabase = VDDatabaseWrapper::masterPath(account.recordFolder, account.name);
  if (const auto it = account.details.find("BKPTimestamp");
      it != account.details.end() && it->second.asString())
    input.backupTimestamp = *it->second.asString();
  // Stays empty when the path or the file is unavailable; both numbers below are then 0.
  std::optional<platform::PlistDict> settings;
  if (const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {account.profile.home}))
    settings = platform::ProfileFiles::readDictionary(account.profile, *path);
  input.numberOfDays = integer(settings, account.name, "mNumberOfDays");
  input.percentage = integer(settings, account.name, "mPercentageOfFiles");
  input.machineFolder =
      storageService ? std::string() : machineFolder(account.details, account.stateMachineFolder);
  // Each step may fail without ending the run: no path, no readable text, a list that does not
  // parse or is not an array all leave the backup set empty, and entries that are not strings are
  // skipped.
  if (const auto path = ConfiguredPath::forKey("BackupsetPath", {account.profile.home, account.name})) {
    if (const auto text = platform::ProfileFiles::readText(account.profile, *path)) {
      if (const auto list = platform::PropertyList::parse(*text); list && list->asArray())
        for (const auto& item : *list->asArray())
          if (const std::string* entry = item.asString()) input.backupSet.push_back(*entry);
    }
  }
  // Changes the list in place, so it has to come before both users of the list: the pass and the
  // opening of the session text.
  filterRemovableMediaFilePaths(input.backupSet);

  AutosyncPass pass(services_.presence, services_.now);
  result.pass = pass.run(input);
  if (storageService && result.pass.chosenCount > 0) {
    char share[64];
    std::snprintf(share, sizeof share, "%f", result.pass.share);
    trace("Percentage details : " + std::to_string(result.pass.chosenCount) + ": " +
          std::to_string(result.pass.recordCount) + ": " + share + ":");
  }
  // Nothing chosen means no session at all: the status stays empty, and no session file, index
  // record or upload is made.
  if (result.pass.chosen.empty()) return result;

  // Taken after the pass, so the session's start time and duration cover the deletion and not the
  // search for candidates.
  const auto now = services_.now();
  std::string joined;
  // Entries are separated, not terminated: "/a" and "/b" become "/a; /b".
  for (const std::string& entry : input.backupSet) joined += (joined.empty() ? "" : "; ") + entry;
  result.sessionText = "Starting Periodic cleanup for the Backup set:   \n" + joined +
                       "\n\nUser name: " + account.name + "  \n";
  // The run's opening is one entry of the daemon's session log too: a storage-service account's cleaning
  // writes it out at once, the automatic sync with the run's last line.
  if (services_.sessionLog) services_.sessionLog(result.sessionText, storageService);
  // Only the pass's deletable paths are handed to the deletion, while the skip branch and the file
  // count of the log record use everything it chose.
  if (result.pass.withinLimit) {
    const std::vector<std::string> deleted =
        storageService ? deleteThroughUtility(result.pass.deletable, result)
                       : deleteThroughScripts(account, result.pass.deletable, result);
    // Deduplicating accounts keep their backed-up files in the cleanup tables, the plain storage service
    // in both places, the older kind in the records alone.
    const bool dedup = account.type == 1 || account.type == 2;
    // Called even when no file was deleted, because it also merges pending change files. Here
    // result.deleted holds only the paths whose records were dropped, so a deleted file whose
    // record could not be removed is not counted.
    if (!dedup)
      result.deleted = recordDeletions(account.recordFolder, account.name, deleted, storageService, services_.trace);
    // By type: 1 and 2 reach only this block, 3 only the one above, and 0 passes through both and
    // keeps the result of the record removal.
    if (account.type != 3 && !deleted.empty()) {
      if (services_.cleanupTableRemoval)
        services_.cleanupTableRemoval(deleted);
      else
        trace("Automatic sync: no cleanup tables to remove deleted files from in this process");
      if (dedup) result.deleted = deleted;
    }
    // Success needs at least one path in result.deleted and no reported error. Three files deleted
    // and one request refused is a "Failure", and so are deletions of which none could be
    // recorded.
    result.status = result.deleted.empty() || result.failed ? "Failure" : "Success";
    // The daemon's session log is written out with the run's last line.
    if (services_.sessionLog)
      for (std::size_t i = 0; i < result.sessionLogLines.size(); ++i)
        services_.sessionLog(result.sessionLogLines[i], i + 1 == result.sessionLogLines.size());
  } else {
    const std::string note =
        "Note : Periodic cleanup will skip deletion if files to be deleted are greater than " +
        std::to_string(input.percentage) +
        " % of the total content as a precautionary measure. You will have to sync below files manually.";
    result.sessionText += note + "\n";
    for (const std::string& path : result.pass.chosen) result.sessionText += path + "\n";
    // The note and every file it names go to the daemon's session log as entries of their own.
    if (services_.sessionLog) {
      // Not flushed, since a file entry is sure to follow: chosen is not empty after the early
      // return above. With three files, only the third one (i + 1 == 3) flushes.
      services_.sessionLog(note, false);
      for (std::size_t i = 0; i < result.pass.chosen.size(); ++i)
        services_.sessionLog(result.pass.chosen[i], i + 1 == result.pass.chosen.size());
    }
    result.status = "Failure";
  }
  // Has to be added before the session is closed, because closeSession() puts the end time after
  // it and writes the text to the file.
  result.sessionText +=
      result.status == "Success" ? "\nOperation completed successfully" : "\nOperation failed";
  // One end time serves the session text, the index record and the upload, so the three agree.
  const auto end = services_.now();
  const auto entry = CleanupLogIndex::closeSession(
      account.profile, ConfiguredPath::forKey("SessionLogsFolderPath", {account.profile.home}),
      {account.name, "Automatic Sync", result.status, now, end, static_cast<long long>(result.pass.chosen.size())},
      result.sessionText, services_.trace);
  result.sessionFile = entry.sessionFile;
  if (services_.uploadLog) services_.uploadLog(entry, result.operationMessages, end);
  return result;
}

}  // namespace velmor::daemon
