/*
 * Keeps the local set's table in step with the set file and the size file, and handles its
 * removals, sorting, drops and used-space line. A refresh goes from updateLocalBackupSetSize
 * through readSet to showRows, which replaces the rows in the shared state. A removal passes
 * through that state too: deleteIndexes writes the chosen paths to removalText, the panel asks,
 * and deleteChosenItems reads them back and changes the tree. The selection holds indexes into
 * setRows, so code that replaces or reorders the rows must reset it. The used space is requested
 * in one call and answered in another.
 */
#include "app/backup/LocalBackupSetTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "app/backup/SetSizeFiles.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace {

// Undoes the joining done in deleteIndexes: "/a\n/b" gives two paths. Empty text gives no paths,
// which handleTimeMachinePathRemoval relies on.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string LocalBackupSetTable::changeSetButtonTitle(std::size_t rows) {
  return rows ? "Change Backup set" : "Add to Backup Set";
}

// A missing or unreadable file, or one that holds no array, gives the same empty result as an
// empty set. Items that are not strings are skipped.
std::vector<std::string> LocalBackupSetTable::readSet() const {
  std::vector<std::string> set;
  const auto value = platform::PropertyList::readFile(path(kLocalBackupsetFileId));
  if (const platform::PlistArray* array = value ? value->asArray() : nullptr)
    for (const auto& item : *array)
      if (const std::string* text = item.asString()) set.push_back(*text);
  return set;
}

// Stopping first means that a start while running reaches the host as false and then true, which
// restarts the timer instead of being ignored.
void LocalBackupSetTable::startBackupSetTimer() {
  stopTimer();
  timerRunning_ = true;
  host_.setRefreshTimerRunning(true);
}

void LocalBackupSetTable::stopTimer() {
  if (!timerRunning_) return;
  timerRunning_ = false;
  host_.setRefreshTimerRunning(false);
}

// The flag is set around the modal panels. A refresh behind one would replace the rows and clear
// the selection the person is being asked about.
void LocalBackupSetTable::tick() {
  if (panelOpen_) return;
  updateLocalBackupSetSize(true);
}

void LocalBackupSetTable::readBackupSetFromFile() { updateLocalBackupSetSize(false); }

void LocalBackupSetTable::showRows(std::vector<LocalBackupSetRow> rows) {
  // Folders first, then files and missing entries.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const LocalBackupSetRow& a, const LocalBackupSetRow& b) { return a.isFolder && !b.isFolder; });
  state_.setRows = std::move(rows);
  // The old indexes would point at other rows after the replacement.
  state_.selectedSetRows.clear();
  state_.defaultLabelShown = state_.setRows.empty();
  state_.changeSetButtonTitle = changeSetButtonTitle(state_.setRows.size());
}

void LocalBackupSetTable::updateLocalBackupSetSize(bool fromTimer) {
  const std::string sizeFile = path(kLocalBackupsetSizeFileId);
  double age = 0;  // a size file that cannot be read counts as modified now
  struct stat info {};
  if (::stat(sizeFile.c_str(), &info) == 0) {
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    // Negative for a file modified in the past: written 4 seconds ago gives -4, written 30 seconds
    // ago gives -30.
    age = std::chrono::duration<double>(modified - host_.now()).count();
  }
  const std::vector<std::string> set = readSet();
  const bool missing = std::any_of(set.begin(), set.end(), [](const std::string& p) { return !exists(p); });
  // With nothing missing, an age of -30 ends the tick here while -4 goes on to refresh. A missing
  // entry forces the refresh however old the size file is, so its row can change to the missing
  // text. Calls that do not come from the timer skip this test.
  if (fromTimer && !missing && age < -10.0) return;

  // An empty set also empties the size file, so sizes of former entries do not come back as rows.
  if (set.empty()) {
    writeSetSizeFile(sizeFile, platform::PlistValue(platform::PlistDict{}));
    showRows({});
    state_.totalShown = false;
    state_.totalText.clear();
    return;
  }
  platform::PlistDict sizes = platform::PropertyList::readDictionary(sizeFile).value_or(platform::PlistDict{});
  keepOnlySetEntries(sizes, set, sizeFile);

  std::vector<LocalBackupSetRow> rows;
  std::uint64_t total = 0;
  // Rows come from the size dictionary and not from the set, so a set entry without a key here
  // gets no row.
  for (const auto& [entry, stored] : sizes) {
    LocalBackupSetRow row;
    row.fullPath = entry;
    struct stat entryInfo {};
    if (::stat(entry.c_str(), &entryInfo) == 0) {
      row.modificationDate =
          DKUtility::formatDate(std::chrono::system_clock::from_time_t(entryInfo.st_mtim.tv_sec), "MM/dd/yyyy HH:mm:ss");
      row.isFolder = S_ISDIR(entryInfo.st_mode);
    }
    row.bytes = DKUtility::formatedFileSize(stored);
    // The date is filled only when stat succeeded, so an empty one marks a missing entry.
    // sortByKey also depends on that text.
    if (row.modificationDate.empty()) {
      row.sizeText = "File/Folder is missing";
    } else {
      // The size file holds decimal texts; "--" while the size is not known yet.
      const std::string* text = stored.asString();
      row.sizeText = text && *text == "--"
                         ? "--"
                         : DKUtility::formatedFileSizeForOutlineView(platform::PlistValue(static_cast<double>(row.bytes)));
    }
    total += row.bytes;
    rows.push_back(std::move(row));
  }
  state_.totalShown = total != 0;
  state_.totalText =
      total ? platform::format("Total Size: %@",
                               DKUtility::formatedFileSizeForOutlineView(platform::PlistValue(static_cast<double>(total))))
            : std::string();
  showRows(std::move(rows));
}

void LocalBackupSetTable::sortByKey(const std::string& key, bool ascending) {
  // Keeps a copy of the row because the sort moves it and its index would then name another one.
  // With /a, /b, /c sorted by name descending, a selected /c goes from index 2 to 0. Only the
  // first selected row is followed.
  std::optional<LocalBackupSetRow> selected;
  if (state_.selectedSetRows.empty()) {
    // Without a selection to preserve, the rows are read afresh before sorting.
    updateLocalBackupSetSize(false);
  } else if (state_.selectedSetRows.front() < state_.setRows.size()) {
    selected = state_.setRows[state_.selectedSetRows.front()];
  }
  auto date = [](const LocalBackupSetRow& row) {
    auto when = DKUtility::parseDate(row.modificationDate, "MM/dd/yyyy HH:mm:ss");
    return when ? when->time_since_epoch().count() : 0;
  };
  auto less = [&](const LocalBackupSetRow& a, const LocalBackupSetRow& b) {
    if (key == "fileVersion") return a.bytes < b.bytes;
    if (key == "modificationDate") return date(a) < date(b);
    return a.fullPath < b.fullPath;
  };
  std::stable_sort(state_.setRows.begin(), state_.setRows.end(),
                   [&](const LocalBackupSetRow& a, const LocalBackupSetRow& b) {
                     // Descending order swaps the arguments instead of negating the result.
                     // Negation would make two equal rows each come before the other, which
                     // std::stable_sort does not allow.
                     return ascending ? less(a, b) : less(b, a);
                   });
  state_.selectedSetRows.clear();
  if (selected) {
    auto at = std::find(state_.setRows.begin(), state_.setRows.end(), *selected);
    if (at != state_.setRows.end()) state_.selectedSetRows.push_back(static_cast<std::size_t>(at - state_.setRows.begin()));
  }
}

void LocalBackupSetTable::SendBackupSetChangeMessageToDaemon() {
  host_.sendData({{"type", "BackupSetChanged"},
                  {"data", {{"Profile", host_.consoleUserName()}, {"UserName", host_.accountUserName()},
                            {"ChangeType", "Local"}}}},
                 0);
}

void LocalBackupSetTable::updateLocalDataPersistance() { host_.updateDetailsServer("LocalBackupSet"); }

// Both this and deleteIndexes act on indexes, which are turned into paths before the panel opens.
void LocalBackupSetTable::removeSelectedItems() {
  deleteIndexes(state_.selectedSetRows);
  updateLocalDataPersistance();
}

void LocalBackupSetTable::deleteIndexes(const std::vector<std::size_t>& rows) {
  if (host_.localSetLocked()) return;
  state_.removalText.clear();
  if (!rows.empty()) SendBackupSetChangeMessageToDaemon();
  std::vector<std::string> paths;
  // An index past the end is skipped; if none is left, the text stays empty and no panel opens.
  for (std::size_t row : rows)
    if (row < state_.setRows.size()) paths.push_back(state_.setRows[row].fullPath);
  for (std::size_t i = 0; i < paths.size(); ++i) state_.removalText += (i ? "\n" : "") + paths[i];
  if (!state_.removalText.empty()) {
    panelOpen_ = true;
    const bool remove = host_.showRemovalPanel(state_.removalText);
    panelOpen_ = false;
    if (remove)
      deleteChosenItems();
    else
      doNotDeleteSelectedItems();
  }
  updateLocalDataPersistance();
}

void LocalBackupSetTable::deleteChosenItems() {
  const std::vector<std::string> paths = lines(state_.removalText);
  // The set file is the tree's: it is never replaced from the window's temporary copy here.
  if (tree_ && tree_->hasTreeModel()) {
    const std::vector<std::string> set = readSet();
    // Compared as sets, so order and repeats do not matter: /b, /a matches a stored /a, /b. The
    // check for empty paths keeps an empty choice on an empty set from counting as the whole set.
    const bool wholeSet = !paths.empty() && std::set<std::string>(paths.begin(), paths.end()) ==
                                                std::set<std::string>(set.begin(), set.end());
    if (wholeSet) {
      // The timer is paused while the tree is emptied and started again only if it was running
      // before.
      const bool wasRunning = timerRunning_;
      stopTimer();
      tree_->removeAllNode();
      if (wasRunning) startBackupSetTimer();
    } else {
      tree_->removeNodesWithPathArray(paths);
      tree_->saveWithReload(true);
    }
    if (!paths.empty()) SendBackupSetChangeMessageToDaemon();
  }
  // Must run before removalText is cleared, since it reads the removed paths from there.
  handleTimeMachinePathRemoval();
  state_.selectedSetRows.clear();
  state_.removalText.clear();
  updateLocalDataPersistance();
}

void LocalBackupSetTable::doNotDeleteSelectedItems() { state_.removalText.clear(); }

void LocalBackupSetTable::removeAllItems() {
  LocalBackupTabHost::Panel question;
  question.message = "Are you sure you want to remove all item(s) from backup set ?";
  question.title = host_.applicationFullName();
  question.defaultTitle = "Yes";
  question.alternateTitle = "No";
  panelOpen_ = true;
  // 1 is the default button, here "Yes".
  const bool yes = host_.showPanel(question) == 1;
  panelOpen_ = false;
  if (yes) {
    if (tree_ && tree_->hasTreeModel()) tree_->removeAllNode();
    handleTimeMachinePathRemoval();
    SendBackupSetChangeMessageToDaemon();
  }
  updateLocalDataPersistance();
}

// Empty removalText means everything was removed, as when removeAllItems calls this, and the tree
// handles the whole history list. Otherwise only listed paths that are among the removed ones are
// passed on.
void LocalBackupSetTable::handleTimeMachinePathRemoval() {
  if (!tree_) return;
  const std::vector<std::string> removed = lines(state_.removalText);
  if (removed.empty()) tree_->handleTimeMachine();
  const std::string list = host_.timeMachineListPath();
  if (list.empty() || !exists(list)) return;
  const auto value = platform::PropertyList::readFile(list);
  const platform::PlistArray* paths = value ? value->asArray() : nullptr;
  if (!paths) return;
  for (const auto& item : *paths) {
    const std::string* text = item.asString();
    if (text && std::find(removed.begin(), removed.end(), *text) != removed.end()) tree_->handleTimeMachinePath(*text);
  }
}

// The change-set button's enabled state also decides whether the table takes drops.
bool LocalBackupSetTable::validateDrop(bool carriesFileNames) const {
  return carriesFileNames && state_.changeSetButtonEnabled;
}

bool LocalBackupSetTable::acceptDrop(const std::vector<std::string>& paths, bool carriesFileNames) {
  if (!carriesFileNames) return false;
  for (const std::string& dropped : paths)
    if (tree_) tree_->addPathForBackup(dropped, true);
  return true;
}

void LocalBackupSetTable::updateLocalBackupUsedSapce() {
  if (host_.reIndexInProgress()) return;
  const auto drive =
      platform::SecureFile::readAll(path(kDestinationDriveFileId), platform::SecureFile::kSmallFileBytes);
  std::string drivePath = drive.value_or("");
  while (!drivePath.empty() && (drivePath.back() == '\n' || drivePath.back() == '\r')) drivePath.pop_back();
  // The drive file's trailing line breaks are cut off first, as they would otherwise be part of
  // the path tested here.
  if (drivePath.empty() || !host_.writable(drivePath)) return;
  if (state_.mLocalVolume.empty() || !host_.exists(host_.volumePath(state_.mLocalVolume))) return;
  // Set before the request, so an answer that arrives during the call is not overwritten. Both
  // answer methods turn it off.
  state_.usedSpaceSpinning = true;
  host_.startLocalFolderSizeCalculation();
}

void LocalBackupSetTable::folderSizeCalculationDidFinish(double bytes) {
  // The request's own error codes: the spinner stops and the line keeps its last text.
  if (bytes == -1 || bytes == -2 || !(bytes >= 0)) {
    state_.usedSpaceSpinning = false;
    return;
  }
  state_.usedSpaceText = platform::format(
      "Space used: %@", DKUtility::formatedFileSizeAsString(static_cast<std::uint64_t>(std::llround(bytes))));
  // Whole values are stored without a fraction: 1536 is written as "1536", while 1536.5 keeps its
  // fraction in the file and is rounded to 1537 for the label.
  const std::string number = bytes == std::floor(bytes) ? platform::format("%lld", static_cast<long long>(bytes))
                                                        : platform::format("%f", bytes);
  const std::string file = path(kLocalDriveUsedSpaceFileId);
  // The path is empty when the host has no absolute path for the file; nothing is stored then.
  // Mode 0600 limits the file to its owner.
  if (!file.empty()) platform::SecureFile::writeAtomically(file, number, 0600);
  state_.usedSpaceSpinning = false;
}

// Unlike the error codes above, a failed request replaces the text. The stored number is left as
// it was.
void LocalBackupSetTable::folderSizeCalculationDidFail() {
  state_.usedSpaceText = "Space used: 0 bytes";
  state_.usedSpaceSpinning = false;
}

}  // namespace velmor::app
