#include <gtest/gtest.h>

#include <stdexcept>

#include "daemon/scheduler/BasicRegex.h"
#include "daemon/scheduler/DataFilter.h"
#include "daemon/scheduler/FileRef.h"
#include "daemon/scheduler/FileTypeNode.h"
#include "daemon/scheduler/FolderPath.h"
#include "daemon/scheduler/SafeArray.h"

using namespace velmor::daemon;

namespace {
int filterOf(DataFilter& filter, const std::string& path) {
  FileRef ref(path);
  return filter.FileChangeEvent(ref);
}
}  // namespace

TEST(PathFiltersTest, WatchListHoldsAFolderAndWhatLiesBelowItExactly) {
  struct {
    const char* folder;
    const char* path;
    int expected;
  } cases[] = {
      {"/home/a/Docs", "/home/a/Docs", 1},
      {"/home/a/Docs", "/home/a/Docs/x.txt", 1},
      {"/home/a/Docs", "/home/a/Docs/sub/y", 1},
      {"/home/a/Docs", "/home/a/Docs2/x.txt", -1},  // a sibling sharing the prefix
      {"/home/a/Docs", "/home/a/DocsX", -1},
      {"/home/a/Docs", "/home/a/docs/x.txt", -1},  // names are case-sensitive
      {"/home/a/Docs", "/home/a/Doc", -1},
      {"/home/a/Docs/", "/home/a/Docs", -1},  // the folder's own path without the slash
      {"/home/a/Docs/", "/home/a/Docs/", 1},
      {"/home/a/Docs/", "/home/a/Docs/x.txt", 1},
      {"/home/a/Docs/", "/home/a/Docs2/x.txt", -1},
      {"/", "/anything/at/all", 1},
  };
  for (const auto& c : cases) {
    DataFilter filter;
    filter.SetFolderWatchList({"/elsewhere", c.folder});
    EXPECT_EQ(filterOf(filter, c.path), c.expected) << c.folder << " / " << c.path;
  }
  DataFilter none;
  none.SetFolderWatchList({});
  EXPECT_EQ(none.FolderWatchList(), nullptr);
  EXPECT_EQ(filterOf(none, "/x"), -1) << "no rule at all leaves the state undecided";
}

TEST(PathFiltersTest, TheSearchFindsEveryFolderWhicheverMatchedLast) {
  FolderPath list;
  list.SetFolders({"/a", "/b", "/c"});
  int found = -1;
  const char* paths[] = {"/c/1", "/a/2", "/b/3", "/c/4"};
  const int expected[] = {2, 0, 1, 2};
  for (int i = 0; i < 4; ++i) {
    FileRef ref(paths[i]);
    EXPECT_EQ(list.Compare(ref, &found), 0) << paths[i];
    EXPECT_EQ(found, expected[i]);
  }
  FileRef outside("/d/5");
  EXPECT_NE(list.Compare(outside, &found), 0);
}

TEST(PathFiltersTest, FileTypesAreFoundFromTheLastDotOfTheLastComponent) {
  struct {
    const char* path;
    int location;
  } locations[] = {
      {"/a/b.txt", 4}, {"/a.d/readme", -1}, {"plain", 0}, {"", -1}, {"/a/archive.tar.gz", 14}, {"/a/b/", -1},
  };
  for (const auto& c : locations) EXPECT_EQ(FileRef::LocateFileType(c.path), c.location) << c.path;

  auto tree = FileTypeNode::CreateTree({".txt", ".jpg", ".png", ".doc", ".gz", ".c", ".pdf"});
  ASSERT_NE(tree, nullptr);
  struct {
    const char* path;
    bool found;
  } lookups[] = {
      {"/x/a.txt", true}, {"/x/a.TXT", false}, {"/x/a.gz", true},  {"/x/a.tar.gz", true}, {"/x/a.c", true},
      {"/x/a.cc", false}, {"/x/a.", false},    {"/x.txt/a", false}, {"/x/a.pdf", true},   {"/x/a.do", false},
  };
  for (const auto& c : lookups) {
    FileRef ref(c.path);
    EXPECT_EQ(FileTypeNode::TreeLookUp(tree.get(), ref, ref.FileTypeLocation()) == 0, c.found) << c.path;
  }
  EXPECT_EQ(FileTypeNode::CreateTree({}), nullptr);

  DataFilter filter;
  filter.SetIncludeFileTypes({".txt"});
  EXPECT_EQ(filterOf(filter, "/x/a.txt"), 1);
  EXPECT_EQ(filterOf(filter, "/x/a.jpg"), -1);
  EXPECT_THROW(FileRef("ab").characterAtIndex(2), std::out_of_range);
}

TEST(PathFiltersTest, WildcardsConsumeTheWholeSubject) {
  struct {
    const char* pattern;
    const char* subject;
    bool exact;
    bool matches;
  } cases[] = {
      {"abc", "abc", true, true},
      {"abc", "abcd", true, false},
      {"a.*c", "abbbc", true, true},
      {"a.*c", "ac", true, true},
      {"a.*c", "acbc", true, true},  // the first "c" leads nowhere; a later one does
      {"a.*c", "acb", true, false},
      {".*~", "notes.txt~", true, true},
      {"~$.*", "~$report.doc", true, true},
      {"*abc", "abc", true, true},  // a leading "*" is passed over
      {"a*c", "a*c", true, true},   // an inner "*" is itself
      {"a*c", "abc", true, false},
      {"a\\.*z", "a...z", true, true},  // a "\" does not stop the wildcard
      {"ABC", "abc", false, true},      // upper-case patterns, subject compared upper-cased
      {"ABC", "abc", true, false},
      {"", "", true, true},
      {"*", "", true, true},
      {"", "x", true, false},
      {"a\\", "a", true, true},  // a trailing "\" is passed over
  };
  for (const auto& c : cases) {
    BasicRegex matcher(c.pattern);
    matcher.SetCaseInsensitiveL(c.exact);
    FileRef ref(c.subject);
    EXPECT_EQ(matcher.matchesFileRef(ref), c.matches) << c.pattern << " on " << c.subject;
  }
  // One matcher's case setting leaves another's alone.
  BasicRegex upper("ABC");
  upper.SetCaseInsensitiveL(false);
  BasicRegex exact("ABC");
  exact.SetCaseInsensitiveL(true);
  FileRef lower("abc");
  EXPECT_TRUE(upper.matchesFileRef(lower));
  EXPECT_FALSE(exact.matchesFileRef(lower));
  FileRef tail("/x/abc");
  EXPECT_TRUE(upper.MatchesIndexFileRef(tail, 3));
}

TEST(PathFiltersTest, ExclusionsAndPatternsDecideInOrder) {
  DataFilter filter;
  filter.SetFolderWatchList({"/w"});
  filter.SetExcludeAbsPathList({"/w/cache"});
  filter.SetExcludeFileNamePattern({".*.tmp"});
  EXPECT_EQ(filterOf(filter, "/w/a.txt"), 1);
  EXPECT_EQ(filterOf(filter, "/w/cache/a.txt"), -1);
  EXPECT_EQ(filterOf(filter, "/w/cachet/a.txt"), 1);
  EXPECT_EQ(filterOf(filter, "/w/a.tmp"), -1);
  EXPECT_EQ(filterOf(filter, "/w/a.tmp/b"), 1) << "name patterns see only the last component";

  DataFilter folders;
  folders.SetExcludeFolderPattern({"/x/.*"});
  EXPECT_EQ(filterOf(folders, "/x/y"), -1);
  EXPECT_EQ(filterOf(folders, "/z/y"), 1) << "with folder patterns only, what none matches is of interest";

  DataFilter types;
  types.SetFolderWatchList({"/w"});
  types.SetExcludeFiles({".txt"});
  EXPECT_EQ(filterOf(types, "/w/a.txt"), 1) << "the type exclusion list is not in force at this level";
}

TEST(PathFiltersTest, SafeArrayHandsOutEachPathOnce) {
  SafeArray queue;
  queue.pushDataAtEnd("/a");
  queue.pushDataAtEnd("/b");
  queue.pushDataAtEnd("/a");
  EXPECT_EQ(queue.popDataFromFront(), std::optional<std::string>("/a"));
  queue.pushDataAtEnd("/b");
  EXPECT_EQ(queue.dataArray(), (std::vector<std::string>{"/b", "/a"}));
  EXPECT_TRUE(queue.dataArray().empty());
  EXPECT_EQ(queue.popDataFromFront(), std::nullopt);
  EXPECT_EQ(SafeArray::CheckArray({"/a", "/b"}, "/b"), -1);
  EXPECT_EQ(SafeArray::CheckArray({"/a", "/b"}, "/B"), 0);
}
