/*
 * Checks how checksums move between dkfile, which has a row per file, and dkchecksum, which has a
 * row per distinct checksum. Several fetches also claim what they return, by way of the CONSIDERED
 * column, so repeating the same call gives the next rows or none. Many expectations therefore
 * depend on the order of the calls. BACKUP_STATUS 0 stands for a file already backed up, and the
 * tests look at the tables directly where a return value would not show the effect.
 */
#include "common/db/FileDatabaseChecksums.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "tests/common/db/FileDatabaseFixture.h"

namespace {

using velmor::ChecksumResultRecord;

class FileDatabaseChecksumsTest : public testsupport::FileDatabaseTest {
 protected:
  // The base fixture has to be set up before makeRebuilt() can create the controller that the
  // accessors below reach through controller_.
  void SetUp() override {
    FileDatabaseTest::SetUp();
    makeRebuilt(1);
  }
  velmor::FileDatabaseChecksums& checksums() { return controller_->checksums(); }
  std::string main() { return controller_->dbPath(); }
};

// The position passed in is the key of the last row seen, not a count of rows. Files that already
// have a checksum are left out whatever the last argument is.
TEST_F(FileDatabaseChecksumsTest, CalculationPagesGoByRowKey) {
  std::vector<Row> rows;
  // One file more than the 4000 of a full page, so the second page has to pick up exactly at
  // f4000.
  for (int i = 0; i < 4001; ++i) rows.push_back({"/set/f" + std::to_string(i)});
  rows.push_back({"/set/has-checksum", "abc"});
  rows.push_back({"/set/backed-up", "", 0});
  rows.push_back({"/set/excluded", "", 1, 1});
  addFiles(rows);

  auto first = checksums().fetchFilesFromDBForCheckSumCalculationWithOffSet(0, kProfile, "Online", true);
  ASSERT_EQ(first.paths.size(), 4000u);
  EXPECT_EQ(first.paths.front(), "/set/f0");
  ASSERT_TRUE(first.lastRowId);
  auto second = checksums().fetchFilesFromDBForCheckSumCalculationWithOffSet(*first.lastRowId, kProfile, "Online", true);
  // The excluded file is not left out of this page; the backed-up one is.
  EXPECT_EQ(second.paths, (std::vector<std::string>{"/set/f4000", "/set/excluded"}));
  // Past the last match the page is empty and lastRowId holds no value, so a caller must test it
  // before dereferencing it.
  auto end = checksums().fetchFilesFromDBForCheckSumCalculationWithOffSet(*second.lastRowId, kProfile, "Online", true);
  EXPECT_TRUE(end.paths.empty());
  EXPECT_FALSE(end.lastRowId);

  // Starting again from the first page's key with false brings in the backed-up file as well, in
  // row order.
  auto all = checksums().fetchFilesFromDBForCheckSumCalculationWithOffSet(*first.lastRowId, kProfile, "Online", false);
  EXPECT_EQ(all.paths, (std::vector<std::string>{"/set/f4000", "/set/backed-up", "/set/excluded"}));
}

// Covers a size beyond 32 bits, a record without a path and a record whose file has no row. The
// last two must neither fail the call nor keep the other records from being stored.
TEST_F(FileDatabaseChecksumsTest, StoredChecksumsKeepEveryValue) {
  addFiles({{"/docs/big.iso"}, {"/top.txt"}});
  // The fields after the size are the seek identifiers of the file, its folder and its full path,
  // then the backup status: fs1 lands in SEEK_ID, ds1 in the folder's row, fp1 in FULLPATHSEEK_ID.
  // The size travels as text.
  ChecksumResultRecord big{"/docs/big.iso", "h-big", "05-06-2024 07:08:09", "5368709120", "fs1", "ds1", "fp1", 0};
  ChecksumResultRecord top{"/top.txt", "h-top", "05-06-2024 07:08:09", "3", "fs2", "ds2", "fp2", 1};
  ChecksumResultRecord empty{"", "h-none", "", "0", "", "", "", 0};
  ChecksumResultRecord missing{"/docs/gone.txt", "h-gone", "", "0", "", "ds-gone", "", 0};
  // Order counts: big and missing share the folder /docs/, and as missing comes later its ds-gone
  // replaces ds1.
  EXPECT_TRUE(checksums().updateChecksumConsideredAndBackupstatusInDkfile({big, empty, top, missing}, kProfile, "Online"));

  EXPECT_EQ(column(main(), "SELECT HASH_VALUE || '|' || FILE_LMD || '|' || FILE_SIZE || '|' || SEEK_ID || '|' || "
                           "FULLPATHSEEK_ID || '|' || CONSIDERED || '|' || BACKUP_STATUS FROM dkfile ORDER BY FILEID"),
            (std::vector<std::string>{"h-big|05-06-2024 07:08:09|5368709120|fs1|fp1|1|0",
                                      "h-top|05-06-2024 07:08:09|3|fs2|fp2|1|1"}));
  // The folder of a file without a row still gets its seek identifier.
  EXPECT_EQ(column(main(), "SELECT NAME || '=' || SEEK_ID FROM dkfolder WHERE SEEK_ID != '' ORDER BY NAME"),
            (std::vector<std::string>{"'/'=ds2", "'/docs/'=ds-gone"}));

  auto page = controller_->counts().fetchConsideredFilesFromDBwithOffSet(0, kProfile, "Online", false);
  ASSERT_EQ(page.allFiles.size(), 2u);
  // 5368709120 is 5 * 2^30, above the 4294967295 that an unsigned 32-bit integer can hold.
  EXPECT_EQ(page.allFiles[0].fileSize, 5368709120LL);
  EXPECT_EQ(page.allFiles[0].folderSeekId, "ds-gone");
}

TEST_F(FileDatabaseChecksumsTest, StoreStopsWhenTheDatabaseIsBeingStopped) {
  addFiles({{"/docs/a.txt"}});
  controller_->setShouldStopDBOperation(true);
  // The result is not checked; what matters is that the hash column is still empty afterwards.
  checksums().updateChecksumForFileDetails({{"/docs/a.txt", "h", "", "1", "", "", "", 0}}, kProfile, "Online");
  controller_->setShouldStopDBOperation(false);
  EXPECT_EQ(column(main(), "SELECT HASH_VALUE FROM dkfile"), std::vector<std::string>{""});
}

TEST_F(FileDatabaseChecksumsTest, ChecksumTablePagesUntilEveryChecksumIsTaken) {
  std::vector<Row> rows;
  // This gives 1001 distinct checksums, one more than a page of 1000. The copy shares h0 and adds
  // no row, and the backed-up file's checksum is not taken into the table.
  for (int i = 0; i < 1001; ++i) rows.push_back({"/set/f" + std::to_string(i), "h" + std::to_string(i)});
  rows.push_back({"/set/copy", "h0"});
  rows.push_back({"/set/done", "h-done", 0});
  addFiles(rows);
  EXPECT_TRUE(checksums().insertChecksumIndkchecksumForProfileName(kProfile, "Online"));
  EXPECT_TRUE(checksums().insertChecksumIndkchecksumForProfileName(kProfile, "Online"));  // no duplicates
  EXPECT_EQ(number(main(), "SELECT COUNT(*) FROM dkchecksum"), 1001);

  std::set<std::string> seen;
  // The offset stays 0 because a fetch marks the checksums it returns as taken. The following call
  // then finds the remaining one, and the third finds none.
  auto page1 = checksums().fetchCheckSumWithOffSet(0, kProfile, "Online");
  auto page2 = checksums().fetchCheckSumWithOffSet(0, kProfile, "Online");
  auto page3 = checksums().fetchCheckSumWithOffSet(0, kProfile, "Online");
  EXPECT_EQ(page1.size(), 1000u);
  EXPECT_EQ(page2.size(), 1u);
  EXPECT_TRUE(page3.empty());
  seen.insert(page1.begin(), page1.end());
  seen.insert(page2.begin(), page2.end());
  // 1000 and 1 entries giving 1001 distinct values proves that the pages do not overlap.
  EXPECT_EQ(seen.size(), 1001u);
  EXPECT_EQ(seen.count("h-done"), 0u);

  // A failed upload puts its checksum back; emptying the table ends the pass.
  checksums().setConsideredInDkchecksumAsValue(false, "/set/f7", kProfile, "Online");
  // The change made through the file's path has to be written before the next fetch can see h7
  // again.
  drainWriteQueue();
  EXPECT_EQ(checksums().fetchCheckSumWithOffSet(0, kProfile, "Online"), std::vector<std::string>{"h7"});
  EXPECT_TRUE(checksums().deleteRecordsFromChecksumForProfile(kProfile, "Online"));
  EXPECT_EQ(number(main(), "SELECT COUNT(*) FROM dkchecksum"), 0);
}

// Asking for a single file per checksum claims that file, so the later fetch returns just the
// other file with "same". An unknown checksum gets no entry, and the excluded file is not handed
// out.
TEST_F(FileDatabaseChecksumsTest, FilesOfAChecksumAreHandedOutOnce) {
  addFiles({{"/a/one", "same"}, {"/a/two", "same"}, {"/a/other", "else"}, {"/a/skip", "same", 1, 1}});
  auto single = checksums().fetchSingleFileWithChecksumsInfo({"same", "else", "unknown"}, kProfile, "Online");
  ASSERT_EQ(single.size(), 2u);
  // Which of the two files comes first is left open, so the later checks are written relative to
  // this one.
  const std::string first = single.at("same").filePath;
  auto rest = checksums().fetchAllFilesForMultipleChecksums({"same", "else"}, kProfile, "Online");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_NE(rest[0].filePath, first);
  EXPECT_EQ(std::set<std::string>({first, rest[0].filePath}), (std::set<std::string>{"/a/one", "/a/two"}));
  // at() throws for a missing key, so this also requires an entry for "same", with an empty list.
  EXPECT_TRUE(checksums().fetchAllFilesForChecksum("same", kProfile, "Online").at("same").empty());
}

// Two threads ask for the same ten checksums, each shared by 200 files. How the files are split
// between them is not fixed, only that nothing is lost or returned twice.
TEST_F(FileDatabaseChecksumsTest, ConcurrentReadersNeverShareAFile) {
  std::vector<Row> rows;
  for (int i = 0; i < 2000; ++i) rows.push_back({"/set/f" + std::to_string(i), "h" + std::to_string(i % 10)});
  addFiles(rows);
  std::vector<std::string> all;
  for (int i = 0; i < 10; ++i) all.push_back("h" + std::to_string(i));
  auto read = [&] { return checksums().fetchAllFilesForMultipleChecksums(all, kProfile, "Online"); };
  // std::launch::async forces a separate thread; under the default policy the call may be deferred
  // until get(), and the reads would then not overlap.
  auto a = std::async(std::launch::async, read);
  auto b = std::async(std::launch::async, read);
  auto ra = a.get();
  auto rb = b.get();
  std::set<std::string> paths;
  for (const auto& r : ra) paths.insert(r.filePath);
  for (const auto& r : rb) paths.insert(r.filePath);
  // The total rules out lost files, and the same number of distinct paths rules out a file
  // returned to both.
  EXPECT_EQ(ra.size() + rb.size(), 2000u);
  EXPECT_EQ(paths.size(), 2000u);
}

TEST_F(FileDatabaseChecksumsTest, ZeroLengthMarkerMatchesExactly) {
  addFiles({{"/z/empty", velmor::FileDatabaseChecksums::kZeroLengthChecksum, 1, 0, 0, 0}, {"/z/na", "NA"}});
  auto zero = checksums().fetchZeroKBFilesForProfileName(kProfile, "Online");
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].filePath, "/z/empty");
  // The first call has claimed the file, so the same question now gets nothing.
  EXPECT_TRUE(checksums().fetchZeroKBFilesForProfileName(kProfile, "Online").empty());
}

// The lookup does more than read: once it has returned hx, the checksum's row in dkchecksum is
// CONSIDERED 1. A path without a row gives an empty string.
TEST_F(FileDatabaseChecksumsTest, ChecksumOfOneFileMarksItsTableRow) {
  addFiles({{"/d/x", "hx"}});
  checksums().updateChecksumTableForProfile(kProfile, "Online", {"hx"});
  EXPECT_EQ(checksums().fetchCheckSumForFileName("/d/x", kProfile, "Online"), "hx");
  EXPECT_EQ(checksums().fetchCheckSumForFileName("/d/none", kProfile, "Online"), "");
  EXPECT_EQ(number(main(), "SELECT CONSIDERED FROM dkchecksum WHERE HASH_VALUE = 'hx'"), 1);
}

TEST_F(FileDatabaseChecksumsTest, ConsideredFollowsBackupStatusForIncludedFiles) {
  addFiles({{"/d/todo", "h", 1, 0, 1}, {"/d/done", "h", 0, 0, 0}, {"/d/excluded", "h", 1, 1, 1}});
  EXPECT_TRUE(checksums().updateConsideredInDkfileBasedOnBackupStatusForProfile(kProfile, "Online"));
  EXPECT_EQ(column(main(), "SELECT CONSIDERED FROM dkfile ORDER BY FILEID"),
            (std::vector<std::string>{"0", "1", "1"}));
  // The empty path is passed over without failing the call.
  EXPECT_TRUE(checksums().setConsideredForFilePaths({"/d/todo", ""}, kProfile, "Online"));
  EXPECT_EQ(number(main(), "SELECT CONSIDERED FROM dkfile WHERE NAME = '''todo'''"), 1);
}

}  // namespace
