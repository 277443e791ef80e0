// One SQLite (SQLCipher) connection to one file: open with or without the system's database key, bound
// statements, queries, transactions, busy retries and the last error. Owns its connection and closes it
// when it goes. Belongs to one thread at a time (its queue's, when a DatabaseQueue holds it).
// Any file may have come from a user, so every connection takes it as untrusted: no file SQLite opens for
// it is reached through a link at its last component (a link at the database's name is refused, not
// followed to its target), no trigger fires and nothing a view or trigger of the file holds is run,
// extensions stay off, and a file whose schema has a trigger, a view or a virtual table (which no database
// of this system has) is closed before its first statement. A path through a held folder descriptor
// ("/proc/self/fd/<n>/<name>") keeps the database and its journals in that folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/db/ResultSet.h"
#include "common/db/SqlValue.h"
#include "common/db/Statement.h"

struct sqlite3;

namespace velmor {

class Database {
 public:
  // SQLite open flags: read-write and create; read-write alone; refuse a path whose last part is a link
  // (every connection here does, whatever the flags).
  static constexpr int kOpenReadWriteCreate = 6;
  static constexpr int kOpenReadWrite = 2;
  static constexpr int kOpenNoFollow = 0x01000000;
  // Result codes callers test.
  static constexpr int kBusy = 5;
  static constexpr int kLocked = 6;
  static constexpr int kCannotOpen = 14;
  static constexpr int kConstraint = 19;

  // No path: an in-memory database; an empty path: a temporary one. The database is not opened yet.
  explicit Database(std::optional<std::string> path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::optional<std::string>& path() const { return path_; }
  bool isOpen() const { return db_ != nullptr; }

  // Opens (read-write, create), installs the busy retry and applies the database key. An open connection
  // answers true and is left as it is. A wrong key shows only at the first statement, which fails; with no
  // key set the database is not opened (false, logged). A schema not of this system closes the connection
  // at the first statement, which fails.
  bool open();
  // The same without the key.
  bool openWithOutKey();
  // Opens with the given SQLite flags, without the key.
  bool openWithFlags(int flags);
  // Applies the system's database key to the open connection; false when no key is set or SQLite refuses it.
  bool applyKey();
  // Rewrites the open keyed database unencrypted: its contents and user version go to a plain copy
  // beside the file (same mode, and owner when run as root), which then takes the file's place; the
  // connection is reopened on it without the key. False, with the file as it was and the connection
  // open, when the copy cannot be made (a wrong key, a full disk); false for a database without a file.
  bool removeKey();
  // Finalizes every statement and closes the connection; always true, the handle is gone afterwards.
  bool close();

  bool setWal();
  bool shrinkMemory();

  // Bulk work (a batch of thousands of rows in one transaction) dirties index pages all over a table: with
  // the usual page cache (about 2 MB) SQLite spills them and reads them again within the batch.
  // beginBulkWork lets the cache grow to kBulkCacheKiB for it (a larger cache already set stays);
  // endBulkWork, after the transaction, sets the cache back and gives its memory back (shrinkMemory).
  static constexpr int kBulkCacheKiB = 65'536;
  bool beginBulkWork();
  bool endBulkWork();

  // Seconds a statement keeps retrying while the file is busy before it fails with kBusy; 0 turns the
  // retry off. Takes effect at the next open.
  void setBusyRetryTimeout(double seconds) { busyRetryTimeout_ = seconds; }
  double busyRetryTimeout() const { return busyRetryTimeout_; }
  // Whether failing statements are written to stderr (the system log under systemd). An error that repeats
  // (same code and message, whatever the statement) is written once; how many more times it came is written
  // with the next other error, at the close, and at most once a minute meanwhile.
  void setLogsErrors(bool logs) { logsErrors_ = logs; }

  // Runs a statement that returns no rows, values bound in order to its "?" parameters.
  bool executeUpdate(std::string_view sql, const std::vector<SqlValue>& values = {});
  // The connection's prepared statement for sql, for a caller that binds and steps it itself and resets it
  // after each run; valid until the next statement is run through this connection.
  Statement* reusableStatement(std::string_view sql) { return cachedStatement(sql); }
  // Runs a query; nullopt when it cannot be prepared or bound.
  std::optional<ResultSet> executeQuery(std::string_view sql, const std::vector<SqlValue>& values = {});

  // First column of the first row; nullopt when there is no row or the query fails.
  std::optional<std::int64_t> longForQuery(std::string_view sql, const std::vector<SqlValue>& values = {});
  std::optional<int> intForQuery(std::string_view sql, const std::vector<SqlValue>& values = {});
  std::optional<double> doubleForQuery(std::string_view sql, const std::vector<SqlValue>& values = {});
  std::optional<std::string> stringForQuery(std::string_view sql, const std::vector<SqlValue>& values = {});

  bool beginTransaction();          // "begin exclusive transaction"
  bool beginDeferredTransaction();  // "begin deferred transaction"
  bool commit();
  bool rollback();
  bool inTransaction() const;

  // A table of that name exists (compared in lower case).
  bool tableExists(std::string_view name);
  // A connection is open and answers a query on its schema.
  bool goodConnection();

  int lastErrorCode() const;
  std::string lastErrorMessage() const;
  std::int64_t lastInsertRowId() const;
  int changes() const;

  // The raw handle, for the few SQLite calls this class does not wrap.
  sqlite3* handle() const { return db_; }

 private:
  bool openConnection(int flags, bool keyed);
  // Before the first statement: false, and the connection closed, when the schema holds what none of this
  // system's databases has.
  bool schemaIsOurs();
  Statement* cachedStatement(std::string_view sql);
  void logError(std::string_view sql);
  // Writes the count of a repeated error, if any, and forgets it.
  void endRepeatedError();
  static int busyHandler(void* self, int count);

  std::optional<std::string> path_;
  sqlite3* db_ = nullptr;
  double busyRetryTimeout_ = 2.0;
  std::chrono::steady_clock::time_point firstBusy_{};
  bool logsErrors_ = true;
  // The last error written and how often it came again since.
  int loggedCode_ = 0;
  std::string loggedMessage_;
  std::uint64_t loggedRepeats_ = 0;
  std::chrono::steady_clock::time_point loggedAt_{};
  bool schemaChecked_ = false;
  std::optional<int> cacheBeforeBulk_;  // the cache_size setting beginBulkWork replaced
  std::unordered_map<std::string, Statement> statements_;
};

}  // namespace velmor
