/*
 * Covers three groups of helpers: the backslash form of paths used in listings, the UTC date text,
 * and the quota pair kept in a plist file. The quota tests work on real files in a temporary
 * folder. They plant stored values through LockedPlist or write them with updateQuotaDetails, then
 * read the pair back with getQuotaDetails. Writes store scrambled text, while reads take plain
 * numbers as well.
 */
#include "common/db/ListingDetails.h"

#include <gtest/gtest.h>

#include "common/foundation/StringExtensions.h"
#include "platform/LockedPlist.h"
#include "tests/support/TempDir.h"

namespace velmor {
namespace {

struct FormCase {
  const char* name;
  // No path at all is a case of its own: the result is then the machine folder alone, or empty
  // text when there is no machine folder either.
  std::optional<std::string> path;
  bool forBackup;
  const char* mpcName;
  bool isZts;
  const char* expected;
};

TEST(ListingDetailsTest, ListingFormOfPaths) {
  // Without C++ escaping, the rsync example gives \\Mac1\Users\a\it''s.txt: the machine folder
  // goes in front, slashes turn into backslashes, one more backslash leads, and the quote is
  // doubled. In the storage-service form a backslash inside a name becomes !%, which keeps it
  // distinct from a separator.
  const FormCase cases[] = {
      {"no path, no machine folder", std::nullopt, true, "", false, ""},
      {"no path gives the machine folder", std::nullopt, false, "/Mac1", false, "\\\\Mac1"},
      {"rsync example", "/Users/a/it's.txt", true, "/Mac1", false, "\\\\Mac1\\Users\\a\\it''s.txt"},
      {"no second prefix", "/Mac1/Users/a/f", true, "/Mac1", false, "\\\\Mac1\\Users\\a\\f"},
      {"no prefix without the backup flag", "/Users/a/f", false, "/Mac1", false, "\\\\Users\\a\\f"},
      {"every quote doubled", "/a/'x''", false, "", false, "\\\\a\\''x''''"},
      {"storage-service backslash", "/a/b\\c", false, "", true, "\\\\a\\b!%c"},
      {"rsync backslash stays one", "/a/b\\c", false, "", false, "\\\\a\\b\\c"},
      {"relative path gets exactly one", "a/b", false, "", false, "\\a\\b"},
  };
  for (const FormCase& c : cases) {
    const std::optional<std::string_view> path =
        c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
    EXPECT_EQ(ListingDetails::ldbWindowsPathWithString(path, c.forBackup, c.mpcName, c.isZts), c.expected)
        << c.name;
  }
}

TEST(ListingDetailsTest, DateTextIsUtcWithOffset) {
  // 1706695200 seconds are 19753 whole days and 36000 seconds, hence ten o'clock in UTC. A
  // conversion to local time would show another hour wherever the zone is not UTC.
  EXPECT_EQ(ListingDetails::dateText(std::chrono::system_clock::from_time_t(1706695200)),
            "2024-01-31 10:00:00 +0000");
}

// The fallback of -1 equals no expected value, so a value that does not read as a number cannot
// pass for a real 0.
double number(const platform::PlistDict& dict, const char* key) { return dict.at(key).doubleValue(-1); }

TEST(ListingDetailsTest, QuotaReads) {
  testsupport::TempDir dir;
  const std::string missing = dir.file("none.plist");
  platform::PlistDict quota = ListingDetails::getQuotaDetails(missing);
  EXPECT_EQ(number(quota, "TOTALQUOTASIZE"), 0);
  EXPECT_EQ(number(quota, "USEDQUOTASIZE"), 0);

  struct ReadCase {
    const char* name;
    platform::PlistDict stored;
    double total;
    double used;
  };
  // A missing file reads as a total of 0, but a file that exists without a total reads as 5120. A
  // negative used size reads as 0. Scrambled text is decoded and then parsed, so "300.250000"
  // gives 300.25.
  const ReadCase cases[] = {
      {"no total", {{"Other", "x"}}, 5120.0, 0},
      {"numbers as they are", {{"TOTALQUOTASIZE", 2048.5}, {"USEDQUOTASIZE", 12}}, 2048.5, 12},
      {"negative used", {{"TOTALQUOTASIZE", 10}, {"USEDQUOTASIZE", -3}}, 10, 0},
      {"scrambled texts",
       {{"TOTALQUOTASIZE", encryptedString("300.250000")}, {"USEDQUOTASIZE", encryptedString("7.5")}},
       300.25,
       7.5},
  };
  for (const ReadCase& c : cases) {
    const std::string file = dir.file(std::string(c.name) + ".plist");
    ASSERT_TRUE(platform::LockedPlist::update(file, [&](platform::PlistDict& dict) { dict = c.stored; }));
    quota = ListingDetails::getQuotaDetails(file);
    EXPECT_EQ(number(quota, "TOTALQUOTASIZE"), c.total) << c.name;
    EXPECT_EQ(number(quota, "USEDQUOTASIZE"), c.used) << c.name;
  }
}

TEST(ListingDetailsTest, QuotaWritesScrambledAndKeepsOtherKeys) {
  testsupport::TempDir dir;
  const std::string file = dir.file("sub/details.plist");
  ASSERT_TRUE(ListingDetails::updateQuotaDetails(file, {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", -3.0}}));
  std::optional<platform::PlistDict> stored = platform::LockedPlist::read(file);
  ASSERT_TRUE(stored);
  // Numbers are stored as text with six decimals, and the used size of -3 is raised to zero before
  // it is stored.
  EXPECT_EQ(decryptedString(stored->at("TOTALQUOTASIZE").stringValue()), "100.000000");
  EXPECT_EQ(decryptedString(stored->at("USEDQUOTASIZE").stringValue()), "0.000000");

  ASSERT_TRUE(platform::LockedPlist::update(file, [](platform::PlistDict& dict) { dict["Keep"] = "me"; }));
  // A quota value given as text is stored as it stands, "250" and not "250.000000". The write
  // changes the quota keys within the stored dictionary, so "Keep" survives it.
  ASSERT_TRUE(ListingDetails::updateQuotaDetails(file, {{"TOTALQUOTASIZE", "250"}, {"USEDQUOTASIZE", 1.5}}));
  stored = platform::LockedPlist::read(file);
  EXPECT_EQ(stored->at("Keep").stringValue(), "me");
  EXPECT_EQ(decryptedString(stored->at("TOTALQUOTASIZE").stringValue()), "250");
  const platform::PlistDict quota = ListingDetails::getQuotaDetails(file);
  EXPECT_EQ(number(quota, "TOTALQUOTASIZE"), 250);
  EXPECT_EQ(number(quota, "USEDQUOTASIZE"), 1.5);

  // A zero total is never stored: the file keeps its last good pair.
  EXPECT_FALSE(ListingDetails::updateQuotaDetails(file, {{"TOTALQUOTASIZE", 0.0}, {"USEDQUOTASIZE", 1.0}}));
  EXPECT_EQ(number(ListingDetails::getQuotaDetails(file), "TOTALQUOTASIZE"), 250);
  // With no earlier pair to keep, a refused write must not leave a new file behind either.
  EXPECT_FALSE(ListingDetails::updateQuotaDetails(dir.file("fresh.plist"), {{"TOTALQUOTASIZE", 0.0}}));
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("fresh.plist")));
}

}  // namespace
}  // namespace velmor
