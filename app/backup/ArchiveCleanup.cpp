/*
 * Carries a cleanup from the button press to the last log entry in short steps that hop between
 * the main queue and the cleanup queue. continueSync starts the chain: older accounts go through
 * olderAccountList, storage-service accounts wait for the daemon's answer and go through
 * mergeLists, and both meet in performArchiveCleanup, which shows the list. sync then starts the
 * delete, and the delete callbacks log its progress until it finishes, fails or is cancelled. Two
 * pieces of state tie the steps together: running_, which lets a daemon answer in, and the shared
 * token preparation_, which stops the list building.
 */
#include "app/backup/ArchiveCleanup.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/backup/CleanupListFiles.h"
#include "app/backup/ProgressMessageFields.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

constexpr const char* kBusy = "Backup is underway. Try later.";
constexpr const char* kNothingToDelete = "There are no items to delete.";
// The 25% is fixed wording. The limit applied is settings_.totalPercentageOfFiles, so a changed
// setting does not change this sentence.
constexpr const char* kLimitText =
    "\u2018Cleanup Now\u2019 operation has been aborted because we prevent the cleanup process when the number of "
    "files considered for cleanup is more than a certain percentage of the total number of files in your backup "
    "set. This is to avoid inadvertent data loss in case of an unexpected event on your computer. For \u2018Cleanup "
    "Now\u2019, this percentage is set to 25% by default.";

// The three merges: older source, newer source, target, and what the trace says when neither exists.
struct Merge {
  const char* older;
  const char* newer;
  const char* target;
  const char* none;
  // Trace prefix for a merge that failed; mergeLists appends the target path to it, hence the
  // trailing space.
  const char* failed;
};
// The second row matters most: its target is the delete list itself, which is counted against the
// limit, shown for confirmation and read again by sync. The first row's target only serves to
// count the considered files.
constexpr Merge kMerges[] = {
    {"ArchiveCleanupOldDBTotalFileList", "ArchiveCleanupFileList", "ArchiveCleanupTotalFilesList",
     "No considered files exist to delete", "Failed to create total considered file path: "},
    {"ArchiveCleanupOldDBDeletedFileList", "ArchiveCleanupNewDBDeletedFileList", ArchiveCleanup::kDeleteListKey,
     "No deleted files exist to delete", "Failed to create deleted file path: "},
    {"ArchiveCleanupOldDbThumbnailList", "ArchiveCleanupNewDbThumbnailList", "ArchiveCleanupTotalThumbnailList",
     "No thumbnail files exist to delete", "Failed to create thumbnail file path: "},
};

// Splits at line feeds without producing an empty last entry: "a\nb\n" and "a\nb" both give {"a",
// "b"}, and an empty text gives no lines. An empty line in the middle is kept, so "a\n\nb" gives
// three entries.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Drops the folder flags; the paths come out in the map's sorted order.
std::vector<std::string> keysOf(const std::map<std::string, bool>& items) {
  std::vector<std::string> keys;
  for (const auto& [path, folder] : items) keys.push_back(path);
  return keys;
}

// An empty path means that the host has no such list file. The result of unlink is ignored, so
// removing a file that is already gone is no error and callers need not check first.
void removeFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

ArchiveCleanup::ArchiveCleanup(ArchiveCleanupHost& host, ArchiveCleanupCandidates candidates)
    : host_(host), candidates_(std::move(candidates)) {}

// --- opening and preparing ---

bool ArchiveCleanup::cleanupBlockedByBackup(bool anyBackup) const {
  // With anyBackup false, a network drive backup does not block: if both backupRunning and
  // networkDriveBackupRunning are true, this yields false. With anyBackup true the same situation
  // blocks. A scheduled online backup blocks in both cases.
  const bool tabBackup = anyBackup ? host_.backupRunning() : host_.backupRunning() && !host_.networkDriveBackupRunning();
  return tabBackup || host_.scheduledOnlineBackupRunning();
}

// The settings are loaded before the window appears, so its controls start with the account's
// values. The lock step has to follow the load, because loadPrefrences draws the controls as
// unlocked and the lock step draws them again from settings_.
void ArchiveCleanup::showWindow(Window window) {
  loadPrefrences();
  if (window == Window::cleanup) updatePeriodicCleanupLock();
  host_.showWindow(window);
}

void ArchiveCleanup::onSync() {
  host_.notifyDaemonWithOpCode("bckp", std::nullopt);
  host_.setPreparing(Window::cleanup, false);
  // The delete list is tried first: when both windows are open, the list waiting for confirmation
  // comes to the front. Either way an open window ends the call, so no second cleanup is begun
  // from here.
  for (const Window open : {Window::deleteList, Window::cleanup}) {
    if (host_.isWindowVisible(open)) {
      host_.bringToFront(open);
      return;
    }
  }
  host_.setKnowMoreButton();
  if (host_.onlineBackupSetContents().empty()) {
    host_.alert("Unable to proceed as your backup set is empty", false);
    return;
  }
  if (cleanupBlockedByBackup(false)) {
    host_.alert(kBusy, false);
    return;
  }
  showWindow(Window::cleanup);
  // A network drive backup is the one tab backup that gets past the check above, so the mapped
  // drive backup control is switched off while it runs.
  if (host_.networkDriveBackupRunning()) host_.setMappedDriveBackupEnabled(false);
}

// Remembers the chosen items and opens the selective window. Nothing is prepared yet: buildRequest
// picks up selected_ once continueSync(true) is called.
void ArchiveCleanup::selectiveCleanup(const std::map<std::string, bool>& items) {
  host_.notifyDaemonWithOpCode("bckp", keysOf(items));
  selected_ = items;
  if (host_.isWindowVisible(Window::deleteList)) host_.closeWindow(Window::deleteList);
  else if (host_.isWindowVisible(Window::cleanup)) host_.closeWindow(Window::cleanup);
  if (host_.isWindowVisible(Window::selective)) host_.closeWindow(Window::selective);
  host_.setKnowMoreButton();
  // Stricter than onSync: here a network drive backup blocks as well.
  if (cleanupBlockedByBackup(true)) {
    host_.alert(kBusy, false);
    return;
  }
  showWindow(Window::selective);
}

// The token reads false while a preparation is under way and true once it has ended or been
// cancelled, so a null or true token means that a new one may start.
void ArchiveCleanup::continueSync(bool selective) {
  if (preparation_ && !preparation_->load()) return;  // one preparation at a time
  // Each run gets a token of its own instead of resetting the old one. Work still queued from an
  // earlier run holds its own copy, which stays true, so a new run cannot bring it back to life.
  preparation_ = std::make_shared<std::atomic<bool>>(false);
  host_.setPreparing(selective ? Window::selective : Window::cleanup, true);
  host_.onMainQueue([this, selective, token = preparation_] { buildRequest(selective, token); });
}

std::map<std::string, bool> ArchiveCleanup::withFolderSlashes(const std::map<std::string, bool>& items) const {
  std::map<std::string, bool> source;
  // Adds the slash that separates a folder from its siblings: folder "/Users/a" becomes
  // "/Users/a/", which is no prefix of "/Users/ab". Files, the root "/" and folders that already
  // end in a slash stay as they are.
  for (const auto& [path, folder] : items) source[folder && path != "/" && !path.ends_with('/') ? path + "/" : path] = folder;
  return source;
}

// Puts the machine folder in front of a local path, as the old database stores it: "/Users/a/"
// with mpc "/Mac" gives "/Mac/Users/a/", and "/" gives "/Mac/". Without a machine folder the entry
// is used unchanged.
std::string ArchiveCleanup::pathLike(const std::string& entry, const std::string& mpc) const {
  if (mpc.empty() || mpc == "/") return entry;
  return entry == "/" ? mpc + "/" : mpc + entry;
}

void ArchiveCleanup::buildRequest(bool selective, const Token& token) {
  host_.trace("Archive cleanup start");
  // Must be set before the request goes out, since fetchFilesAndDisplayForArchiveCleanup drops an
  // answer that arrives while it is false.
  running_ = true;
  const std::map<std::string, bool> chosen = selective ? selected_ : host_.onlineBackupSetContents();
  // For these accounts the run pauses here and resumes when the daemon's answer reaches
  // fetchFilesAndDisplayForArchiveCleanup. A run over the whole set sends no selection; a
  // selective one sends the paths as chosen, without added slashes.
  if (host_.isStorageServiceAccount()) {
    sendState("start", selective ? std::optional(keysOf(chosen)) : std::nullopt, std::nullopt);
    return;
  }
  const std::map<std::string, bool> source = withFolderSlashes(chosen);
  // The source map is captured by value, so clearing selected_ right after this cannot disturb the
  // work on the other queue.
  host_.onCleanupQueue([this, source, token] { olderAccountList(source, token); });
  selected_.clear();
}

void ArchiveCleanup::sendState(const std::string& state, const std::optional<std::vector<std::string>>& selection,
                               const std::optional<std::string>& listFile) {
  std::string profile = host_.consoleUserName();
  // Only a message that carries a list file replaces the login window's name with the profile from
  // before the screen lock. A "start" message keeps the console name as it is.
  if (listFile && profile == "loginwindow") {
    profile = host_.profileNameBeforeLockingScreen();
    host_.trace("Profile name during screen lock: " + profile);
  }
  // The JSON library turns a braced list into an object when each element is a pair starting with
  // a string. Adding an element of another shape here would silently turn the message into an
  // array.
  nlohmann::json data = {{"Profile", profile}, {"UserName", host_.accountUserName()}, {"state", state}};
  // The optional keys are left out altogether when absent, not sent as null.
  if (selection) data["selectiveCleanup"] = *selection;
  if (listFile) data["filePath"] = *listFile;
  host_.sendData({{"type", "ArchiveCleanup"}, {"data", data}}, 0);
}

// Runs on the cleanup queue and therefore touches only the host, the candidates and the token.
// Whatever changes running_ or reads settings_ is posted back to the main queue.
void ArchiveCleanup::olderAccountList(const std::map<std::string, bool>& source, const Token& token) {
  const std::string mpc = host_.mpcName();
  const auto cancelled = [token] { return token->load(); };
  std::vector<std::string> collected;
  for (const auto& [entry, folder] : source) {
    if (cancelled()) break;
    const std::vector<std::string> rows = host_.oldDatabaseEntries(pathLike(entry, mpc));
    collected.insert(collected.end(), rows.begin(), rows.end());
  }
  ArchiveCleanupCandidates::Result found;
  if (!cancelled()) {
    host_.trace("Iterate file-set of " + std::to_string(collected.size()) + " to delete");
    found = candidates_.filesToDelete(collected, mpc, cancelled);
  }
  // Read before the main-queue step is posted, because orderOutFirstWindow sets this same token.
  // Asked after that call, every run would look cancelled.
  const bool stopped = cancelled() || found.cancelled;
  // Counts every row read from the database, including those the candidate test skips; this is the
  // base for the percentage limit.
  const auto considered = static_cast<std::int64_t>(collected.size());
  host_.onMainQueue([this, stopped, considered, list = std::move(found.candidates)] {
    orderOutFirstWindow();
    if (stopped) {
      endRun();
      return;
    }
    if (list.empty()) {
      endRun();
      host_.alert(kNothingToDelete, true);
      return;
    }
    const auto toDelete = static_cast<std::int64_t>(list.size());
    const auto check = CleanupListFiles::checkLimit(considered, toDelete, settings_.totalPercentageOfFiles);
    if (!check.allowed) {
      refuseOverLimit(considered, toDelete, check.share);
      return;
    }
    // running_ stays true from here on: the run lasts through confirmation and delete, not just
    // through the preparation.
    performArchiveCleanup(list);
  });
}

void ArchiveCleanup::fetchFilesAndDisplayForArchiveCleanup() {
  if (!running_) return;  // an answer after the run ended
  // The token is copied on the main queue, so the work keeps watching the run it belongs to. When
  // no preparation was ever started, a fresh token that nobody sets takes its place.
  host_.onCleanupQueue([this, token = preparation_] { mergeLists(token ? token : std::make_shared<std::atomic<bool>>(false)); });
}

void ArchiveCleanup::mergeLists(const Token& token) {
  host_.trace("Start Archive cleanup");
  // Clears the merge targets and the old-database lists, so that what is counted and offered below
  // comes from this run. The three newer source lists are not removed, since the merge still needs
  // them as input.
  for (const char* key : {"ArchiveCleanupTotalFilesList", "ArchiveCleanupOldDBDeletedFileList",
                          "ArchiveCleanupOldDBTotalFileList", "ArchiveCleanupOldDbThumbnailList",
                          "ArchiveCleanupTotalThumbnailList", kDeleteListKey})
    removeFile(host_.listFilePath(key));
  const std::string mpc = host_.mpcName();
  // Has to come before the merges: these calls write the older sources that the loop over kMerges
  // reads.
  for (const auto& [entry, folder] : withFolderSlashes(host_.onlineBackupSetContents())) {
    if (token->load()) break;
    host_.writeOldDatabaseLists(pathLike(entry, mpc));
  }
  const auto trace = [this](const std::string& line) { host_.trace(line); };
  for (const Merge& merge : kMerges) {
    const std::string target = host_.listFilePath(merge.target);
    switch (CleanupListFiles::merge(host_.listFilePath(merge.older), host_.listFilePath(merge.newer), target, trace)) {
      case CleanupListFiles::MergeOutcome::noSource: host_.trace(merge.none); break;
      case CleanupListFiles::MergeOutcome::failed: host_.trace(std::string(merge.failed) + target); break;
      default: break;
    }
  }
  const std::string total = host_.listFilePath("ArchiveCleanupTotalFilesList");
  const std::int64_t considered = CleanupListFiles::lineCount(total);
  // The merged total was needed only for its line count. The delete list, in contrast, stays on
  // disk because sync reads it later.
  removeFile(total);
  host_.trace("Total Files considered for cleanup is: " + std::to_string(considered));
  const std::int64_t toDelete = CleanupListFiles::lineCount(deleteListPath());
  CleanupListFiles::makeReadOnly(deleteListPath());
  host_.trace("Preparing File List completed successfully and coutn of deleted files is: " + std::to_string(toDelete));
  // Only the two counts cross to the main queue; the list itself is passed on as the file at
  // deleteListPath().
  host_.onMainQueue([this, considered, toDelete] { afterMerge(considered, toDelete); });
}

// The counterpart of the main-queue step in olderAccountList, with the same order: close the
// windows, handle an empty list, apply the limit, then show the list.
void ArchiveCleanup::afterMerge(std::int64_t considered, std::int64_t toDelete) {
  orderOutFirstWindow();
  if (toDelete == 0) {
    endRun();
    host_.alert(kNothingToDelete, true);
    return;
  }
  const auto check = CleanupListFiles::checkLimit(considered, toDelete, settings_.totalPercentageOfFiles);
  host_.trace("Delete percentage is " + std::to_string(check.share));
  if (!check.allowed) {
    refuseOverLimit(considered, toDelete, check.share);
    return;
  }
  performArchiveCleanup(std::nullopt);
}

// Ends the run before the alert, so a new preparation can start as soon as the user has read the
// numbers.
void ArchiveCleanup::refuseOverLimit(std::int64_t considered, std::int64_t toDelete, std::int64_t share) {
  endRun();
  host_.alert(std::string(kLimitText) + "\n\nTotal files in your backup set: " + std::to_string(considered) +
                  "\nTotal files listed for deletion: " + std::to_string(toDelete),
              false);
  host_.trace("Delete oepration aborted as deletePer: " + std::to_string(share) +
              " is more than totalPercentage of files : " + std::to_string(settings_.totalPercentageOfFiles));
}

// Given candidates, it shows them directly; without them it shows the list file. Neither way
// deletes anything: the delete starts with sync.
void ArchiveCleanup::performArchiveCleanup(const std::optional<std::vector<std::string>>& candidates) {
  if (candidates) {
    std::string text;
    // Joins with line feeds and no trailing one, so {"/a", "/b"} becomes "/a\n/b". sync splits the
    // window's text the same way to get the paths back.
    for (const std::string& path : *candidates) text += (text.empty() ? "" : "\n") + path;
    host_.setDeleteListText(text, false, {});
    host_.showWindow(Window::deleteList);
    return;
  }
  const std::string list = deleteListPath();
  host_.trace("Listed files to delete at path: " + list + " ");
  const CleanupListFiles::DisplayText shown = CleanupListFiles::displayText(list);
  if (!shown.readable) {
    host_.trace("Listed file doesnt exit at path" + list + " ");
    return;
  }
  // The shown text may be clipped, so for this case the window text is not the full list; the path
  // is passed along for the link to the file.
  host_.setDeleteListText(shown.text, shown.clipped, list);
  host_.showWindow(Window::deleteList);
}

// Clearing running_ makes a later list answer of the daemon fall through, and closing the windows
// cancels the token, so continueSync can be used again.
void ArchiveCleanup::daemonReportedError() {
  running_ = false;
  orderOutFirstWindow();
}

void ArchiveCleanup::windowWillClose(Window window) {
  // Closing the list window discards the list file, so anything that reads deleteListPath() has to
  // do so before the window closes.
  if (window == Window::deleteList) {
    removeDeleteList();
    return;
  }
  if (preparation_) preparation_->store(true);
}

// Calls windowWillClose itself for both windows, whether or not they were visible, so after this
// call the current preparation always counts as cancelled. Read the token before calling it if the
// answer matters.
void ArchiveCleanup::orderOutFirstWindow() {
  host_.setPreparing(Window::cleanup, false);
  host_.setPreparing(Window::selective, false);
  for (const Window window : {Window::cleanup, Window::selective}) {
    host_.closeWindow(window);
    windowWillClose(window);
  }
}

// Setting the token does two jobs: it stops list work still in progress and lets continueSync
// start the next preparation. Windows and the list file are left to the caller.
void ArchiveCleanup::endRun() {
  running_ = false;
  if (preparation_) preparation_->store(true);
}

void ArchiveCleanup::removeDeleteList() { removeFile(deleteListPath()); }

// --- deleting ---

void ArchiveCleanup::session(const std::string& line) { host_.writeSessionLog(line, sessionFile_, true); }

void ArchiveCleanup::sync() {
  host_.setDeleteStage(ArchiveCleanupHost::DeleteStage::starting);
  const bool storage = host_.isStorageServiceAccount();
  std::string text = host_.deleteListText();
  // Storage-service accounts take the paths from the file, because their window text may be
  // clipped and would leave files out. Older accounts have no such file; their full list is the
  // window's text.
  if (storage)
    text = platform::SecureFile::readAll(deleteListPath(), platform::SecureFile::kListFileBytes)
               .value_or(std::string());
  const std::vector<std::string> paths = splitLines(text);

  // Taken once and reused, so the session file's name, the start line in it and the online log all
  // carry the same time.
  startTime_ = host_.logTime();
  // Without a known session-logs folder the run keeps no session log (never one below the root folder).
  sessionFile_.clear();
  if (const std::string logs = host_.sessionLogsFolder(); !logs.empty()) {
    const std::string folder = logs + "/Archive Cleanup";
    std::error_code ignored;
    // An existing folder is no error, and a failure does not stop the delete; the error code
    // overload keeps it from throwing.
    std::filesystem::create_directories(folder, ignored);
    sessionFile_ = folder + "/" + startTime_;
  }
  session(host_.applicationName() + " Version: " + host_.applicationVersion());
  session("Username: " + host_.accountUserName() + "\n");
  session("Start Time: " + startTime_ + "\n");

  // The number of paths listed, not of files removed. The closing summaries send this same value
  // even when the delete fails or is cancelled.
  totalFileCount_ = static_cast<std::int64_t>(paths.size());
  host_.trace("Archive cleanup total files considered : " + std::to_string(paths.size()));
  std::string destination;
  // The machine folder goes along as destination only for storage-service accounts off a dedup
  // server; otherwise it stays empty.
  if (storage && !host_.isDedupServer()) destination = host_.mpcName();
  host_.trace("Delete Operation for files: " + std::to_string(paths.size()));
  // Storage-service accounts set the online log's start time in deleteDidStart instead. Later
  // callbacks read it back through onlineLogStartTime().
  if (!storage) host_.setOnlineLogStartTime(startTime_);
  host_.startDelete(paths, destination, storage || host_.isDedupServer());
}

void ArchiveCleanup::deleteDidStart() {
  host_.setDeleteStage(ArchiveCleanupHost::DeleteStage::deleting);
  if (host_.isStorageServiceAccount()) host_.setOnlineLogStartTime(startTime_);
  host_.setBackupOrDeleteInProgress(true);
  host_.setOnlineLogStatus("InProgress");
  host_.setOnlineLogSessionFiles({}, host_.rootUserFolder() + "/SessionUpload/Int");
  host_.updateDesktopBackupReport("Delete");
}

// Turns a server path into the text for the logs. The first character is taken as the leading
// slash, so "/Mac/a.txt" gives "Mac/a.txt". On a dedup server the first component goes too, giving
// "/a.txt", and a path with nothing below that component gives "/".
std::string ArchiveCleanup::shownPath(const std::string& path) const {
  std::string shown = path.empty() ? path : path.substr(1);
  if (host_.isDedupServer()) {
    const std::size_t slash = shown.find('/');
    shown = slash == std::string::npos ? "/" : shown.substr(slash);
  }
  return shown;
}

void ArchiveCleanup::logDeleted(const std::string& shown, bool onlineLog) {
  const std::string line = "Deleted [" + progress_fields::upper(host_.logTime()) + "] File: " + shown;
  // Written without the flush that session() asks for, since this runs once for each deleted file.
  host_.writeSessionLog(line, sessionFile_, false);
  host_.logSyncInteractiveSession(line);
  if (onlineLog) host_.appendOnlineLogMessage(line);
}

void ArchiveCleanup::deleteDidReceivePath(const std::string& path) {
  logDeleted(shownPath(path), true);
  // Queues the path as received; the shortened form from shownPath is for the logs only.
  host_.addFileToDelete(path);
}

void ArchiveCleanup::deleteDidReceiveRecords(const std::vector<std::string>& filePaths) {
  // Storage-service accounts have their records logged but not queued for the old file database.
  const bool older = !host_.isStorageServiceAccount();
  for (const std::string& path : filePaths) {
    logDeleted(path.empty() ? path : path.substr(1), false);
    // The file database takes the server path whole: cut off its "/", the machine folder in front is not
    // seen as such and is put in front a second time, so the row would never leave the database.
    if (older && !path.empty()) host_.addFileToDelete(path.front() == '/' ? path : "/" + path);
  }
}

// A file error does not end the run: running_, the list file and the window stay as they are until
// a closing callback arrives.
void ArchiveCleanup::deleteDidReceiveErrors(const std::string& text) {
  // Only deletions the server confirmed leave the file database: a failure is logged and nothing is queued.
  if (text.empty()) return;
  session("\nFailed deleting file: " + text);
  host_.setOnlineLogStatus(text);
  host_.postLogNotification("Delete", "DeleteOperationDidReceiveError", "Error", host_.onlineLogStartTime());
}

void ArchiveCleanup::deleteDidRetry() {
  host_.postLogNotification("Delete", "DeleteOperationDidRetry", "Retry", host_.onlineLogStartTime());
}

// The daemon takes a report only from the account's list folder, and takes it away once read; the list that
// ran lies in the delete's own folder, which goes when the delete ends. So the list is handed over as a copy
// of its own in the list folder.
void ArchiveCleanup::deleteFilesFromCleanupTablesForFilePath(const std::string& listFile) {
  // The counter gives each report a name of its own, such as "ArchiveCleanupDeletedReport-1" and
  // then "-2", so a new report does not overwrite one the daemon has yet to read.
  const std::string report = host_.listFilePath(std::string(kDeletedReportKey) + "-" + std::to_string(++reports_));
  const auto text = platform::SecureFile::readAll(listFile, platform::SecureFile::kListFileBytes);
  if (report.empty() || !text) {
    host_.trace("The list that ran could not be read for the daemon: " + listFile);
    return;
  }
  // The copy is complete, and readable by its owner alone, before the message naming it is sent;
  // the daemon cannot meet a half-written file.
  if (const auto status = platform::SecureFile::writeAtomically(report, *text, 0600); !status) {
    host_.trace("The list that ran could not be handed to the daemon: " + status.message());
    return;
  }
  sendState("deleted", std::nullopt, report);
  host_.trace("Sending delete msg for file: " + report);
}

// Treats every listed path as deleted, with root in front: root "/Mac" and line "/a.txt" give
// "/Mac/a.txt". It reads the list file, so it must run before a closing callback removes that
// file.
void ArchiveCleanup::deleteFilesForRenamedmpc(const std::string& root) {
  const std::string text =
      platform::SecureFile::readAll(deleteListPath(), platform::SecureFile::kListFileBytes)
          .value_or(std::string());
  for (const std::string& line : splitLines(text)) deleteDidReceivePath(root + line);
  host_.notifyDaemonWithOpCode("bckp", std::nullopt);
}

void ArchiveCleanup::resetDeleteWindow() {
  host_.closeWindow(Window::deleteList);
  host_.setDeleteStage(ArchiveCleanupHost::DeleteStage::listed);
}

void ArchiveCleanup::deleteDidFinishSuccessfully() {
  host_.trace("deleteDidFinishSuccessfully");
  endRun();
  removeDeleteList();
  host_.notifyDaemonWithOpCode("bckp", std::nullopt);
  // One time text serves both the session log and the summary, so the two agree.
  const std::string end = host_.logTime();
  session("\nEnd Time: " + end);
  session("\nDeleted successfully");
  session(std::string(50, '-') + "\n");
  host_.trace("Deleted successfully");
  host_.updateFinalStatusSummary("Delete");
  host_.appendOnlineLogMessage("Deleted successfully");
  host_.setOnlineLogStatus("Success");
  host_.uploadSessionLogs("Delete");
  host_.sendSessionSummary("Archive Cleanup", totalFileCount_, sessionFile_, host_.onlineLogStartTime(), end);
  // Comes last, after the session log and the summary are done; it also puts the window's stage
  // back to listed for the next run.
  resetDeleteWindow();
}

void ArchiveCleanup::deleteDidFailWithError(const std::string& error) {
  host_.trace("deleteDidFailWithError = " + error + "\n");
  endRun();
  removeDeleteList();
  host_.notifyDaemonWithOpCode("bckp", std::nullopt);
  // Sorts the error by its text. A cancelled account takes precedence over an adopted machine, and
  // both lead to a sign-out instead of a logged failure. An empty error only cleans up and resets
  // the window.
  const bool cancelled = DKUtility::isStringContainsKeyString(error, "account has been cancelled");
  const bool adopted = DKUtility::isStringContainsKeyString(error, "failed to get the device information") ||
                       DKUtility::isStringContainsKeyString(error, "Invalid device id");
  if (cancelled) host_.signOutForCancelledAccount();
  else if (adopted) host_.signOutForAdoptedMachine();
  if (!error.empty() && !cancelled && !adopted) {
    const std::string line = "\nDelete operation failed with error: " + error;
    session(line);
    host_.logSyncInteractiveSession(line);
    host_.updateFinalStatusSummary("Delete");
    host_.appendOnlineLogMessage(line);
    host_.setOnlineLogStatus("Failure");
    host_.uploadSessionLogs("Delete");
    const std::string end = host_.logTime();
    session("\nEnd Time: " + end);
    host_.sendSessionSummary("Archive Cleanup", totalFileCount_, sessionFile_, host_.onlineLogStartTime(), end);
  }
  resetDeleteWindow();
  // Tested separately from the sorting above, so such an error is logged as a failure first and
  // the alert follows once the list window has closed.
  if (DKUtility::isStringContainsKeyString(error, "encryption verification failed")) host_.showEncryptionAlert();
}

// Ends the run and sends a summary like the other closing callbacks, but logs the status as
// "Cancelled" and leaves the delete window's state alone.
void ArchiveCleanup::deleteDidCancel() {
  endRun();
  removeDeleteList();
  const std::string end = host_.logTime();
  session("\nEnd Time: " + end);
  host_.setOnlineLogStatus("Cancelled");
  host_.sendSessionSummary("Archive Cleanup", totalFileCount_, sessionFile_, host_.onlineLogStartTime(), end);
}

// --- settings ---

void ArchiveCleanup::loadPrefrences() {
  settings_ = ArchiveCleanupSettings::load(host_.settingsFilePath(), host_.accountUserName());
  const CleanupControls controls = ArchiveCleanupSettings::controls(settings_, false);
  host_.showSettings(settings_.automaticSync, settings_.numberOfDays, settings_.percentageOfFiles,
                     settings_.totalPercentageOfFiles, controls.checkBoxEnabled, controls.detailsEnabled,
                     controls.lockShown);
  savePreferences();
}

void ArchiveCleanup::savePreferences() {
  // A failed save is only traced; the changed values stay in settings_ and keep applying in
  // memory.
  if (!ArchiveCleanupSettings::save(host_.settingsFilePath(), host_.accountUserName(), settings_))
    host_.trace("Cleanup settings could not be saved to " + host_.settingsFilePath());
}

// Reads the lock file afresh on each call, so a lock set or lifted in the meantime shows the next
// time the controls are drawn.
void ArchiveCleanup::updatePeriodicCleanupLock() {
  const bool locked = ArchiveCleanupSettings::consoleLocked(host_.lockDetailsFilePath());
  const CleanupControls controls = ArchiveCleanupSettings::controls(settings_, locked);
  host_.showSettings(settings_.automaticSync, settings_.numberOfDays, settings_.percentageOfFiles,
                     settings_.totalPercentageOfFiles, controls.checkBoxEnabled, controls.detailsEnabled,
                     controls.lockShown);
}

void ArchiveCleanup::automaticSync(bool on) {
  settings_.automaticSync = on;
  // Redraws right after the change, because which controls are enabled is worked out from
  // settings_ and the lock together.
  updatePeriodicCleanupLock();
  savePreferences();
  host_.updateDetailsServer("archivecleanup");
}

void ArchiveCleanup::numberOfDaysDidChange(std::int64_t days) {
  settings_.numberOfDays = days;
  savePreferences();
  host_.updateDetailsServer("archivecleanup");
}

// Not the limit for "Cleanup Now": the runs here compare against totalPercentageOfFiles, which
// percentageDidChange sets.
void ArchiveCleanup::percentageOfFilesDidChange(std::int64_t percent) {
  settings_.percentageOfFiles = percent;
  savePreferences();
  host_.updateDetailsServer("archivecleanup");
}

// Takes effect at the next limit check, even for a run already preparing, since the limit is read
// only once the counts are known. Unlike the other setters, it does not notify the details server.
void ArchiveCleanup::percentageDidChange(std::int64_t percent) {
  settings_.totalPercentageOfFiles = percent;
  savePreferences();
}

}  // namespace velmor::app
