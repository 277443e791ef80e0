/*
 * Feeds written server answers to the index parser and reads the effect from the file database and
 * from the two values kept between runs, the last index and the re-creation time. Each test starts
 * from four files that are in sync, so a file with backup status 1 was marked by the parser. An
 * answer either marks what it lists, marks the whole set when the server's index was made anew, or
 * changes nothing.
 */
#include "daemon/managers/DedupIndexResponse.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/foundation/DKUtilitySystem.h"
#include "platform/Paths.h"
#include "tests/common/db/FileDatabaseFixture.h"

namespace velmor::daemon {
namespace index_response_test {

using Outcome = DedupIndexResponse::Outcome;

std::string fileLine(const std::string& path, const std::string& extra = "") {
  return "<item restype=\"F\" fname=\"" + path + "\" size=\"1\" " + extra + " />";
}
std::string folderLine(const std::string& path, const std::string& extra = "") {
  return "<item restype=\"D\" fname=\"" + path + "\" size=\"0\" " + extra + " />";
}

class DedupIndexResponseTest : public testsupport::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    // Sends the index and database paths into the temporary folder; without this the test would
    // touch the real ones of the machine.
    testsupport::writeResource(dir_, {{"LDB_NEW_Folder", dir_.path() + "/new%@/%@"},
                                      {"LDB_PROD_Folder", dir_.path() + "/prod%@/%@"},
                                      {"FileIndexPathForDedupUser", dir_.path() + "/index%@/%@.plist"}});
    // The variable belongs to the whole process, so its former value is kept for TearDown, which
    // also has to tell "was not set" from "was empty".
    if (const char* user = getenv("VELMOR_CONSOLE_USER")) savedConsoleUser_ = user;
    setenv("VELMOR_CONSOLE_USER", "root", 1);
    // Makes the folder below which the index of root is stored; the path repeats root's home
    // folder because the template inserts it.
    dir_.write("index" + platform::Paths::homeDirectoryForUser("root").value_or("/root") + "/.keep", "");
    makeRebuilt(1);
    // Everything starts in sync with the server.
    addFiles({{"/d/a", "h", 0, 0, 1}, {"/d/b", "h", 0, 0, 1}, {"/d/sub/c", "h", 0, 0, 1}, {"/d/sub/deep/e", "h", 0, 0, 1}});
    dir_.write("user/.keep", "");
  }

  void TearDown() override {
    if (savedConsoleUser_) setenv("VELMOR_CONSOLE_USER", savedConsoleUser_->c_str(), 1);
    else unsetenv("VELMOR_CONSOLE_USER");
    FileDatabaseTest::TearDown();
  }
  std::optional<std::string> savedConsoleUser_;

  // Each call writes a new answer file and uses a new response object, so nothing but the database
  // and the stored values carries over between calls.
  Outcome parse(const std::vector<std::string>& lines, bool indexOnlyWithRecreateTime = false) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const std::string out = dir_.write("IntCheckSumLink/indexCheck_OutData-0.txt", text);
    DedupIndexResponse response(*controller_, kProfile, kUser, dir_.file("user"));
    response.setIndexOnlyWithRecreateTime(indexOnlyWithRecreateTime);
    return response.parseIndexResponseForDedupUser(out);
  }
  // Returns full paths, folder and file name joined, of the rows that wait for backup.
  std::vector<std::string> marked() {
    return column(controller_->dbPath(),
                  "SELECT dkfolder.NAME || dkfile.NAME FROM dkfile JOIN dkfolder ON dkfile.DIRID = dkfolder.DIRID "
                  "WHERE BACKUP_STATUS = 1 ORDER BY dkfile.rowid");
  }
  std::string lastCreateTime() { return testsupport::TempDir::read(dir_.file("user/LastCreateTime.txt")); }
};

TEST_F(DedupIndexResponseTest, ListedFilesAndFilesDirectlyInListedFoldersAreMarkedAndTheIndexKept) {
  // The same time as in the answer means the server's index is still the known one, so just the
  // listed entries are marked.
  dir_.write("user/LastCreateTime.txt", "1700000000000000000");
  EXPECT_EQ(parse({fileLine("/d/a", "index=\"12\""), "<item short=\"1\"/>", folderLine("/d/sub", "index=\"15\""),
                   fileLine("/d/none", "last_recreate_time=\"1700000000000000000\"")}),
            Outcome::listedMarked);
  // The folder's own files only, not those of its subfolders.
  EXPECT_EQ(marked().size(), 2u);
  // Two entries carry an index, 12 and then 15, and the later one is kept. The two files marked
  // are /d/a and /d/sub/c; /d/none is not in the database.
  EXPECT_EQ(DKUtility::getFileIndexForDedupUser(kUser), "15");
  EXPECT_EQ(lastCreateTime(), "1700000000000000000");
}

// The older job engine takes the server's index from its summary line (the one with the re-creation time),
// wherever it stands, and never a listed entry's own index.
TEST_F(DedupIndexResponseTest, TheOlderEngineKeepsTheIndexOfTheSummaryLineOnly) {
  dir_.write("user/LastCreateTime.txt", "1700000000000000000");
  // The summary line stands between two entries on purpose: 20 must win over the 12 before it and
  // the 15 after it.
  EXPECT_EQ(parse({fileLine("/d/a", "index=\"12\""),
                   fileLine("/d/none", "index=\"20\" last_recreate_time=\"1700000000000000000\""),
                   folderLine("/d/sub", "index=\"15\"")},
                  true),
            Outcome::listedMarked);
  EXPECT_EQ(marked().size(), 2u);
  EXPECT_EQ(DKUtility::getFileIndexForDedupUser(kUser), "20");
  // Without a summary line no index is kept and nothing is marked.
  EXPECT_EQ(parse({fileLine("/d/b", "index=\"30\"")}, true), Outcome::nothing);
  EXPECT_EQ(DKUtility::getFileIndexForDedupUser(kUser), "20");
}

TEST_F(DedupIndexResponseTest, ARecreatedIndexOrIndexMinusOneMarksTheWholeSet) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string storedTime;
  };
  for (const Case& c :
       {Case{"new re-creation time", {fileLine("/d/a", "index=\"3\" last_recreate_time=\"1800000000000000000\"")},
             "1800000000000000000"},
        Case{"no stored time", {fileLine("/d/a", "index=\"3\" last_recreate_time=\"1800000000000000000\"")},
             "1800000000000000000"},
        Case{"index -1", {fileLine("/d/a", "index=\"-1\""), fileLine("/d/b", "last_recreate_time=\"9\"")}, ""}}) {
    SCOPED_TRACE(c.what);
    // Sets all four files back to in sync, since the case before has marked them.
    ASSERT_TRUE(controller_->fileRecords().updateStatusinDBForFilePaths({"/d/a", "/d/b", "/d/sub/c", "/d/sub/deep/e"},
                                                                       kProfile, "Online", false));
    // Without the file there is no stored time, which is the starting point of the last two cases;
    // the first writes an older time again.
    std::filesystem::remove(dir_.file("user/LastCreateTime.txt"));
    if (std::string(c.what) == "new re-creation time") dir_.write("user/LastCreateTime.txt", "1700000000000000000");
    EXPECT_EQ(parse(c.lines), Outcome::allMarked);
    EXPECT_EQ(marked().size(), 4u);
    // Lines after an index of -1 are not read; a new time is stored.
    EXPECT_EQ(testsupport::TempDir::read(dir_.file("user/LastCreateTime.txt")), c.storedTime);
    // The index of an answer that re-marked everything is not taken.
    EXPECT_NE(DKUtility::getFileIndexForDedupUser(kUser), "3");
  }
}

TEST_F(DedupIndexResponseTest, ShortLinesAndAnEmptyAnswerMarkNothing) {
  // 30 characters: too short to hold a record, even one that would parse.
  const std::string shortLine = "<i restype=\"F\" fname=\"/d/a\"/>";
  // With the blank added the line has exactly 30 characters, the greatest length that is still
  // skipped.
  ASSERT_EQ(shortLine.size(), 29u);
  EXPECT_EQ(parse({shortLine + " "}), Outcome::nothing);
  EXPECT_EQ(parse({}), Outcome::nothing);
  EXPECT_TRUE(marked().empty());
}

}  // namespace index_response_test
}  // namespace velmor::daemon
