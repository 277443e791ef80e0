// The Backup tab's online set table: one row per entry of the online set with its size (and, for accounts
// whose dedup status is on, the file count or the scan's state) from the size files the tree and the
// daemon keep, the total, the removal of chosen or all entries through the tree, dropped paths, sorting,
// and the default rows shown while nobody is signed in. It calculates nothing and never writes the set
// file: removals go through the tree. The host answers for the rest of the program. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backup/BackupsetViewController.h"
#include "app/backup/FileSystemController.h"

namespace velmor::app {

struct BackupsetRow {
  std::string fullPath;
  std::string sizeText;    // "--", a size, empty, or a missing text
  std::string statusText;  // dedup status: "%@ File(s)", "Scanning...", empty, or a missing text
  bool isFolder = false;
  std::uint64_t bytes = 0;  // the stored size, for sorting
  bool operator==(const BackupsetRow&) const = default;
};

struct BackupsetTableState {
  std::vector<BackupsetRow> rows;
  std::vector<std::size_t> selectedRows;
  bool emptyLabelShown = false;
  bool totalShown = false;  // the Backup tab's total label
  std::string totalText;
  std::string removalText;  // the paths awaiting removal, one a line
  bool enumerationInProgress = false;
};

class BackupsetTableHost {
 public:
  virtual ~BackupsetTableHost() = default;
  // The application's files by id: 19 the set, 76 the sizes, 78 the dedup details, 79 the dedup order.
  virtual std::string applicationFilePath(int /*fileId*/) const { return {}; }
  virtual std::string accountUserName() const { return {}; }
  virtual std::string consoleUserName() const { return {}; }
  virtual std::string applicationFullName() const { return {}; }
  virtual std::string accountPlanType() const { return {}; }
  virtual bool isDedupServer() const { return false; }
  virtual bool dedupStatusOn() const { return false; }
  // The change-set button shows the lock image.
  virtual bool setLocked() const { return false; }
  virtual bool backupRunning() const { return false; }  // `isAnyBackupRinning`
  virtual bool enumNow() const { return false; }
  virtual void setEnumNow(bool /*value*/) {}
  virtual void startEnumerationForFiles() {}
  // The Backup tab's flag of a scan of the set under way (its status line shows the scanned file).
  virtual bool enumerationInProgress() const { return false; }
  virtual void setEnumerationInProgress(bool /*value*/) {}
  virtual void sendData(const nlohmann::json& /*message*/, int /*tag*/) {}
  // The web console is told of a changed set.
  virtual void updateDetailsServer(const std::string& /*channelType*/) {}
  // The removal confirmation with the paths, one a line: true for its remove button.
  virtual bool showRemovalPanel(const std::string& /*paths*/) { return false; }
  // A question with "Yes" and "No": true for Yes.
  virtual bool ask(const std::string& /*message*/) { return false; }
  virtual std::string homeFolder() const { return {}; }
  virtual std::string volumesRoot() const { return "/Volumes"; }
  virtual std::string startupVolumeName() const { return {}; }
  virtual bool exists(const std::string& path) const;
  virtual bool isFolder(const std::string& path) const;
  virtual bool connectedViaNetworkOrUSB(const std::string& /*path*/) const { return false; }
  virtual std::string timeMachineListPath() const { return {}; }
  virtual std::chrono::system_clock::time_point now() const { return std::chrono::system_clock::now(); }
  virtual void setRefreshTimerRunning(bool /*running*/) {}
  // The Backup tab's container lays itself out again (the mapped-drive section).
  virtual void containerSetMainUI() {}
  // The selective archive cleanup of the chosen rows (path -> folder flag).
  virtual void selectiveArchiveCleanup(const std::map<std::string, bool>& /*items*/) {}
};

class BackupsetTable : public BackupsetViewController {
 public:
  static constexpr int kBackupsetFileId = 19;
  static constexpr int kBackupsetSizeFileId = 76;
  static constexpr int kDedupBackupsetSizeFileId = 78;
  static constexpr int kDedupBackupsetOrderFileId = 79;

  explicit BackupsetTable(BackupsetTableHost& host) : host_(host) {}
  void setTree(FileSystemController* tree) { tree_ = tree; }
  BackupsetTableState& state() { return state_; }
  const BackupsetTableState& state() const { return state_; }
  // Called after a refresh the program asked for (a read of the set, a tick, new counts), so the views
  // draw the rows again.
  void setStateChanged(std::function<void()> changed) { changed_ = std::move(changed); }

  void startBackupSetTimer() override;
  void stopTimer();
  // The timer's tick: refreshes only when an entry is missing or the size file changed within 5 s or since
  // the table last read it (the daemon's results may land just outside the 5 s of one tick).
  void tick() {
    updateBackupSetSize(true);
    changed();
  }
  void readBackupSetFromFile(const std::string& /*reason*/) override {
    updateBackupSetSize(false);
    changed();
  }
  void reloadBackupsetView() override { changed(); }
  void updateBackupSetSize(bool fromTimer);
  void checkForFileCountAndSize() override;
  // The dedup total line: {"fileSize": text, "fileCount": number}.
  void updateFileCount(const nlohmann::json& details) override;

  // Removal of rows by index (after the confirmation), and of everything (after a question).
  void deleteIndexes(const std::vector<std::size_t>& rows);
  void deleteSeletedItems();
  void deleteAllItems();
  void SendBackupSetChangeMessageToDaemon();
  void updateDataPersistance() { host_.updateDetailsServer("OnlineBackupSet"); }
  // The remove items are enabled while a row is selected and the set is not locked.
  bool removeItemsEnabled() const { return !state_.selectedRows.empty() && !host_.setLocked(); }
  bool setLocked() const { return host_.setLocked(); }
  // Every row's path with its folder flag (what the archive cleanup reads), and the chosen rows' only,
  // which the row menu's "Archive Cleanup" hands to the selective cleanup.
  std::map<std::string, bool> getBackupSetContents() const;
  void SelectiveArchieveCleanup();
  // The "Archive Cleanup" item is greyed in dedup mode while a backup runs.
  bool archiveCleanupItemEnabled() const {
    return !state_.selectedRows.empty() && !(dedupStatusMode() && host_.backupRunning());
  }

  bool validateDrop(bool carriesFileNames, bool splitViewAllowsDragging) const {
    return carriesFileNames && splitViewAllowsDragging;
  }
  bool acceptDrop(const std::vector<std::string>& paths, bool carriesFileNames);

  // Sorting by a column key ("fileVersion" the size, "modificationDate" the status, else the name); a
  // selected row stays selected at its new place.
  void sortByKey(const std::string& key, bool ascending);

 protected:
  // The network-drive table's online side: its refresh rule has no existence test and a missing entry
  // shows "File/Folder is missing" whatever the dedup details hold.
  BackupsetTable(BackupsetTableHost& host, bool networkDriveKind) : host_(host), networkDriveKind_(networkDriveKind) {}
  bool dedupStatusMode() const { return host_.isDedupServer() && host_.dedupStatusOn(); }
  std::string path(int fileId) const { return host_.applicationFilePath(fileId); }
  void showDefaultRows();
  void deleteChosenItems(bool withPanel);
  void handleTimeMachinePathRemoval();
  void changed() {
    if (changed_) changed_();
  }

  BackupsetTableHost& host_;
  std::function<void()> changed_;
  FileSystemController* tree_ = nullptr;
  BackupsetTableState state_;
  bool networkDriveKind_ = false;
  // The modification time (seconds, nanoseconds) of the size file as last read, once read.
  std::optional<std::pair<std::int64_t, std::int64_t>> sizeFileReadAt_;
};

// The network-drive (mapped-drive) set of dedup accounts: its own rows and total from the network-drive
// set and size files, refreshed with the dedup rows; removals go through the tree and send no
// "BackupSetChanged" (the daemon has no network-drive change). The online side is the online table's.
class NetworkDriveBackupSetTable : public BackupsetTable {
 public:
  static constexpr int kNetworkDriveBackupSetFileId = 20;
  static constexpr int kNetworkDriveSizeFileId = 77;

  explicit NetworkDriveBackupSetTable(BackupsetTableHost& host) : BackupsetTable(host, true) {}
  BackupsetTableState& network() { return network_; }
  const BackupsetTableState& network() const { return network_; }

  void checkForFileCountAndSize() override;
  void updateNetworkDriveSize();
  void deleteNetworkIndexes(const std::vector<std::size_t>& rows);
  void deleteNetworkSelectedItems();
  void deleteAllNetworkItems();

 private:
  void deleteChosenNetworkItems();

  BackupsetTableState network_;
};

}  // namespace velmor::app
