/*
 * Runs one delete at a time, of account items or of a local device's items, from the question to
 * the final records. Both entry points check and ask, then go through start or startLocal, which
 * reset the shared state, open a log and pass the paths to the deletion object. That object
 * reports back through item for a deleted path and ended for the end of the run. The flag local_
 * tells these shared callbacks which kind is running, so it must be set before the deletion
 * starts.
 */
#include "app/restore/RemoteDeleteActions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

// Halves runs of backslashes, rounding up: four become two, three become two, and a single one
// stays.
std::string collapsedBackslashes(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return out;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// deleted_ reads hooks_.dedup and not the moved-from parameter, which relies on hooks_ being
// declared before deleted_ in the class.
RemoteDeleteActions::RemoteDeleteActions(Hooks hooks) : hooks_(std::move(hooks)), deleted_(hooks_.dedup) {}

// The question comes after the checks for an empty set and for snapshots, so that nobody is asked
// about a set these checks turn down. A missing confirm hook counts as a no.
bool RemoteDeleteActions::deleteFileFromServer() {
  if (deletion_.isRunning()) return false;
  if (hooks_.localDeviceMode && hooks_.localDeviceMode()) {
    const auto entries = hooks_.localEntries ? hooks_.localEntries() : std::vector<std::pair<std::string, bool>>{};
    if (entries.empty()) {
      if (hooks_.status) hooks_.status(kNoItems);
      return false;
    }
    if (!hooks_.confirm || !hooks_.confirm(kQuestion)) return false;
    return startLocal(entries, true);
  }
  const std::vector<std::string> items = hooks_.restoreFiles ? hooks_.restoreFiles() : std::vector<std::string>{};
  if (items.empty()) {
    if (hooks_.status) hooks_.status(kNoItems);
    return false;
  }
  // One matching item refuses the whole delete, not just that item; storage-service accounts skip
  // this test.
  if (!hooks_.storageServiceAccount &&
      std::any_of(items.begin(), items.end(), [](const auto& item) { return contains(item, "BackUp_nightly."); })) {
    if (hooks_.alert) hooks_.alert(kSnapshotRefusal);
    return false;
  }
  if (!hooks_.confirm || !hooks_.confirm(kQuestion)) return false;
  return start(items, true);
}

// Unlike the button's delete, this shows no status for an empty path and writes no header to the
// session log.
bool RemoteDeleteActions::delteFile(const std::string& fullPath, bool isFolder) {
  if (deletion_.isRunning() || fullPath.empty()) return false;
  if (!hooks_.confirm || !hooks_.confirm(kQuestion)) return false;
  // A device's item never goes to the account's delete.
  if (hooks_.localDeviceMode && hooks_.localDeviceMode()) return startLocal({{fullPath, isFolder}}, false);
  return start({fullPath}, false);
}

std::string RemoteDeleteActions::sessionTime() const {
  return hooks_.sessionTime ? hooks_.sessionTime() : velmor::DKUtility::getSessionLogTime();
}

// Mode 0600 limits the log to its owner. With no log path the line is dropped, so callers need no
// check of their own.
void RemoteDeleteActions::log(const std::string& line) const {
  if (sessionLogPath_.empty()) return;
  platform::SecureFile::append(sessionLogPath_, line + " \n", 0600);
}

void RemoteDeleteActions::openSessionLog() {
  const std::string folder = hooks_.sessionLogsFolder.empty() ? std::string() : hooks_.sessionLogsFolder + "/Delete";
  // Cleared first so that, without a logs folder, this delete does not append to the log of the
  // one before.
  sessionLogPath_.clear();
  if (!folder.empty()) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    sessionLogPath_ = folder + "/" + (hooks_.fileTime ? hooks_.fileTime() : velmor::DKUtility::getLogTime());
  }
}

void RemoteDeleteActions::header(const std::vector<std::string>& items) {
  log(hooks_.versionLine);
  log(local_ ? "Local Delete Operation" : "Delete Operation");
  log("Username: " + hooks_.userName);
  log("Start Time: " + sessionTime());
  std::string content = "\nDelete Content:\n";
  for (const auto& item : items) content += item + "\n";
  log(collapsedBackslashes(content));
}

std::string RemoteDeleteActions::treePathOfDeviceItem(const std::string& path) const {
  if (!hooks_.dedup) return path;
  // A dedup device's paths begin with the computer's device id, which the tree does not show.
  const auto slash = path.find('/');
  // With dedup, dev1/docs/a.txt becomes docs/a.txt. A path without a slash gives an empty result,
  // which callers must skip.
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// Brings each entry to one form: leading slashes go and, with dedup, the device id is put in front
// if the path does not start with it. For device dev1, /docs/a.txt becomes dev1/docs/a.txt.
// Folders are passed whole, while files are grouped by their parent folder.
bool RemoteDeleteActions::startLocal(const std::vector<std::pair<std::string, bool>>& entries, bool withHeader) {
  const std::string deviceId = hooks_.deviceId ? hooks_.deviceId() : std::string();
  std::vector<std::string> folders, items;
  DeviceDatabaseQuery::FileSet files;
  for (auto [path, isFolder] : entries) {
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) continue;
    if (hooks_.dedup && !deviceId.empty() && path.rfind(deviceId, 0) != 0) path = deviceId + "/" + path;
    items.push_back(path);
    if (isFolder) {
      folders.push_back(path);
      continue;
    }
    const auto slash = path.rfind('/');
    // dev1/docs/a.txt is kept as a.txt under the key dev1/docs; a name without a slash goes under
    // the empty key.
    files[slash == std::string::npos ? std::string() : path.substr(0, slash)].push_back(
        slash == std::string::npos ? path : path.substr(slash + 1));
  }
  // Entries made up of slashes alone were skipped, so the list can be empty here although the
  // caller's was not.
  if (items.empty()) return false;
  local_ = true;
  openSessionLog();
  deleted_.clear();
  deletedCount_ = 0;
  ResultsDeletion::Callbacks callbacks;
  callbacks.item = [this](const std::string& path) { item(path); };
  callbacks.ended = [this](ResultsDeletion::End end, const std::string& error) { ended(end, error); };
  std::vector<DeviceDatabaseQuery::FileSet> fileSets;
  if (!files.empty()) fileSets.push_back(files);
  // The busy, spinning and recordStart hooks come after this check, so a start that fails leaves
  // no busy state to clear and no record to close.
  if (!deletion_.startLocal(hooks_.utilityPath, hooks_.localDestination, deviceId, folders, fileSets,
                            std::move(callbacks)))
    return false;
  localFolders_ = std::move(folders);
  localFiles_ = std::move(files);
  givenCount_ = items.size();
  if (hooks_.recordStart) hooks_.recordStart("Local Delete");
  if (hooks_.busy) hooks_.busy(true);
  if (hooks_.spinning) hooks_.spinning(true);
  if (hooks_.operationName) hooks_.operationName("Deleting...");
  if (hooks_.status) hooks_.status("");
  if (withHeader) header(items);
  return true;
}

// Called from ended once at least one deletion was reported. The index is given the path with its
// device id and a leading slash, the tree the path without them: with dedup, the folder dev1/docs
// leaves the index as /dev1/docs/ and the tree as docs.
void RemoteDeleteActions::localItemsDeleted() {
  for (const auto& folder : localFolders_) {
    if (hooks_.removeFromDeviceIndex) hooks_.removeFromDeviceIndex("/" + folder + "/");
    if (const std::string node = treePathOfDeviceItem(folder); hooks_.removeNode && !node.empty()) hooks_.removeNode(node);
  }
  for (const auto& [parent, names] : localFiles_) {
    for (const auto& name : names) {
      const std::string path = parent.empty() ? name : parent + "/" + name;
      if (const std::string node = treePathOfDeviceItem(path); hooks_.removeNode && !node.empty()) hooks_.removeNode(node);
      if (hooks_.removeFromDeviceIndex) hooks_.removeFromDeviceIndex("/" + path);
    }
  }
  if (hooks_.deviceSpaceChanged) hooks_.deviceSpaceChanged();
}

bool RemoteDeleteActions::start(const std::vector<std::string>& items, bool withHeader) {
  local_ = false;
  openSessionLog();
  deleted_.clear();
  deletedCount_ = 0;
  std::vector<std::string> paths;
  // Tree paths have no leading slash, so one is added where it is missing: docs/a.txt is sent as
  // /docs/a.txt.
  for (const auto& item : items) paths.push_back(item.empty() || item.front() != '/' ? "/" + item : item);
  ResultsDeletion::Callbacks callbacks;
  callbacks.item = [this](const std::string& path) { item(path); };
  callbacks.ended = [this](ResultsDeletion::End end, const std::string& error) { ended(end, error); };
  if (!deletion_.start(hooks_.utilityPath, false, hooks_.deviceId ? hooks_.deviceId() : std::string(), paths,
                       std::move(callbacks)))
    return false;
  givenCount_ = items.size();
  if (hooks_.recordStart) hooks_.recordStart("Delete");
  if (hooks_.busy) hooks_.busy(true);
  if (hooks_.spinning) hooks_.spinning(true);
  if (hooks_.operationName) hooks_.operationName("Deleting...");
  if (hooks_.status) hooks_.status("");
  if (withHeader) header(items);
  return true;
}

// Logs and counts one reported path. The count matters at the end, where it tells a delete that
// did something from one that finished without removing anything.
void RemoteDeleteActions::item(const std::string& reported) {
  const std::string path = DeletedPathsForDaemon::treePath(reported, hooks_.dedup);
  std::string upper = sessionTime();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string line = "Deleted [" + upper + "] File: " + path;
  log(line);
  if (hooks_.recordMessage) hooks_.recordMessage(line, true);
  ++deletedCount_;
  // A device's deletes name its stored files; the tree and the device index follow at the end.
  if (local_) return;
  if (hooks_.removeNode && !path.empty()) hooks_.removeNode(path);
  deleted_.add(reported);
}

void RemoteDeleteActions::report(bool success) const {
  if (hooks_.logReport)
    hooks_.logReport({{"operationType", "Delete"}, {"operationStatus", success ? "Success" : "Failure"}});
}

// Maps the end of the run to one Outcome and closes in a fixed order: daemon list, busy state, log
// lines, outcome report, records, upload. The ended hook comes last, so its listener finds the
// busy state cleared and the record hooks already called.
void RemoteDeleteActions::ended(ResultsDeletion::End end, const std::string& error) {
  // What was deleted reaches the daemon at every end, a failure's or a cancel's too.
  if (!deleted_.empty()) {
    std::string why;
    // No message means the list could not be handed over; the reason goes to the trace and the
    // ending carries on. Local deletes do not get here, as item leaves deleted_ empty for them.
    const auto message =
        deleted_.hand(hooks_.dedup ? hooks_.dedupListPath : hooks_.productionListPath, hooks_.profile, hooks_.userName, &why);
    if (message && hooks_.sendData)
      hooks_.sendData(*message);
    else if (!message && hooks_.trace)
      hooks_.trace("The deleted paths could not be listed for the daemon: " + why);
    deleted_.clear();
  }
  if (hooks_.spinning) hooks_.spinning(false);
  if (hooks_.busy) hooks_.busy(false);
  Outcome outcome = Outcome::Done;
  bool recorded = true;
  switch (end) {
    case ResultsDeletion::End::Done:
      // Ending without an error is not enough: with no path reported the outcome is NothingDone,
      // which is reported as a failure yet still recorded and staged.
      if (deletedCount_ == 0) {
        outcome = Outcome::NothingDone;
        log("\nEnd Time: " + sessionTime());
        log("\nNo items were deleted");
      } else {
        if (local_) localItemsDeleted();
        log("\nEnd Time: " + sessionTime());
        log("\nDeleted successfully");
        log(std::string(50, '-') + "\n");
        if (hooks_.trace) hooks_.trace("Deleted successfully");
        if (hooks_.recordMessage) hooks_.recordMessage("Deleted successfully", false);
      }
      break;
    case ResultsDeletion::End::Cancelled:
      outcome = Outcome::Cancelled;
      log("\nDelete cancelled");
      log("End Time: " + sessionTime());
      break;
    case ResultsDeletion::End::Failed: {
      outcome = Outcome::Failed;
      // An empty error, a cancelled account and an unknown device count as account errors: no
      // error line is written, and recordEnd and the upload are skipped. The status text and the
      // failure report still come.
      const bool accountError = error.empty() || contains(error, "account has been cancelled") ||
                                contains(error, "failed to get the device information") ||
                                contains(error, "Invalid device id");
      recorded = !accountError;
      if (!accountError) {
        // An unauthorized user error is replaced by a general reason, so its raw text does not
        // reach the log.
        const std::string line = contains(error, "unauthorized user")
                                     ? "\nUnable to continue the delete operation.\n Reason : Unexpected error."
                                     : "\nDelete operation failed with error: " + error;
        log(line);
        if (hooks_.recordMessage) hooks_.recordMessage(line, true);
        log("\nEnd Time: " + sessionTime());
      }
      if (hooks_.status) hooks_.status(kFailed);
      if (contains(error, "account has been cancelled") && hooks_.accountCancelled) hooks_.accountCancelled();
      if ((contains(error, "failed to get the device information") || contains(error, "Invalid device id")) &&
          hooks_.machineAdopted)
        hooks_.machineAdopted();
      {
        std::string lowered = error;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
        if (contains(lowered, "encryption verification failed") && hooks_.encryptionCheck) hooks_.encryptionCheck();
      }
      break;
    }
  }
  report(outcome == Outcome::Done);
  const char* name = local_ ? "Local Delete" : "Delete";
  // The total is the number of items asked for, not the number deleted: three given and two
  // deleted records 3.
  if (recorded && hooks_.recordEnd)
    hooks_.recordEnd(name, outcome == Outcome::Done, static_cast<long>(givenCount_), sessionLogPath_);
  // A stopped delete stages nothing for the upload; every other end with a session log does.
  if (recorded && outcome != Outcome::Cancelled && hooks_.uploadSessionLog)
    hooks_.uploadSessionLog(name, outcome == Outcome::Done);
  if (hooks_.ended) hooks_.ended(outcome);
}

}  // namespace velmor::app
