/*
 * Fills the Backup tab's tables of backup entries from property-list files and carries out the
 * removals, drops and sorting asked for there. updateBackupSetSize is the main path: it reads the
 * set, decides on a timer tick whether there is anything to do, and turns the size file's entries
 * into rows. With dedup status on, checkForFileCountAndSize supplies the rows instead, and as a
 * virtual call it also refreshes the network-drive table. Removals travel as text in removalText
 * from the method that collects the paths to the one that hands them to the tree, so that text
 * must last until the final step. Selections are indexes into the current rows and are checked
 * against the row count before use.
 */
#include "app/backup/BackupsetTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>

#include "app/backup/SetSizeFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace {

// Undoes the newline joining of removalText. Empty lines are dropped, so a row without a path
// never reaches the tree: "/a\n\n/b" gives two paths.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// An empty file name, an unreadable file and a root that is not an array all give an empty set,
// and items that are not text are skipped. Callers therefore cannot tell an unreadable set from an
// empty one.
std::vector<std::string> readSet(const std::string& file) {
  std::vector<std::string> set;
  const auto value = file.empty() ? std::nullopt : platform::PropertyList::readFile(file);
  if (const platform::PlistArray* array = value ? value->asArray() : nullptr)
    for (const auto& item : *array)
      if (const std::string* text = item.asString()) set.push_back(*text);
  return set;
}

// Falls back to an empty dictionary, so callers can search the result without first testing
// whether the file was there.
platform::PlistDict readDict(const std::string& file) {
  return file.empty() ? platform::PlistDict{} : platform::PropertyList::readDictionary(file).value_or(platform::PlistDict{});
}

// A value shown through "%@": texts as they are, numbers as numbers.
std::string shown(const platform::PlistValue& value) {
  if (const std::string* text = value.asString()) return *text;
  // An integer flag of 1 becomes "1", the same as a text flag, which lets the IsFile and fileCount
  // tests below compare against "1" for either kind.
  if (value.isInteger()) return std::to_string(value.intValue());
  if (value.isReal()) return platform::format("%@", value.doubleValue());
  return {};
}

// Gives the entry's IsFile flag as text. The empty result covers an unknown path, an entry that is
// not a dictionary and an absent flag alike, so a caller that must tell "unknown" from "folder"
// has to test for the key itself.
std::string isFileOf(const platform::PlistDict& details, const std::string& path) {
  auto entry = details.find(path);
  if (entry == details.end() || !entry->second.asDict()) return {};
  const platform::PlistDict& fields = *entry->second.asDict();
  auto isFile = fields.find("IsFile");
  return isFile == fields.end() ? std::string() : shown(isFile->second);
}

}  // namespace

// stat follows symbolic links: a link whose target is gone counts as missing, and a link to a
// folder counts as a folder in isFolder. Any other stat failure, such as a denied parent folder,
// also reads as missing.
bool BackupsetTableHost::exists(const std::string& path) const {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool BackupsetTableHost::isFolder(const std::string& path) const {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void BackupsetTable::startBackupSetTimer() { host_.setRefreshTimerRunning(true); }

void BackupsetTable::stopTimer() { host_.setRefreshTimerRunning(false); }

void BackupsetTable::showDefaultRows() {
  // The home's folders by their real paths: the system disk has no mount name in front of them here.
  const std::string home = host_.homeFolder();
  std::vector<BackupsetRow> rows;
  for (const char* folder : {"Desktop", "Music", "Documents", "Pictures"}) {
    BackupsetRow row;
    row.fullPath = platform::Paths::join(home, folder);
    row.sizeText = "--";
    rows.push_back(std::move(row));
  }
  state_.rows = std::move(rows);
  state_.emptyLabelShown = false;
}

// Rebuilds the online rows and total. A timer call may stop early when nothing has changed; a
// direct call always goes through. Without a signed-in account the default rows are shown and no
// file is read.
void BackupsetTable::updateBackupSetSize(bool fromTimer) {
  if (host_.accountUserName().empty()) {
    showDefaultRows();
    return;
  }
  // Runs before the timer test below, so dedup rows are refreshed on each tick even when the size
  // file is old.
  if (dedupStatusMode()) checkForFileCountAndSize();

  const std::vector<std::string> set = readSet(path(kBackupsetFileId));
  const std::string sizeFile = path(kBackupsetSizeFileId);
  struct stat info {};
  const bool sizeFileFound = !sizeFile.empty() && ::stat(sizeFile.c_str(), &info) == 0;
  // Stays zero when stat fails, because info starts zeroed; it is used only together with
  // sizeFileFound.
  const std::pair<std::int64_t, std::int64_t> modified{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  if (fromTimer) {
    const bool missing = std::any_of(set.begin(), set.end(), [this](const std::string& p) { return !host_.exists(p); });
    double age = 0;  // a size file that does not exist counts as just modified
    // The age is file time minus now, so it is negative for the past: a file written 8 seconds ago
    // gives about -8, which passes the test for older than 5 seconds.
    if (sizeFileFound)
      age = std::chrono::duration<double>(std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) - host_.now()).count();
    // Catches a write that fell between two ticks. Until the table has read the file once there is
    // no time to compare with, and this stays false.
    const bool rewritten = sizeFileFound && sizeFileReadAt_ && *sizeFileReadAt_ != modified;
    // The tick is dropped only if all three conditions hold. With every entry present, an age of
    // -8 and an unchanged time it returns; a missing entry keeps the online table refreshing on
    // each tick, while the network-drive kind ignores missing entries here.
    if ((networkDriveKind_ || !missing) && age < -5.0 && !rewritten) return;
  }
  // Keeps the time taken before the file is read below, so a write that lands in between still
  // shows as a different time at the next tick.
  if (sizeFileFound) sizeFileReadAt_ = modified;
  if (set.empty()) {
    writeSetSizeFile(sizeFile, platform::PlistValue(platform::PlistDict{}));
    state_.rows.clear();
    state_.emptyLabelShown = true;
    // In dedup mode the total belongs to updateFileCount, so it is left alone here and after the
    // loop.
    if (!dedupStatusMode()) {
      state_.totalShown = false;
      state_.totalText.clear();
    }
    return;
  }
  state_.emptyLabelShown = false;
  platform::PlistDict sizes = readDict(sizeFile);
  const platform::PlistDict details = readDict(path(kDedupBackupsetSizeFileId));
  keepOnlySetEntries(sizes, set, sizeFile);

  std::vector<BackupsetRow> rows;
  std::uint64_t total = 0;
  for (const auto& [entry, stored] : sizes) {
    BackupsetRow row;
    row.fullPath = entry;
    row.bytes = DKUtility::formatedFileSize(stored);
    if (host_.exists(entry)) {
      row.isFolder = host_.isFolder(entry);
      // A stored "--" is passed through as it is; formatting its byte value would show a size
      // instead of the placeholder.
      const std::string* text = stored.asString();
      row.sizeText = text && *text == "--" ? "--"
                                           : DKUtility::formatedFileSizeForOutlineView(
                                                 platform::PlistValue(static_cast<double>(row.bytes)));
    } else {
      const std::string isFile = isFileOf(details, entry);
      const auto entryIt = details.find(entry);
      // Separates "no flag recorded" from "flag is not 1". Without it, an entry absent from the
      // details would be reported as a missing folder.
      const bool known = entryIt != details.end() && entryIt->second.asDict() && entryIt->second.asDict()->count("IsFile");
      if (networkDriveKind_) {
        row.sizeText = "File/Folder is missing";
      } else {
        // No flag gives "File/Folder is missing", a flag of 1 "File is missing", and any other
        // value "Folder is missing".
        row.sizeText = !known ? "File/Folder is missing" : isFile == "1" ? "File is missing" : "Folder is missing";
        row.statusText = row.sizeText;
      }
    }
    // Missing entries still add their stored size to the total.
    total += row.bytes;
    rows.push_back(std::move(row));
  }
  if (dedupStatusMode()) return;  // the dedup rows stand
  state_.totalShown = total != 0;
  state_.totalText =
      total ? platform::format("Total Size: %@", DKUtility::formatedFileSizeForOutlineView(
                                                     platform::PlistValue(static_cast<double>(total))))
            : std::string();
  // Folders first; the order within each group is the size file's.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const BackupsetRow& a, const BackupsetRow& b) { return a.isFolder && !b.isFolder; });
  state_.rows = std::move(rows);
}

// Builds one row per index from 0 up to the number of detail entries, looking up each index's path
// in the order file and then that path's fields in the details. With 3 entries it asks the order
// file for "0", "1" and "2".
void BackupsetTable::checkForFileCountAndSize() {
  const std::vector<std::string> set = readSet(path(kBackupsetFileId));
  const std::string detailsFile = path(kDedupBackupsetSizeFileId);
  platform::PlistDict details = readDict(detailsFile);
  const platform::PlistDict order = readDict(path(kDedupBackupsetOrderFileId));
  // Taken before keepOnlySetEntries gets the dictionary, so the loop covers as many indexes as the
  // file held when it was read.
  const std::size_t n = details.size();
  keepOnlySetEntries(details, set, detailsFile);
  state_.emptyLabelShown = set.empty();

  std::vector<BackupsetRow> rows;
  bool unfinished = false;
  for (std::size_t i = 0; i < n; ++i) {
    BackupsetRow row;
    auto at = order.find(std::to_string(i));
    row.fullPath = at != order.end() ? shown(at->second) : std::string();
    platform::PlistDict fields;
    if (auto entry = details.find(row.fullPath); entry != details.end() && entry->second.asDict())
      fields = *entry->second.asDict();
    std::string size;
    // The presence of fileSize marks an entry as counted. A count of 1 reads "1 File", a count of
    // 12 "12 Files".
    if (auto fileSize = fields.find("fileSize"); fileSize != fields.end()) {
      size = shown(fileSize->second);
      const auto count = fields.find("fileCount");
      const std::string counted = count == fields.end() ? std::string() : shown(count->second);
      row.statusText = platform::format(counted == "1" ? "%@ File" : "%@ Files", counted);
    } else {
      // Only the first unfinished row says "Scanning...". One counted row followed by two
      // uncounted ones reads "12 Files", "Scanning..." and then nothing.
      row.statusText = unfinished ? std::string() : std::string("Scanning...");
      unfinished = true;
    }
    if (!row.fullPath.empty() && host_.exists(row.fullPath)) {
      row.isFolder = host_.isFolder(row.fullPath);
      row.bytes = size.empty() ? 0 : DKUtility::formatedFileSize(platform::PlistValue(size));
      row.sizeText = size.empty() ? std::string()
                                  : DKUtility::formatedFileSizeForOutlineView(
                                        platform::PlistValue(static_cast<double>(row.bytes)));
    } else {
      // Replaces whatever status was set above, since a missing entry matters more than its count.
      // An absent flag reads as a folder here.
      auto isFile = fields.find("IsFile");
      row.statusText = isFile != fields.end() && shown(isFile->second) == "1" ? "File is missing" : "Folder is missing";
      // An index without a path is a row the scan has not placed yet.
      if (row.fullPath.empty()) unfinished = true;
    }
    rows.push_back(std::move(row));
  }
  // Entries the daemon has not counted yet mean its scan goes on, also one the tab was not told of (a
  // program started while the daemon scans); a pass with every entry counted means the scan is over.
  state_.enumerationInProgress = unfinished && n != 0;
  // The host is told only when the flag differs from its own, so repeated ticks do not set the
  // same value again.
  if (host_.enumerationInProgress() != state_.enumerationInProgress)
    host_.setEnumerationInProgress(state_.enumerationInProgress);
  state_.rows = std::move(rows);
  // When called from updateBackupSetSize, the views are notified here, before that method has
  // looked at the size file.
  changed();
}

// Ignored outside dedup mode, where updateBackupSetSize writes the total. The count may come as a
// number or as text, and text without leading digits counts as 0. A count of "1" with "0 bytes"
// gives "Total: 1 File / 0.00 bytes".
void BackupsetTable::updateFileCount(const nlohmann::json& details) {
  if (!dedupStatusMode() || !details.is_object()) return;
  long long count = 0;
  if (auto it = details.find("fileCount"); it != details.end()) {
    if (it->is_number()) count = it->get<long long>();
    else if (it->is_string()) count = std::atoll(it->get<std::string>().c_str());
  }
  std::string size = details.value("fileSize", std::string());
  if (size == "0 bytes") size = "0.00 bytes";
  state_.totalShown = true;
  state_.totalText = platform::format(count == 1 ? "Total: %lld File / %@" : "Total: %lld Files / %@", count, size);
  changed();
}

void BackupsetTable::SendBackupSetChangeMessageToDaemon() {
  host_.sendData({{"type", "BackupSetChanged"},
                  {"data", {{"Profile", host_.consoleUserName()}, {"UserName", host_.accountUserName()},
                            {"ChangeType", "Online"}}}},
                 0);
}

void BackupsetTable::deleteSeletedItems() {
  deleteIndexes(state_.selectedRows);
  updateDataPersistance();
}

void BackupsetTable::deleteIndexes(const std::vector<std::size_t>& rows) {
  if (host_.setLocked()) return;
  if (!host_.isDedupServer() && !rows.empty()) SendBackupSetChangeMessageToDaemon();
  // The paths are copied out first because rows may be state_.selectedRows itself, passed by
  // deleteSeletedItems, and deleteChosenItems clears that list.
  std::vector<std::string> paths;
  for (std::size_t row : rows)
    if (row < state_.rows.size()) paths.push_back(state_.rows[row].fullPath);
  state_.removalText.clear();
  for (std::size_t i = 0; i < paths.size(); ++i) state_.removalText += (i ? "\n" : "") + paths[i];
  if (!state_.removalText.empty()) {
    if (host_.showRemovalPanel(state_.removalText))
      deleteChosenItems(true);
    else
      state_.removalText.clear();
  }
  updateDataPersistance();
}

// Removes the paths held in removalText, which the caller must fill first. withPanel is false when
// deleteAllItems calls, as it has already reset the enumeration flag itself.
void BackupsetTable::deleteChosenItems(bool withPanel) {
  if (withPanel) host_.setEnumNow(false);
  if (dedupStatusMode() && host_.backupRunning()) {
    if (!host_.ask("Backupset content is changed during ongoing backup operation. Do you like to restart backup "
                   "with existing change?")) {
      // Answering No leaves the tree and the selection untouched; only the pending paths are
      // forgotten.
      state_.removalText.clear();
      return;
    }
    host_.setEnumNow(true);
  }
  const std::vector<std::string> paths = lines(state_.removalText);
  // Removal happens in the tree model, so without one nothing is taken out, though the steps below
  // still run. The nodes must go before the save, or the old set would be saved.
  if (tree_ && tree_->hasTreeModel()) {
    tree_->removeNodesWithPathArray(paths);
    tree_->saveWithReload(true);
  }
  if (host_.isDedupServer()) {
    host_.setEnumNow(true);
    host_.startEnumerationForFiles();
  } else if (!paths.empty()) {
    SendBackupSetChangeMessageToDaemon();
  }
  // Reads removalText, so it has to come before the text is cleared below.
  handleTimeMachinePathRemoval();
  // The old indexes would point at other rows once the list is rebuilt.
  state_.selectedRows.clear();
  state_.removalText.clear();
  updateDataPersistance();
}

void BackupsetTable::deleteAllItems() {
  host_.setEnumNow(false);
  if (host_.ask("Are you sure you want to remove all item(s) from backup set ?")) {
    // With the timer stopped, no tick replaces the rows while their paths are collected and
    // removed.
    stopTimer();
    state_.removalText.clear();
    for (std::size_t i = 0; i < state_.rows.size(); ++i)
      state_.removalText += (i ? "\n" : "") + state_.rows[i].fullPath;
    deleteChosenItems(false);
    startBackupSetTimer();
    // removalText is empty again by now, so this call reaches the tree's handleTimeMachine instead
    // of handling single paths.
    handleTimeMachinePathRemoval();
  }
  updateDataPersistance();
}

// With no pending paths the tree handles its history folders as a whole; otherwise each listed
// path that exactly equals a removed one is handled by itself.
void BackupsetTable::handleTimeMachinePathRemoval() {
  if (!tree_) return;
  const std::vector<std::string> removed = lines(state_.removalText);
  if (removed.empty()) tree_->handleTimeMachine();
  const std::string list = host_.timeMachineListPath();
  if (list.empty() || !host_.exists(list)) return;
  for (const std::string& entry : readSet(list))
    if (std::find(removed.begin(), removed.end(), entry) != removed.end()) tree_->handleTimeMachinePath(entry);
}

// Keyed by path, so rows that share a path, including rows with an empty one, fold into a single
// item with the last row's flag.
std::map<std::string, bool> BackupsetTable::getBackupSetContents() const {
  std::map<std::string, bool> contents;
  for (const BackupsetRow& row : state_.rows) contents[row.fullPath] = row.isFolder;
  return contents;
}

void BackupsetTable::SelectiveArchieveCleanup() {
  std::map<std::string, bool> chosen;
  for (std::size_t row : state_.selectedRows)
    if (row < state_.rows.size()) chosen[state_.rows[row].fullPath] = state_.rows[row].isFolder;
  if (!chosen.empty()) host_.selectiveArchiveCleanup(chosen);
}

// The result says whether the drop carried file names, not whether anything was added: it is true
// even if every path was skipped.
bool BackupsetTable::acceptDrop(const std::vector<std::string>& paths, bool carriesFileNames) {
  if (!carriesFileNames) return false;
  for (const std::string& dropped : paths) {
    // Unlimited plans take nothing from USB or network volumes; the mount that holds the path decides
    // (volumes are not found by a fixed number of leading components here).
    if (host_.accountPlanType() == "Unlimited" && host_.connectedViaNetworkOrUSB(dropped)) continue;
    if (tree_) tree_->addPathForBackup(dropped, true);
  }
  return true;
}

// With nothing selected the rows are read afresh before sorting. With a selection they are not,
// since a refresh could move rows and make the index point elsewhere. Of several selected rows,
// only the first stays selected.
void BackupsetTable::sortByKey(const std::string& key, bool ascending) {
  std::optional<BackupsetRow> selected;
  if (state_.selectedRows.empty()) {
    updateBackupSetSize(false);
  } else if (state_.selectedRows.front() < state_.rows.size()) {
    selected = state_.rows[state_.selectedRows.front()];
  }
  auto less = [&](const BackupsetRow& a, const BackupsetRow& b) {
    if (key == "fileVersion") return a.bytes < b.bytes;
    // Status is compared as text, so "10 Files" sorts before "2 Files".
    if (key == "modificationDate") return a.statusText < b.statusText;
    return a.fullPath < b.fullPath;
  };
  // Descending order swaps the arguments rather than negating the result: negation would make
  // equal rows each come before the other, which a sort comparison must not do. Equal rows keep
  // their earlier order both ways.
  std::stable_sort(state_.rows.begin(), state_.rows.end(),
                   [&](const BackupsetRow& a, const BackupsetRow& b) { return ascending ? less(a, b) : less(b, a); });
  state_.selectedRows.clear();
  if (selected) {
    // Finds the row again by comparing all its fields, so the saved copy must match exactly; of
    // identical rows the first is chosen.
    auto at = std::find(state_.rows.begin(), state_.rows.end(), *selected);
    if (at != state_.rows.end()) state_.selectedRows.push_back(static_cast<std::size_t>(at - state_.rows.begin()));
  }
}

// --- the network-drive table ---

void NetworkDriveBackupSetTable::checkForFileCountAndSize() {
  // Goes first because the base method ends by notifying the views, which then find both tables up
  // to date.
  updateNetworkDriveSize();
  BackupsetTable::checkForFileCountAndSize();
}

// Follows the online refresh but keeps the size dictionary's order, without putting folders first,
// and works on network_ alone. Missing entries still count towards the total.
void NetworkDriveBackupSetTable::updateNetworkDriveSize() {
  const std::vector<std::string> set = readSet(path(kNetworkDriveBackupSetFileId));
  const std::string sizeFile = path(kNetworkDriveSizeFileId);
  platform::PlistDict sizes = readDict(sizeFile);
  keepOnlySetEntries(sizes, set, sizeFile);
  network_.emptyLabelShown = set.empty();
  std::vector<BackupsetRow> rows;
  std::uint64_t total = 0;
  for (const auto& [entry, stored] : sizes) {
    BackupsetRow row;
    row.fullPath = entry;
    row.bytes = DKUtility::formatedFileSize(stored);
    if (host_.exists(entry)) {
      row.isFolder = host_.isFolder(entry);
      const std::string* text = stored.asString();
      row.sizeText = text && *text == "--" ? "--"
                                           : DKUtility::formatedFileSizeForOutlineView(
                                                 platform::PlistValue(static_cast<double>(row.bytes)));
    } else {
      row.sizeText = "File/Folder is missing";
    }
    total += row.bytes;
    rows.push_back(std::move(row));
  }
  // Shown also for a total of 0; the label's visibility is left as it is.
  network_.totalText = platform::format(
      "Total Size: %@", DKUtility::formatedFileSizeForOutlineView(platform::PlistValue(static_cast<double>(total))));
  network_.rows = std::move(rows);
}

void NetworkDriveBackupSetTable::deleteNetworkSelectedItems() {
  deleteNetworkIndexes(network_.selectedRows);
  updateDataPersistance();
}

void NetworkDriveBackupSetTable::deleteNetworkIndexes(const std::vector<std::size_t>& rows) {
  if (host_.setLocked()) return;
  network_.removalText.clear();
  std::size_t listed = 0;
  for (std::size_t row : rows) {
    if (row >= network_.rows.size()) continue;
    // Counts the paths listed so far rather than the loop position, since stale indexes are
    // skipped. With three rows and indexes 9, 0 and 2, the text is the first and third paths with
    // one newline between them.
    network_.removalText += (listed++ ? "\n" : "") + network_.rows[row].fullPath;
  }
  if (!network_.removalText.empty()) {
    if (host_.showRemovalPanel(network_.removalText))
      deleteChosenNetworkItems();
    else
      network_.removalText.clear();
  }
  updateDataPersistance();
}

void NetworkDriveBackupSetTable::deleteChosenNetworkItems() {
  const std::vector<std::string> paths = lines(network_.removalText);
  if (tree_ && tree_->hasTreeModel()) {
    tree_->removeNodesWithPathArray(paths);
    tree_->saveWithReload(true);
  }
  // As many paths as rows means the whole table was removed, so it is emptied at once and the
  // container lays itself out again. After a partial removal the rows stay until the next refresh.
  if (!paths.empty() && paths.size() == network_.rows.size()) {
    network_.rows.clear();
    if (tree_) tree_->saveDataToDisk();
    host_.containerSetMainUI();
  }
  network_.selectedRows.clear();
  network_.removalText.clear();
  updateDataPersistance();
}

void NetworkDriveBackupSetTable::deleteAllNetworkItems() {
  host_.setEnumNow(false);
  if (host_.ask("Are you sure you want to remove all item(s) from backup set ?")) {
    // Keeps ticks from rebuilding the network rows while they are being listed and removed.
    stopTimer();
    network_.removalText.clear();
    for (std::size_t i = 0; i < network_.rows.size(); ++i)
      network_.removalText += (i ? "\n" : "") + network_.rows[i].fullPath;
    deleteChosenNetworkItems();
    startBackupSetTimer();
    handleTimeMachinePathRemoval();  // with the list empty: the tree's whole history-folder handling
  }
  updateDataPersistance();
}

}  // namespace velmor::app
