#include "common/apphelpers/DKUtilityTexts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/foundation/DKUtilitySystem.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

namespace U = app::DKUtility;
using std::chrono::seconds;

TEST(AppSizeTextsTest, EachSizeTextRoundsAndNamesItsUnit) {
  const struct {
    std::optional<std::uint64_t> bytes;
    const char* plain;      // formatedFileSizeAsString
    const char* truncated;  // formatedFileSizeAsStringWithDecimalTruncated
    const char* bits;       // formatedFileSizeInBits
  } cases[] = {
      {std::nullopt, "0.0 bytes", "0.0 bytes", "1 B"},
      {0, "0 bytes", "0B", "0 B"},  // a zero rate is no rate
      {100, "100 bytes", "100B", "800 B"},
      {127, "127 bytes", "127B", "1016 B"},
      {128, "128 bytes", "128B", "1 Kb"},
      {999, "999 bytes", "999B", "7.8 Kb"},
      {1000, "1 KB", "1000B", "7.81 Kb"},
      {1023, "1.02 KB", "1023B", "7.99 Kb"},
      {1024, "1.02 KB", "1KB", "8 Kb"},
      {1231, "1.23 KB", "1KB", "9.62 Kb"},  // halves up, not every remainder upward
      {1234, "1.23 KB", "1KB", "9.64 Kb"},
      {1235, "1.24 KB", "1KB", "9.65 Kb"},
      {1500, "1.5 KB", "1KB", "11.72 Kb"},
      {1536, "1.54 KB", "2KB", "12 Kb"},
      {999'999, "1000 KB", "977KB", "7.63 Mb"},
      {5'000'000, "5 MB", "5MB", "38.15 Mb"},   // not whole 1,048,576-byte units: the 1,024,000 divisor
      {5'242'880, "5.24 MB", "5MB", "40 Mb"},   // five whole units: the 1,048,576 divisor
      {1'000'000'000, "1 GB", "977MB", "7.45 Gb"},
      {1'073'741'824, "1.07 GB", "1GB", "8 Gb"},
      {1'073'741'824'000ULL, "1073.74 GB", "1TB", "8000 Gb"},
  };
  for (const auto& c : cases) {
    const std::string at = c.bytes ? std::to_string(*c.bytes) : "missing";
    EXPECT_EQ(U::formatedFileSizeAsString(c.bytes), c.plain) << at;
    EXPECT_EQ(U::formatedFileSizeAsStringWithDecimalTruncated(c.bytes), c.truncated) << at;
    EXPECT_EQ(U::formatedFileSizeInBits(c.bytes), c.bits) << at;
  }
  // The whole-unit rule decides the divisor of the larger units too.
  EXPECT_EQ(U::formatedFileSizeAsStringWithDecimalTruncated(1'572'864'000ULL), "1GB");  // 1500 whole MB
  EXPECT_EQ(U::formatedFileSizeAsStringWithDecimalTruncated(1'500'000'000ULL), "1GB");
  EXPECT_EQ(U::formatedFileSizeAsStringWithDecimalTruncated(2'097'152'000'000ULL), "2TB");
}

class AppDateTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { U::setFormatTimeZone("Europe/Berlin"); }
  void TearDown() override { U::setFormatTimeZone(std::nullopt); }
  static std::int64_t epoch(std::optional<U::TimePoint> t) {
    return std::chrono::duration_cast<seconds>(t->time_since_epoch()).count();
  }
};

TEST_F(AppDateTextsTest, ClockTextsAndMicrosecondStamps) {
  EXPECT_EQ(U::timeDisplayFormatHour(7, 5, 12), "07:05:12");
  EXPECT_EQ(U::timeDisplayFormatHour(10, 0, 59), "10:00:59");
  EXPECT_EQ(U::timeDisplayFormatHour(123, 9, 10), "123:09:10");

  // 1 March 2021 01:00:01 in Berlin (winter time) is 00:00:01 UTC.
  EXPECT_EQ(U::convertDateFormatToUnix(std::string_view("03-01-2021 01:00:01")), "1614556801000000");
  EXPECT_EQ(U::convertDateFormatToUnix(std::string_view("not a date")), "0");
  EXPECT_EQ(U::convertDateFormatToUnix(std::nullopt), std::nullopt);

  const U::TimePoint at(seconds(1614556801));
  EXPECT_EQ(U::getSessionLogDisplayTime(at), "Mar 01, 2021 01:00:01 AM");
}

TEST_F(AppDateTextsTest, DatesReadByCharacterPositionInTheLocalZoneOrGmt) {
  const struct {
    const char* text;
    std::optional<std::int64_t> local;  // Berlin
    std::optional<std::int64_t> gmt;
  } cases[] = {
      {"2021-03-04 05:06:07", 1614830767, 1614834367},
      {"2021/03/04T05.06.07", 1614830767, 1614834367},     // separators are not looked at
      {"2021-07-04 05:06:07 +extra", 1625367967, 1625375167},  // summer time in Berlin
      {"2021-03-04 05:06:0", std::nullopt, std::nullopt},  // 18 characters
      {"", std::nullopt, std::nullopt},
      {"2021-03-0x 05:06:07", std::nullopt, std::nullopt},
      {"2021-13-04 05:06:07", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto local = U::dateFromString(c.text);
    const auto gmt = U::serverDateFromString(c.text);
    ASSERT_EQ(local.has_value(), c.local.has_value()) << c.text;
    ASSERT_EQ(gmt.has_value(), c.gmt.has_value()) << c.text;
    if (local) {
      EXPECT_EQ(epoch(local), *c.local) << c.text;
    }
    if (gmt) {
      EXPECT_EQ(epoch(gmt), *c.gmt) << c.text;
    }
  }
}

TEST_F(AppDateTextsTest, CompareDateWithTheFilesModificationTime) {
  testsupport::TempDir dir;
  dir.write("f", "x");
  const std::string file = dir.file("f");
  const timespec times[2] = {{1614830767, 0}, {1614830767, 0}};  // 2021-03-04 05:06:07 Berlin
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(U::compareDate("2021-03-04 05:06:08", file), 1);
  EXPECT_EQ(U::compareDate("2021-03-04 05:06:06", file), -1);
  EXPECT_EQ(U::compareDate("2021-03-04 05:06:07", file), 0);
  EXPECT_EQ(U::compareDate("2021-03-04", file), 0);
  EXPECT_EQ(U::compareDate("2030-03-04 05:06:07", dir.file("missing")), 0);
}

TEST(AppNameTextsTest, RemoteFolderNames) {
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {
      {"Anna\u2019s MacBook Pro (2)", "AnnasMacBookPro"},
      {"(2)", ""},
      {"Bob's Mac", "BobsMac"},
      {"Mac (work) Pro", "MacworkPro"},  // only a last word in parentheses is a counter
      {"--Mac.Pro--", "Mac.Pro"},       // trimmed at both ends to a letter or digit
      {"Caf\u00e9 \u00e9", "Caf\u00e9\u00e9"},
      {"!!!", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(U::getRemoteFolderName(c.name), c.folder) << c.name;

  velmor::DKUtility::setUserTypeWithDedupServerState(true);
  EXPECT_EQ(U::getRemoteFolderName("Anna\u2019s MacBook Pro (2)"), "AnnasMacBookPro2");
  EXPECT_EQ(U::getRemoteFolderName("a_b-c\u2013d e.f"), "a_b-c\u2013def");
  velmor::DKUtility::setUserTypeWithDedupServerState(false);

  EXPECT_EQ(U::validateText("x\xff y"), "xy");  // an invalid byte is dropped, never passed on
  EXPECT_EQ(U::getValidRemoteFolderName("\u00c5se-1_2!"), "\u00c5se-1_2");
}

TEST(AppStringTextsTest, ComparisonsAndPieces) {
  const struct {
    const char* a;
    const char* b;
    bool sensitive;
    bool equal;
  } comparisons[] = {
      {"", "", true, true},     {"abc", "abc", true, true},  {"abc", "ABC", true, false},
      {"abc", "ABC", false, true}, {"abc", "abcd", false, false}, {"a@", "a`", false, true},  // codes 32 apart
      {"ab", "ba", false, false},
  };
  for (const auto& c : comparisons)
    EXPECT_EQ(U::CompareString(c.a, c.b, c.sensitive), c.equal) << c.a << " " << c.b << " " << c.sensitive;

  EXPECT_EQ(U::LocateCharecter("a/b/c", '/'), 1);
  EXPECT_EQ(U::LocateCharecter("abc", '/'), -1);

  std::string name = "unchanged";
  U::parseError("[t][s][v]", name);
  EXPECT_EQ(name, "unchanged");
  U::parseError("no brackets at all", name);
  EXPECT_EQ(name, "unchanged");
  U::parseError("[2021][120]][docs/a.txt][v1][trash]", name);  // the empty piece is dropped
  EXPECT_EQ(name, "docs/a.txt");

  EXPECT_EQ(U::getZtsOutFileName("Uploaded /home/anna/My Docs/file.txt done"), "/home/anna/My Docs/file.txt");
  EXPECT_EQ(U::getZtsOutFileName("ERROR /tmp/readme"), "/tmp/readme");
  EXPECT_EQ(U::getZtsOutFileName("nothing that looks like a path"), "");
  EXPECT_EQ(U::getZtsOutFileName(std::string(10'000, '/') + "a b"), "/a b");
}

}  // namespace
}  // namespace velmor::app
