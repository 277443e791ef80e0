/*
 * Pins down how a PlistValue reads as an integer, text or truth value whatever kind it holds, and
 * how members are found in a dictionary. A value with no reading of the wanted kind is expected to
 * give 0, false, an empty text or the caller's fallback, not an error. The tests share no state.
 */
#include "platform/PlistValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(PlistValueTest, LenientReadsFollowKeyValueCoding) {
  struct Case {
    PlistValue value;
    std::int64_t asInt;
    bool asBool;
    std::string asText;
  };
  const Case cases[] = {
      {PlistValue(std::int64_t{42}), 42, true, "42"},
      {PlistValue("17"), 17, true, "17"},
      {PlistValue("YES"), 0, true, "YES"},
      {PlistValue(true), 1, true, "1"},
      {PlistValue(1.5), 1, true, "1.5"},
      {PlistValue(), 0, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.intValue(), c.asInt);
    EXPECT_EQ(c.value.stringValue(), c.asText);
  }
  EXPECT_TRUE(PlistValue("17").boolValue());
  // "YES" is true although its integer reading above is 0, so boolValue cannot simply test
  // intValue.
  EXPECT_TRUE(PlistValue("YES").boolValue());
  EXPECT_FALSE(PlistValue("0").boolValue());
  EXPECT_FALSE(PlistValue().boolValue());
}

TEST(PlistValueTest, RealsBeyondTheIntegerRangeAreHeldAtItsEnds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    double real;
    std::int64_t expected;
  } cases[] = {
      {-2.9, -2},
      {9223372036854775808.0, kMax},  // 2^63, one past the largest integer
      {1e300, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
      {-9223372036854775808.0, kMin},  // -2^63 itself fits
      {-1e300, kMin},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 77},  // no number: the fallback
  };
  // Passing 77 throughout tells a real held at an end from one that fell back: 1e300 must give
  // kMax, and just the NaN gives 77. A plain cast of such reals would be undefined behaviour.
  for (const auto& c : cases) EXPECT_EQ(PlistValue(c.real).intValue(77), c.expected) << c.real;
  EXPECT_TRUE(PlistValue("99999999999999999999999").boolValue());
  EXPECT_TRUE(PlistValue("-99999999999999999999999").boolValue());
}

TEST(PlistValueTest, FindLooksUpDictionaryMembersOnly) {
  PlistValue dict(PlistDict{{"port", PlistValue(std::int64_t{4242})}});
  ASSERT_NE(dict.find("port"), nullptr);
  EXPECT_EQ(dict.find("port")->intValue(), 4242);
  EXPECT_EQ(dict.find("missing"), nullptr);
  EXPECT_EQ(PlistValue("text").find("port"), nullptr);
}

}  // namespace
}  // namespace platform
