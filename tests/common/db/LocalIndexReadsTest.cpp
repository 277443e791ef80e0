/*
 * Checks the index's reads, and the renames that share their callback style, against one small
 * tree of files that is inserted before each test. Most calls answer through a callback, which the
 * helper here requires to run once, on failure too; a few return their result directly. The
 * expected lists rest on the sizes, versions and stored names of that tree, so a changed record
 * can affect several tests.
 */
#include "common/db/LocalIndexReads.h"

#include <filesystem>

#include "tests/common/db/LocalIndexFixture.h"

namespace {

using velmor::LocalIndexResultRecord;

class LocalIndexReadsTest : public testsupport::LocalIndexTest {
 protected:
  void SetUp() override {
    LocalIndexTest::SetUp();
    // Makes the index file that the insert below fills through a wrapper of its own; wrapper_ then
    // reads the rows from that file.
    wrapper_ = makeIndex();
    // Several records are lookalikes: /Docs2 tests that a folder match ends at a whole component,
    // and "100x done" would match "100%_done" if its wildcards were live. The all-zero date hides
    // hidden.txt from the reads.
    ASSERT_TRUE(insert({record("/x.txt", "d", 5), record("/a/one.txt", "d", 1, 2, "e1"),
                        record("/a/b/two.txt", "d", 2, 3, "e2"), record("/Docs/report.pdf", "d", 100, 1, "e3"),
                        record("/Docs2/other.txt", "d", 7), record("/Docs/Rep dir/inner.txt", "d", 3),
                        record("/q/it's \"quoted\".txt", "d", 4, 1, "eq"), record("/q/100%_done.txt", "d", 6),
                        record("/q/100x done.txt", "d", 8), record("/q/hidden.txt", "0000/00/00 00:00:00", 9, 9)}));
  }

  // The "FileName"s of what a read delivered, or "error: ..." when it failed.
  template <typename Read>
  std::vector<std::string> names(Read read, const char* key = "FileName") {
    std::vector<std::string> out;
    int calls = 0;
    // The callback writes into locals, so the read has to answer before it returns. An error and
    // records may come in the same call, and both are then listed.
    read([&](std::vector<LocalIndexResultRecord> records, std::optional<std::string> error) {
      ++calls;
      if (error) out.push_back("error: " + *error);
      for (const auto& r : records) out.push_back(r.value(key).value_or("-"));
    });
    EXPECT_EQ(calls, 1);
    return out;
  }

  std::unique_ptr<velmor::LocalVDDatabaseWrapper> wrapper_;
};

TEST_F(LocalIndexReadsTest, FolderListingGivesDirectSubfoldersThenFiles) {
  struct Case {
    std::string path;
    std::vector<std::string> expected;
  };
  // Paths come without a leading slash here, and "" is the root. Subfolders appear as full paths
  // ending in a slash, files as bare names. Only direct children count: the root lists "/a/" but
  // not "/a/b/".
  for (const Case& c : std::vector<Case>{
           {"", {"/Docs/", "/Docs2/", "/a/", "/q/", "x.txt"}},
           {"a", {"/a/b/", "one.txt"}},
           {"Docs", {"/Docs/Rep dir/", "report.pdf"}},
           {"q", {"100%_done.txt", "100x done.txt", "it's \"quoted\".txt"}},
           {"missing", {}},
       }) {
    SCOPED_TRACE(c.path);
    auto got = names([&](auto done) { wrapper_->fetchChildrenForPath(c.path, done); });
    std::sort(got.begin(), got.end());
    auto expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
  // The lists above are sorted before they are compared. This one is not, so it is what shows that
  // folders come ahead of files.
  const auto types = names([&](auto done) { wrapper_->fetchChildrenForPath("a", done); }, "FileType");
  EXPECT_EQ(types, (std::vector<std::string>{"D", "F"}));
}

TEST_F(LocalIndexReadsTest, SearchMatchesNamesAndFolderPathsBelowTheRootWithLiteralWildcards) {
  struct Case {
    std::string key;
    std::string root;
    std::vector<std::string> expected;
  };
  // "rep" finds both report.pdf and a file under "Rep dir", so the search ignores case and looks
  // at folder paths too. As live LIKE wildcards, "%_" would match any name that is not empty;
  // taken literally, it finds one file.
  for (const Case& c : std::vector<Case>{
           {"rep", "/Docs", {"/Docs/Rep dir/inner.txt", "/Docs/report.pdf"}},
           {"rep", "/Doc", {}},  // "/Docs" is not below "/Doc"
           {"%_", "/", {"/q/100%_done.txt"}},
           {"_", "/q", {"/q/100%_done.txt"}},
           {"it's \"q", "/", {"/q/it's \"quoted\".txt"}},
           {"hidden", "/", {}},
       }) {
    SCOPED_TRACE(c.key + " in " + c.root);
    auto got = names([&](auto done) { wrapper_->searchForKeyInsidePath(c.key, c.root, done); });
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(LocalIndexReadsTest, StoredNamesOfFilesFoldersAndVersions) {
  EXPECT_EQ(names([&](auto done) { wrapper_->searchEncryptedNameForPath("x.txt", done); }, "encFilename"),
            (std::vector<std::string>{"enc"}));
  EXPECT_EQ(names([&](auto done) { wrapper_->searchEncryptedNameForPath("q/it's \"quoted\".txt", done); },
                  "encFilename"),
            (std::vector<std::string>{"eq"}));
  // A name asked for twice gives one record, and the unknown "no" adds nothing and raises no
  // error.
  EXPECT_EQ(names([&](auto done) { wrapper_->searchEncryptedNameForPaths("a", {"one.txt", "one.txt", "no"}, done); },
                  "encFilename"),
            (std::vector<std::string>{"e1"}));
  auto below = names([&](auto done) { wrapper_->searchEncryptedNameInsidePath("/Docs", done); }, "FileSize");
  std::sort(below.begin(), below.end());
  EXPECT_EQ(below, (std::vector<std::string>{"100", "3"}));  // not /Docs2
  // The version must be strictly higher: one.txt has 2 and is left out, two.txt has 3.
  EXPECT_EQ(names([&](auto done) { wrapper_->searchEncryptedNameInsidePathForFolderVersion("/a", "2", done); },
                  "encFilename"),
            (std::vector<std::string>{"e2"}));
  // The two folders overlap, and two.txt lies below both, yet its stored name comes once. A
  // leading or trailing slash makes no difference to the match.
  EXPECT_EQ(names([&](auto done) { wrapper_->searchEncryptedNameInsidePaths({"/a", "a/b/"}, done); }, "encFilename"),
            (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(wrapper_->searchTimeMachineFolderForPath("/a"), "/fid");
  EXPECT_EQ(wrapper_->searchTimeMachineFolderForPath("/none"), std::nullopt);
}

TEST_F(LocalIndexReadsTest, AllFilesInsideAndExistenceKeepToWholeComponents) {
  const auto all = wrapper_->getAllFilesInside("/Docs");
  ASSERT_TRUE(all);
  // Compared unsorted, so the order counts: files first, then folders with a closing slash, the
  // requested folder among them.
  EXPECT_EQ(*all, (std::vector<std::string>{"/Docs/report.pdf", "/Docs/Rep dir/inner.txt", "/Docs/",
                                            "/Docs/Rep dir/"}));
  EXPECT_TRUE(wrapper_->doesFileExistOnPortable("/q/it's \"quoted\".txt"));
  // Unlike the search, this check respects case, so "/Q" does not find "/q".
  EXPECT_FALSE(wrapper_->doesFileExistOnPortable("/Q/it's \"quoted\".txt"));
  EXPECT_FALSE(wrapper_->doesFileExistOnPortable("/q/hidden.txt"));
}

TEST_F(LocalIndexReadsTest, PropertiesOfFoldersAndFiles) {
  auto properties = [&](const std::string& path, bool isFolder) {
    LocalIndexResultRecord out;
    // at(0) throws on an empty answer, so a read that delivers no record fails the test.
    wrapper_->getProperties(path, isFolder, [&](auto records, auto) { out = records.at(0); });
    return out.values;
  };
  using Values = std::map<std::string, std::string, std::less<>>;
  // With false the path is taken as a folder and its whole subtree is added up: 1 + 2 gives "3.0"
  // for two files. A folder without rows still succeeds, with zeros. With true the path names one
  // file, whose size comes back as "1", without decimals.
  EXPECT_EQ(properties("/a", false), (Values{{"FileCount", "2"}, {"Status", "Success"}, {"fileSize", "3.0"}}));
  EXPECT_EQ(properties("/empty", false), (Values{{"FileCount", "0"}, {"Status", "Success"}, {"fileSize", "0.0"}}));
  EXPECT_EQ(properties("/a/one.txt", true),
            (Values{{"Status", "Success"}, {"fileSize", "1"}, {"lastModifiedDate", "d"}}));
  // Looked up in its own folder only.
  EXPECT_EQ(properties("/one.txt", true), (Values{{"Status", "Failure"}}));
}

TEST_F(LocalIndexReadsTest, RenamesMoveAFileOrAWholeFolderTree) {
  wrapper_->renameFile("/a/one.txt", "/a/uno.txt", [](auto records, auto) {
    EXPECT_EQ(records.at(0).value("Status"), "Success");
  });
  // The folder is renamed after the file in it, so finding /z/uno.txt at the end proves that both
  // renames took effect.
  wrapper_->renameFolder("/a", "/z", [](auto records, auto) { EXPECT_EQ(records.at(0).value("Status"), "Success"); });
  // The literal '''/z' starts with the quote that stored names carry. No other folder of the tree
  // sorts at or after it.
  EXPECT_EQ(rows("SELECT NAME FROM dkfolder WHERE NAME >= '''/z' ORDER BY NAME"),
            (std::vector<std::string>{"'/z/'", "'/z/b/'"}));
  EXPECT_TRUE(wrapper_->doesFileExistOnPortable("/z/uno.txt"));
}

TEST_F(LocalIndexReadsTest, AnIndexThatCannotBeOpenedStillAnswersEveryRead) {
  // The file is removed after wrapper_ was set up. Every later read has to fail as well, so a read
  // must not leave a new, empty index in its place.
  std::filesystem::remove(indexPath());
  EXPECT_EQ(names([&](auto done) { wrapper_->fetchChildrenForPath("", done); }),
            (std::vector<std::string>{"error: unable to open database"}));
  EXPECT_EQ(names([&](auto done) { wrapper_->searchForKeyInsidePath("x", "/", done); }),
            (std::vector<std::string>{"error: unable to open database"}));
  // A single call delivers both the error and a record that carries the message under "ErrorMssg",
  // hence two entries.
  EXPECT_EQ(names([&](auto done) { wrapper_->getProperties("/a", false, done); }, "ErrorMssg"),
            (std::vector<std::string>{"error: LDB cannot be accessed", "LDB cannot be accessed"}));
  EXPECT_EQ(wrapper_->getAllFilesInside("/a"), std::nullopt);
  // This wrapper was never given an index, and its read still answers through the callback with
  // the same error.
  velmor::LocalVDDatabaseWrapper never;
  EXPECT_EQ(names([&](auto done) { never.searchEncryptedNameInsidePath("/a", done); }),
            (std::vector<std::string>{"error: unable to open database"}));
}

}  // namespace
