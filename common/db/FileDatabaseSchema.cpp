/*
 * Holds the table statements of the file databases and runs them in two ways. The full creation
 * makes everything in one transaction when dkfolder is missing and traces its progress with a
 * prepared set of lines; the completion checks table by table and adds what is absent, without
 * tracing. The changes database has its own small creation. Write-ahead logging is switched on
 * before a transaction begins, because SQLite cannot change to it inside one.
 */
#include "common/db/FileDatabaseSchema.h"

#include "common/db/FileDatabaseFiles.h"
#include "platform/Format.h"

namespace velmor {

const char* const FileDatabaseSchema::kCreateDkfolderUniqueName =
    "CREATE table if not exists dkfolder (DIRID integer primary key autoincrement, NAME char(1024) not null,"
    "FILE_LMD char(256),FILE_SIZE __int64,LEVEL_NO integer DEFAULT 0,SEEK_ID char(50),SYNC_DATE char(50),"
    "MPC_NAME char(1024),UNIQUE(NAME))";
// Lets two machines each hold a row for the same folder name. SQLite treats nulls in a UNIQUE
// constraint as distinct, so rows without a MPC_NAME are not kept unique by it.
const char* const FileDatabaseSchema::kCreateDkfolderUniqueNameAndMachine =
    "CREATE table if not exists dkfolder (DIRID integer primary key autoincrement, NAME char(1024) not null,"
    "FILE_LMD char(256),FILE_SIZE __int64,LEVEL_NO integer DEFAULT 0,SEEK_ID char(50),SYNC_DATE char(50),"
    "MPC_NAME char(1024), UNIQUE(NAME,MPC_NAME))";
// FILEID is an integer primary key and so the same value as the rowid that paged reads go by;
// autoincrement keeps the keys of deleted rows from being used again. The UNIQUE constraint allows
// one row per folder, name and label, so the same file may appear once under each label.
const char* const FileDatabaseSchema::kCreateDkfile =
    "CREATE table if not exists dkfile (FILEID integer primary key autoincrement, DIRID integer not null, "
    "NAME char(1024) not null,FILE_LMD char(256),FILE_SIZE __int64,FILE_OR_FOLDER integer DEFAULT 0,"
    "BKSET_LMD char(50), SYNC_DATE char(50),BACKUP_STATUS integer DEFAULT 0,BKSET_NAME char(50),"
    "HASH_VALUE char(80),THUMB integer DEFAULT 0,EXCLUDED integer DEFAULT 0,CONSIDERED integer DEFAULT 0 ,"
    "SEEK_ID char(50),FULLPATHSEEK_ID char(50),foreign key (DIRID) references dkfolder (DIRID),"
    "UNIQUE(dirid, name, bkset_name))";
// Has the same columns and constraint as dkfile, but neither way of creating it adds an index on
// NAME alone.
const char* const FileDatabaseSchema::kCreateDkfileCleanup =
    "CREATE table if not exists dkfile_cleanup (FILEID integer primary key autoincrement, DIRID integer not "
    "null, NAME char(1024) not null,FILE_LMD char(256),FILE_SIZE __int64,FILE_OR_FOLDER integer DEFAULT 0,"
    "BKSET_LMD char(50), SYNC_DATE char(50),BACKUP_STATUS integer DEFAULT 0,BKSET_NAME char(50),"
    "HASH_VALUE char(80),THUMB integer DEFAULT 0,EXCLUDED integer DEFAULT 0,CONSIDERED integer DEFAULT 0 ,"
    "SEEK_ID char(50),FULLPATHSEEK_ID char(50),foreign key (DIRID) references dkfolder (DIRID),"
    "UNIQUE(dirid, name, bkset_name))";
// The checksum alone is the key: one checksum has one row, whatever its label.
const char* const FileDatabaseSchema::kCreateDkchecksum =
    "CREATE table if not exists dkchecksum (HASH_VALUE char(80) primary key, BKSET_NAME char(50), "
    "CONSIDERED integer DEFAULT 0)";
// The path is the key, so a path has at most one row here, and a plain insert for a path already
// present fails.
const char* const FileDatabaseSchema::kCreateCdpTemp =
    "CREATE table if not exists cdp_temp (FILE_PATH char(1024) primary key, FILE_LMD char(256), FILE_SIZE "
    "__int64, BKSET_NAME char(50), THUMB integer DEFAULT 0, UPDATED_NAME char(256), UPDATE_TYPE integer )";

// Only the opening is formatted here. The error and closing lines keep their placeholders, which
// create fills with the error message, the path and the flags.
FileDatabaseSchema::Lines FileDatabaseSchema::creationLines(const std::string& mainPath,
                                                            const std::string& cleanupPath) {
  Lines l;
  l.opening = platform::format("initializeMainDataBase create dkfolder path-%@", mainPath);
  l.folderError = "initializeMainDataBase Cleanup dkfolder error %@ path-%@";
  l.fileError = l.cleanupError = "initializeMainDataBase Cleanup dkfile error %@ path-%@";
  l.checksumError = "initializeMainDataBase Cleanup dkchecksum error %@ path-%@";
  l.rootError = "initializeMainDataBase  error %@ path-%@";
  l.folderErrorPath = l.fileErrorPath = l.cleanupErrorPath = l.checksumErrorPath = l.rootErrorPath = mainPath;
  l.closing = "initializeMainDataBase Cleanup at Path : %@ dkfile creation : %hhd dkfolder creation : %hhd";
  l.closingPath = cleanupPath;
  return l;
}

FileDatabaseSchema::Lines FileDatabaseSchema::recreateMainLines(const std::string& mainPath, int accountType) {
  Lines l;
  l.opening = platform::format("recreateMainDB DB Path : %@ ForUserType : %u", mainPath, accountType);
  l.folderError = "recreateMainDB dkfolder error %@ path-%@";
  l.fileError = l.cleanupError = "recreateMainDB dkfile error %@ path-%@";
  l.checksumError = "recreateMainDB dkchecksum error %@ path-%@";
  l.rootError = "recreateMainDB  error %@ path-%@";
  l.folderErrorPath = l.fileErrorPath = l.cleanupErrorPath = l.checksumErrorPath = l.rootErrorPath = mainPath;
  l.closing = "recreateMainDB at Path : %@ dkfile creation : %hhd dkfolder creation : %hhd";
  l.closingPath = mainPath;
  return l;
}

// The opening has the same text as in creationLines; the error and closing lines tell the two
// apart in a trace. dkfile and dkfile_cleanup share one error text, so the path shows which of
// them failed: the main path stands for dkfile.
FileDatabaseSchema::Lines FileDatabaseSchema::recreateCleanupLines(const std::string& mainPath,
                                                                   const std::string& cleanupPath) {
  Lines l;
  l.opening = platform::format("initializeMainDataBase create dkfolder path-%@", mainPath);
  l.folderError = "recreateCleanupDB dkfolder error %@ path-%@";
  l.fileError = l.cleanupError = "recreateCleanupDB dkfile error %@ path-%@";
  l.checksumError = "recreateCleanupDB dkchecksum error %@ path-%@";
  l.rootError = "recreateCleanupDB  error %@ path-%@";
  l.fileErrorPath = mainPath;
  l.folderErrorPath = l.cleanupErrorPath = l.checksumErrorPath = l.rootErrorPath = cleanupPath;
  l.closing = "recreateCleanupDB at Path : %@ dkfile creation : %hhd dkfolder creation : %hhd";
  l.closingPath = cleanupPath;
  return l;
}

bool FileDatabaseSchema::enableWal(Database& db) {
  // A database without a path skips the file system check. The callers in this class ignore a
  // false result and go on in the journal mode the database already has.
  if (db.path() && !FileDatabaseFiles::walAllowed(*db.path())) return false;
  return db.setWal();
}

void FileDatabaseSchema::create(Database& db, const Options& options, const Lines& lines, const Trace& trace) {
  // The journal mode cannot change inside a transaction.
  enableWal(db);
  bool fileMade = false;
  bool folderMade = false;
  // Reads the database's last error, so it has to be called right after the failed statement,
  // before another one replaces the message.
  auto error = [&](const std::string& format, const std::string& path) {
    trace(platform::format(format, db.lastErrorMessage(), path));
  };
  // dkfolder stands for the whole set: when it exists, no transaction is opened and other missing
  // tables stay missing until completeTables adds them. A transaction that cannot begin ends the
  // same way, with both flags 0.
  if (!db.tableExists("dkfolder") && db.beginTransaction()) {
    trace(lines.opening);
    if (db.executeUpdate(options.uniqueNameOnly ? kCreateDkfolderUniqueName : kCreateDkfolderUniqueNameAndMachine)) {
      // The flag needs the table and its index. An index that fails is not traced as an error and
      // shows only as 0 in the closing line.
      folderMade = db.executeUpdate("CREATE index dkfolder_indx ON dkfolder (NAME)");
    } else {
      error(lines.folderError, lines.folderErrorPath);
    }
    if (db.executeUpdate(kCreateDkfile)) {
      fileMade = db.executeUpdate("CREATE index dkfile_indx ON dkfile (NAME)");
    } else {
      error(lines.fileError, lines.fileErrorPath);
    }
    // This table and dkfile_cleanup have no flag in the closing line, so their error lines are the
    // only sign of a failure.
    if (options.checksumTable && !db.executeUpdate(kCreateDkchecksum)) {
      error(lines.checksumError, lines.checksumErrorPath);
    }
    if (!db.executeUpdate(kCreateDkfileCleanup)) error(lines.cleanupError, lines.cleanupErrorPath);
    // The quotes belong to the stored name, matching what FileDatabaseNames::folderName returns
    // for "/". The machine name is left null.
    if (options.rootRow &&
        !db.executeUpdate("INSERT INTO dkFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO) VALUES(?,?,?,?)",
                          {"'/'", "", "1024", "0"})) {
      error(lines.rootError, lines.rootErrorPath);
    }
    // Commits whatever succeeded, even after an error above; completeTables can add the missing
    // tables later.
    db.commit();
  }
  trace(platform::format(lines.closing, lines.closingPath, fileMade ? 1 : 0, folderMade ? 1 : 0));
}

// Begins no transaction of its own and does not touch the journal mode. Unlike create, it looks at
// each table separately, so a database with dkfolder but without dkfile still gets dkfile.
bool FileDatabaseSchema::completeTables(Database& db, const Options& options) {
  bool complete = true;
  // Made when missing; a table that is there is left as it is.
  const auto ensure = [&](const char* name, const char* statement, const char* index) {
    // False here means only that nothing was made. A failure also returns false but clears
    // complete as well, and that is what the caller gets.
    if (db.tableExists(name)) return false;
    const bool made = db.executeUpdate(statement) && (!index || db.executeUpdate(index));
    complete = complete && made;
    return made;
  };
  const bool folderMade =
      ensure("dkfolder", options.uniqueNameOnly ? kCreateDkfolderUniqueName : kCreateDkfolderUniqueNameAndMachine,
             "CREATE index if not exists dkfolder_indx ON dkfolder (NAME)");
  // The root row goes only into a folder table made by this call; one that was already there gets
  // no second root row.
  if (folderMade && options.rootRow)
    complete = db.executeUpdate("INSERT INTO dkFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO) VALUES(?,?,?,?)",
                                {"'/'", "", "1024", "0"}) &&
               complete;
  ensure("dkfile", kCreateDkfile, "CREATE index if not exists dkfile_indx ON dkfile (NAME)");
  ensure("dkfile_cleanup", kCreateDkfileCleanup, nullptr);
  if (options.checksumTable) ensure("dkchecksum", kCreateDkchecksum, nullptr);
  return complete;
}

// False when the transaction cannot begin or the table can neither be found nor made. An existing
// cdp_temp keeps its rows.
bool FileDatabaseSchema::createChangesTable(Database& db) {
  enableWal(db);
  if (!db.beginTransaction()) return false;
  const bool made = db.tableExists("cdp_temp") || db.executeUpdate(kCreateCdpTemp);
  db.commit();
  return made;
}

}  // namespace velmor
