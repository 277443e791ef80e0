#include "common/db/Database.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include "common/db/DatabaseKey.h"
#include "common/db/DatabaseQueue.h"
#include "tests/common/db/FileDatabaseFixture.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::Database;

constexpr int kNotADatabase = 26;

void writeRow(Database& db) {
  ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (name TEXT)"));
  ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)", {"secret row"}));
}

TEST(DatabaseTest, KeyedAndPlainFilesOpenOnlyTheWayTheyWereWritten) {
  struct Case {
    bool writeKeyed;
    bool readKeyed;
    bool readable;
  };
  for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                       Case{false, false, true}}) {
    SCOPED_TRACE(testing::Message() << "written keyed " << c.writeKeyed << ", read keyed " << c.readKeyed);
    testsupport::TempDir dir;
    const std::string path = dir.file("x.db");
    {
      Database db(path);
      ASSERT_TRUE(c.writeKeyed ? db.open() : db.openWithOutKey());
      writeRow(db);
    }
    Database db(path);
    // The open itself succeeds either way; the first statement tells.
    ASSERT_TRUE(c.readKeyed ? db.open() : db.openWithOutKey());
    const auto name = db.stringForQuery("SELECT name FROM t");
    if (c.readable) {
      EXPECT_EQ(name, "secret row");
    } else {
      EXPECT_FALSE(name);
      EXPECT_EQ(db.lastErrorCode(), kNotADatabase);
    }
  }
}

TEST(DatabaseTest, WrongKeyFailsAtTheFirstStatement) {
  testsupport::TempDir dir;
  const std::string path = dir.file("x.db");
  {
    Database db(path);
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("PRAGMA key = 'another key'"));
    writeRow(db);
  }
  Database db(path);
  ASSERT_TRUE(db.open());
  EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (?)", {"more"}));
  EXPECT_EQ(db.lastErrorCode(), kNotADatabase);
  EXPECT_FALSE(db.goodConnection());
}

// Taking the key off rewrites the file in the clear with everything in it, keeps its mode and leaves the
// connection usable; a database the key does not open stays exactly as it was, with no copy left behind.
TEST(DatabaseTest, RemovingTheKeyLeavesAPlainFileOrNothingChanged) {
  testsupport::TempDir dir;
  const std::string path = dir.file("x.db");
  {
    Database db(path);
    ASSERT_TRUE(db.open());
    writeRow(db);
    ASSERT_TRUE(db.executeUpdate("PRAGMA user_version = 7"));
  }
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  {
    Database db(path);
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.removeKey());
    EXPECT_EQ(db.stringForQuery("SELECT name FROM t"), "secret row");
    EXPECT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)", {"after"}));
  }
  EXPECT_EQ(testsupport::TempDir::read(path).substr(0, 16), std::string("SQLite format 3\0", 16));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  Database plain(path);
  ASSERT_TRUE(plain.openWithOutKey());
  EXPECT_EQ(plain.intForQuery("SELECT count(*) FROM t"), 2);
  EXPECT_EQ(plain.intForQuery("PRAGMA user_version"), 7);

  const std::string other = dir.file("other.db");
  {
    Database db(other);
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("PRAGMA key = 'another key'"));
    writeRow(db);
  }
  const std::string before = testsupport::TempDir::read(other);
  Database wrong(other);
  wrong.setLogsErrors(false);
  ASSERT_TRUE(wrong.open());
  EXPECT_FALSE(wrong.removeKey());
  EXPECT_TRUE(wrong.isOpen());
  EXPECT_EQ(testsupport::TempDir::read(other), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".plain-"), std::string::npos) << entry.path();
  // A database without a file has nothing to rewrite.
  Database memory(std::nullopt);
  ASSERT_TRUE(memory.open());
  EXPECT_FALSE(memory.removeKey());
}

TEST(DatabaseTest, KeyComesFromTheSettingsFiles) {
  testsupport::TempDir dir;
  const std::string settings = dir.write(
      "settings.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>DatabaseKey</key>"
      "<string>0badc0de</string></dict></plist>\n");
  const std::string path = dir.file("x.db");
  testsupport::writeResource(dir, {});
  EXPECT_EQ(velmor::DatabaseKey::value(), "7d3a9e1b");  // the shipped settings file's value
  {
    Database db(path);
    ASSERT_TRUE(db.open());
    writeRow(db);
  }
  // The machine's settings file overrides the shipped one.
  testsupport::writeResource(dir, {{"VelmorSettingsFile", settings}});
  EXPECT_EQ(velmor::DatabaseKey::value(), "0badc0de");
  Database db(path);
  ASSERT_TRUE(db.open());
  EXPECT_FALSE(db.stringForQuery("SELECT name FROM t"));
}

// Sets or unsets one environment variable for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DatabaseTest, WithoutAKeyAKeyedDatabaseIsNeitherOpenedNorWrittenInTheClear) {
  testsupport::TempDir dir;
  const std::string emptyKey = dir.write(
      "empty.plist", "<plist version=\"1.0\"><dict><key>DatabaseKey</key><string></string></dict></plist>");
  const std::string noKey = dir.write("none.plist", "<plist version=\"1.0\"><dict/></plist>");
  for (const std::string& shipped : {dir.file("missing.plist"), emptyKey, noKey}) {
    SCOPED_TRACE(shipped);
    ScopedVariable variable("VELMOR_SETTINGS_FILE", shipped.c_str());
    testsupport::writeResource(dir, {});
    EXPECT_EQ(velmor::DatabaseKey::value(), std::nullopt);
    const std::string path = dir.file("clear.db");
    Database db(path);
    EXPECT_FALSE(db.open());
    EXPECT_FALSE(db.executeUpdate("CREATE TABLE t (name TEXT)"));
    EXPECT_EQ(velmor::DatabaseQueue::databaseQueueWithPath(path, true), nullptr);
    // The plain way still works; it is the keyed way that refuses.
    Database plain(dir.file("plain.db"));
    EXPECT_TRUE(plain.openWithOutKey());
  }
  testsupport::writeResource(dir, {});
}

TEST(DatabaseTest, OpenTwiceKeepsTheConnection) {
  testsupport::TempDir dir;
  Database db(dir.file("x.db"));
  ASSERT_TRUE(db.open());
  writeRow(db);
  EXPECT_TRUE(db.open());
  EXPECT_EQ(db.stringForQuery("SELECT name FROM t"), "secret row");
}

TEST(DatabaseTest, BusyRetryGivesUpWithCodeFive) {
  testsupport::TempDir dir;
  const std::string path = dir.file("x.db");
  Database holder(path);
  ASSERT_TRUE(holder.openWithOutKey());
  writeRow(holder);
  ASSERT_TRUE(holder.beginTransaction());
  ASSERT_TRUE(holder.executeUpdate("INSERT INTO t VALUES ('held')"));

  Database waiter(path);
  waiter.setBusyRetryTimeout(0.2);
  ASSERT_TRUE(waiter.openWithOutKey());
  EXPECT_FALSE(waiter.executeUpdate("INSERT INTO t VALUES ('late')"));
  EXPECT_EQ(waiter.lastErrorCode(), Database::kBusy);

  ASSERT_TRUE(holder.commit());
  EXPECT_TRUE(waiter.executeUpdate("INSERT INTO t VALUES ('late')"));
}

// A table that is missing (a creation a full disk cut short) fails every statement of a batch alike: the
// error is written once, then how many more times it came, whichever statements met it.
TEST(DatabaseTest, ARepeatedErrorIsWrittenOnceWithItsCount) {
  testsupport::TempDir dir;
  Database db(dir.file("x.db"));
  ASSERT_TRUE(db.openWithOutKey());
  writeRow(db);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i) {
    EXPECT_FALSE(db.executeUpdate("INSERT INTO gone VALUES (?)", {i}));
    EXPECT_FALSE(db.executeQuery("SELECT * FROM gone WHERE x = ?", {i}).has_value());
    EXPECT_TRUE(db.executeUpdate("INSERT INTO t VALUES ('between')"));
  }
  EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (1, 2, 3)"));
  db.close();
  const std::string written = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(written.substr(start, end - start));
  ASSERT_EQ(lines.size(), 3u) << written;
  EXPECT_EQ(lines[0], "DB Error: 1 \"no such table: gone\" in \"INSERT INTO gone VALUES (?)\"");
  EXPECT_EQ(lines[1], "DB Error: 1 \"no such table: gone\" came 599 more times in " + dir.file("x.db"));
  EXPECT_EQ(lines[2].rfind("DB Error: 1 \"table t has 1 columns but 3 values were supplied\"", 0), 0u) << lines[2];
}

TEST(DatabaseTest, ValuesAreBoundNotSpliced) {
  testsupport::TempDir dir;
  Database db(dir.file("x.db"));
  ASSERT_TRUE(db.openWithOutKey());
  writeRow(db);
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)", {hostile}));
  EXPECT_EQ(db.stringForQuery("SELECT name FROM t WHERE name = ?", {hostile}), hostile);
  EXPECT_TRUE(db.tableExists("T"));
  EXPECT_EQ(db.longForQuery("SELECT ?", {5368709120LL}), 5368709120LL);
  EXPECT_EQ(db.longForQuery("SELECT ? IS NULL", {nullptr}), 1);
}

// Bulk work's larger page cache lasts for the work only: the cache fills past the usual size during it,
// and afterwards the setting from before it is back and the memory given back. A larger cache already set
// stays as it is, and a connection opened again starts with the usual one.
TEST(DatabaseTest, BulkWorkHasTheLargerPageCacheForItsOwnTimeOnly) {
  const auto cacheUsed = [](Database& db) {
    int used = 0;
    int highest = 0;
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    return used;
  };
  struct Case {
    const char* what;
    std::optional<int> before;  // a cache_size set first; none: SQLite's own
    int during;
  };
  const Case cases[] = {
      {"the usual cache", std::nullopt, -Database::kBulkCacheKiB},
      {"a cache in pages", 500, -Database::kBulkCacheKiB},
      {"a larger cache", -2 * Database::kBulkCacheKiB, -2 * Database::kBulkCacheKiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    Database db(dir.file("x.db"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (name TEXT UNIQUE)"));
    if (c.before) ASSERT_TRUE(db.executeUpdate("PRAGMA cache_size = " + std::to_string(*c.before)));
    const auto before = db.intForQuery("PRAGMA cache_size");
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(db.beginBulkWork());
    ASSERT_TRUE(db.beginBulkWork());  // already bulk work: nothing changes
    EXPECT_EQ(db.intForQuery("PRAGMA cache_size"), c.during);
    // Names in no order, as a batch of files puts them into an index: about 4 MB of pages.
    for (int i = 0; i < 40'000; ++i) {
      ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)",
                                   {std::to_string((i * 7919) % 40'000) + std::string(60, 'n')}));
    }
    ASSERT_TRUE(db.commit());
    if (c.during == -Database::kBulkCacheKiB) {
      EXPECT_GT(cacheUsed(db), 3 << 20);
    }
    ASSERT_TRUE(db.endBulkWork());
    EXPECT_EQ(db.intForQuery("PRAGMA cache_size"), before);
    EXPECT_LT(cacheUsed(db), 1 << 20);
  }
  testsupport::TempDir dir;
  Database db(dir.file("x.db"));
  ASSERT_TRUE(db.openWithOutKey());
  const auto usual = db.intForQuery("PRAGMA cache_size");
  ASSERT_TRUE(db.beginBulkWork());
  db.close();
  ASSERT_TRUE(db.openWithOutKey());
  EXPECT_EQ(db.intForQuery("PRAGMA cache_size"), usual);
  ASSERT_TRUE(db.beginBulkWork());
  EXPECT_EQ(db.intForQuery("PRAGMA cache_size"), -Database::kBulkCacheKiB);
}

// Any database may be a file a user made: what its schema holds never runs, and no file of it is reached
// through a link (this SQLite has neither trusted_schema, the defensive setting nor the no-follow flag).
TEST(DatabaseTest, AFilesTriggersAndViewsNeverRunAndNoFileOfItIsReachedThroughALink) {
  testsupport::TempDir dir;
  const std::string path = dir.file("x.db");
  {
    Database db(path);
    ASSERT_TRUE(db.openWithOutKey());
    writeRow(db);
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE log (what TEXT)"));
    ASSERT_TRUE(
        db.executeUpdate("CREATE TRIGGER ran AFTER DELETE ON t BEGIN INSERT INTO log VALUES ('ran'); END"));
    ASSERT_TRUE(db.executeUpdate("CREATE VIEW seen AS SELECT name FROM t"));
    // Even on the connection that made them: the trigger does not fire, the view's query is refused.
    ASSERT_TRUE(db.executeUpdate("DELETE FROM t"));
    EXPECT_EQ(db.longForQuery("SELECT count(*) FROM log"), 0);
    EXPECT_FALSE(db.executeQuery("SELECT name FROM seen"));
  }
  {
    // Opened again, a schema with either is no database of this system's: closed at the first statement.
    Database db(path);
    db.setLogsErrors(false);
    ASSERT_TRUE(db.openWithOutKey());
    EXPECT_FALSE(db.executeUpdate("DELETE FROM log"));
    EXPECT_FALSE(db.isOpen());
  }

  // A link at the database or at its journal: refused, and the file it names is left as it was; a link
  // to a name where nothing is yet makes nothing there.
  const std::string victim = dir.write("victim", "precious");
  const std::string linked = dir.file("linked.db");
  ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);
  {
    Database db(linked);
    EXPECT_FALSE(db.openWithOutKey() && db.executeUpdate("CREATE TABLE t (name TEXT)"));
  }
  std::filesystem::create_directories(dir.file("elsewhere"));
  const std::string nowhere = dir.file("nowhere.db");
  ASSERT_EQ(::symlink(dir.file("elsewhere/made.db").c_str(), nowhere.c_str()), 0);
  {
    Database db(nowhere);
    db.setLogsErrors(false);
    EXPECT_FALSE(db.openWithOutKey() && db.executeUpdate("CREATE TABLE t (name TEXT)"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
  const std::string plain = dir.file("plain.db");
  {
    Database db(plain);
    ASSERT_TRUE(db.openWithOutKey());
    writeRow(db);
  }
  ASSERT_EQ(::symlink(victim.c_str(), (plain + "-journal").c_str()), 0);
  {
    Database db(plain);
    db.setLogsErrors(false);
    ASSERT_TRUE(db.openWithOutKey());
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES ('more')"));
  }
  EXPECT_EQ(testsupport::TempDir::read(victim), "precious");
}

// A schema row a user rewrote by hand: however the text of a virtual table is spaced, commented or cased,
// and a table without pages of its own, the file is closed before its first statement. A plain table whose
// quoted texts hold the word stays open.
TEST(DatabaseTest, AVirtualTableIsRefusedHoweverItsSchemaTextIsWritten) {
  struct Case {
    const char* name;
    const char* rewrite;  // run with the schema writable
    bool refused;
  };
  const Case cases[] = {
      {"as SQLite writes it", "", true},
      {"two spaces", "UPDATE sqlite_master SET sql = 'CREATE  VIRTUAL TABLE v USING rtree(id, x0, x1)' WHERE name = 'v'",
       true},
      {"a comment", "UPDATE sqlite_master SET sql = 'CREATE /**/ VIRTUAL TABLE v USING rtree(id, x0, x1)' WHERE name = 'v'",
       true},
      {"a line comment and lower case",
       "UPDATE sqlite_master SET sql = 'CREATE -- x\n virtual TABLE v USING rtree(id, x0, x1)' WHERE name = 'v'", true},
      {"a plain table without pages", "DROP TABLE v; UPDATE sqlite_master SET rootpage = 0 WHERE name = 't'", true},
      {"the word only in quotes", "DROP TABLE v", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = dir.file("x.db");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    std::string script =
        "CREATE TABLE t (\"virtual\" TEXT DEFAULT 'VIRTUAL', [virtual table] TEXT); "
        "CREATE VIRTUAL TABLE v USING rtree(id, x0, x1); PRAGMA writable_schema = ON; ";
    script += c.rewrite;
    EXPECT_EQ(sqlite3_exec(raw, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);

    Database db(path);
    db.setLogsErrors(false);
    ASSERT_TRUE(db.openWithOutKey());
    EXPECT_EQ(db.longForQuery("SELECT count(*) FROM t").has_value(), !c.refused);
    EXPECT_EQ(db.isOpen(), !c.refused);
  }
}

}  // namespace
