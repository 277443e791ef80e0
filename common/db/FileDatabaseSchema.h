// The tables and indexes of the file databases and their creation: dkfolder, dkfile, dkfile_cleanup and,
// for one account type, dkchecksum in the main and cleanup databases; cdp_temp in the changes database.
// Names compare exactly (binary collation): two files whose names differ only in case are two rows.
// Stateless; runs on the database it is given, inside that database's queue.
#pragma once

#include <functional>
#include <string>

#include "common/db/Database.h"

namespace velmor {

class FileDatabaseSchema {
 public:
  static const char* const kCreateDkfolderUniqueName;
  static const char* const kCreateDkfolderUniqueNameAndMachine;
  static const char* const kCreateDkfile;
  static const char* const kCreateDkfileCleanup;
  static const char* const kCreateDkchecksum;
  static const char* const kCreateCdpTemp;

  // What the database being made gets.
  struct Options {
    bool uniqueNameOnly = true;  // UNIQUE(NAME); else UNIQUE(NAME,MPC_NAME) for shared production accounts
    bool checksumTable = false;
    bool rootRow = false;
  };

  // The trace lines of one kind of creation; each error line takes the last error message and a path.
  struct Lines {
    std::string opening;  // complete
    std::string folderError, fileError, cleanupError, checksumError, rootError;
    std::string folderErrorPath, fileErrorPath, cleanupErrorPath, checksumErrorPath, rootErrorPath;
    std::string closing;  // takes a path and the file and folder flags
    std::string closingPath;
  };
  using Trace = std::function<void(const std::string& line)>;

  // The lines of the creation of the cleanup database, of recreateMainDB and of recreateCleanupDB.
  static Lines creationLines(const std::string& mainPath, const std::string& cleanupPath);
  static Lines recreateMainLines(const std::string& mainPath, int accountType);
  static Lines recreateCleanupLines(const std::string& mainPath, const std::string& cleanupPath);

  // Creates the tables in one transaction unless dkfolder exists already (then nothing is made, and the
  // closing line reports 0 and 0). Statements that succeeded are kept when a later one fails.
  // Requires: called inside the database's queue, outside a transaction.
  static void create(Database& db, const Options& options, const Lines& lines, const Trace& trace);
  // Makes each table of the options that is missing (a creation cut short by a full disk, say), with its
  // index and, for a new dkfolder, the root row; the tables there stay as they are. True when every table
  // is there afterwards.
  static bool completeTables(Database& db, const Options& options);
  // Switches on write-ahead logging where the file system allows it and makes cdp_temp when missing.
  static bool createChangesTable(Database& db);
  // Write-ahead logging for a file database, unless its file system cannot carry it.
  static bool enableWal(Database& db);
};

}  // namespace velmor
