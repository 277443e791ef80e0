/*
 * Checks the counting, paging and status queries of the file database against small sets of rows
 * whose answers can be worked out by hand. Rows go in through addFiles, which writes the columns
 * directly, so a test picks checksum, status, exclusion and considered mark freely. Answers come
 * back through counts() or from a query on a separate connection to the database file. The main
 * database is rebuilt ahead of each test, so totals start from zero.
 */
#include "common/db/FileDatabaseCounts.h"

#include <gtest/gtest.h>

#include "tests/common/db/FileDatabaseFixture.h"

namespace {

class FileDatabaseCountsTest : public testsupport::FileDatabaseTest {
 protected:
  void SetUp() override {
    // The base step has to come first: it points the resource bundle at the temporary folder,
    // where the controller made by makeRebuilt keeps its database folders.
    FileDatabaseTest::SetUp();
    makeRebuilt(2);
  }
  velmor::FileDatabaseCounts& counts() { return controller_->counts(); }
};

TEST_F(FileDatabaseCountsTest, EmptySetCountsNothing) {
  EXPECT_EQ(counts().getTotalFileCountForProfile(kProfile, "Online"), 0);
  EXPECT_EQ(counts().getEmptyChecksumTotalFileCountForProfile(kProfile, "Online"), 0);
  auto size = counts().getFileCountAndFileSizeForProfile(kProfile, "Online");
  // An empty set still gives a filled optional holding zeros. An empty optional means the database
  // could not be read, as ClosedDatabaseAnswersEmpty checks.
  ASSERT_TRUE(size);
  EXPECT_EQ(size->fileCount, 0);
  EXPECT_EQ(size->fileSize, 0);
}

TEST_F(FileDatabaseCountsTest, CountsFollowChecksumConsideredAndStatus) {
  // The values after the path are hash, status, excluded, considered and size. The excluded row is
  // left out of the total, so 5 rows give 4, and only /a/sent has status 0, so it alone counts as
  // synced. The 5 GiB size does not fit in 32 bits and would expose a narrowed sum.
  addFiles({{"/a/na", "NA", 1, 0, 0, 100},
            {"/a/new", "", 1, 0, 0, 1},
            {"/a/sent", "h", 0, 0, 1, 1000},
            {"/a/ready", "h", 1, 0, 0, 5368709120LL},
            {"/a/excluded", "", 1, 1, 0, 7}});
  struct Case {
    const char* what;
    int got;
    int expected;
  };
  for (const Case c : {Case{"total", counts().getTotalFileCountForProfile(kProfile, "Online"), 4},
                       Case{"empty checksum", counts().getEmptyChecksumTotalFileCountForProfile(kProfile, "Local"), 3},
                       Case{"checksum", counts().getChecksumTotalFileCountForProfile(kProfile, "Online"), 2},
                       Case{"not considered", counts().getTotalFileCountNotConsideredForProfile(kProfile, "Online"), 2},
                       Case{"sync", counts().getSyncCountForProfile(kProfile, "Online"), 1}}) {
    EXPECT_EQ(c.got, c.expected) << c.what;
  }
  auto nonSync = counts().getNonSyncCountAndFileSizeForProfile(kProfile, "Online");
  ASSERT_TRUE(nonSync);
  EXPECT_EQ(nonSync->fileCount, 3);
  EXPECT_EQ(nonSync->fileSize, 5368709120LL + 101);
  EXPECT_EQ(counts().getSyncCountAndFileSizeForProfile(kProfile, "Online")->fileSize, 1000);
  // The three figures from one reading are those asked one by one.
  const auto together = counts().getCountsAndSizesForProfile(kProfile, "Online");
  ASSERT_TRUE(together);
  const auto all = counts().getFileCountAndFileSizeForProfile(kProfile, "Online");
  const auto synced = counts().getSyncCountAndFileSizeForProfile(kProfile, "Online");
  const std::pair<velmor::FileCountAndSize, velmor::FileCountAndSize> pairs[] = {
      {together->all, *all}, {together->synced, *synced}, {together->notSynced, *nonSync}};
  for (const auto& [one, separate] : pairs) {
    EXPECT_EQ(one.fileCount, separate.fileCount);
    EXPECT_EQ(one.fileSize, separate.fileSize);
  }
  EXPECT_EQ(together->all.fileCount, 4);
}

TEST_F(FileDatabaseCountsTest, ConsideredPagesGoByRowKey) {
  // /p/c drops out for its empty checksum and /p/d for not being considered, which leaves /p/a and
  // /p/b. Passing true narrows that to status 1, so to /p/a alone.
  addFiles({{"/p/a", "h", 1, 0, 1, 0}, {"/p/b", "h", 0, 0, 1, 0}, {"/p/c", "", 1, 0, 1, 5}, {"/p/d", "h", 1, 0, 0, 5}});
  auto all = counts().fetchConsideredFilesFromDBwithOffSet(0, kProfile, "Online", false);
  ASSERT_EQ(all.allFiles.size(), 2u);
  EXPECT_EQ(all.totalFileSize, 0u);
  EXPECT_EQ(all.allFiles[1].backupStatus, 0);
  auto nonSync = counts().fetchConsideredFilesFromDBwithOffSet(0, kProfile, "Online", true);
  ASSERT_EQ(nonSync.allFiles.size(), 1u);
  EXPECT_EQ(nonSync.allFiles[0].filePath, "/p/a");
  // Asking past the last row key gives no files and hands back the same key, so a caller's
  // position does not fall back to 0.
  auto end = counts().fetchConsideredFilesFromDBwithOffSet(all.rowId, kProfile, "Online", false);
  EXPECT_TRUE(end.allFiles.empty());
  EXPECT_EQ(end.rowId, all.rowId);
}

TEST_F(FileDatabaseCountsTest, BackupStatusOfFolderFilesAndOfEveryFile) {
  addFiles({{"/a/b/in", "", 0}, {"/a/b/c/deeper", "", 0}, {"/x/excluded", "", 0, 1}});
  EXPECT_TRUE(counts().updateBackupStatusInDkfileForFolderPaths({"/a/b"}, kProfile, "Online"));
  EXPECT_EQ(counts().getSyncCountForProfile(kProfile, "Online"), 2);
  // Without the closing slash the call above answers true but leaves the count at 2. With it,
  // /a/b/in becomes pending while /a/b/c/deeper does not: the update covers files directly in the
  // folder, not those below it.
  EXPECT_TRUE(counts().updateBackupStatusInDkfileForFolderPaths({"/a/b/"}, kProfile, "Online"));
  EXPECT_EQ(counts().getSyncCountForProfile(kProfile, "Online"), 1);
  EXPECT_TRUE(counts().resetBackupStatusForAllFilesInDkfileForProfile(kProfile, "Online"));
  EXPECT_EQ(number(controller_->dbPath(), "SELECT COUNT(*) FROM dkfile WHERE BACKUP_STATUS = 1"), 3);
}

TEST_F(FileDatabaseCountsTest, FolderRowsStopAtTheFirstExistingAncestor) {
  ASSERT_TRUE(controller_->store().inTransaction(velmor::FileDatabaseStore::Side::main, [&](velmor::Database& db) {
    // Folder names are stored inside single quotes and with a closing slash, so the tripled quotes
    // in the SQL yield '/a/'. This row is the ancestor at which the walk up from /a/b/c stops,
    // leaving /a/b/ and /a/b/c/ to add.
    db.executeUpdate("INSERT INTO dkFolder (NAME, FILE_SIZE) VALUES ('''/a/''', 1)");
    velmor::FileDatabaseCounts::insertFolderNameInDBWithName(dir_.path() + "/no/such/folder", db);
    velmor::FileDatabaseCounts::insertFolderNameInDBWithName(std::string("/a/b/c"), db);
    velmor::FileDatabaseCounts::insertFolderNameInDBWithName(std::string("/"), db);
    velmor::FileDatabaseCounts::insertFolderNameInDBWithName(std::nullopt, db);
    return true;
  }));
  const auto names = column(controller_->dbPath(), "SELECT NAME FROM dkfolder ORDER BY DIRID");
  EXPECT_EQ(std::count(names.begin(), names.end(), "'/a/b/'"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "'/a/b/c/'"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "'/'"), 1);  // the schema's root row only
  EXPECT_EQ(number(controller_->dbPath(),
                   "SELECT FILE_SIZE FROM dkfolder WHERE NAME = '''" + dir_.path() + "/no/such/folder/'''"),
            1024);
}

TEST_F(FileDatabaseCountsTest, ClosedDatabaseAnswersEmpty) {
  addFiles({{"/a/x", "h", 1, 0, 1}});
  controller_->dbQueue()->setStopOperations(true);
  EXPECT_EQ(counts().getTotalFileCountForProfile(kProfile, "Online"), 0);
  EXPECT_FALSE(counts().getFileCountAndFileSizeForProfile(kProfile, "Online"));
  auto page = counts().fetchConsideredFilesFromDBwithOffSet(42, kProfile, "Online", false);
  EXPECT_TRUE(page.allFiles.empty());
  EXPECT_EQ(page.rowId, 42u);
  EXPECT_EQ(counts().getDetailsOfFiles(kProfile, "Online"), "Unexpected Error For Files :: \n");
}

TEST_F(FileDatabaseCountsTest, DiagnosticReadsListPendingFiles) {
  addFiles({{"/d/pending", "", 1}, {"/d/done", "h", 0, 0, 1}});
  EXPECT_EQ(counts().getDetailsOfFiles(kProfile, "Online"),
            "Unexpected Error For Files :: Name: 'pending'Hash_Value: Consider: 0Backup_Stasus: 1\n\n");
  const auto lines = counts().fetchFilesfailedToBackupForProfile(kProfile);
  ASSERT_EQ(lines.size(), 1u);
  // A prefix match, because the row id that follows is not fixed by the test.
  EXPECT_EQ(lines[0].rfind("/d/ -- pending, Hash value = , considered = 0, Backup_Status = 1. ROW_id =", 0), 0u);
  EXPECT_EQ(counts().fetchFilesfailedForConsideredFileForProfile(kProfile), std::vector<std::string>{"/d/pending"});
  auto dedup = counts().fetchFilesForDedupUserFromDBwithOffSet(0, kProfile, "Online");
  ASSERT_EQ(dedup.size(), 1u);
  EXPECT_TRUE(counts().fetchFilesForDedupUserFromDBwithOffSet(dedup[0].rowId, kProfile, "Online").empty());
}

}  // namespace
