// What an engine's end keeps of its error file: one copy of a repeated text, moved to the end, and never
// more than the limit, the oldest text going first.
#include <gtest/gtest.h>

#include "daemon/legacy/ZTSErrorFiles.h"

namespace velmor::daemon::legacytest {
namespace {

TEST(ZTSErrorFilesKeepTest, ARepeatedTextMovesToTheEndAndTheLimitDropsTheOldest) {
  const struct {
    const char* name;
    std::string kept;
    std::string raw;
    bool lineFeed;
    std::string after;
  } cases[] = {
      {"first text", "", "IOERROR [/a], : x", false, "IOERROR [/a], : x"},
      {"appended", "A", "B", false, "AB"},
      {"repeat moves to the end", "AB", "A", false, "BA"},
      {"online: each piece with a line feed", "A\n", "B", true, "A\nB\n"},
      {"online repeat", "A\nB\n", "A", true, "\nB\nA\n"},
  };
  for (const auto& c : cases) {
    std::string kept = c.kept;
    ZTSErrorFiles::keep(kept, c.raw, c.lineFeed);
    EXPECT_EQ(kept, c.after) << c.name;
  }

  const std::size_t limit = ZTSErrorFiles::kKeptTextLimit;
  std::string kept(limit - 2, 'o');
  ZTSErrorFiles::keep(kept, "new", true);
  EXPECT_EQ(kept.size(), limit);
  EXPECT_EQ(kept.substr(limit - 4), "new\n");
  EXPECT_EQ(kept.front(), 'o');

  // A text longer than the limit keeps its end.
  std::string big(limit + 10, 'x');
  big.replace(big.size() - 3, 3, "end");
  kept = "old";
  ZTSErrorFiles::keep(kept, big, false);
  EXPECT_EQ(kept.size(), limit);
  EXPECT_EQ(kept.substr(limit - 3), "end");
  EXPECT_EQ(kept.find("old"), std::string::npos);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
