// The daemon's per-job handle on the index database of a local backup device: opening (and creating) the
// keyed index, the progress databases a backup fills and their records, the direct update and the merge
// of finished progress databases into the index, and the browsing reads. Holds at most one open database
// at a time. Owned by the job that made it and used from that job's thread only; not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/Database.h"
#include "common/db/LocalIndexReads.h"
#include "common/db/LocalIndexResultRecord.h"

namespace velmor {

class LocalVDDatabaseWrapper {
 public:
  using Values = std::vector<SqlValue>;
  // The waits of the opening and the merge's pacing; tests pass one that does not sleep.
  using Pause = std::function<void(std::chrono::milliseconds)>;

  LocalVDDatabaseWrapper();
  ~LocalVDDatabaseWrapper();
  LocalVDDatabaseWrapper(const LocalVDDatabaseWrapper&) = delete;
  LocalVDDatabaseWrapper& operator=(const LocalVDDatabaseWrapper&) = delete;

  int wifrArididIndex() const { return wifrArididIndex_; }
  void setWifrArididIndex(int index) { wifrArididIndex_ = index; }
  bool isDedupServer() const { return isDedupServer_; }
  // The account kind as the caller knows it; without it the open asks the daemon's services.
  void setIsDedupServer(bool dedup) {
    isDedupServer_ = dedup;
    dedupGiven_ = true;
  }
  // How the open treats an index that does not exist: the daemon's backups make it; the application's
  // reads find no file and answer false, leaving nothing behind, unless a re-index is building it.
  enum class MissingIndex { create, refuse };
  void setMissingIndex(MissingIndex missing) { missingIndex_ = missing; }
  void setIsCalledFromReindexing(bool reindexing) { isCalledFromReindexing_ = reindexing; }
  bool isCalledFromReindexing() const { return isCalledFromReindexing_; }
  void setPause(Pause pause) { pause_ = std::move(pause); }
  // The folder's path as its drive names it, where the folder the wrapper is given is a held descriptor's
  // ("/proc/self/fd/<n>/"): it tells the kind of file system (no write-ahead log on FAT or a network).
  void setFileSystemPath(std::string path) { fileSystemPath_ = std::move(path); }

  // --- Index and progress databases ---

  // listingCGI true: opens (and, when new, creates) the index "<folder>/<user>.dkenc" and closes it again;
  // false: creates a new progress database in the folder and leaves it open inside a transaction, which
  // the caller commits before unInitializeDatabase(). False when the database cannot be opened or its
  // tables cannot be made (a half-made file is removed).
  bool initializeDatabaseAtPath(const std::string& folder, const std::string& mainDBName, bool listingCGI);
  // Opens "<folder>/<name>" (the last progress database when no name is given) for a merge; on failure
  // dataBaseHandle() is null.
  void openDatabaseAtPath(const std::string& folder, const std::optional<std::string>& mainDBName);
  Database* dataBaseHandle() const { return database_.get(); }
  // The progress database made by the last initialisation; empty after unInitializeDatabase().
  const std::string& tempFilePath() const { return tempFilePath_; }

  void beginTransaction();
  void commitTransaction();
  // Progress records. insertRecord: the 12 values of a row without its operation type ("INSERT" is
  // added); deleteRecord: a "DELETE" row for the path; updateRecord and renameRecord: all 13 values. With
  // shouldEncrypt the path is scrambled with encryptPath(). listingCGI true is the older listing layout,
  // which this database does not have: false. The SQLite message goes to error.
  bool insertRecord(const Values& values, bool shouldEncrypt, bool listingCGI, std::string* error = nullptr);
  bool deleteRecord(std::string_view path, bool shouldEncrypt, bool listingCGI, std::string* error = nullptr);
  bool updateRecord(const Values& values, bool shouldEncrypt, bool listingCGI, std::string* error = nullptr);
  bool renameRecord(const Values& values, bool shouldEncrypt, bool listingCGI, std::string* error = nullptr);
  // Inserts 13 values into a progress table of the open database.
  bool insertValues(const Values& values, std::string_view table, std::string* error = nullptr);
  // Closes the progress database and, unless the account is on a dedup server, renames it to its
  // finished name (".progress" dropped).
  void unInitializeDatabase();
  // The rename alone, database left open, whatever the account.
  void renameDktProgressToDkt();
  // Closes and drops the current database, then deletes the file at path.
  void removeDataBaseAtPath(const std::string& path);
  void closeDatabase();
  std::string lastErrorMessage() const;
  bool isGoodConnection();

  // The path scramble: every UTF-16 unit but those of "'", "/" and "\" raised (or lowered) by a fixed
  // amount.
  static std::string encryptPath(std::string_view path);
  static std::string decryptPath(std::string_view path);

  // --- The re-index's writes (on an index opened while isCalledFromReindexing) ---

  // Opens the index and begins the one transaction of the re-index (tables and root row made when
  // missing). False, with a trace line, when it cannot be opened.
  bool initializeReIndex();
  // A folder row for the path ("/a/b", no final "/"; nothing for "/") and the missing rows of its
  // ancestors, each with its own depth (the number of its components) as LEVEL_NO.
  void addFolderToDatabase(std::string_view filePath, std::string_view modificationTime, std::string_view size);
  // One file row per record ("FilePath" the name, "FileModificationTime", "FileSize", "VersionNumber",
  // "folderID", "mpcName", "encFilename") in the folder; a record lacking one of them, or a file that has a
  // row already, is skipped. The number of rows written.
  std::size_t addFilesToDatabase(const std::vector<LocalIndexResultRecord>& records, std::string_view parent);
  // Commits the re-index and closes the index; false when the commit failed.
  bool concludeReIndex();

  // --- Updates of the index ---

  // Applies records to the index "<folder><user>.dkenc" in one transaction. operationType "Insert":
  // records of 12 values (13 with the checksum at 1 for a dedup account); "Delete": one path each (a
  // final "/" for a folder). Any failure rolls the whole batch back: false, the message in error.
  bool updateMasterDatabaseTable(const std::string& folder, const std::string& mainDBName, std::string* error,
                                 const std::vector<Values>& records, std::string_view operationType);
  // The same, answer dropped.
  void insertRecordIntoMainDB(const std::vector<Values>& records, const std::string& folder,
                              const std::string& userName, std::string_view operationType);
  // Merges the progress database open in this wrapper into the index of the folder; false when the
  // folder does not exist or the merge failed (nothing of it is kept).
  bool updateMasterDatabase(const std::string& folder, const std::string& mainDBName, std::string* error);
  bool updateMasterDatabaseWorker(const std::string& folder, const std::string& mainDBName, std::string* error);
  // Opens a progress file, merges it and closes it; true when it merged.
  bool mergeDatabase(const std::string& progressPath, const std::string& folder, const std::string& mainDBName,
                     std::string* error);
  // Merges every ".dkt" file below the folder and deletes each one that merged; true when one did.
  bool cleanupDatabaseAtPath(const std::string& folder, const std::string& mainDBName, std::string* error);
  // Compacts "<folder>/<sub>/<name>.dkenc".
  void vacuum(const std::string& subFolder, const std::string& folder, const std::string& mainDBName,
              std::string* error);

  // --- Reads of the index opened by initializeDatabaseAtPath(..., true) ---
  // Each calls its callback once, on the calling thread; a failed open gives an error and no records.

  // path: the folder without its first and last "/", empty for the root.
  void fetchChildrenForPath(std::string_view path, const LocalIndexResultCallback& done);
  void searchForKeyInsidePath(std::string_view searchKey, std::string_view pathRootForSearch,
                              const LocalIndexResultCallback& done,
                              LocalIndexReads::KeyForm form = LocalIndexReads::KeyForm::literal);
  void searchEncryptedNameForPaths(std::string_view folder, const std::vector<std::string>& names,
                                   const LocalIndexResultCallback& done);
  void searchEncryptedNameForPath(std::string_view path, const LocalIndexResultCallback& done);
  void searchEncryptedNameInsidePath(std::string_view folder, const LocalIndexResultCallback& done);
  void searchEncryptedNameInsidePathForFolderVersion(std::string_view rootPath, std::string_view folderVersionInfo,
                                                     const LocalIndexResultCallback& done);
  void searchEncryptedNameInsidePaths(const std::vector<std::string>& folders, const LocalIndexResultCallback& done);
  std::optional<std::string> searchTimeMachineFolderForPath(std::string_view folder);
  std::optional<std::vector<std::string>> getAllFilesInside(std::string_view folder);
  bool doesFileExistOnPortable(std::string_view path);
  // isFolder true asks for one file's size and date, false for a folder tree's totals (the callers' usage).
  void getProperties(std::string_view pathForInfo, bool isFolder, const LocalIndexResultCallback& done);
  void renameFile(std::string_view originalPath, std::string_view renamedPath, const LocalIndexResultCallback& done);
  void renameFolder(std::string_view originalPath, std::string_view renamedPath,
                    const LocalIndexResultCallback& done);

 private:
  bool initializeIndex(const std::string& folder, const std::string& indexPath);
  bool initializeProgress(const std::string& folder);
  void moveFormerIndex(const std::string& folder, const std::string& mainDBName);
  bool addProgressRow(Values row, bool shouldEncrypt, bool listingCGI, std::string* error);
  void dropDatabase();
  // The index for a read: opened again with the key; null when it cannot be read.
  Database* openIndexForRead();
  void readRecords(const std::function<std::vector<LocalIndexResultRecord>(Database&)>& read,
                   const LocalIndexResultCallback& done);
  void pause(std::chrono::milliseconds duration) const;

  std::unique_ptr<Database> database_;
  std::string tempFilePath_;
  int wifrArididIndex_ = -1;
  bool isDedupServer_ = false;
  bool dedupGiven_ = false;
  MissingIndex missingIndex_ = MissingIndex::create;
  bool isCalledFromReindexing_ = false;
  Pause pause_;
  std::string fileSystemPath_;
};

}  // namespace velmor
