/*
 * Runs formatString, the variadic format and countPlaceholders over tables of format strings that
 * mix printf conversions with the %@ placeholder. Each row is one independent case, traced by its
 * format string. The rows also fix what happens when arguments are missing, surplus or of another
 * type than the conversion.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FormatTest, ConversionsTable) {
  struct Case {
    const char* format;
    // Integers are given as 64-bit values, so the length in the conversion decides how much is
    // printed: -1 with %u is cut to 32 bits and gives 4294967295.
    std::vector<FormatArg> args;
    const char* expected;
  };
  // Ties round to the even digit, so 2.5 with %.0f gives 2. Unknown conversions and a lone percent
  // sign are copied as they stand, and surplus arguments are ignored.
  const Case cases[] = {
      {"/home/%@/.config", {std::string("ann")}, "/home/ann/.config"},
      {"%@-%@", {std::string("a"), std::string("b")}, "a-b"},
      {"%@ files", {std::int64_t{12}}, "12 files"},
      {"%@", {1.5}, "1.5"},
      {"%d|%i|%ld|%lld", {std::int64_t{-4}, std::int64_t{5}, std::int64_t{6}, std::int64_t{1} << 40},
       "-4|5|6|1099511627776"},
      {"%u %lu %llu", {std::int64_t{7}, std::int64_t{8}, std::int64_t{9}}, "7 8 9"},
      {"%u", {std::int64_t{-1}}, "4294967295"},
      {"%x %X %#x", {std::int64_t{255}, std::int64_t{255}, std::int64_t{16}}, "ff FF 0x10"},
      {"%f %.2f %.0f", {0.5, 3.14159, 2.5}, "0.500000 3.14 2"},
      {"%.2f", {std::int64_t{3}}, "3.00"},
      {"%5d|%-5d|%05d|%+d", {std::int64_t{42}, std::int64_t{42}, std::int64_t{42}, std::int64_t{42}},
       "   42|42   |00042|+42"},
      {"%8.3f|%*d", {2.0, std::int64_t{4}, std::int64_t{7}}, "   2.000|   7"},
      {"[%s][%6s][%-6s][%.2s]",
       {std::string("ab"), std::string("ab"), std::string("ab"), std::string("abcdef")},
       "[ab][    ab][ab    ][ab]"},
      {"%c%c", {std::int64_t{'o'}, std::string("k")}, "ok"},
      {"%d%% done", {std::int64_t{50}}, "50% done"},
      {"%2$@ then %1$@", {std::string("one"), std::string("two")}, "two then one"},
      {"%d items", {std::string("17")}, "17 items"},
      // A missing argument gives an empty piece, never a crash.
      {"%@ and %@ and %d", {std::string("only")}, "only and  and "},
      {"%3$@", {std::string("x")}, ""},
      {"100%", {}, "100%"},
      {"%y %", {}, "%y %"},
      {"no placeholders", {std::string("extra")}, "no placeholders"},
      {"%.99999999999f", {1.0}, nullptr},  // clamped precision: output is bounded, checked below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string out = formatString(c.format, c.args);
    // A null expectation marks the row whose precision does not fit an int, where the size of the
    // output matters and not its text.
    if (c.expected)
      EXPECT_EQ(out, c.expected);
    else
      EXPECT_LT(out.size(), 5000u);
  }
}

TEST(FormatTest, VariadicFormTakesTextsAndNumbers) {
  const std::string name = "ann";
  // 1.25 is exact in binary and lies halfway, so one decimal gives 1.2 and not 1.3.
  EXPECT_EQ(format("%@ has %d sets of %.1f GB (%s)", name, 3, 1.25, "ok"), "ann has 3 sets of 1.2 GB (ok)");
  EXPECT_EQ(format("%lu", std::size_t{7}), "7");
}

TEST(FormatTest, CountsPlaceholdersButNotPercentSigns) {
  struct Case {
    const char* format;
    std::size_t count;
  };
  // Only conversions that take an argument count: "%d%%" gives 1, and the unknown "%y" gives 0.
  const Case cases[] = {{"", 0}, {"plain", 0}, {"%%", 0},         {"%@/%@", 2},
                        {"%d%%", 1}, {"%1$@ %2$d", 2}, {"%5.2f %lld", 2}, {"%y", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(countPlaceholders(c.format), c.count);
  }
}

}  // namespace
}  // namespace platform
