/*
 * Checks free helper functions for path strings, regular expressions, collections and sort order,
 * mostly with small tables of input and expected result. The collection and comparator tests also
 * touch state shared by the whole process, namely the running size total and the record of remote
 * listings. Those tests put that state into a known condition before use and reset it afterwards,
 * so they do not depend on the order of the tests. The comparators answer with a signed number,
 * which the tests turn into the "less than" that std::sort needs.
 */
#include "common/apphelpers/AppExtensions.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/foundation/DKUtilityListings.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

// An absolute path stays absolute after losing its first component: "/a/b/c" gives "/b/c", while
// "a/b/c" gives "b/c". With one component or none, nothing is left.
TEST(AppStringPiecesTest, FirstComponentAndPatterns) {
  const struct {
    const char* path;
    const char* rest;
  } cases[] = {{"/a/b/c", "/b/c"}, {"a/b/c", "b/c"}, {"/", ""}, {"a", ""}, {"/a", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(removeFirstPathComponent(c.path), c.rest) << c.path;

  // Matching ignores case, so the lower-case pattern accepts "PDF".
  EXPECT_TRUE(matchedByPattern("Report.PDF", "\\.pdf$"));
  EXPECT_FALSE(matchedByPattern("Report.doc", "\\.pdf$"));
  EXPECT_FALSE(matchedByPattern("x", "(unclosed"));  // a refused pattern matches nothing
  EXPECT_EQ(substringMatchedByPattern("size=120 bytes", "[0-9]+"), "120");
  EXPECT_EQ(substringMatchedByPattern("none", "[0-9]+"), std::nullopt);
  // The whole match comes first, then the groups in order.
  EXPECT_EQ(substringsCapturedByPattern("key=value", "([a-z]+)=([a-z]+)"),
            (std::vector<std::string>{"key=value", "key", "value"}));
}

// The search looks for a list entry that starts with the path, then with its parent, and so on. In
// the second row "/q/x" stands first and would match "/", but the full path is tried earlier and
// finds "/a/b/c/d".
TEST(AppCollectionsTest, PrefixSearchWalksUpTheAncestors) {
  const struct {
    std::vector<std::string> list;
    std::optional<std::string_view> path;
    std::optional<std::string> found;
  } cases[] = {
      {{"/a/x"}, "/a/b/c", "/a/x"},     // through the ancestor "/a"
      {{"/q/x", "/a/b/c/d"}, "/a/b/c", "/a/b/c/d"},
      {{"/z"}, "/a/b", "/z"},           // "/" is tried last, and once
      {{"a/x"}, "q/r", std::nullopt},   // a relative path stops at two components
      {{"a/x"}, "a/b", std::nullopt},
      {{"a/b/x"}, "a/b/c", "a/b/x"},
      {{"a/x"}, "a", std::nullopt},     // one part
      {{}, "/a/b", std::nullopt},
      {{"/a"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(objectWithPrefix(c.list, c.path), c.found) << c.path.value_or("nil");
}

TEST(AppCollectionsTest, SizesAreCountedOncePerKeyAndSelectionsCompare) {
  // The total is one value for the process, so it is zeroed before and after. The second "/a" adds
  // nothing, which leaves 100 + 20 = 120.
  setTotalSizeValue(0);
  platform::PlistDict sizes;
  setSizeObject(sizes, platform::PlistValue(std::int64_t{100}), "/a");
  setSizeObject(sizes, platform::PlistValue(std::int64_t{100}), "/a");
  setSizeObject(sizes, platform::PlistValue(std::int64_t{20}), "/b");
  EXPECT_EQ(totalSizeValue(), 120);
  EXPECT_EQ(sizes.size(), 2u);
  setTotalSizeValue(0);

  const platform::PlistDict mine = {{"/a", true}, {"/b", false}};
  const platform::PlistDict other = {{"/a", true}, {"/b", true}, {"/c", false}};
  // The result takes the other dictionary's values where they differ or are new: "/b" changed and
  // "/c" was added, while the equal "/a" is left out.
  EXPECT_EQ(modifiedEntriesInDictionary(mine, other), (platform::PlistDict{{"/b", true}, {"/c", false}}));
}

TEST(AppComparatorsTest, FoldersFirstThenByPath) {
  velmor::DKUtility::resetServerListingsForTesting();
  velmor::DKUtility::collectServerFiles("");  // the shared record exists from the first listing on
  // The state is stored under the full path, so the comparator has to join "/base" and "zeta" to
  // recognise the folder.
  velmor::DKUtility::setRemoteDirectoryState("directory", "/base/zeta");
  using E = FileEntry;
  std::vector<E> remote = {{{"filePath", "beta.txt"}}, {{"filePath", "zeta"}}, {{"filePath", "Alpha.txt"}}};
  std::sort(remote.begin(), remote.end(),
            [](const E& a, const E& b) { return sortRemoteFilesAndFolder(a, b, "/base") < 0; });
  EXPECT_EQ(remote[0].at("filePath"), "zeta");
  EXPECT_EQ(remote[1].at("filePath"), "Alpha.txt");  // case ignored
  EXPECT_EQ(remote[2].at("filePath"), "beta.txt");
  EXPECT_LT(sortSnapshotObjects({{"filePath", "B"}}, {{"filePath", "a"}}), 0);  // with case: "B" < "a"
  velmor::DKUtility::resetServerListingsForTesting();

  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("zfolder"));
  dir.write("Afile", "x");
  dir.write("bfile", "x");
  std::vector<std::string> local = {"bfile", "zfolder", "Afile"};
  std::sort(local.begin(), local.end(),
            [&](const std::string& a, const std::string& b) { return sortLocalFilesAndFolder(a, b, dir.path()) < 0; });
  EXPECT_EQ(local, (std::vector<std::string>{"zfolder", "Afile", "bfile"}));
  // sortFiles gives folders no precedence, so "zfolder" moves from first to last.
  std::sort(local.begin(), local.end(),
            [&](const std::string& a, const std::string& b) { return sortFiles(a, b, dir.path()) < 0; });
  EXPECT_EQ(local, (std::vector<std::string>{"Afile", "bfile", "zfolder"}));
}

}  // namespace
}  // namespace velmor::app
