#include "app/backup/CleanupListFiles.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using testsupport::TempDir;
using Outcome = CleanupListFiles::MergeOutcome;

class CleanupListFilesTest : public ::testing::Test {
 protected:
  std::string older() const { return dir.file("old.txt"); }
  std::string newer() const { return dir.file("new.txt"); }
  std::string target() const { return dir.file("CleanupPlist.txt"); }

  Outcome merge() {
    return CleanupListFiles::merge(older(), newer(), target(), [this](const std::string& line) { traces.push_back(line); });
  }

  TempDir dir;
  std::vector<std::string> traces;
};

TEST_F(CleanupListFilesTest, MergeKeepsEachLineOnceAtItsFirstPlace) {
  struct Case {
    const char* name;
    std::optional<std::string> older;
    std::optional<std::string> newer;
    Outcome outcome;
    std::optional<std::string> merged;  // nullopt: no target
    std::int64_t count;
  };
  const std::vector<Case> cases = {
      {"both lists", "/a\n/b\n/c\n", "/d\n/b\n/e\n/a\n", Outcome::merged, "/a\n/b\n/c\n/d\n/e\n", 5},
      {"duplicates within one list", "/a\n/a\n", "/b\n/b\n/a\n", Outcome::merged, "/a\n/b\n", 2},
      {"older only is copied as it stands", "/a\n/a\n", std::nullopt, Outcome::copied, "/a\n/a\n", 2},
      {"newer only", std::nullopt, "/x\n", Outcome::copied, "/x\n", 1},
      {"none", std::nullopt, std::nullopt, Outcome::noSource, std::nullopt, 0},
      {"empty lists", "", "", Outcome::merged, "", 0},
      // An unterminated last line of the older list must not run into the newer's first line.
      {"older ends without a feed", "/a\n/b", "/c\n", Outcome::merged, "/a\n/b\n/c\n", 3},
      {"last line without a feed is not counted", "/a\n", "/b\n/c", Outcome::merged, "/a\n/b\n/c", 2},
      {"a path with spaces and UTF-8", "/Ünïcode dir/f 1\n", "/Ünïcode dir/f 1\n/Ünïcode dir/f 2\n",
       Outcome::merged, "/Ünïcode dir/f 1\n/Ünïcode dir/f 2\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(target().c_str());
    if (c.older) dir.write("old.txt", *c.older);
    if (c.newer) dir.write("new.txt", *c.newer);
    EXPECT_EQ(merge(), c.outcome);
    EXPECT_EQ(TempDir::exists(target()), c.merged.has_value());
    if (c.merged) {
      EXPECT_EQ(TempDir::read(target()), *c.merged);
    }
    EXPECT_EQ(CleanupListFiles::lineCount(target()), c.count);
    EXPECT_FALSE(TempDir::exists(older()));
    EXPECT_FALSE(TempDir::exists(newer()));
  }
}

TEST_F(CleanupListFilesTest, LinesHoldingCarriageReturnOrNulAreDroppedAndTraced) {
  dir.write("old.txt", std::string("/a\n/b\r/c\n/d", 11) + std::string("\0", 1) + "/e\n");
  dir.write("new.txt", "/f\n");
  EXPECT_EQ(merge(), Outcome::merged);
  EXPECT_EQ(TempDir::read(target()), "/a\n/f\n");
  EXPECT_EQ(traces.size(), 2u);
}

TEST_F(CleanupListFilesTest, MergedListIsTheUsersOwnAndReplacesAReadOnlyOne) {
  dir.write("CleanupPlist.txt", "/stale\n");
  ASSERT_TRUE(CleanupListFiles::makeReadOnly(target()));
  dir.write("new.txt", "/fresh\n");
  EXPECT_EQ(merge(), Outcome::copied);
  EXPECT_EQ(TempDir::read(target()), "/fresh\n");
  struct stat info {};
  ASSERT_EQ(::stat(target().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  ASSERT_TRUE(CleanupListFiles::makeReadOnly(target()));
  ASSERT_EQ(::stat(target().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  EXPECT_FALSE(CleanupListFiles::makeReadOnly(dir.file("absent")));
}

TEST_F(CleanupListFilesTest, LongLinesAcrossReadBlocksSurviveWhole) {
  const std::string longLine = "/" + std::string(3 << 20, 'x');
  dir.write("old.txt", longLine + "\n/short\n");
  dir.write("new.txt", "/short\n" + longLine + "\n/tail\n");
  EXPECT_EQ(merge(), Outcome::merged);
  EXPECT_EQ(TempDir::read(target()), longLine + "\n/short\n/tail\n");
}

TEST_F(CleanupListFilesTest, DisplayTextCutsAtTheLimitOnAWholeCharacter) {
  const std::size_t limit = CleanupListFiles::kDisplayLimit;
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;
    bool clipped;
  };
  const std::string fill(limit - 1, 'a');
  const std::vector<Case> cases = {
      {"exactly the limit is whole", std::string(limit, 'a'), std::string(limit, 'a'), false},
      {"one byte more is cut", std::string(limit + 1, 'a'), std::string(limit, 'a'), true},
      // "é" is two bytes: the cut falls after its first byte, so the whole character goes.
      {"a two-byte character at the cut", fill + "é", fill, true},
      {"a four-byte character ending at the cut", std::string(limit - 4, 'a') + "😀" + "b",
       std::string(limit - 4, 'a') + "😀", true},
      {"a four-byte character across the cut", std::string(limit - 2, 'a') + "😀",
       std::string(limit - 2, 'a'), true},
      {"a short list that is not UTF-8", "/a\xff\n", " ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = CleanupListFiles::displayText(dir.write("list.txt", c.bytes));
    EXPECT_TRUE(shown.readable);
    EXPECT_EQ(shown.clipped, c.clipped);
    EXPECT_EQ(shown.text.size(), c.shown.size());
    EXPECT_TRUE(shown.text == c.shown);
  }
  EXPECT_FALSE(CleanupListFiles::displayText(dir.file("absent")).readable);
}

TEST(CleanupLimitTest, ShareAboveTheLimitOrBrokenListsStopTheRun) {
  struct Case {
    std::int64_t considered, toDelete, limit, share;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {100, 25, 25, 25, true},   // share equal to the limit
      {100, 26, 25, 26, false},  // one above
      {1000, 259, 25, 25, true}, // integer division
      {0, 5, 25, 0, false},      // nothing considered: the lists are broken
      {10, 20, 250, 200, false}, // more to delete than considered
      {10, 10, 100, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.considered << " " << c.toDelete << " " << c.limit);
    const auto check = CleanupListFiles::checkLimit(c.considered, c.toDelete, c.limit);
    EXPECT_EQ(check.share, c.share);
    EXPECT_EQ(check.allowed, c.allowed);
  }
}

}  // namespace
}  // namespace velmor::app
