/*
 * Checks which databases, tables and root rows an account type gets, and what a rebuild keeps,
 * empties or moves aside. Tests add rows to the main or the cleanup side, call the rebuild with
 * its two flags, for a new bucket and for skipping the removal, and read the tables back by path.
 * Replacing the function that removes files with one that returns an errno forces the way taken
 * when the main file cannot be deleted. Names are stored with single quotes as part of the text,
 * which the SQL in these tests has to allow for.
 */
#include "common/db/DataBaseController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "tests/common/db/FileDatabaseFixture.h"

namespace {

using testsupport::FileDatabaseTest;
using velmor::FileDatabaseFiles;
using Side = velmor::FileDatabaseStore::Side;

class DataBaseControllerTest : public FileDatabaseTest {
 protected:
  // A set makes the comparison independent of the order in which objects were created. Names
  // starting with sqlite are left out because SQLite adds objects of its own, such as the
  // automatic index behind a UNIQUE constraint.
  std::set<std::string> schema(const std::string& path) {
    auto names = column(path, "SELECT name FROM sqlite_master WHERE type IN ('table','index') "
                              "AND name NOT LIKE 'sqlite%'");
    return {names.begin(), names.end()};
  }
  // The table name is joined into the text because SQL cannot bind a name as a parameter. Passing
  // dkfile_old0 and the like counts rows that a rebuild moved aside.
  long long fileRows(const std::string& path, const std::string& table = "dkfile") {
    return number(path, "SELECT COUNT(*) FROM " + table);
  }
};

TEST_F(DataBaseControllerTest, EachAccountTypeGetsItsTablesIndexesAndRootRows) {
  struct Case {
    int type;
    bool newFolder;
    bool checksumTable;
    bool rootRow;
  };
  // The flags do not go together: type 2 shares the new folder with type 1 but has no checksum
  // table, and type 3 shares the folder of type 0 but gets a root row at a rebuild.
  for (const Case c : {Case{0, false, false, false}, Case{1, true, true, true}, Case{2, true, false, true},
                       Case{3, false, false, true}}) {
    SCOPED_TRACE(testing::Message() << "account type " << c.type);
    auto& controller = makeController(c.type);
    const std::string folder = dir_.path() + (c.newFolder ? "/new/root/alice" : "/prod/root/alice");
    EXPECT_EQ(controller.cleanupDBPath(), folder + "/alice_ac.dk");
    EXPECT_EQ(controller.dbPath(), folder + "/alice.dk");
    EXPECT_FALSE(FileDatabaseFiles::exists(controller.dbPath()));
    // The cdptemp database comes with the new folder only, and is there already while the main
    // database is not.
    EXPECT_EQ(FileDatabaseFiles::exists(folder + "/cdptemp_alice.dk"), c.newFolder);

    std::set<std::string> expected{"dkfolder", "dkfolder_indx", "dkfile", "dkfile_indx", "dkfile_cleanup"};
    if (c.checksumTable) expected.insert("dkchecksum");
    EXPECT_EQ(schema(controller.cleanupDBPath()), expected);
    // At creation the root row and single-name folders go with the new folder only.
    EXPECT_EQ(column(controller.cleanupDBPath(), "SELECT NAME || '|' || FILE_LMD || '|' || FILE_SIZE FROM dkfolder"),
              c.newFolder ? std::vector<std::string>{"'/'||1024"} : std::vector<std::string>{});

    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits. Folder and database must both be closed to group and
    // others, as they hold the names of the user's files.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(controller.cleanupDBPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The first rebuild makes the main database; at recreation the root row goes with every type but 0.
    EXPECT_TRUE(controller.stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
    EXPECT_EQ(schema(controller.dbPath()), expected);
    // A doubled quote inside an SQL literal stands for one, so '''/''' matches the three stored
    // characters '/'.
    EXPECT_EQ(number(controller.dbPath(), "SELECT COUNT(*) FROM dkfolder WHERE NAME = '''/'''"), c.rootRow ? 1 : 0);
    // Type 0 makes a folder unique by name and machine together, which lets several machines each
    // hold a root row.
    if (c.type == 0) {
      EXPECT_NE(column(controller.dbPath(), "SELECT sql FROM sqlite_master WHERE name = 'dkfolder'")[0].find(
                    "UNIQUE(NAME,MPC_NAME)"),
                std::string::npos);
    }
    // The controller goes before the folder with its databases is deleted. Types 1 and 2 share one
    // folder, as do 0 and 3, so anything left over would be found by a later case.
    controller_.reset();
    dir_.write("unused", "");
    std::filesystem::remove_all(dir_.path() + (c.newFolder ? "/new" : "/prod"));
  }
}

TEST_F(DataBaseControllerTest, NamesDifferingOnlyInCaseAreTwoRows) {
  makeRebuilt(1);
  addFiles({{"/docs/a.txt"}, {"/docs/A.txt"}, {"/Docs/a.txt"}});
  EXPECT_EQ(fileRows(controller_->dbPath()), 3);
  std::optional<std::int64_t> like;
  // The pattern begins with the quote stored in the name. A count of 2 is a.txt in /docs and in
  // /Docs, so LIKE tells case on this connection; SQLite's default folding of ASCII letters would
  // match A.txt as well and give 3.
  controller_->dbQueue()->inDatabase(
      [&](velmor::Database& db) { like = db.longForQuery("SELECT COUNT(*) FROM dkfile WHERE NAME LIKE ?", {"'a%"}); });
  EXPECT_EQ(like, 2);
}

TEST_F(DataBaseControllerTest, RebuildWithoutNewBucketKeepsTheCleanupRows) {
  auto& controller = makeRebuilt(1);
  addFiles({{"/docs/a.txt"}});
  addFiles({{"/docs/kept.txt"}}, Side::cleanup);
  EXPECT_TRUE(controller.stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
  EXPECT_EQ(fileRows(controller.dbPath()), 0);
  EXPECT_EQ(fileRows(controller.cleanupDBPath()), 1);
  EXPECT_TRUE(traced("Recreating DB at : " + controller.dbPath()));
  // The new database works.
  addFiles({{"/docs/b.txt"}});
  EXPECT_EQ(controller.counts().getTotalFileCountForProfile(kProfile, "Online"), 1);
}

TEST_F(DataBaseControllerTest, RebuildWithNewBucketEmptiesBothDatabases) {
  auto& controller = makeRebuilt(1);
  addFiles({{"/docs/a.txt"}});
  addFiles({{"/docs/kept.txt"}}, Side::cleanup);
  EXPECT_TRUE(controller.stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(true, false));
  EXPECT_EQ(fileRows(controller.dbPath()), 0);
  EXPECT_EQ(fileRows(controller.cleanupDBPath()), 0);
  EXPECT_TRUE(traced("Recreating cleanup table on new bucket or adopting user : alice"));
  // The count of zero shows only that the rows are gone; this insert shows that the new cleanup
  // table also takes writes.
  addFiles({{"/docs/new.txt"}}, Side::cleanup);
  EXPECT_EQ(fileRows(controller.cleanupDBPath()), 1);
}

TEST(FileDatabaseFilesTest, DatabaseGoesWithItsLogFilesOrNotAtAll) {
  testsupport::TempDir dir;
  velmor::FileDatabaseFiles files("root");
  const std::string path = dir.file("x.dk");
  auto make = [&] {
    // In WAL mode SQLite keeps these two files beside the database: the log and the shared index
    // into it.
    for (const char* suffix : {"", "-wal", "-shm"}) dir.write(std::string("x.dk") + suffix, "bytes");
  };
  make();
  EXPECT_EQ(files.removeDatabase(path), 0);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(FileDatabaseFiles::exists(path + suffix)) << suffix;

  // While the database itself cannot go, its log stays with it.
  make();
  // Committed pages may so far be in the -wal file alone, so deleting the log of a database that
  // stays would lose them. The errno of the refused removal is handed back to the caller.
  files.setRemoverForTesting([](const std::string&) { return EBUSY; });
  EXPECT_EQ(files.removeDatabase(path), EBUSY);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_TRUE(FileDatabaseFiles::exists(path + suffix)) << suffix;
}

TEST_F(DataBaseControllerTest, FailedDeleteMovesTheRowsToTheNextOldTable) {
  auto& controller = makeRebuilt(1);
  // With the file impossible to delete, the rebuild sets the filled table aside under a numbered
  // name and starts an empty dkfile. Round 0 leaves its row in dkfile_old0, round 1 in
  // dkfile_old1.
  controller.store().files().setRemoverForTesting([](const std::string&) { return EBUSY; });
  for (int round = 0; round < 2; ++round) {
    addFiles({{"/docs/round" + std::to_string(round) + ".txt"}});
    EXPECT_TRUE(controller.stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
    EXPECT_EQ(fileRows(controller.dbPath()), 0);
    EXPECT_EQ(fileRows(controller.dbPath(), "dkfile_old" + std::to_string(round)), 1);
  }
  EXPECT_TRUE(traced("Deleting DB at : " + controller.dbPath() + " error : Device or resource busy"));
  EXPECT_TRUE(traced("kCreateDkfileQuery stops"));
  // The emptied database keeps working, and the old tables go on request.
  addFiles({{"/docs/after.txt"}});
  controller.lifecycle().deleteOldTables();
  // The write queue is drained before the schema is read, so that drops still waiting in it have
  // been carried out.
  drainWriteQueue();
  EXPECT_EQ(column(controller.dbPath(), "SELECT name FROM sqlite_master WHERE name LIKE 'dkfile_old%'"),
            std::vector<std::string>{});
  EXPECT_EQ(fileRows(controller.dbPath()), 1);
}

TEST_F(DataBaseControllerTest, LeftOverOldTableAfterRestartDoesNotBlockTheRebuild) {
  makeRebuilt(1);
  controller_->store().files().setRemoverForTesting([](const std::string&) { return EPERM; });
  addFiles({{"/docs/a.txt"}});
  ASSERT_TRUE(controller_->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
  // A new controller (the daemon restarted) finds dkfile_old0 still there.
  auto& controller = makeController(1);
  // The replaced remover belonged to the first controller's store, so the refusal has to be set
  // again here.
  controller.store().files().setRemoverForTesting([](const std::string&) { return EPERM; });
  EXPECT_TRUE(controller.stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
  // dkfile_old0 keeps its row, and the second rebuild goes on to dkfile_old1, which is empty
  // because nothing was added in between.
  EXPECT_EQ(fileRows(controller.dbPath(), "dkfile_old0"), 1);
  EXPECT_EQ(fileRows(controller.dbPath(), "dkfile_old1"), 0);
  EXPECT_EQ(fileRows(controller.dbPath()), 0);
  EXPECT_FALSE(traced("New file table create unsuccessful"));
}

TEST_F(DataBaseControllerTest, SkippedRemovalKeepsTheMainRowsAndEmptiesTheChanges) {
  auto& controller = makeRebuilt(1);
  addFiles({{"/docs/a.txt"}});
  // Asserted, because without this row the count of zero at the end would prove nothing.
  ASSERT_TRUE(controller.store().cdpDbQueue()->inDatabase([](velmor::Database& db) {
    db.executeUpdate("INSERT INTO cdp_temp (FILE_PATH, UPDATE_TYPE) VALUES ('''/docs/a.txt''', 3)");
  }));
  EXPECT_TRUE(controller.stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, true));
  EXPECT_EQ(controller.counts().getTotalFileCountForProfile(kProfile, "Online"), 1);
  EXPECT_EQ(number(controller.cdpDbPath(), "SELECT COUNT(*) FROM cdp_temp"), 0);
}

TEST_F(DataBaseControllerTest, OldSingleDatabaseBecomesTheCleanupDatabase) {
  makeRebuilt(1);
  addFiles({{"/docs/a.txt"}});
  const std::string main = controller_->dbPath();
  const std::string cleanup = controller_->cleanupDBPath();
  controller_.reset();
  // Without the cleanup database and its logs the folder looks like one that has a single
  // database. The results for the logs are not checked, as they need not exist.
  ASSERT_EQ(::unlink(cleanup.c_str()), 0);
  ::unlink((cleanup + "-wal").c_str());
  ::unlink((cleanup + "-shm").c_str());
  makeController(1);
  EXPECT_FALSE(FileDatabaseFiles::exists(main));
  // The one row is a.txt, which was added to the main side: the file was taken over with its
  // contents.
  EXPECT_EQ(fileRows(cleanup), 1);
}

TEST_F(DataBaseControllerTest, StoppedDatabaseAnswersQueuedWritesAtOnce) {
  auto& controller = makeRebuilt(1);
  controller.setShouldStopDBOperation(true);
  bool ran = false;
  // The block would return true, so a false result together with ran still false means it was not
  // called, rather than called and failed.
  EXPECT_FALSE(controller.store().writeAndWait(Side::main, true, [&] { return ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(DataBaseControllerTest, ProductionAccountGetsOneRootRowPerMachine) {
  auto& controller = makeRebuilt(0);
  for (const char* machine : {"MacA", "MacB", "MacA"}) {
    // MacA comes twice: the third pass must find its row and add no second one, on either side.
    services_->setMPCName(kUser, machine);
    controller.lifecycle().addRootToZtsUserFolderforProfileName(kProfile, "Online");
  }
  for (const auto& path : {controller.dbPath(), controller.cleanupDBPath()}) {
    EXPECT_EQ(column(path, "SELECT MPC_NAME FROM dkfolder WHERE NAME = '''/''' ORDER BY MPC_NAME"),
              (std::vector<std::string>{"MacA", "MacB"}));
  }
}

TEST_F(DataBaseControllerTest, LabelIgnoresTheBackupType) {
  EXPECT_EQ(velmor::DataBaseController::getBackupsetStringWithBackupType("Online", "alice"), "Default Backupset_alice");
  EXPECT_EQ(velmor::DataBaseController::getBackupsetStringWithBackupType("Local", "alice"), "Default Backupset_alice");
}

}  // namespace
