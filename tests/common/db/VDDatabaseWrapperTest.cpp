/*
 * Builds a master database (.dk) and change files (.dkt) in a temporary folder, merges them with
 * VDDatabaseWrapper and checks rows, file names and error texts afterwards. Writing and merging go
 * through wrappers from the fixture, while rows() reads the master back through a plain Database,
 * so the result is not judged by the merging code. seedMaster has to meet a folder without that
 * user's master, and the order of changeFile calls is the order in which the merge is expected to
 * apply them. A change file ends in .progress until unInitializeDatabase finishes it, and the
 * merge leaves such files alone.
 */
#include "common/db/VDDatabaseWrapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using velmor::Database;
using velmor::SqlValue;
using velmor::VDDatabaseWrapper;

// A change: the operation type, the stored path, the size; a rename's new path goes in as the date.
struct Change {
  std::string type;
  std::string path;
  std::int64_t size = 0;
  std::string newPath = "";
  // Ignored for DELETE, where a path ending in "\" is what asks for the folder and everything
  // below it.
  bool folder = false;
};

// path -> (size, FILE_LMD, BKSET_LMD, SYNC_DATE) of every master row.
using Rows = std::map<std::string, std::tuple<std::int64_t, std::string, std::string, std::string>>;

class VDDatabaseWrapperTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path() + "/LDB/"; }
  std::string master() const { return VDDatabaseWrapper::masterPath(folder(), "ann"); }

  std::unique_ptr<VDDatabaseWrapper> wrapper() {
    auto w = std::make_unique<VDDatabaseWrapper>();
    w->setPause([](std::chrono::milliseconds) {});
    w->setMergeTrace([this](const std::string& line) { traces_.push_back(line); });
    return w;
  }

  // A finished change file in the folder holding the changes; its path.
  std::string changeFile(const std::vector<Change>& changes) {
    auto w = wrapper();
    std::string path;
    EXPECT_TRUE(w->initializeDatabaseAtPathFor1000(folder(), "ann", false, nullptr, &path));
    w->beginTransaction();
    for (const auto& c : changes) {
      if (c.type == "DELETE") {
        EXPECT_TRUE(w->deleteRecord(c.path, false, false));
      } else if (c.type == "INSERT") {
        EXPECT_TRUE(w->insertRecord({c.path, "lmd-" + std::to_string(c.size), c.size, "NA", "NA", c.folder ? 1 : 0,
                                    "bk", "NA"},
                                   false, false));
      } else {
        // Takes UPDATE and RENAME alike, with the type passed along in the record. The second
        // field is the new path for a rename and "lmd-" plus the size for an update.
        EXPECT_TRUE(w->updateRecord({c.path, c.type == "RENAME" ? c.newPath : "lmd-" + std::to_string(c.size), c.size,
                                    "NA", "NA", c.folder ? 1 : 0, c.type, "bk", "NA"},
                                   false, false));
      }
    }
    w->commitTransaction();
    // This call, unlike closeDatabase, gives the file its finished name; without it the merge
    // would pass the file over.
    w->unInitializeDatabase();
    // The finished name is worked out, not looked up: x.dkt.progress becomes x.dkt. It holds as
    // long as no other writer has taken that name, since finishing then picks another.
    return path.substr(0, path.size() - std::string(".progress").size());
  }

  // Rows start with "old", "AES" and "old-bk", values that changeFile never writes, so a test can
  // tell kept columns from refreshed ones. Creating a master that exists fails, so the folder must
  // not hold one yet. A failed ASSERT leaves only this function; the calling test goes on.
  void seedMaster(const std::vector<std::pair<std::string, std::int64_t>>& rows) {
    auto w = wrapper();
    ASSERT_TRUE(w->initializeDatabaseAtPath(folder(), "ann", true, nullptr));
    for (const auto& [path, size] : rows)
      ASSERT_TRUE(w->insertRecord({path, "old", size, "AES", "pw", 0, "old-bk", "NA"}, false, true));
    w->closeDatabase();
  }

  Rows rows() {
    Rows out;
    Database db(master());
    EXPECT_TRUE(db.openWithOutKey());
    auto rs = db.executeQuery("SELECT FILEPATH, FILE_SIZE, FILE_LMD, BKSET_LMD, SYNC_DATE FROM FILE_TABLE");
    EXPECT_TRUE(rs);
    while (rs && rs->next())
      out[rs->stringForColumnIndex(0)] = {rs->longLongIntForColumnIndex(1), rs->stringForColumnIndex(2),
                                         rs->stringForColumnIndex(3), rs->stringForColumnIndex(4)};
    return out;
  }

  std::vector<std::string> sizesOnly(const Rows& r) {
    std::vector<std::string> out;
    for (const auto& [path, row] : r) out.push_back(path + "=" + std::to_string(std::get<0>(row)));
    return out;
  }

  testsupport::TempDir dir_;
  // Filled by the merge trace of wrappers from wrapper(), so a test that counts lines clears it
  // first.
  std::vector<std::string> traces_;
};

TEST_F(VDDatabaseWrapperTest, MergeAppliesEachKindOfChangeInTheOrderTheFilesWereWritten) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> before;
    std::vector<std::vector<Change>> files;
    // Listed in byte order, because sizesOnly walks a map sorted by path: "100ab" comes before
    // "A.txt", and "A_b" before "aXb".
    std::vector<std::string> after;
  } cases[] = {
      {"insert adds", {}, {{{"INSERT", "\\\\Mac\\a.txt", 5}}}, {"\\\\Mac\\a.txt=5"}},
      {"folder delete removes the folder and below, by whole components",
       {{"\\\\Mac\\Users\\a", 0}, {"\\\\Mac\\Users\\a\\x", 1}, {"\\\\Mac\\Users\\a\\d\\y", 2}, {"\\\\Mac\\Users\\ab", 3}},
       {{{"DELETE", "\\\\Mac\\Users\\a\\"}}},
       {"\\\\Mac\\Users\\ab=3"}},
      {"file delete removes that row only",
       {{"\\\\Mac\\a", 1}, {"\\\\Mac\\a\\b", 2}},
       {{{"DELETE", "\\\\Mac\\a"}}},
       {"\\\\Mac\\a\\b=2"}},
      {"paths are exact: case differs, % and _ are no wildcards",
       {{"\\\\Mac\\A.txt", 1}, {"\\\\Mac\\100%\\x", 2}, {"\\\\Mac\\100ab\\x", 3}},
       {{{"DELETE", "\\\\Mac\\a.txt"}, {"DELETE", "\\\\Mac\\100%\\"}}},
       {"\\\\Mac\\100ab\\x=3", "\\\\Mac\\A.txt=1"}},
      {"update changes size, or adds a missing path",
       {{"\\\\Mac\\a", 1}},
       {{{"UPDATE", "\\\\Mac\\a", 9}, {"UPDATE", "\\\\Mac\\new", 4}}},
       {"\\\\Mac\\a=9", "\\\\Mac\\new=4"}},
      {"file and folder renames",
       {{"\\\\Mac\\f.txt", 1}, {"\\\\Mac\\d", 0}, {"\\\\Mac\\d\\x", 2}, {"\\\\Mac\\dd\\x", 3}, {"\\\\Mac\\k\\d\\y", 4}},
       {{{"RENAME", "\\\\Mac\\f.txt", 0, "\\\\Mac\\g.txt"}, {"RENAME", "\\\\Mac\\d", 0, "\\\\Mac\\e", true}}},
       {"\\\\Mac\\dd\\x=3", "\\\\Mac\\e=0", "\\\\Mac\\e\\x=2", "\\\\Mac\\g.txt=1", "\\\\Mac\\k\\d\\y=4"}},
      {"a folder rename takes its exact prefix only: _ is no wildcard, case counts",
       {{"\\\\Mac\\a_b\\y", 1}, {"\\\\Mac\\aXb\\y", 2}, {"\\\\Mac\\A_b\\y", 3}},
       {{{"RENAME", "\\\\Mac\\a_b\\", 0, "\\\\Mac\\c\\", true}}},
       {"\\\\Mac\\A_b\\y=3", "\\\\Mac\\aXb\\y=2", "\\\\Mac\\c\\y=1"}},
      {"a later file deletes what an earlier one inserted",
       {},
       {{{"INSERT", "\\\\Mac\\a", 1}}, {{"DELETE", "\\\\Mac\\a"}}, {{"INSERT", "\\\\Mac\\b", 2}}},
       {"\\\\Mac\\b=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    seedMaster(c.before);
    for (const auto& file : c.files) changeFile(file);
    auto w = wrapper();
    std::string error;
    EXPECT_TRUE(w->cleanupDatabaseAtPath(folder(), "ann", &error)) << error;
    EXPECT_EQ(sizesOnly(rows()), c.after);
    for (const auto& entry : fs::directory_iterator(folder()))
      EXPECT_NE(entry.path().extension(), ".dkt") << entry.path();
  }
}

TEST_F(VDDatabaseWrapperTest, InsertOfAPresentPathRefreshesItAndAQuoteOrPercentRoundTrips) {
  // The two quotes in it''s are both part of the stored path. The insert must find the seeded row
  // by that exact text, or a second row would appear and the count of 2 would be off.
  seedMaster({{"\\\\Mac\\it''s 100%.txt", 1}});
  changeFile({{"INSERT", "\\\\Mac\\it''s 100%.txt", 7}, {"INSERT", "\\\\Mac\\o'k_1", 2}});
  auto w = wrapper();
  ASSERT_TRUE(w->cleanupDatabaseAtPath(folder(), "ann"));
  const Rows after = rows();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at("\\\\Mac\\it''s 100%.txt"), std::make_tuple(std::int64_t{7}, std::string("lmd-7"),
                                                                   std::string("bk"), std::string("NA")));
  EXPECT_EQ(after.count("\\\\Mac\\o'k_1"), 1u);
  // The row keeps what the change does not carry.
  Database db(master());
  ASSERT_TRUE(db.openWithOutKey());
  // The change carried "NA" as its method, yet the seeded "AES" stays: a refresh replaces the size
  // and FILE_LMD but not this column.
  EXPECT_EQ(db.stringForQuery("SELECT ENC_METHOD FROM FILE_TABLE WHERE FILEPATH = ?", {"\\\\Mac\\it''s 100%.txt"}),
            "AES");
  // The leading "\\" goes, the next "\" becomes "/" and the doubled quote becomes one. With the
  // flag set, "!%" turns into a literal backslash, as the line after shows.
  EXPECT_EQ(VDDatabaseWrapper::ldbMacPathForString("\\\\Mac\\it''s 100%.txt", false), "Mac/it's 100%.txt");
  EXPECT_EQ(VDDatabaseWrapper::ldbMacPathForString("\\\\Mac\\a!%b", true), "Mac/a\\b");
}

TEST_F(VDDatabaseWrapperTest, ASixColumnMasterGainsTheTwoDateColumns) {
  fs::create_directories(folder());
  {
    // The table has neither BKSET_LMD nor SYNC_DATE. rows() selects both by name, so it can only
    // succeed once the merge has added them. The block ends db's life before the merge opens the
    // same file.
    Database db(master());
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE FILE_TABLE(FILEPATH char(1024) primary key,FILE_LMD char(256),"
                                 "FILE_SIZE __int64, ENC_METHOD char(3), ENC_PSWD char(300), FILE_OR_FOLDER bool)"));
    ASSERT_TRUE(db.executeUpdate("INSERT INTO FILE_TABLE VALUES ('\\\\Mac\\old', 'd', 3, 'NA', 'NA', 0)"));
  }
  changeFile({{"INSERT", "\\\\Mac\\new", 4}});
  auto w = wrapper();
  ASSERT_TRUE(w->cleanupDatabaseAtPath(folder(), "ann"));
  const Rows after = rows();
  EXPECT_EQ(after.at("\\\\Mac\\old"), std::make_tuple(std::int64_t{3}, std::string("d"), std::string("NA"),
                                                        std::string("NA")));
  EXPECT_EQ(std::get<2>(after.at("\\\\Mac\\new")), "bk");
}

TEST_F(VDDatabaseWrapperTest, ProgressFilesWaitAndFailedOrDamagedChangeFilesAreKept) {
  seedMaster({});
  // A change file still being written.
  auto writing = wrapper();
  ASSERT_TRUE(writing->initializeDatabaseAtPath(folder(), "ann", false, nullptr));
  ASSERT_TRUE(writing->insertRecord({"\\\\Mac\\w", "d", 1, "NA", "NA", 0, "bk", "NA"}, false, false));
  const std::string progress = writing->tempFilePath();
  // Closing alone keeps the .progress name, which is the state a writer leaves while it has not
  // finished.
  writing->closeDatabase();
  // Lies in a subfolder, so the merge has to look below the folder itself to find it.
  const std::string damaged = dir_.write("LDB/sub/junk.dkt", "not a database");

  auto w = wrapper();
  EXPECT_FALSE(w->cleanupDatabaseAtPath(folder(), "ann"));
  EXPECT_TRUE(fs::exists(progress));
  EXPECT_TRUE(fs::exists(damaged + ".damaged"));
  EXPECT_FALSE(fs::exists(damaged));

  // A master that is no database: the change file stays for the next merge, and that is traced.
  const std::string change = changeFile({{"INSERT", "\\\\Mac\\a", 1}});
  fs::remove(master());
  dir_.write("LDB/ann.dk", std::string(4096, 'x'));
  traces_.clear();
  std::string error;
  EXPECT_FALSE(w->cleanupDatabaseAtPath(folder(), "ann", &error));
  EXPECT_TRUE(fs::exists(change));
  EXPECT_FALSE(error.empty());
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_NE(traces_[0].find(change), std::string::npos);
}

TEST_F(VDDatabaseWrapperTest, ChangeFilesOfOneSecondGetTheirOwnNamesAndDeleteFitsChangeFilesOnly) {
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) names.insert(changeFile({{"INSERT", "\\\\Mac\\x" + std::to_string(i), 1}}));
  EXPECT_EQ(names.size(), 3u);
  seedMaster({});
  auto w = wrapper();
  ASSERT_TRUE(w->initializeDatabaseAtPath(folder(), "other", true, nullptr));
  // The wrapper has a master open here, and the last argument is true as in seedMaster's insert; a
  // delete record is refused there.
  EXPECT_FALSE(w->deleteRecord("\\\\Mac\\x", false, true));
  // Creating a master that exists reports the failed statement.
  std::string error;
  EXPECT_FALSE(w->initializeDatabaseAtPath(folder(), "ann", true, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(VDDatabaseWrapperTest, FinishingNeverReplacesAFinishedChangeFile) {
  auto w = wrapper();
  std::string progress;
  ASSERT_TRUE(w->initializeDatabaseAtPathFor1000(folder(), "ann", false, nullptr, &progress));
  ASSERT_TRUE(w->insertRecord({"\\\\Mac\\mine", "d", 1, "NA", "NA", 0, "bk", "NA"}, false, false));
  // Another writer finished a file of the same name meanwhile.
  const std::string finished = progress.substr(0, progress.size() - std::string(".progress").size());
  dir_.write(finished.substr(dir_.path().size() + 1), "theirs");
  w->unInitializeDatabase();
  EXPECT_EQ(testsupport::TempDir::read(finished), "theirs");
  EXPECT_FALSE(testsupport::TempDir::exists(progress));
  std::size_t finishedFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder()))
    if (entry.path().extension() == ".dkt") ++finishedFiles;
  // Theirs and this writer's own, which was finished under another name instead of being lost.
  EXPECT_EQ(finishedFiles, 2u);
}

TEST_F(VDDatabaseWrapperTest, QuotaAndFolderSizeSumTheRecordedBytes) {
  // The user's total is 1000 + 24 + 5 + 7 = 1036. Under \\Office only 1000 + 24 = 1024 counts,
  // since \\Office2 shares the letters but not the whole component.
  seedMaster({{"\\\\Office\\a", 1000}, {"\\\\Office\\d\\b", 24}, {"\\\\Office2\\c", 5}, {"\\\\Home\\e", 7}});
  auto w = wrapper();
  std::string error;
  EXPECT_DOUBLE_EQ(w->usedQuotaForUser("ann", folder(), "ann", "", false, &error), 1036.0);
  EXPECT_TRUE(error.empty());
  std::int64_t count = -1;
  EXPECT_DOUBLE_EQ(w->getFolderSize(folder(), "\\\\Office", &count, "ann", false, &error), 1024.0);
  EXPECT_EQ(count, 2);
  // The root's record form ends in "\" already: every row.
  EXPECT_DOUBLE_EQ(w->getFolderSize(folder(), "\\\\", &count, "ann", false, &error), 1036.0);
  EXPECT_EQ(count, 4);

  // A user without a master gets 0 and an error text, so 0 alone does not tell an empty master
  // from a missing one. Asking must not create the file either.
  EXPECT_DOUBLE_EQ(w->usedQuotaForUser("bob", folder(), "bob", "", false, &error), 0.0);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(VDDatabaseWrapper::masterPath(folder(), "bob")));
}

}  // namespace

namespace {

TEST_F(VDDatabaseWrapperTest, AFileThatFailsHalfwayLeavesNoneOfItsChangesAndTheOthersMerge) {
  seedMaster({{"\\\\Mac\\a", 1}, {"\\\\Mac\\b", 2}});
  const std::string good = changeFile({{"INSERT", "\\\\Mac\\first", 3}});
  // Its insert goes in, then its rename meets a path that is there already.
  const std::string bad = changeFile({{"INSERT", "\\\\Mac\\half", 4}, {"RENAME", "\\\\Mac\\a", 0, "\\\\Mac\\b"}});
  const std::string later = changeFile({{"DELETE", "\\\\Mac\\b"}});
  auto w = wrapper();
  std::string error;
  // The failed file does not turn the result false; it shows only in the error text and in the
  // file left on disk. A merge whose only finished change file is damaged does return false, as an
  // earlier test expects.
  EXPECT_TRUE(w->cleanupDatabaseAtPath(folder(), "ann", &error));
  EXPECT_FALSE(error.empty());
  // first=3 comes from the good file, and b is gone through the later one. Had the bad file been
  // kept in part, half=4 would be here too.
  EXPECT_EQ(sizesOnly(rows()), (std::vector<std::string>{"\\\\Mac\\a=1", "\\\\Mac\\first=3"}));
  EXPECT_FALSE(fs::exists(good));
  EXPECT_TRUE(fs::exists(bad));
  EXPECT_FALSE(fs::exists(later));
}

}  // namespace
