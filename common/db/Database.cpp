#include "common/db/Database.h"

#include <sqlcipher/sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/db/DatabaseKey.h"

namespace velmor {

namespace {
constexpr auto kBusyPause = std::chrono::milliseconds(50);
constexpr std::size_t kCachedStatements = 64;
constexpr auto kRepeatedErrorInterval = std::chrono::minutes(1);

// Every file SQLite opens (database, journal, log, shared memory) is opened without following a link at
// its last component. This SQLite (3.15) has no open flag for it, so its own "open" call is replaced.
int openWithoutFollowing(const char* path, int flags, int mode) {
  return ::open(path, flags | O_NOFOLLOW, mode);
}

// SQLite reads a link it finds at the database's name and opens, creates and names the journals after
// the link's target, never seeing the open above: a link a user swapped in would lead root anywhere. Read
// as a link that cannot be read, it makes the open fail.
ssize_t refuseToReadLink(const char*, char*, size_t) {
  errno = ELOOP;
  return -1;
}

void refuseLinksInEveryOpen() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall) return;
    vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openWithoutFollowing));
    vfs->xSetSystemCall(vfs, "readlink", reinterpret_cast<sqlite3_syscall_ptr>(&refuseToReadLink));
  });
}

// A database file may come from a user (a drive's index, a change file): nothing its schema holds may run.
// This SQLite knows neither trusted_schema nor the defensive setting, so a statement a trigger or view would
// run is refused here, whatever the file says.
int refuseSchemaCode(void*, int, const char*, const char*, const char*, const char* triggerOrView) {
  return triggerOrView ? SQLITE_DENY : SQLITE_OK;
}

// Whether a schema text holds the word VIRTUAL outside quotes and comments, read as SQLite's tokenizer
// reads it: however it is spaced or commented, "CREATE ... VIRTUAL TABLE" shows the word.
bool namesVirtual(std::string_view sql) {
  const auto isWordByte = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // A quoted text or name ends at its closing mark; a doubled mark inside it is one character.
      const char close = c == '[' ? ']' : c;
      for (++i; i < sql.size(); ++i) {
        if (sql[i] != close) continue;
        if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
          ++i;
          continue;
        }
        break;
      }
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      i = sql.find('\n', i);
      if (i == std::string_view::npos) return false;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      i = sql.find("*/", i + 2);
      if (i == std::string_view::npos) return false;
      i += 2;
    } else if (isWordByte(static_cast<unsigned char>(c))) {
      const std::size_t start = i;
      while (i < sql.size() && isWordByte(static_cast<unsigned char>(sql[i]))) ++i;
      const std::string_view word = sql.substr(start, i - start);
      if (word.size() == 7 && std::equal(word.begin(), word.end(), "VIRTUAL", [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == b;
          }))
        return true;
    } else {
      ++i;
    }
  }
  return false;
}

// None of this system's databases has a trigger, a view or a virtual table; a file that has one is not ours.
// A virtual table has no pages of its own (root page 0) and its text says VIRTUAL, however a user wrote
// it into the schema. Nullopt when the schema cannot be read now (a wrong key, not a database): its
// statements fail anyway.
std::optional<bool> schemaIsPlain(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  const char* sql = "SELECT type, rootpage, sql FROM sqlite_master";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return std::nullopt;
  }
  bool plain = true;
  int step = SQLITE_ROW;
  while (plain && (step = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const std::string_view kind = type ? type : "";
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
    const std::string_view schema(text ? text : "", text ? static_cast<std::size_t>(sqlite3_column_bytes(statement, 2)) : 0);
    plain = kind != "trigger" && kind != "view" && !(kind == "table" && sqlite3_column_int64(statement, 1) == 0) &&
            !namesVirtual(schema);
  }
  sqlite3_finalize(statement);
  if (plain && step != SQLITE_DONE) return std::nullopt;
  return plain;
}
}  // namespace

Database::Database(std::optional<std::string> path) : path_(std::move(path)) {}

Database::~Database() { close(); }

bool Database::open() { return openConnection(kOpenReadWriteCreate, true); }

bool Database::openWithOutKey() { return openConnection(kOpenReadWriteCreate, false); }

bool Database::openWithFlags(int flags) { return openConnection(flags, false); }

bool Database::openConnection(int flags, bool keyed) {
  if (db_) return true;
  refuseLinksInEveryOpen();
  const std::string file = path_ ? *path_ : std::string(":memory:");
  sqlite3* db = nullptr;
  // Every open refuses a link already; this SQLite would only pass the newer flag on unread.
  if (sqlite3_open_v2(file.c_str(), &db, flags & ~kOpenNoFollow, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  int off = 0;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &off);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &off);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &off);
  sqlite3_set_authorizer(db_, &refuseSchemaCode, nullptr);
  if (busyRetryTimeout_ > 0) sqlite3_busy_handler(db_, &Database::busyHandler, this);
  // A wrong key shows only at the first statement; no key at all must not leave an unencrypted database.
  if (keyed && !applyKey()) {
    close();
    return false;
  }
  return true;
}

bool Database::schemaIsOurs() {
  if (schemaChecked_) return true;
  // Read once the key (if any) is on, that is before the first statement; unreadable now, it is read again
  // before the next one.
  const std::optional<bool> plain = schemaIsPlain(db_);
  if (!plain) return true;
  if (*plain) {
    schemaChecked_ = true;
    return true;
  }
  std::fprintf(stderr,
               "%s holds a trigger, a view or a virtual table, which no database here has; it is closed\n",
               path_ ? path_->c_str() : ":memory:");
  close();
  return false;
}

bool Database::applyKey() {
  if (!db_) return false;
  const std::optional<std::string> key = DatabaseKey::value();
  if (!key) {
    std::fprintf(stderr, "No database key: the setting %s is in no settings file; %s is not opened\n",
                 DatabaseKey::kSettingName, path_ ? path_->c_str() : ":memory:");
    return false;
  }
  return sqlite3_key(db_, key->data(), static_cast<int>(key->size())) == SQLITE_OK;
}

bool Database::removeKey() {
  // SQLite cannot rekey a keyed database to no key in place, so the plain database is exported beside it.
  if (!db_ || !path_ || path_->empty()) return false;
  const std::string target = *path_;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string copy = target + ".plain-XXXXXX";
  const int fd = ::mkstemp(copy.data());
  if (fd < 0) return false;
  bool made = ::fchmod(fd, st.st_mode & 0777) == 0 && (::geteuid() != 0 || ::fchown(fd, st.st_uid, st.st_gid) == 0);
  ::close(fd);
  const std::optional<int> version = made ? intForQuery("PRAGMA main.user_version") : std::nullopt;
  made = version && executeUpdate("ATTACH DATABASE ? AS plaintext KEY ''", {copy});
  if (made) {
    made = executeUpdate("SELECT sqlcipher_export('plaintext')") &&
           executeUpdate("PRAGMA plaintext.user_version = " + std::to_string(*version));
    statements_.clear();
    made = executeUpdate("DETACH DATABASE plaintext") && made;
  }
  if (!made) {
    statements_.clear();
    ::unlink(copy.c_str());
    return false;
  }
  close();
  // A log the closing left behind (another connection still has the file) would be replayed into the copy.
  struct stat log {};
  if ((::stat((target + "-wal").c_str(), &log) == 0 && log.st_size > 0) ||
      ::rename(copy.c_str(), target.c_str()) != 0) {
    ::unlink(copy.c_str());
    openConnection(kOpenReadWriteCreate, true);
    return false;
  }
  return openConnection(kOpenReadWriteCreate, false);
}

bool Database::close() {
  endRepeatedError();
  statements_.clear();
  schemaChecked_ = false;
  cacheBeforeBulk_.reset();  // a new connection starts with the usual cache
  if (!db_) return true;
  if (sqlite3_close(db_) != SQLITE_OK) {
    // Statements still prepared elsewhere on the connection (open result sets) keep it busy.
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr)) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  db_ = nullptr;
  return true;
}

int Database::busyHandler(void* self, int count) {
  auto* database = static_cast<Database*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    database->firstBusy_ = now;
    return 1;
  }
  const std::chrono::duration<double> waited = now - database->firstBusy_;
  if (waited.count() >= database->busyRetryTimeout_) return 0;
  std::this_thread::sleep_for(kBusyPause);
  return 1;
}

bool Database::setWal() { return executeUpdate("PRAGMA journal_mode = WAL;"); }

bool Database::shrinkMemory() { return executeUpdate("PRAGMA shrink_memory;"); }

bool Database::beginBulkWork() {
  if (cacheBeforeBulk_) return true;
  const std::optional<int> current = intForQuery("PRAGMA cache_size");
  if (!current) return false;
  // A negative setting is in KiB, a positive one in pages.
  if (*current < 0 && -static_cast<std::int64_t>(*current) >= kBulkCacheKiB) return true;
  if (!executeUpdate("PRAGMA cache_size = -" + std::to_string(kBulkCacheKiB))) return false;
  cacheBeforeBulk_ = *current;
  return true;
}

bool Database::endBulkWork() {
  bool restored = true;
  if (cacheBeforeBulk_) {
    restored = executeUpdate("PRAGMA cache_size = " + std::to_string(*cacheBeforeBulk_));
    cacheBeforeBulk_.reset();
  }
  return shrinkMemory() && restored;
}

Statement* Database::cachedStatement(std::string_view sql) {
  if (!db_ || !schemaIsOurs()) return nullptr;
  auto it = statements_.find(std::string(sql));
  if (it != statements_.end()) return &it->second;
  // Statements built with changing names (savepoints, tables) would grow the cache without end.
  if (statements_.size() >= kCachedStatements) statements_.clear();
  Statement statement = Statement::prepare(db_, sql);
  if (!statement.valid()) return nullptr;
  return &statements_.emplace(std::string(sql), std::move(statement)).first->second;
}

bool Database::executeUpdate(std::string_view sql, const std::vector<SqlValue>& values) {
  if (!db_) return false;
  Statement* statement = cachedStatement(sql);
  if (!statement || !statement->bind(values)) {
    if (statement) statement->reset();
    logError(sql);
    return false;
  }
  int rc = statement->step();
  // A pragma such as journal_mode answers with a row; step on to the end.
  while (rc == SQLITE_ROW) rc = statement->step();
  const bool ok = rc == SQLITE_DONE;
  if (!ok) logError(sql);
  // The result code of a failed step stays readable until the next statement on the connection.
  statement->reset();
  return ok;
}

std::optional<ResultSet> Database::executeQuery(std::string_view sql, const std::vector<SqlValue>& values) {
  if (!db_ || !schemaIsOurs()) return std::nullopt;
  Statement statement = Statement::prepare(db_, sql);
  if (!statement.valid() || !statement.bind(values)) {
    logError(sql);
    return std::nullopt;
  }
  return ResultSet(std::move(statement));
}

std::optional<std::int64_t> Database::longForQuery(std::string_view sql, const std::vector<SqlValue>& values) {
  auto rs = executeQuery(sql, values);
  if (!rs || !rs->next()) return std::nullopt;
  return rs->longLongIntForColumnIndex(0);
}

std::optional<int> Database::intForQuery(std::string_view sql, const std::vector<SqlValue>& values) {
  auto value = longForQuery(sql, values);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<double> Database::doubleForQuery(std::string_view sql, const std::vector<SqlValue>& values) {
  auto rs = executeQuery(sql, values);
  if (!rs || !rs->next()) return std::nullopt;
  return rs->doubleForColumnIndex(0);
}

std::optional<std::string> Database::stringForQuery(std::string_view sql,
                                                    const std::vector<SqlValue>& values) {
  auto rs = executeQuery(sql, values);
  if (!rs || !rs->next()) return std::nullopt;
  return rs->stringForColumnIndex(0);
}

bool Database::beginTransaction() { return executeUpdate("begin exclusive transaction"); }

bool Database::beginDeferredTransaction() { return executeUpdate("begin deferred transaction"); }

bool Database::commit() { return executeUpdate("commit transaction"); }

bool Database::rollback() { return executeUpdate("rollback transaction"); }

bool Database::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

bool Database::tableExists(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto rs = executeQuery("select name from sqlite_master where type = 'table' and lower(name) = ?", {lower});
  return rs && rs->next();
}

bool Database::goodConnection() {
  if (!db_) return false;
  auto rs = executeQuery("select name from sqlite_master where type='table'");
  if (!rs) return false;
  rs->next();
  return rs->lastStepCode() == SQLITE_ROW || rs->lastStepCode() == SQLITE_DONE;
}

int Database::lastErrorCode() const { return db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE; }

std::string Database::lastErrorMessage() const {
  return db_ ? std::string(sqlite3_errmsg(db_)) : std::string("database is not open");
}

std::int64_t Database::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

int Database::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

void Database::logError(std::string_view sql) {
  if (!logsErrors_) return;
  const int code = lastErrorCode();
  std::string message = lastErrorMessage();
  // A full disk or a missing table fails every statement of a batch alike: one line, then a count.
  const auto now = std::chrono::steady_clock::now();
  if (code == loggedCode_ && message == loggedMessage_) {
    ++loggedRepeats_;
    if (now - loggedAt_ >= kRepeatedErrorInterval) {
      endRepeatedError();
      loggedCode_ = code;
      loggedMessage_ = std::move(message);
      loggedAt_ = now;
    }
    return;
  }
  endRepeatedError();
  std::fprintf(stderr, "DB Error: %d \"%s\" in \"%.*s\"\n", code, message.c_str(), static_cast<int>(sql.size()),
               sql.data());
  loggedCode_ = code;
  loggedMessage_ = std::move(message);
  loggedAt_ = now;
}

void Database::endRepeatedError() {
  if (loggedRepeats_ != 0)
    std::fprintf(stderr, "DB Error: %d \"%s\" came %llu more times in %s\n", loggedCode_, loggedMessage_.c_str(),
                 static_cast<unsigned long long>(loggedRepeats_), path_ ? path_->c_str() : ":memory:");
  loggedCode_ = 0;
  loggedMessage_.clear();
  loggedRepeats_ = 0;
}

}  // namespace velmor

