/*
 * Takes file and folder changes through the two stages they pass: a batch is first recorded in
 * cdp_temp, then read back kind by kind and merged into dkfile and dkfolder. The tests compare
 * rows after both stages, which pins down how several changes to one path fold together as well as
 * the final file list. The helpers recorded(), files() and mergeRecorded() work through
 * controller_, so a test has to call makeRebuilt() before using them.
 */
#include "common/db/FileDatabaseCdpChanges.h"

#include "tests/common/db/FileDatabaseFixture.h"

namespace {

using velmor::CdpChange;

// newPath comes last here but fourth in CdpChange. It and lmd are both strings, so swapping them
// in the initialiser would still compile.
CdpChange file(const char* type, const std::string& path, const std::string& lmd = "", std::int64_t size = 0,
               const std::string& newPath = "") {
  return {type, path, false, newPath, lmd, size, false};
}
// Folder paths are given without a trailing slash, while the recorded row has one: a delete of /w
// is expected back as '/w/'.
CdpChange folder(const char* type, const std::string& path, const std::string& newPath = "") {
  return {type, path, true, newPath, "", 0, false};
}

class CdpChangesTest : public testsupport::FileDatabaseTest {
 protected:
  // Recorded rows as "<type> <FILE_PATH> <FILE_LMD>", in path order.
  std::vector<std::string> recorded() {
    // Joining with NULL makes the whole SQL expression NULL, hence the IFNULL. A row without a
    // date ends in a space, as in "4 '/w/n.txt' ".
    return column(controller_->cdpDbPath(),
                  "SELECT UPDATE_TYPE || ' ' || FILE_PATH || ' ' || IFNULL(FILE_LMD,'') FROM cdp_temp ORDER BY "
                  "FILE_PATH");
  }
  // Files of the main database as "<full path> <status>", in path order.
  std::vector<std::string> files() {
    // Names are stored inside single quotes, which substr cuts off: '/w/' and 'old.txt' join to
    // /w/old.txt.
    return column(controller_->dbPath(),
                  "SELECT substr(d.NAME, 2, length(d.NAME) - 2) || substr(f.NAME, 2, length(f.NAME) - 2) || ' ' || "
                  "f.BACKUP_STATUS FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID ORDER BY 1");
  }
  // What the enumeration does when the backup ends: every kind read back, turned into details, merged.
  void mergeRecorded() {
    auto& cdp = controller_->cdpChanges();
    // In ascending order a renamed file, recorded as kind 0 for its new path and kind 4 for its
    // old one, has the new path merged before the old one is deleted.
    for (int type = 0; type <= 4; ++type) {
      auto rows = cdp.fetchCdp_tempDataForUpdateType(type, kProfile, "Online");
      std::vector<CdpChange> details;
      for (const auto& row : rows) {
        CdpChange change;
        // The trailing slash is what tells a folder row from a file row. It is cut off afterwards,
        // so /w/ goes back as /w with isFolder set.
        change.isFolder = !row.path.empty() && row.path.back() == '/';
        change.filePath = change.isFolder ? row.path.substr(0, row.path.size() - 1) : row.path;
        std::string updated = row.updatedName;
        if (!updated.empty() && updated.back() == '/') updated.pop_back();
        change.newPath = updated;
        // The enumeration writes the date back as text; the stored text is the same.
        // The stored path carries its own quotes: as a literal each is doubled.
        std::string literal = "'";
        // For example, the stored '/w/n.txt' becomes the literal '''/w/n.txt''', which compares
        // equal to the text with its quotes.
        for (const char c : row.storedPath) literal += c == '\'' ? std::string("''") : std::string(1, c);
        literal += "'";
        for (const auto& r : column(controller_->cdpDbPath(),
                                    "SELECT IFNULL(FILE_LMD,'') FROM cdp_temp WHERE FILE_PATH = " + literal))
          change.lmd = r;
        change.fileSize = row.size;
        details.push_back(change);
      }
      // details holds one entry for each row, in the same order.
      cdp.mergeCdpChangesIntoDbWithUpdateType(type, details, rows, kProfile, "Online");
      // Pending writes are finished before the next kind is read.
      drainWriteQueue();
    }
    cdp.removeCdpAllTempRecordsForProfileName(kProfile, "Online");
  }
};

// One path ends up with one row: a creation followed by a change stays kind 0 but takes the later
// date, and a creation followed by a delete leaves kind 4. A file rename splits into two rows, a
// folder rename stays a single kind 1 row.
TEST_F(CdpChangesTest, ChangesArePerPathCoalescedAndMerged) {
  const std::string d = "01-05-2024 10:00:00";
  const std::string e = "01-06-2024 10:00:00";
  // rows is what cdp_temp holds before the merge, merged what the main database holds after it.
  struct Case {
    const char* what;
    std::vector<CdpChange> changes;
    std::vector<std::string> rows;
    std::vector<std::string> merged;
  } cases[] = {
      {"created then changed", {file("Creation", "/w/n.txt", d, 1), file("Content_Modified", "/w/n.txt", e, 2)},
       {"0 '/w/n.txt' " + e}, {"/w/n.txt 1", "/w/old.txt 0"}},
      {"created then deleted", {file("Creation", "/w/n.txt", d, 1), file("Delete", "/w/n.txt")},
       {"4 '/w/n.txt' "}, {"/w/old.txt 0"}},
      {"created then renamed", {file("Creation", "/w/n.txt", d, 1), file("Rename", "/w/n.txt", "", 0, "/w/m.txt")},
       {"0 '/w/m.txt' " + d, "4 '/w/n.txt' "}, {"/w/m.txt 1", "/w/old.txt 0"}},
      {"existing file renamed", {file("Rename", "/w/old.txt", d, 5, "/w/new.txt")},
       {"0 '/w/new.txt' " + d, "4 '/w/old.txt' "}, {"/w/new.txt 1"}},
      {"parent renamed with a new last component",
       {file("Parent_Rename", "/w/old.txt", d, 5, "/v/other.txt")},
       {"0 '/v/other.txt' " + d, "4 '/w/old.txt' "}, {"/v/other.txt 1"}},
      {"deleted then created again", {file("Delete", "/w/old.txt"), file("Creation", "/w/old.txt", e, 9)},
       {"0 '/w/old.txt' " + e}, {"/w/old.txt 1"}},
      {"folder created records nothing", {folder("Creation", "/w/sub")}, {}, {"/w/old.txt 0"}},
      {"folder renamed", {folder("Rename", "/w", "/z")}, {"1 '/w/' "}, {"/z/old.txt 1"}},
      {"folder deleted", {folder("Delete", "/w")}, {"4 '/w/' "}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected lists name just the case's own files, so rows of the previous case must not
    // survive into this one.
    auto& controller = makeRebuilt(2);
    // The file starts with status 0, so a 1 after the merge shows that the change reached it.
    addFiles({{"/w/old.txt", "", 0}});
    EXPECT_TRUE(controller.cdpChanges().updateCDPChangesDuringBackupWithDetails(c.changes, kProfile, "Online"));
    EXPECT_EQ(recorded(), c.rows);
    mergeRecorded();
    EXPECT_EQ(files(), c.merged);
    EXPECT_EQ(recorded(), std::vector<std::string>{});
  }
}

// Only the leading /a may be replaced: /a/x/a/2 becomes /z/x/a/2 with its inner a intact, and
// /ab/3 stays although its path also starts with the characters "/a".
TEST_F(CdpChangesTest, FolderRenameMovesTheWholeSubtreeKeepingItsShape) {
  auto& controller = makeRebuilt(2);
  addFiles({{"/a/ab/1", "", 0}, {"/a/x/a/2", "", 0}, {"/ab/3", "", 0}});
  // The delete is passed under 5, outside the kinds 0 to 4 that mergeRecorded() goes through;
  // /ab/3 is expected to remain and the call still to succeed.
  ASSERT_TRUE(controller.cdpChanges().mergeCdpChangesIntoMainDbForFileDetails(
      {{1, folder("Rename", "/a", "/z")}, {5, file("Delete", "/ab/3")}}, kProfile, "Online"));
  EXPECT_EQ(files(), (std::vector<std::string>{"/ab/3 0", "/z/ab/1 1", "/z/x/a/2 1"}));
}

TEST_F(CdpChangesTest, ChangesRecordedAfterTheReadBackAreKept) {
  auto& controller = makeRebuilt(2);
  auto& cdp = controller.cdpChanges();
  ASSERT_TRUE(cdp.updateCDPChangesDuringBackupWithDetails({file("Creation", "/w/a", "01-05-2024 10:00:00", 1)},
                                                          kProfile, "Online"));
  auto rows = cdp.fetchCdp_tempDataForUpdateType(0, kProfile, "Online");
  ASSERT_EQ(rows.size(), 1u);
  // Meanwhile: the same file changes again and another one appears.
  ASSERT_TRUE(cdp.updateCDPChangesDuringBackupWithDetails(
      {file("Content_Modified", "/w/a", "01-06-2024 10:00:00", 2), file("Creation", "/w/b", "01-06-2024 10:00:00", 3)},
      kProfile, "Online"));
  // rows is the older snapshot, in which /w/a has the May date. The row now has the June date and
  // must outlive both removals, otherwise the second change would never be merged.
  EXPECT_TRUE(cdp.removeCdpTempRecords(rows));
  EXPECT_TRUE(cdp.removeCdpAllTempRecordsForProfileName(kProfile, "Online"));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"0 '/w/a' 01-06-2024 10:00:00", "0 '/w/b' 01-06-2024 10:00:00"}));
}

TEST_F(CdpChangesTest, UnknownKindsAndEmptyDatesAndStops) {
  auto& controller = makeRebuilt(2);
  auto& cdp = controller.cdpChanges();
  EXPECT_FALSE(cdp.updateCDPChangesDuringBackupWithDetails({file("Moved", "/w/a")}, kProfile, "Online"));
  EXPECT_FALSE(cdp.updateCDPChangesDuringBackupWithDetails({}, kProfile, "Online"));
  ASSERT_TRUE(cdp.updateCDPChangesDuringBackupWithDetails({file("Delete", "/w/a")}, kProfile, "Online"));
  const auto rows = cdp.fetchCdp_tempDataForUpdateType(4, kProfile, "Online");
  ASSERT_EQ(rows.size(), 1u);
  // A delete is recorded without a date and reads back as the clock's epoch, so that value means
  // "no date" here.
  EXPECT_EQ(rows[0].lmd, std::chrono::system_clock::time_point{});
  // While the flag is set a batch is refused with false, and the final count of 1 shows that /w/b
  // left no row.
  controller.setShouldStopDBOperation(true);
  EXPECT_FALSE(cdp.updateCDPChangesDuringBackupWithDetails({file("Delete", "/w/b")}, kProfile, "Online"));
  controller.setShouldStopDBOperation(false);
  EXPECT_EQ(recorded().size(), 1u);
}

}  // namespace
