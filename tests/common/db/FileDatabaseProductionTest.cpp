/*
 * Puts file and folder rows into the production and cleanup tables through the fixture's
 * controller, then reads them back with plain SQL or with the paged read. Both tests set the
 * machine name before they build the controller, and the folder rows they expect carry that name.
 */
#include "common/db/FileDatabaseProduction.h"

#include "tests/common/db/FileDatabaseFixture.h"

namespace {

class ProductionTest : public testsupport::FileDatabaseTest {};

TEST_F(ProductionTest, RowsOfEachMachineStayApartAndPagesAreKeyed) {
  services_->setMPCName(kUser, "Mac-A");
  auto& controller = makeRebuilt(0);
  controller.lifecycle().addRootToZtsUserFolderforProfileName(kProfile, "Online");
  // Five GiB does not fit in 32 bits, so a size narrowed on its way into the table or back out
  // would fail the checks below.
  const std::int64_t big = 5LL * 1024 * 1024 * 1024;
  // The last record differs by its true flag, which keeps it out of the page read below: two files
  // come back, not three.
  ASSERT_TRUE(controller.fileRecords().addFilestoDBWithFilePathDetails(
      {{"/u/a/report.pdf", "01-02-2024 10:00:00", big, false}, {"/top.txt", "", 0, false},
       {"/u/a/skip.txt", "", 7, true}},
      kProfile, "Online"));
  // Another machine of the account with the same folder path gets rows of its own.
  ASSERT_TRUE(controller.store().inTransaction(velmor::FileDatabaseStore::Side::main, [](velmor::Database& db) {
    // Adding "/u/a" also adds the parent row '/u/' for Mac-B, but no '/' row, as the expected list
    // below shows.
    velmor::FileDatabaseProduction::insertFolderNameInProductionDBWithName(std::string("/u/a"), "Mac-B", db);
    // The lambda returns true only when the lookup finds nothing. "/U/a" differs from Mac-A's
    // folder in case alone, so a hit would mean that case is ignored.
    return !velmor::FileDatabaseLifecycle::fetchDiridProductionUserForParentFolderName("/U/a", "Mac-A", db);
  }));
  EXPECT_EQ(column(controller.dbPath(), "SELECT NAME || ' ' || MPC_NAME FROM dkfolder ORDER BY MPC_NAME, NAME"),
            (std::vector<std::string>{"'/' Mac-A", "'/u/' Mac-A", "'/u/a/' Mac-A", "'/u/' Mac-B", "'/u/a/' Mac-B"}));
  // In SQL, joining text with NULL gives NULL, so a bare "|" means that both columns hold empty
  // text.
  EXPECT_EQ(column(controller.dbPath(), "SELECT BKSET_LMD || '|' || SYNC_DATE FROM dkfile LIMIT 1"),
            std::vector<std::string>{"|"});

  auto page = controller.production().fetchEnumeratedFilesFromDBwithOffSet(0, kProfile, "Online");
  ASSERT_EQ(page.allFiles.size(), 2u);
  EXPECT_EQ(page.allFiles[0], (std::pair<std::string, std::int64_t>{"/u/a/report.pdf", big}));
  EXPECT_EQ(page.allFiles[1].first, "/top.txt");
  EXPECT_EQ(page.totalFileSize, static_cast<std::uint64_t>(big));
  // The row id of one page is the offset for the next read. A read from that offset brings neither
  // a row id nor a total, which marks the end.
  ASSERT_TRUE(page.rowId);
  EXPECT_TRUE(controller.production().fetchEnumeratedFilesFromDBwithOffSet(*page.rowId + 1, kProfile, "Online")
                  .allFiles.empty());
  const auto last = controller.production().fetchEnumeratedFilesFromDBwithOffSet(*page.rowId, kProfile, "Online");
  EXPECT_FALSE(last.rowId);
  EXPECT_FALSE(last.totalFileSize);
}

TEST_F(ProductionTest, CleanupInsertKeepsOneRowPerFileOfThisMachine) {
  services_->setMPCName(kUser, "Mac-A");
  auto& controller = makeRebuilt(0);
  auto& production = controller.production();
  // The same path is passed twice, yet one row is expected.
  EXPECT_TRUE(production.insertRecordsToProductionCleanupTableWithFilePathDetails({"/u/x.jpg", "/u/x.jpg"}, kProfile,
                                                                                 "Online"));
  // Waits for a job on the cleanup side before the table is read from its file, so that the row is
  // there to be seen.
  controller.store().writeAndWait(velmor::FileDatabaseStore::Side::cleanup, false, [] { return true; });
  EXPECT_EQ(column(controller.cleanupDBPath(),
                   "SELECT f.NAME || ' ' || f.THUMB || ' ' || f.BACKUP_STATUS || ' ' || d.MPC_NAME FROM dkfile_cleanup "
                   "f JOIN dkfolder d ON f.DIRID = d.DIRID"),
            std::vector<std::string>{"'x.jpg' 1 1 Mac-A"});
}

}  // namespace
