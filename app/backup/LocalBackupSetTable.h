// The Local backup tab's set table: the rows of the local backup set with their sizes from the size file
// the tree and the daemon keep, the total, the removal of chosen or all entries through the tree, dropped
// paths, sorting, and the space backups use on the destination. The table calculates no sizes itself and
// never rewrites the set file: removals go through the tree, which rewrites the set files. Holds the tab's
// state and host as plain references the tab keeps alive; the tree is the tab's (may be null). Main thread
// only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/backup/FileSystemController.h"
#include "app/backup/LocalBackupScreenState.h"
#include "app/backup/LocalBackupTabHost.h"

namespace velmor::app {

class LocalBackupSetTable {
 public:
  static constexpr int kDestinationDriveFileId = 6;
  static constexpr int kLocalBackupsetFileId = 21;
  static constexpr int kTempLocalBackupsetFileId = 22;
  static constexpr int kLocalBackupsetSizeFileId = 82;
  static constexpr int kLocalDriveUsedSpaceFileId = 87;

  LocalBackupSetTable(LocalBackupScreenState& state, LocalBackupTabHost& host) : state_(state), host_(host) {}
  void setTree(FileSystemController* tree) { tree_ = tree; }

  void startBackupSetTimer();
  void stopTimer();
  // The timer's tick: refreshes only when an entry is missing or the size file changed within 10 s; never
  // while the removal panel or a question is open.
  void tick();
  // Refreshes now (`UpdateLocalBackupSetSize:` without a sender).
  void readBackupSetFromFile();
  void updateLocalBackupSetSize(bool fromTimer);

  // Sorting by a column key ("fileVersion" the size, "modificationDate" the date, else the name). A selected
  // row stays selected at its new place.
  void sortByKey(const std::string& key, bool ascending);

  // Removal of the selected rows, of rows by index, and of everything.
  void removeSelectedItems();
  void deleteIndexes(const std::vector<std::size_t>& rows);
  void deleteChosenItems();
  void doNotDeleteSelectedItems();
  void removeAllItems();
  void handleTimeMachinePathRemoval();
  void SendBackupSetChangeMessageToDaemon();
  void updateLocalDataPersistance();

  // Drops of files and folders onto the table.
  bool validateDrop(bool carriesFileNames) const;
  bool acceptDrop(const std::vector<std::string>& paths, bool carriesFileNames);

  // The space used on the destination: asked when the destination is a writable volume; the answers
  // arrive on the main thread.
  void updateLocalBackupUsedSapce();
  void folderSizeCalculationDidFinish(double bytes);
  void folderSizeCalculationDidFail();

  // The change-set button's title by the row count.
  static std::string changeSetButtonTitle(std::size_t rows);

 private:
  std::string path(int fileId) const { return host_.applicationFilePath(fileId); }
  std::vector<std::string> readSet() const;
  void showRows(std::vector<LocalBackupSetRow> rows);

  LocalBackupScreenState& state_;
  LocalBackupTabHost& host_;
  FileSystemController* tree_ = nullptr;
  bool timerRunning_ = false;
  bool panelOpen_ = false;
};

}  // namespace velmor::app
