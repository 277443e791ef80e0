/*
 * Checks how listings and output lines of the server tools are turned into file entries, and which
 * names are refused on the way. Two listing parsers return entries and also fill a record, shared
 * by the process, of each path's size and kind, which remoteFileSize and isRemoteDirectory read
 * back. That record takes nothing until a first listing has been collected, so some tests collect
 * an empty one first. The other tests cover name checks, single-line parsers and the ordering of
 * snapshot folders.
 */
#include "common/foundation/DKUtilityListings.h"

#include <gtest/gtest.h>

namespace {

using namespace velmor::DKUtility;

// The record of sizes and kinds outlives a test, so it is dropped on both sides; otherwise a path
// listed by one test could be found by the next, and the check on writes before the first listing
// would fail.
class ListingsTest : public ::testing::Test {
 protected:
  void SetUp() override { resetServerListingsForTesting(); }
  void TearDown() override { resetServerListingsForTesting(); }
};

TEST(ServerNameTest, RejectsNamesThatCouldLeaveTheRestoreFolder) {
  struct Case {
    std::string name;
    bool safe;
  };
  // A name is refused if it is empty, starts with a slash, holds a control character or has a
  // component that is exactly "." or "..". Dots inside a component are ordinary, so "a..b" and
  // "..." pass.
  const Case cases[] = {
      {"report.txt", true},          {"Docs/report.txt", true},   {"a..b", true},
      {".hidden", true},             {"my file [1].txt", true},   {"", false},
      {"..", false},                 {"../etc/passwd", false},    {"Docs/../../x", false},
      {"Docs/..", false},            {"/etc/passwd", false},      {std::string("a\0b", 3), false},
      {"line\nbreak", false},        {"tab\tname", false},        {"del\x7f", false},
      {".", false},                  {"Docs/.", false},           {"./a.txt", false},
      {"Docs/./a.txt", false},       {"...", true},               {"a./.b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeServerName(c.name), c.safe) << c.name;
}

TEST(ServerNameTest, SafeJoinStaysUnderTheRoot) {
  EXPECT_EQ(safeJoin("/restore", "Docs/a.txt"), "/restore/Docs/a.txt");
  // A root that already ends in a slash, "/" included, must not get a second one.
  EXPECT_EQ(safeJoin("/restore/", "a.txt"), "/restore/a.txt");
  EXPECT_EQ(safeJoin("/", "a.txt"), "/a.txt");
  EXPECT_EQ(safeJoin("/restore", "../a.txt"), std::nullopt);
  EXPECT_EQ(safeJoin("/restore", "/a.txt"), std::nullopt);
  // "." would join to the root itself, so a caller about to write or delete would act on the whole
  // folder.
  EXPECT_EQ(safeJoin("/restore", "."), std::nullopt);
}

TEST_F(ListingsTest, ScriptListingKeepsFourFieldPiecesAndRecordsKinds) {
  // The literals form one text without line breaks, its records separated by "||". In each, what
  // stands before the first "//" is ignored and the rest must be name, size, time and mode, split
  // by "|". Mode 40755 marks a folder and 100644 a file.
  const std::string listing =
      "junk//My Folder|0|1700000000|40755||"
      "x//notes.txt|12|1700000001|100644||"
      "//three|1|2||"                  // 3 fields
      "//five|1|2|3|4||"               // 5 fields
      "no separator here||"
      "||"
      "//.secret|5|6|100644||"         // hidden
      "//filelist.ldb|5|6|100644||"    // service files
      "//x.idxlist|5|6|100644||"
      "//../escape|5|6|100644||"       // hostile names
      "///etc/passwd|5|6|100644||"
      "//Docs/inner.txt|7|8|100644//trailing";
  const auto entries = collectServerFiles(listing);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (ServerFileEntry{"My Folder", "0", "1700000000", std::nullopt}));
  EXPECT_EQ(entries[1], (ServerFileEntry{"notes.txt", "12", "1700000001", std::nullopt}));
  // The entry carries only the last component, while the shared record below is keyed by the full
  // path, /Docs/inner.txt.
  EXPECT_EQ(entries[2].filePath, "inner.txt");
  EXPECT_TRUE(isRemoteDirectory("/My Folder"));
  EXPECT_FALSE(isRemoteDirectory("/notes.txt"));
  EXPECT_EQ(remoteFileSize("/notes.txt"), "12");
  EXPECT_EQ(remoteFileSize("/Docs/inner.txt"), "7");
  // A refused name must leave no trace in the shared record either, not merely be absent from the
  // entries.
  EXPECT_EQ(remoteFileSize("/../escape"), std::nullopt);

  // Shown hidden names never include the listed folder itself.
  const auto withHidden = collectServerFiles("//.secret|5|6|100644||x//.|1|2|40755||x//Docs/.|1|2|40755", true);
  ASSERT_EQ(withHidden.size(), 1u);
  EXPECT_EQ(withHidden[0].filePath, ".secret");
  EXPECT_EQ(remoteFileSize("/."), std::nullopt);
}

TEST_F(ListingsTest, SharedRecordIgnoresWritesBeforeTheFirstListing) {
  EXPECT_EQ(remoteFileSize("/a"), std::nullopt);
  // Before a listing there is no record to write to, so both calls are dropped without an error
  // and the lookups stay empty.
  setRemoteSize("5", "/a");
  setDirNode("d", "1", "b", "/");
  EXPECT_EQ(remoteFileSize("/a"), std::nullopt);
  EXPECT_FALSE(isRemoteDirectory("/b"));

  // Even an empty listing creates the record; from here on the same writes take effect.
  collectServerFiles("");
  setRemoteSize("5", "/a");
  // The arguments are kind, size, name and parent folder. "b" under "/x" is stored as /x/b and "c"
  // under "/" as /c, without a doubled slash.
  setDirNode("D", "9", "b", "/x");
  setDirNode("-", "3", "c", "/");
  EXPECT_EQ(remoteFileSize("/a"), "5");
  EXPECT_TRUE(isRemoteDirectory("/x/b"));
  EXPECT_EQ(remoteFileSize("/c"), "3");
  EXPECT_FALSE(isRemoteDirectory("/c"));
  // A later state replaces the kind recorded for a path, so /c turns from a file into a folder.
  setRemoteDirectoryState("directory", "/c");
  EXPECT_TRUE(isRemoteDirectory("/c"));
}

TEST_F(ListingsTest, BracketedListingKeepsBracketsInNamesAndSkipsBadLines) {
  // Each line holds mode, size, version, time and name in brackets. The name comes last and may
  // contain brackets itself, so only the first four fields can be split at them. Dropped are the
  // empty line, the line with four fields, the link, the service files, the ".." path and the name
  // with a control character.
  const std::string listing =
      "[-rw-r--r--][120][3][2024-01-02 03:04:05][report [draft].txt]\n"
      "\n"
      "[drwxr-xr-x][0][1][2024-01-02 03:04:05][Photos]\n"
      "[-rw-r--r--][120][3][only four]\n"
      "[lrwxrwxrwx][1][1][2024-01-02 03:04:05][link]\n"
      "[-rw-r--r--][1][1][2024-01-02 03:04:05][.DS_Store]\n"
      "[-rw-r--r--][1][1][2024-01-02 03:04:05][a.idxlist]\n"
      "[-rw-r--r--][1][1][2024-01-02 03:04:05][x/..]\n"
      "[-rw-r--r--][1][1][2024-01-02 03:04:05][bad\x01name]\n"
      "[-rw-r--r--][9][2][2024-01-02 03:04:05][/Docs/inner.txt]\n";
  const auto entries = collectZTSServerFiles("/", listing);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (ServerFileEntry{"report [draft].txt", "120", "2024-01-02 03:04:05", "3"}));
  // A folder's size is left empty even though its line says 0.
  EXPECT_EQ(entries[1], (ServerFileEntry{"Photos", "", "2024-01-02 03:04:05", "1"}));
  EXPECT_EQ(entries[2].filePath, "Docs");  // a path is replaced by its second part
  EXPECT_TRUE(isRemoteDirectory("/Photos"));
  EXPECT_EQ(remoteFileSize("/report [draft].txt"), "120");
}

TEST_F(ListingsTest, BracketedLineFields) {
  // The name runs to the last closing bracket, so the inner ones stay and "tail" is cut off. The
  // field before the name, 0 here, is not returned.
  const auto search = parsedEntriesForOutputInfoSearch1("[2024-01-02][120][3][0][name]with].txt]tail");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->fileModifiedDate, "2024-01-02");
  EXPECT_EQ(search->fileSize, "120");
  EXPECT_EQ(search->version1, "3");
  EXPECT_EQ(search->filePath, "name]with].txt");
  EXPECT_EQ(parsedEntriesForOutputInfoSearch1("[a][b][c]d"), std::nullopt);  // 4 pieces

  // The parser below also stores the size it reads, which has no effect until a listing has
  // created the record.
  collectServerFiles("");
  const auto zts = parsedEntriesForOutputInfoSearch("[-rw][77][4][2024][0][file.txt]", true);
  ASSERT_TRUE(zts);
  EXPECT_EQ(zts->filePermission, "-rw");
  EXPECT_EQ(zts->version1, "4");
  EXPECT_EQ(zts->fileModifiedDate, "2024");
  EXPECT_EQ(zts->filePath, "file.txt");
  // This parser records the name just as it stands in the line, without the leading slash that the
  // listing parsers' paths have.
  EXPECT_EQ(remoteFileSize("file.txt"), "77");

  // The flag chooses the layout: with false there are four fields and no version, so that value
  // stays unset instead of becoming empty text.
  const auto older = parsedEntriesForOutputInfoSearch("[drw][5][2024][Folder]", false);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->fileModifiedDate, "2024");
  EXPECT_EQ(older->filePath, "Folder");
  EXPECT_EQ(older->version1, std::nullopt);
}

TEST(BlankLineTest, FieldsOfBlankSeparatedLines) {
  // Blanks between fields may repeat and are skipped, but once the name starts they belong to it,
  // so "my  file.txt" keeps both.
  const auto info = parsedEntriesForInfo("-rw  120 2024 03:04 my  file.txt");
  EXPECT_EQ(info.fileSize, "120");
  EXPECT_EQ(info.filePath, "my  file.txt");
  // With too few fields this parser takes the whole line as the name, whereas the search parser
  // below leaves the name unset.
  EXPECT_EQ(parsedEntriesForInfo("a b").filePath, "a b");

  const auto search = parsedEntriesForOutputInfoSearch("-rw 120 2024-01-02 03:04 my file.txt");
  EXPECT_EQ(search.fileSize, "120");
  EXPECT_EQ(search.fileModifiedDate, "2024-01-02");
  EXPECT_EQ(search.filePath, "my file.txt");
  EXPECT_EQ(parsedEntriesForOutputInfoSearch("-rw 120 2024 03:04").filePath, std::nullopt);
}

TEST(OutputLineTest, FileNamesInUtilityLines) {
  struct Case {
    std::string line, name;
  };
  // Brackets are tried first and reach to the last closing one; an unclosed bracket falls back to
  // the quotes. The delimiters stay part of the result.
  const Case cases[] = {
      {"Uploaded [Docs/a [1].txt] ok", "[Docs/a [1].txt]"},
      {"failed \"Docs/b.txt\" code 3", "\"Docs/b.txt\""},
      {"[unclosed and \"quoted\"", "\"quoted\""},
      {"nothing here", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getZtsOutFileName(c.line), c.name) << c.line;
  // This variant runs from the first bracket to the end of the line, so text after the closing
  // bracket is kept.
  EXPECT_EQ(getZtsOutSpecialFileName("err: [a] b"), "[a] b");
  EXPECT_EQ(getZtsOutSpecialFileName("none"), "");
  EXPECT_EQ(getFileName("x \"a\" \"b\" y"), "\"a\" \"b\"");
  EXPECT_EQ(LocateCharecter("", 'a'), -1);
  EXPECT_EQ(LocateCharecter("abc", 'c'), 2);
  EXPECT_EQ(LocateCharecter("abc", 'z'), -1);
  EXPECT_EQ(parseError("[a][b][name][d][e]"), "name");
  // The wanted text is the third field, but with only three fields present nothing is returned.
  EXPECT_EQ(parseError("[a][b][c]"), std::nullopt);
  EXPECT_EQ(parseError("no bracket"), std::nullopt);
}

TEST(SnapshotTest, LabelsAndInnerPaths) {
  // The version is the number after the dot in the snapshot folder's own name; the underscore and
  // dot in a_b.txt further down must not be mistaken for it.
  EXPECT_EQ(snapshotVersion("/BackUp_nightly.3/Users/me/a_b.txt"), "3");
  EXPECT_EQ(snapshotVersion("BackUp_nightly.12"), "12");
  EXPECT_EQ(snapshotVersion("/Users/me/a.txt"), "");

  // The pair is the version and the path inside the snapshot. A snapshot folder alone has no inner
  // path, and an ordinary path gets an empty version and comes back whole.
  EXPECT_EQ(parentFolderAndFilePath("/BackUp_nightly.3/Users/me/a.txt"),
            (std::pair<std::string, std::optional<std::string>>{"3", "/Users/me/a.txt"}));
  EXPECT_EQ(parentFolderAndFilePath("/BackUp_nightly.3/"),
            (std::pair<std::string, std::optional<std::string>>{"3", std::nullopt}));
  EXPECT_EQ(parentFolderAndFilePath("/Users/me"),
            (std::pair<std::string, std::optional<std::string>>{"", "/Users/me"}));
}

TEST(SnapshotTest, ReordersKeepEachGroupInOrder) {
  auto entry = [](const char* name) { return ServerFileEntry{name, "", "", std::nullopt}; };
  std::vector<ServerFileEntry> entries = {entry("a"), entry("x_MAC"), entry("BackUp_nightly.1"), entry("b"),
                                          entry("y_MAC"), entry("BackUp_nightly.0")};
  auto names = [](const std::vector<ServerFileEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.filePath);
    return out;
  };
  // moveSnapshotFoldersToTop reorders its argument in place, so it gets a copy;
  // sortMacFoldersInSnapshots returns a new list and needs the original order.
  auto copy = entries;
  moveSnapshotFoldersToTop(copy);
  EXPECT_EQ(names(copy), (std::vector<std::string>{"BackUp_nightly.1", "BackUp_nightly.0", "x_MAC", "y_MAC",
                                                   "a", "b"}));
  // Here only the _MAC names move to the front. The snapshots keep their places among the others,
  // so BackUp_nightly.1 still stands between a and b.
  EXPECT_EQ(names(sortMacFoldersInSnapshots(entries)),
            (std::vector<std::string>{"x_MAC", "y_MAC", "a", "BackUp_nightly.1", "b", "BackUp_nightly.0"}));
}

}  // namespace
