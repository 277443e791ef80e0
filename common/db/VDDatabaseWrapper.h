// The per-account record database of what the service holds (the ".dk" master, one FILE_TABLE row per
// server path in record form) and the change files (".dkt", FILE_TABLE_TEMP rows marked INSERT, DELETE,
// UPDATE or RENAME) that collect changes until a merge applies them. Record databases are plain SQLite,
// always opened without the database key. Every value goes in as a bound parameter and paths are compared
// byte for byte. Holds at most one open change file or master at a time; the master operations open their
// own handle and close it before they return. One thread at a time per object; not thread-safe.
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
#include "common/db/LocalPathPresence.h"
#include "platform/Clock.h"

namespace velmor {

class VDDatabaseWrapper {
 public:
  using Values = std::vector<SqlValue>;
  using Pause = std::function<void(std::chrono::milliseconds)>;
  // What became of a change file in a merge.
  enum class ChangeFileOutcome { merged, failed, damaged };
  using MergeTrace = std::function<void(const std::string& line)>;

  static constexpr const char* kCreateFileTable =
      "CREATE TABLE FILE_TABLE(FILEPATH char(1024) primary key,FILE_LMD char(256),FILE_SIZE __int64, "
      "ENC_METHOD char(3), ENC_PSWD char(300), FILE_OR_FOLDER bool, BKSET_LMD char(50), SYNC_DATE char(50))";
  static constexpr const char* kCreateFileTableTemp =
      "CREATE TABLE FILE_TABLE_TEMP(FILEPATH char(1024) primary key,FILE_LMD char(256),FILE_SIZE __int64, "
      "ENC_METHOD char(3), ENC_PSWD char(300), FILE_OR_FOLDER bool, OPERATION_TYPE char(32),BKSET_LMD "
      "char(50), SYNC_DATE char(50))";

  VDDatabaseWrapper();
  ~VDDatabaseWrapper();
  VDDatabaseWrapper(const VDDatabaseWrapper&) = delete;
  VDDatabaseWrapper& operator=(const VDDatabaseWrapper&) = delete;

  // The one-second wait before a new database opens (tests pass one that does not sleep).
  void setPause(Pause pause) { pause_ = std::move(pause); }
  // Folders and files this object makes are its owner's alone (0700, 0600) instead of the daemon's group's.
  void setOwnerOnlyFiles(bool ownerOnly) { ownerOnly_ = ownerOnly; }
  // Where merge failures are written (the daemon trace in the daemon); standard error by default.
  void setMergeTrace(MergeTrace trace) { mergeTrace_ = std::move(trace); }

  // The master's path: the folder joined with name + ".dk" (a folder with or without its final "/").
  static std::string masterPath(std::string_view folder, std::string_view name);

  // Creates the folder with its parents. listingCGI true: opens the master and creates FILE_TABLE in it;
  // false: opens a new change file in the folder (the current UTC date text, a counter when that name is
  // taken, ".dkt.progress") with FILE_TABLE_TEMP. false, and the message when error is given, when the
  // open or the statement fails (an existing table counts). The database stays open either way.
  bool initializeDatabaseAtPath(const std::string& folder, const std::string& mainDBName, bool listingCGI,
                                std::string* error = nullptr);
  // The same; a new change file's path goes to atFilePath on success.
  bool initializeDatabaseAtPathFor1000(const std::string& folder, const std::string& mainDBName, bool listingCGI,
                                       std::string* error, std::string* atFilePath);
  // Closes what is open, then opens folder/name (or, with no name, the current change file). On failure
  // the error is set and later statements find nothing.
  void openDatabaseAtPath(const std::string& folder, const std::optional<std::string>& mainDBName,
                          std::string* error = nullptr);
  const std::string& tempFilePath() const { return tempFilePath_; }

  void beginTransaction();
  void commitTransaction();
  // The 8 FILE_TABLE values (listingCGI true) or the same 8 marked "INSERT" in FILE_TABLE_TEMP (false).
  bool insertRecord(const Values& values, bool shouldEncrypt, bool listingCGI, std::string* error = nullptr);
  // The values as given: 8 into FILE_TABLE (true), 9 with the operation type into FILE_TABLE_TEMP (false).
  bool updateRecord(const Values& values, bool shouldEncrypt, bool listingCGI, std::string* error = nullptr);
  bool renameRecord(const Values& values, bool shouldEncrypt, bool listingCGI, std::string* error = nullptr);
  // A "DELETE" row for the stored path; change files only (listingCGI true writes nothing: false).
  bool deleteRecord(std::string_view path, bool shouldEncrypt, bool listingCGI, std::string* error = nullptr);
  // Exactly 8 values for FILE_TABLE, 9 for any other table; false without writing otherwise.
  bool insertValues(const Values& values, std::string_view table, std::string* error = nullptr);

  std::optional<ResultSet> performQuery(std::string_view sql, const Values& values = {});
  bool performUpdate(std::string_view sql, const Values& values = {});
  std::optional<int> intForQuery(std::string_view sql, const Values& values = {});
  std::optional<double> doubleForQuery(std::string_view sql, const Values& values = {});
  std::string lastErrorMessage() const;
  bool isGoodConnection();
  Database* dataBaseHandle() const { return database_.get(); }

  // Closes the change file and renames it without its final ".progress".
  void unInitializeDatabase();
  void closeDatabase();

  // Merges the open change file into the master in masterDBPath (see cleanupDatabaseAtPath).
  bool updateMasterDatabase(const std::string& masterDBPath, const std::string& mainDBName,
                            std::string* error = nullptr);
  ChangeFileOutcome mergeDatabase(const std::string& tempPath, const std::string& masterDBPath,
                                  const std::string& mainDBName, std::string* error = nullptr);
  // Every ".dkt" below the folder (all levels, in name order) is applied to the master named by mainDBName
  // in the folder, in one transaction each: INSERT rows (an existing path gets the new date, size and
  // backup and sync dates), DELETE rows (a path ending in "\" removes that folder's row and every row
  // below it), UPDATE rows, RENAME rows (old path in FILEPATH, new in FILE_LMD; a folder renames every row
  // below it). All files go in one transaction of the master, a savepoint each. A merged file is deleted;
  // one whose merge failed stays for the next merge and is traced; one that does not open as a change file
  // is kept as "<name>.damaged". A six-column master gains BKSET_LMD and SYNC_DATE (default 'NA'). true
  // when at least one file merged.
  bool cleanupDatabaseAtPath(const std::string& folder, const std::string& mainDBName,
                             std::string* error = nullptr);

  // Sum of FILE_SIZE of every master row, in bytes; 0 with the error set when the master does not open.
  double usedQuotaForUser(std::string_view user, const std::string& masterDBPath, const std::string& mainDBName,
                          std::string_view rootPath, bool shouldEncrypt, std::string* error = nullptr);
  // Sum of FILE_SIZE and count of the master rows below the stored folder path (the path followed by "\",
  // unless it ends with one); 0 with the error set when the master does not open.
  double getFolderSize(const std::string& folder, std::string_view folderPath, std::int64_t* filesCount,
                       const std::string& mainDBName, bool shouldEncrypt, std::string* error = nullptr);

  // Mac form of a stored path: backslashes to "/", "!%" back to "\" for storage-service accounts, "''" to
  // "'", the first two characters dropped; empty for two characters or fewer.
  static std::string ldbMacPathForString(std::string_view stored, bool isUserZTS);
  // The same into path, whose room is used again.
  static void macPathInto(std::string_view stored, bool isUserZTS, std::string& path);

  // --- Reading the master (folder/user.dk); nullopt when it does not open ---

  // Every row's Mac form, each "'" doubled again.
  std::optional<std::vector<std::string>> SelectAllFiles(const std::string& folder, const std::string& user,
                                                         bool isUserZTS);
  // The same over the rows whose stored path begins with the machine prefix (byte for byte).
  std::optional<std::vector<std::string>> SelectAllFilesForMPC(const std::string& folder, const std::string& user,
                                                               std::string_view machinePrefix, bool isUserZTS);
  // The Mac forms, not doubled again, of the rows whose stored path begins with the prefix.
  std::optional<std::vector<std::string>> SelectAllFilesForRsync(const std::string& folder, const std::string& user,
                                                                 std::string_view storedPrefix, bool isUserZTS);

  // A cursor over the open database's FILE_TABLE rows whose path matches the pattern, in path order. "*"
  // is the only wildcard and matches any text; everything else, "%" and "_" too, stands for itself, in
  // exact case. Past the last row: false, the cursor is dropped and the error is "No Records".
  struct FoundItem {
    std::string path;
    std::string modified;
    std::string size;
    bool isFolder = false;
  };
  bool findFirst(std::string_view pattern, FoundItem& item, std::string* error = nullptr);
  bool findNext(FoundItem& item, std::string* error = nullptr);

  // "VACUUM" on masterDBPath/folderName/name.dk.
  bool vacuum(std::string_view folderName, const std::string& masterDBPath, const std::string& mainDBName,
              std::string* error = nullptr);

  // --- The archive-cleanup pass over the master ---

  // The pass's three lists: every path seen, the paths gone from this computer, their server thumbnails.
  struct CleanupLists {
    std::string total;
    std::string deleted;
    std::string thumbnails;
  };
  static constexpr std::int64_t kCleanupPage = 15000;
  static constexpr std::size_t kCleanupAppendAt = 5000;
  static constexpr std::chrono::seconds kCleanupPageWait{1};

  // "/" and the machine folder's name, taken off the front of each path as a whole leading component.
  void setMpcName(std::string name) { mpcName_ = std::move(name); }
  const std::string& mpcName() const { return mpcName_; }
  void setCleanupLists(CleanupLists lists) { cleanupLists_ = std::move(lists); }
  const CleanupLists& cleanupLists() const { return cleanupLists_; }
  void setPresence(LocalPathPresence presence) { presence_ = std::move(presence); }
  // The waits between pages; the real clock when none is set.
  void setClock(std::shared_ptr<platform::Clock> clock) { clock_ = std::move(clock); }
  // The pass's progress lines (the application-interface trace); standard error by default.
  void setCleanupTrace(MergeTrace trace) { cleanupTrace_ = std::move(trace); }

  // Pages through the rows whose stored path begins with the prefix, 15,000 at a time with a wait after
  // each page, and appends to the three lists (made 0600 when missing; a link is never followed): each
  // path's local form, and those below the machine folder that are missing from this computer (their
  // volume mounted, the file system says "no such file") with their thumbnail names. A path holding a line break or NUL is traced
  // and never written. false when the master does not open or a list cannot be written.
  bool SelectAllFilesWithPathLike(const std::string& folder, const std::string& user, std::string_view storedPrefix,
                                  bool isUserZTS);
  // The local path of a Mac-form path: "/" in front, the machine folder taken off when it is the whole
  // first component, in exact case.
  static std::string localPathOf(std::string_view macPath, std::string_view mpcName);

 private:
  bool openNew(const std::string& path, const char* createStatement, std::string* error);
  std::string newChangeFilePath(const std::string& folder) const;
  static bool prepareMaster(Database& master, std::string* error);
  bool mergeOpenInto(Database& master, std::string* error);
  void pause(std::chrono::milliseconds duration) const;
  void trace(const std::string& line) const;

  std::optional<std::vector<std::string>> selectMacPaths(const std::string& folder, const std::string& user,
                                                         std::string_view storedPrefix, bool isUserZTS,
                                                         bool doubleQuotes);
  // Appends text (whole lines) to the list file; nothing to add is a success.
  static bool appendText(const std::string& list, std::string_view text);
  void cleanupTrace(const std::string& line) const;
  void waitOnClock(std::chrono::steady_clock::duration duration) const;

  std::unique_ptr<Database> database_;
  std::optional<ResultSet> searchResultSet_;
  std::string tempFilePath_;
  std::string mpcName_;
  bool ownerOnly_ = false;
  CleanupLists cleanupLists_;
  LocalPathPresence presence_;
  std::shared_ptr<platform::Clock> clock_;
  MergeTrace cleanupTrace_;
  Pause pause_;
  MergeTrace mergeTrace_;
};

}  // namespace velmor
