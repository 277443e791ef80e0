/*
 * Checks how enumerated files are written to, updated in, paged from and removed from the file
 * table, along with the folder, cleanup and checksum rows that go with them. The tests act on a
 * freshly rebuilt controller and then mostly read the database files on separate connections, so
 * they compare what was committed and not just what a call answered. Status 1 stands for a file
 * still to be backed up and 0 for one already done, and many expectations rest on that.
 */
#include "common/db/FileDatabaseFileRecords.h"

#include <sqlcipher/sqlite3.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tests/common/db/FileDatabaseFixture.h"

namespace {

using velmor::EnumeratedFileRecord;

class FileRecordsTest : public testsupport::FileDatabaseTest {
 protected:
  std::string dbPath() { return controller_->dbPath(); }
  std::string row(const std::string& name, const std::string& columns) {
    const auto values = column(dbPath(), "SELECT " + columns + " FROM dkfile WHERE NAME = '''" + name + "'''");
    return values.empty() ? "<none>" : values.front();
  }
};

// Any difference from the stored date or size counts as a change, even an earlier date. A changed
// row goes back to status 1 and loses its checksum, which described the old content. An empty date
// does not count as a difference, so with the same size the row keeps both.
TEST_F(FileRecordsTest, ReEnumerationMarksAnyChangeOfDateOrSize) {
  struct Case {
    const char* what;
    std::string lmd;
    std::int64_t size;
    bool marked;
  } cases[] = {
      {"later date", "01-03-2024 10:00:00", 10, true},
      {"earlier date", "01-01-2023 10:00:00", 10, true},
      {"same date and size", "01-02-2024 10:00:00", 10, false},
      {"size change only", "01-02-2024 10:00:00", 11, true},
      {"no date, same size", "", 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& controller = makeRebuilt(2);
    auto& records = controller.fileRecords();
    ASSERT_TRUE(records.addFilestoDBWithFilePathDetails({{"/data/a/f.txt", "01-02-2024 10:00:00", 10, false}},
                                                        kProfile, "Online"));
    // As after a backup: status 0 with a checksum.
    ASSERT_TRUE(controller.store().inDatabase(velmor::FileDatabaseStore::Side::main, [](velmor::Database& db) {
      db.executeUpdate("UPDATE dkfile SET BACKUP_STATUS = 0, HASH_VALUE = 'abc'");
    }));
    ASSERT_TRUE(records.addFilestoDBWithFilePathDetails({{"/data/a/f.txt", c.lmd, c.size, false}}, kProfile, "Online"));
    EXPECT_EQ(row("f.txt", "BACKUP_STATUS"), c.marked ? "1" : "0");
    EXPECT_EQ(row("f.txt", "HASH_VALUE"), c.marked ? "" : "abc");
    EXPECT_EQ(row("f.txt", "FILE_SIZE"), std::to_string(c.size));
    EXPECT_EQ(number(dbPath(), "SELECT COUNT(*) FROM dkfile"), 1);
  }
}

// A batch of records and a batch of cleanup rows are bulk work: the file database's and the cleanup
// database's connections have their usual page cache again afterwards, its memory given back.
TEST_F(FileRecordsTest, BatchesLeaveTheConnectionsWithTheirUsualCache) {
  using Side = velmor::FileDatabaseStore::Side;
  auto& controller = makeRebuilt(2);
  // Returns a connection's cache_size setting and the bytes its page cache holds at that moment.
  // The starting -1 survives if the block never runs, which the later check for at least 0 would
  // catch.
  const auto cacheOf = [&controller](Side side) {
    std::optional<int> setting;
    int used = -1;
    int highest = 0;
    controller.store().inDatabase(side, [&](velmor::Database& db) {
      setting = db.intForQuery("PRAGMA cache_size");
      sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    });
    return std::make_pair(setting, used);
  };
  const auto usualMain = cacheOf(Side::main).first;
  const auto usualCleanup = cacheOf(Side::cleanup).first;
  ASSERT_TRUE(usualMain && usualCleanup);
  std::vector<EnumeratedFileRecord> records;
  std::vector<std::string> paths;
  for (int i = 0; i < 20'000; ++i) {
    // 7919 shares no factor with 20,000, so the file numbers cover 0 to 19,999 without a repeat
    // but out of order: i = 1, 2, 3 gives 7919, 15838, 3757. That is why 20,000 rows are expected
    // at the end, spread over 40 folders.
    const std::string path = "/data/f" + std::to_string(i % 40) + "/file-" + std::to_string((i * 7919) % 20'000);
    records.push_back({path, "01-02-2024 10:00:00", i, false});
    paths.push_back(path);
  }
  ASSERT_TRUE(controller.fileRecords().addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
  ASSERT_TRUE(controller.cleanup().updateCleanupTableWithFilePaths(paths, kProfile, "Online"));
  for (const auto& [side, usual] : {std::pair{Side::main, usualMain}, std::pair{Side::cleanup, usualCleanup}}) {
    const auto [setting, used] = cacheOf(side);
    EXPECT_EQ(setting, usual);
    EXPECT_GE(used, 0);
    // The bound of 1 MiB tells a released cache from one still holding a batch's pages.
    EXPECT_LT(used, 1 << 20);
  }
  EXPECT_EQ(number(dbPath(), "SELECT COUNT(*) FROM dkfile"), 20'000);
}

TEST_F(FileRecordsTest, OneFolderBatchOfUnchangedChangedAndNewFilesWritesOnlyWhatChanged) {
  auto& controller = makeRebuilt(2);
  auto& records = controller.fileRecords();
  const std::string lmd = "01-02-2024 10:00:00";
  ASSERT_TRUE(records.addFilestoDBWithFilePathDetails(
      {{"/m/b.txt", lmd, 1, false}, {"/m/d.txt", lmd, 2, false}, {"/m/f.txt", lmd, 3, false}}, kProfile, "Online"));
  // Makes the three rows look backed up, so that one rewritten without need shows by losing its
  // status or checksum.
  ASSERT_TRUE(controller.store().inDatabase(velmor::FileDatabaseStore::Side::main, [](velmor::Database& db) {
    db.executeUpdate("UPDATE dkfile SET BACKUP_STATUS = 0, HASH_VALUE = 'abc'");
  }));
  // Names on both sides of the stored ones, and a new file listed twice with a second size.
  ASSERT_TRUE(records.addFilestoDBWithFilePathDetails({{"/m/f.txt", lmd, 3, false},
                                                       {"/m/a.txt", lmd, 4, false},
                                                       {"/m/d.txt", lmd, 5, false},
                                                       {"/m/b.txt", lmd, 1, false},
                                                       {"/m/g.txt", lmd, 6, false},
                                                       {"/m/a.txt", lmd, 7, false}},
                                                      kProfile, "Online"));
  // In SQLite, joining text with NULL gives NULL, so the trailing space after "'a.txt' 7 1" also
  // shows that the checksum is an empty string and not NULL. Of the two sizes listed for a.txt, 4
  // and 7, the later one stands. d.txt went from 2 to 5 and is pending again, while b.txt and
  // f.txt keep status 0.
  EXPECT_EQ(column(dbPath(), "SELECT NAME || ' ' || FILE_SIZE || ' ' || BACKUP_STATUS || ' ' || HASH_VALUE FROM "
                             "dkfile ORDER BY NAME"),
            (std::vector<std::string>{"'a.txt' 7 1 ", "'b.txt' 1 0 abc", "'d.txt' 5 1 ", "'f.txt' 3 0 abc",
                                      "'g.txt' 6 1 "}));
}

// Names are matched by exact case, so a.txt and A.txt in one folder stay separate. The batch also
// creates missing ancestors: /data/a/b/ brings /data/ and /data/a/ with it, while /top.txt belongs
// to the root row.
TEST_F(FileRecordsTest, NamesDifferingInCaseAreTwoRowsAndFolderRowsAreMade) {
  auto& controller = makeRebuilt(2);
  ASSERT_TRUE(controller.fileRecords().addFilestoDBWithFilePathDetails(
      {{"/data/a/b/a.txt", "01-02-2024 10:00:00", 1, false},
       {"/data/a/b/A.txt", "01-02-2024 10:00:00", 2, false},
       {"/top.txt", "01-02-2024 10:00:00", 3, true}},
      kProfile, "Online"));
  EXPECT_EQ(number(dbPath(), "SELECT COUNT(*) FROM dkfile"), 3);
  EXPECT_EQ(column(dbPath(), "SELECT NAME FROM dkfolder ORDER BY NAME"),
            (std::vector<std::string>{"'/'", "'/data/'", "'/data/a/'", "'/data/a/b/'"}));
  EXPECT_EQ(row("top.txt", "EXCLUDED"), "1");
  EXPECT_EQ(row("a.txt", "BKSET_LMD"), "NA");
}

TEST_F(FileRecordsTest, StopFlagAnswersStoppedAndWritesNothingMore) {
  auto& controller = makeRebuilt(2);
  auto& store = controller.store();
  ASSERT_TRUE(controller.fileRecords().addFilestoDBWithFilePathDetails({{"/d/1", "", 1, false}}, kProfile, "Online"));
  // Starts as true so that the check at the end fails if the block never runs. The flag is raised
  // inside the open transaction, so it is the insert itself that has to notice it.
  bool answer = true;
  ASSERT_TRUE(store.inTransaction(velmor::FileDatabaseStore::Side::main, [&](velmor::Database& db) {
    store.setShouldStopDBOperation(true);
    answer = controller.fileRecords().insertRecordsToMainDataBaseWithFilePathDetails({{"/d/2", "", 1, false}},
                                                                                     kProfile, db, "Online");
    return true;
  }));
  store.setShouldStopDBOperation(false);
  EXPECT_FALSE(answer);
  EXPECT_EQ(number(dbPath(), "SELECT COUNT(*) FROM dkfile"), 1);
}

TEST_F(FileRecordsTest, DeletingAFolderGoneFromDiskRemovesItsSubtree) {
  auto& controller = makeRebuilt(2);
  // /gone/x_other begins with the same text as /gone/x but is another folder, so a match on the
  // bare prefix would wrongly take 3.txt as well.
  addFiles({{"/gone/x/1.txt"}, {"/gone/x/y/2.txt"}, {"/gone/x_other/3.txt"}, {"/gone/keep.txt"}});
  EXPECT_TRUE(controller.fileRecords().deleteRecordswithFilePaths({"/gone/x"}, kProfile, "Online"));
  EXPECT_EQ(column(dbPath(), "SELECT NAME FROM dkfile ORDER BY NAME"),
            (std::vector<std::string>{"'3.txt'", "'keep.txt'"}));
  // Folder rows stay.
  EXPECT_EQ(number(dbPath(), "SELECT COUNT(*) FROM dkfolder WHERE NAME = '''/gone/x/y/'''"), 1);
  // The same call also takes the path of a single file. An empty list, next, answers false.
  EXPECT_TRUE(controller.fileRecords().deleteRecordswithFilePaths({"/gone/keep.txt"}, kProfile, "Online"));
  EXPECT_EQ(number(dbPath(), "SELECT COUNT(*) FROM dkfile"), 1);
  EXPECT_FALSE(controller.fileRecords().deleteRecordswithFilePaths({}, kProfile, "Online"));
}

// A removal that took / as an ordinary folder would cover the whole set, so the root is skipped
// however it is spelled; /data/.. resolves to it too. Each case starts from a rebuilt set of 3
// rows, and all must survive.
TEST_F(FileRecordsTest, NoRemovalNamingTheRootEmptiesTheSet) {
  using Remove = std::function<void(velmor::DataBaseController&)>;
  auto byPaths = [](std::vector<std::string> paths) -> Remove {
    // The closure keeps its own copy of the list, because it runs in the loop below, long after
    // the parameter is gone.
    return [paths](velmor::DataBaseController& c) { c.fileRecords().deleteRecordswithFilePaths(paths, kProfile, "Online"); };
  };
  const std::pair<const char*, Remove> cases[] = {
      {"deleted files naming /", byPaths({"/"})},
      {"other spellings of /", byPaths({"//", "/./", "/data/.."})},
      {"missing files before a backup",
       [](velmor::DataBaseController& c) { c.fileRecords().deleteMissingFilePathsBeforeBackup({"/"}, kProfile, "Online"); }},
      {"continuous protection reporting / deleted",
       [](velmor::DataBaseController& c) {
         velmor::CdpChange root;
         root.type = "Delete";
         root.filePath = "/";
         root.isFolder = true;
         c.cdpChanges().mergeCdpChangesIntoMainDbForFileDetails({{4, root}}, kProfile, "Online");
       }},
  };
  for (const auto& [what, remove] : cases) {
    SCOPED_TRACE(what);
    auto& controller = makeRebuilt(2);
    addFiles({{"/top.txt"}, {"/data/a.txt"}, {"/data/sub/b.txt"}});
    remove(controller);
    EXPECT_EQ(number(dbPath(), "SELECT COUNT(*) FROM dkfile"), 3);
  }
  // The other paths of the same request still go.
  auto& controller = makeRebuilt(2);
  addFiles({{"/top.txt"}, {"/data/a.txt"}, {"/data/sub/b.txt"}});
  EXPECT_TRUE(controller.fileRecords().deleteRecordswithFilePaths({"/", "/data"}, kProfile, "Online"));
  EXPECT_EQ(column(dbPath(), "SELECT NAME FROM dkfile"), std::vector<std::string>{"'top.txt'"});
}

TEST_F(FileRecordsTest, NewFoldersUnderRecordedOnesAreAddedWithoutADatabaseError) {
  const std::string lmd = "01-02-2024 10:00:00";
  // Dedup accounts key folders by name, production accounts by name and machine.
  for (int type : {1, 0}) {
    SCOPED_TRACE(type);
    services_->setMPCName(kUser, "Office");
    auto& controller = makeRebuilt(type);
    if (type == 0) controller.lifecycle().addRootToZtsUserFolderforProfileName(kProfile, "Online");
    auto& records = controller.fileRecords();
    ASSERT_TRUE(records.addFilestoDBWithFilePathDetails({{"/data/a/1.txt", lmd, 1, false}}, kProfile, "Online"));

    // Capture starts after the first batch, so the output covers only additions beside folders
    // already recorded. The answer of a call alone would not reveal an insert that failed and was
    // merely logged.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(records.addFilestoDBWithFilePathDetails({{"/data/a/b/2.txt", lmd, 2, false},
                                                         {"/data/a/c/3.txt", lmd, 3, false},
                                                         {"/data/x/y/4.txt", lmd, 4, false},
                                                         {"/data/a/1.txt", lmd, 1, false}},
                                                        kProfile, "Online"));
    if (type == 1) {
      // The helper the other row operations share, and checksums handed over more than once.
      ASSERT_TRUE(controller.store().inTransaction(velmor::FileDatabaseStore::Side::main, [](velmor::Database& db) {
        velmor::FileDatabaseCounts::insertFolderNameInDBWithName(std::string("/data/a/b/d"), db);
        return true;
      }));
      controller.checksums().updateChecksumTableForProfile(kProfile, "Online", {"h1", "h2"});
      // Both checksums are already stored and h2 comes twice, so the table must stay at 2 rows.
      controller.checksums().updateChecksumTableForProfile(kProfile, "Online", {"h2", "h2", "h1"});
      EXPECT_EQ(number(dbPath(), "SELECT COUNT(*) FROM dkchecksum"), 2);
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("DB Error"), std::string::npos) << errors;

    std::vector<std::string> expected = {"'/'", "'/data/'", "'/data/a/'", "'/data/a/b/'", "'/data/a/c/'",
                                         "'/data/x/'", "'/data/x/y/'"};
    // Index 4 is just after /data/a/b/, where the query's name order puts the folder that is added
    // for type 1 only.
    if (type == 1) expected.insert(expected.begin() + 4, "'/data/a/b/d/'");
    EXPECT_EQ(column(dbPath(), "SELECT NAME FROM dkfolder ORDER BY NAME"), expected);
    EXPECT_EQ(number(dbPath(), "SELECT COUNT(*) FROM dkfile"), 4);
  }
}

TEST_F(FileRecordsTest, StatusUpdateDoesWhatItSaysAndRecordsBackedUpFiles) {
  auto& controller = makeRebuilt(2);
  addFiles({{"/d/a.txt", "", 0}, {"/d/b.txt", "", 1}});
  // Passing true marks a file pending with status 1, and false marks it backed up with status 0.
  // Only the second also writes a cleanup row, so b.txt alone appears there.
  EXPECT_TRUE(controller.fileRecords().updateStatusinDBForFilePaths({"/d/a.txt"}, kProfile, "Online", true));
  EXPECT_EQ(row("a.txt", "BACKUP_STATUS"), "1");
  EXPECT_TRUE(controller.fileRecords().updateStatusinDBForFilePaths({"/d/b.txt"}, kProfile, "Online", false));
  EXPECT_EQ(row("b.txt", "BACKUP_STATUS"), "0");
  EXPECT_EQ(column(controller.cleanupDBPath(), "SELECT NAME FROM dkfile_cleanup"),
            (std::vector<std::string>{"'b.txt'"}));
  const auto status = controller.fileRecords().getSyncStatusForMissingFilePaths({"/d/a.txt", "/d/zz"}, kProfile,
                                                                                "Online");
  // /d/zz has no row and is left out of the answer instead of being given a status.
  EXPECT_EQ(status, (std::vector<velmor::MissingFileStatus>{{"/d/a.txt", 1}}));
}

TEST_F(FileRecordsTest, ExclusionPagesAreKeyedByRowAndCoverEveryRowOnce) {
  auto& controller = makeRebuilt(2);
  std::vector<Row> rows;
  // 5003 rows are three more than a page of 5000, so the pages hold 5000, then 3, then none.
  for (int i = 0; i < 5003; ++i) rows.push_back({"/e/f" + std::to_string(i)});
  addFiles(rows);
  auto& records = controller.fileRecords();
  auto first = records.fetchFilesFromDBwithOffSetForExclude(0, kProfile, "Online");
  ASSERT_EQ(first.entries.size(), 5000u);
  // An update between pages does not shift the second page.
  records.updateExcludeStateinDBForFilePaths({{"/e/f0", 1}}, kProfile, "Online");
  // The exclusion change passes through the write queue. Without this wait the second page could
  // be read before the update, and the test would prove nothing about paging across it.
  drainWriteQueue();
  auto second = records.fetchFilesFromDBwithOffSetForExclude(*first.lastRowId, kProfile, "Online");
  EXPECT_EQ(second.entries.size(), 3u);
  // A missing last row id marks the end of the pages, so it has to be tested before it is used as
  // the next key.
  EXPECT_FALSE(records.fetchFilesFromDBwithOffSetForExclude(*second.lastRowId, kProfile, "Online").lastRowId);
  EXPECT_EQ(row("f0", "EXCLUDED"), "1");
}

}  // namespace
