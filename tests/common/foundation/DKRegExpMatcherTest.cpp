#include "common/foundation/DKRegExpMatcher.h"

#include <gtest/gtest.h>

using namespace velmor;

TEST(DKRegExpMatcherTest, MatchesAnywhereAndIgnoresCase) {
  DKRegExpMatcher m("b+c");
  EXPECT_TRUE(m.matchesString("aBBCd"));
  EXPECT_FALSE(m.matchesString("acb"));
  EXPECT_EQ(m.matchedSubstringOfString("xxbbbcyy"), std::optional<std::string>("bbbc"));
  EXPECT_EQ(m.matchedSubstringOfString("nothing"), std::nullopt);
  EXPECT_TRUE(DKRegExpMatcher("\\.tmp$").matchesFileRef("/home/a/SAVE.TMP"));
}

TEST(DKRegExpMatcherTest, CapturedGroupsKeepAnEmptyPlaceForAGroupThatDidNotTakePart) {
  DKRegExpMatcher m("([a-z]+)-([0-9]+)?");
  auto groups = m.capturedSubstringsOfString("see abc- here");
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0], "abc-");
  EXPECT_EQ((*groups)[1], "abc");
  EXPECT_EQ((*groups)[2], DKRegExpMatcher::null());
  EXPECT_EQ(m.capturedSubstringsOfString("123"), std::nullopt);
}

TEST(DKRegExpMatcherTest, ARefusedPatternThrowsWithThePatternAndTheReason) {
  try {
    DKRegExpMatcher m("a(b");
    FAIL() << "compiled";
  } catch (const DKRegExpError& e) {
    EXPECT_STREQ(e.name(), "DKRegExpMatcher");
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("Could not compile DKRegExp \"a(b\": ", 0), 0u) << what;
    EXPECT_GT(what.size(), std::string("Could not compile DKRegExp \"a(b\": ").size());
  }
}
