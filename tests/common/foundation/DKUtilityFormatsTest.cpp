/*
 * Pins the exact texts and edge cases of the formatting helpers: sizes, dates, durations, text and
 * address tests, random numbers, media names, MD5, JSON, Base64 and partial reads. Most checks run
 * as tables of input and expected text, with the case named on failure. Date helpers depend on a
 * time zone shared by the whole process, so the tests that read or write dates set it through
 * ZoneScope first. Temporary files and a replaced resource bundle supply the remaining outside
 * input.
 */
#include "common/foundation/DKUtilityFormats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace DK = velmor::DKUtility;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// A fixed time zone for one test, the system's again when it goes.
class ZoneScope {
 public:
  // The zone is global to the formatters, and the destructor returns to the system's zone, not to
  // the one set before. Scopes therefore must not be nested: an inner one ending would take the
  // outer one's zone away.
  explicit ZoneScope(const char* zone) { DK::setFormatTimeZone(std::string(zone)); }
  ~ZoneScope() { DK::setFormatTimeZone(std::nullopt); }
};

// The sum is in milliseconds and is cast to the clock's own duration, so the fraction survives for
// the formats that print it.
DK::TimePoint at(std::int64_t unixSeconds, int ms = 0) {
  return DK::TimePoint(std::chrono::duration_cast<DK::TimePoint::duration>(seconds(unixSeconds) + milliseconds(ms)));
}

constexpr std::int64_t kMarch5 = 1709647629;  // 2024-03-05 14:07:09 UTC

// Wrapping the formatter in std::function lets four functions with different rounding rules share
// one table; an empty bytes value stands for a size that is not known.
struct SizeCase {
  const char* name;
  std::function<std::string(std::optional<std::uint64_t>)> format;
  std::optional<std::uint64_t> bytes;
  const char* expected;
};

}  // namespace

TEST(DKUtilityFormatsTest, SizeTextsAtUnitBoundaries) {
  const auto decimal = DK::formatedFileSizeAsString;
  const auto quota = DK::quotaUsedFormatedSizeAsString;
  const auto truncated = DK::formatedFileSizeAsStringWithDecimalTruncated;
  const auto bits = DK::formatedFileSizeInBits;
  // The decimal form divides by 1000 and rounds up: 1234 is 1.234 and shows 1.24. The quota form
  // divides by 1024 and rounds to nearest: 1029 is 1.0049 and shows 1. The unit is chosen before
  // rounding, so 999,999 shows 1000 KB, not 1 MB. The bits form multiplies by 8 first: 192 bytes
  // are 1536 bits, or 1.5 Kb.
  const SizeCase cases[] = {
      {"decimal nil", decimal, std::nullopt, "0.0 bytes"},
      {"decimal 0", decimal, 0, "0 bytes"},
      {"decimal 999", decimal, 999, "999 bytes"},
      {"decimal 1000", decimal, 1000, "1 KB"},
      {"decimal 1001 rounds up", decimal, 1001, "1.01 KB"},
      {"decimal 1234 rounds up", decimal, 1234, "1.24 KB"},
      {"decimal 999999", decimal, 999'999, "1000 KB"},
      {"decimal 1000000", decimal, 1'000'000, "1 MB"},
      {"decimal 999999999", decimal, 999'999'999, "1000 MB"},
      {"decimal 1e9", decimal, 1'000'000'000, "1 GB"},
      {"decimal max", decimal, std::numeric_limits<std::uint64_t>::max(), "18446744073.71 GB"},
      {"quota nil", quota, std::nullopt, "0.0 bytes"},
      {"quota 1023", quota, 1023, "1023 bytes"},
      {"quota 1024", quota, 1024, "1 KB"},
      {"quota 1029 rounds down", quota, 1029, "1 KB"},
      {"quota 1034 rounds half up", quota, 1034, "1.01 KB"},
      {"quota 1536", quota, 1536, "1.5 KB"},
      {"quota 1048575", quota, 1'048'575, "1024 KB"},
      {"quota 1048576", quota, 1'048'576, "1 MB"},
      {"quota 1073741824", quota, 1'073'741'824, "1 GB"},
      {"truncated nil", truncated, std::nullopt, "0.0 bytes"},
      {"truncated 1023", truncated, 1023, "1023 B"},
      {"truncated 1024", truncated, 1024, "1 KB"},
      {"truncated 1075", truncated, 1075, "1 KB"},
      {"truncated 1126", truncated, 1126, "1.1 KB"},
      {"truncated M=1000", truncated, 1'048'576'000, "1024 MB"},
      {"truncated M=1001", truncated, 1'049'624'576, "1001 MB"},
      {"truncated 1 GiB", truncated, 1'073'741'824, "1 GB"},
      {"truncated M=2000", truncated, 2'097'152'000, "2 GB"},
      {"truncated TB", truncated, 1'099'511'627'776ULL, "1 TB"},
      {"bits nil", bits, std::nullopt, "0 b"},
      {"bits zero", bits, 0, "0 b"},
      {"bits 100 bytes", bits, 100, "800 b"},
      {"bits 127 bytes", bits, 127, "1016 b"},
      {"bits 128 bytes", bits, 128, "1 Kb"},
      {"bits 192 bytes", bits, 192, "1.5 Kb"},
      {"bits 128 KiB", bits, 131'072, "1 Mb"},
      {"bits 128 MiB", bits, 134'217'728, "1 Gb"},
  };
  for (const SizeCase& c : cases) EXPECT_EQ(c.format(c.bytes), c.expected) << c.name;
}

TEST(DKUtilityFormatsTest, OutlineViewSizeAndCounts) {
  // An empty value shows as zero bytes, while a text, even one made of digits, gives an empty
  // result.
  EXPECT_EQ(DK::formatedFileSizeForOutlineView(platform::PlistValue()), "0 bytes");
  EXPECT_EQ(DK::formatedFileSizeForOutlineView(platform::PlistValue(999)), "999 bytes");
  // From KB upwards two decimals are always written, zeros included, unlike the size texts above
  // that drop them.
  EXPECT_EQ(DK::formatedFileSizeForOutlineView(platform::PlistValue(1500)), "1.50 KB");
  EXPECT_EQ(DK::formatedFileSizeForOutlineView(platform::PlistValue(2.5e9)), "2.50 GB");
  // Rounded from the quotient's exact binary value, half to even: 1.005 is just below, 0.125 exact.
  EXPECT_EQ(DK::formatedFileSizeForOutlineView(platform::PlistValue(1005)), "1.00 KB");
  EXPECT_EQ(DK::formatedFileSizeForOutlineView(platform::PlistValue(999999)), "1000.00 KB");
  // 1.125 is held exactly in binary, a true tie, so half to even gives 1.12 and not 1.13.
  EXPECT_EQ(DK::formatedFileSizeForOutlineView(platform::PlistValue(1125000)), "1.12 MB");
  EXPECT_EQ(DK::formatedFileSizeForOutlineView(platform::PlistValue("12")), "");

  // This one turns a value into a number instead of a text. Five billion does not fit in 32 bits,
  // and here, unlike in the outline form, a text of digits is read.
  EXPECT_EQ(DK::formatedFileSize(platform::PlistValue(std::int64_t{5'000'000'000})), 5'000'000'000u);
  EXPECT_EQ(DK::formatedFileSize(platform::PlistValue("42")), 42u);
  EXPECT_EQ(DK::formatedFileSize(platform::PlistValue()), 0u);
}

TEST(DKUtilityFormatsTest, DateTextsUnderAFixedZone) {
  {
    // The inner block ends this scope before New York is set; ending later, it would put the
    // system's zone back in the middle of the second half.
    ZoneScope utc("UTC");
    EXPECT_EQ(DK::getLogTime(at(kMarch5, 42)), "03-05-2024-14-07-09");
    // The milliseconds are padded to three digits; without that, 42 would read as .42, ten times
    // too much.
    EXPECT_EQ(DK::getLogTimeWithMiliSeconds(at(kMarch5, 42)), "03-05-2024-14-07-09.042");
    EXPECT_EQ(DK::getSessionLogTime(at(kMarch5)), "03/05/2024 02:07:09 PM");
    EXPECT_EQ(DK::formatDate(at(kMarch5), "EEE LLL d yyyy hh:mm:ss a"), "Tue Mar 5 2024 02:07:09 PM");
    EXPECT_EQ(DK::convertDateFormatToGMT("1709647629"), "03-05-2024 14:07:09");
    EXPECT_EQ(DK::convertDateFormatToUnix("03-05-2024 14:07:09"), "1709647629");
  }
  ZoneScope newYork("America/New_York");
  EXPECT_EQ(DK::getSessionLogTime(at(kMarch5)), "03/05/2024 09:07:09 AM");
  // New York is still five hours behind UTC on March 5, as summer time starts on March 10. The
  // text follows the zone in force, so 14:07:09 becomes 09:07:09, and the way back must use the
  // same zone to regain the number.
  EXPECT_EQ(DK::convertDateFormatToGMT("1709647629"), "03-05-2024 09:07:09");
  EXPECT_EQ(DK::convertDateFormatToUnix("03-05-2024 09:07:09"), "1709647629");
}

TEST(DKUtilityFormatsTest, UnixSecondsPast2038AndBadDates) {
  ZoneScope utc("UTC");
  // 2,208,988,800 is past 2,147,483,647, the largest signed 32-bit number, so this fails if the
  // seconds pass through a 32-bit type.
  EXPECT_EQ(DK::convertDateFormatToUnix("01-01-2040 00:00:00"), "2208988800");
  EXPECT_EQ(DK::convertDateFormatToGMT("2208988800"), "01-01-2040 00:00:00");
  // Text that can't be read gives "0", which is also the figure for the start of 1970. Text left
  // over after a valid date is refused too.
  for (const char* bad : {"", "garbage", "13-45-2024 10:00:00", "03-05-2024", "03-05-2024 14:07:09 extra"})
    EXPECT_EQ(DK::convertDateFormatToUnix(bad), "0") << bad;
  // The session format ends in AM or PM; without it 02:07:09 could mean two times of day, so
  // nothing is returned.
  EXPECT_FALSE(DK::parseDate("03/05/2024 02:07:09", DK::sessionLogTimeFormat()));
}

// The system clock holds about 292 years either side of 1970: a text or number beyond is refused, not
// wrapped into some other date.
TEST(DKUtilityFormatsTest, DatesBeyondTheSystemClockAreRefused) {
  ZoneScope utc("UTC");
  // A 64-bit count of nanoseconds ends at 9,223,372,036.854775807 seconds. This whole second still
  // fits and the next does not; in milliseconds the limit falls between ...854 and ...855.
  const std::int64_t lastSecond = 9'223'372'036;  // 2262-04-11
  ASSERT_TRUE(DK::timePointFromSeconds(lastSecond));
  EXPECT_EQ(DK::formatDate(*DK::timePointFromSeconds(lastSecond), "yyyy-MM-dd"), "2262-04-11");
  ASSERT_TRUE(DK::timePointFromSeconds(-lastSecond));
  EXPECT_FALSE(DK::timePointFromSeconds(lastSecond + 1));
  EXPECT_FALSE(DK::timePointFromSeconds(-lastSecond - 1));
  // The smallest 64-bit number has no positive counterpart, so a range check that negated its
  // input would itself overflow here.
  EXPECT_FALSE(DK::timePointFromSeconds(std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(DK::timePointFromMilliseconds(std::int64_t{9'223'372'036'855}));
  EXPECT_TRUE(DK::timePointFromMilliseconds(std::int64_t{9'223'372'036'854}));
  // Besides huge values these include not-a-number, for which every ordering comparison is false,
  // so a test for "too large or too small" alone lets it through. 9.3e18 lies just past the 64-bit
  // integer range, where a cast is undefined.
  for (const double bad : {1e300, -1e300, std::nan(""), HUGE_VAL, 9.3e18})
    EXPECT_FALSE(DK::timePointFromMilliseconds(bad)) << bad;

  EXPECT_FALSE(DK::parseDate("9999-12-31 23:59:59", "yyyy-MM-dd HH:mm:ss"));
  EXPECT_FALSE(DK::parseDate("0001-01-01 00:00:00", "yyyy-MM-dd HH:mm:ss"));
  EXPECT_TRUE(DK::parseDate("2200-01-01 00:00:00", "yyyy-MM-dd HH:mm:ss"));
  // In this direction a refused number gives empty text, not the "0" that the opposite conversion
  // returns.
  EXPECT_EQ(DK::convertDateFormatToGMT("1e300"), "");
  EXPECT_EQ(DK::convertDateFormatToGMT("-99999999999999"), "");
}

// The hour-start shortcut gives the full parser's figure, across a zone's changes (on the hour and within
// one) and for texts it passes on.
TEST(DKUtilityFormatsTest, UnixSecondsMatchTheFullParserAroundZoneChanges) {
  // The reference result: the general parser, cut down to whole seconds, with "0" on failure so
  // that it matches convertDateFormatToUnix for bad texts as well.
  const auto full = [](const std::string& text) {
    const auto date = DK::parseDate(text, "MM-dd-yyyy HH:mm:ss");
    return date ? std::to_string(std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count())
                : std::string("0");
  };
  // The New York and Berlin dates are the days on which the clocks change in 2024. Kolkata stays
  // at 5:30 ahead of UTC, so its local hours never start on a UTC hour. The UTC row covers a leap
  // day and a date past 2038.
  const std::vector<std::pair<const char*, std::vector<const char*>>> zones = {
      {"America/New_York", {"03-10-2024", "11-03-2024"}},
      {"Europe/Berlin", {"03-31-2024", "10-27-2024"}},
      {"Asia/Kolkata", {"06-15-2024"}},
      // Changes by half an hour, at 02:00 local: the hours 01 (April) and 02 (October) mix two offsets.
      {"Australia/Lord_Howe", {"04-07-2024", "10-06-2024"}},
      {"UTC", {"02-29-2024", "12-31-2039"}}};
  for (const auto& [zone, days] : zones) {
    ZoneScope scope(zone);
    for (const std::string day : days) {
      // The step is 433 seconds, which shares no factor with 3600, so minutes and seconds keep
      // varying. It gives 200 times a day and at least eight in every hour, enough to reach both
      // sides of a change within the hour.
      for (int second = 0; second < 24 * 3600; second += 7 * 60 + 13) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %02d:%02d:%02d", day.c_str(), second / 3600, second / 60 % 60,
                      second % 60);
        // A mismatch ends the test at once, since one wrong offset would otherwise be reported
        // again for many times of that day.
        ASSERT_EQ(DK::convertDateFormatToUnix(text), full(text)) << zone << " " << text;
      }
    }
    // Days that don't exist, fields out of range, a one-digit month and a "T" between date and
    // time. No result is written down for them: the shortcut only has to agree with the full
    // parser, whatever that accepts.
    for (const char* odd : {"02-30-2024 10:00:00", "02-29-2023 10:00:00", "03-05-2024 14:60:00",
                            "03-05-2024 14:07:61", "03-05-2024 24:00:00", "3-05-2024 14:07:09", "03-05-2024T14:07:09"})
      EXPECT_EQ(DK::convertDateFormatToUnix(odd), full(odd)) << zone << " " << odd;
  }
}

TEST(DKUtilityFormatsTest, SessionDurations) {
  ZoneScope utc("UTC");
  // Equal times, an end before the start and an unreadable start all give the dashes. Hours are
  // not wrapped at a day: 11 AM to noon the next day is 25:00:00.
  struct {
    const char* start;
    const char* end;
    const char* expected;
  } cases[] = {
      {"03/05/2024 02:07:09 PM", "03/05/2024 02:07:09 PM", "--:--:--"},
      {"03/05/2024 02:07:09 PM", "03/05/2024 03:09:14 PM", "01:02:05"},
      {"03/05/2024 03:09:14 PM", "03/05/2024 02:07:09 PM", "--:--:--"},
      {"03/05/2024 11:00:00 AM", "03/06/2024 12:00:00 PM", "25:00:00"},
      {"not a time", "03/05/2024 02:07:09 PM", "--:--:--"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DK::getSessionDurationWithStartDate(c.start, c.end), c.expected) << c.start << " .. " << c.end;
}

TEST(DKUtilityFormatsTest, SessionFormatFollowsTheBundleTranslation) {
  ZoneScope utc("UTC");
  // The bundle maps the built-in pattern to a German-style one while this object lives. Writing
  // and reading must both look it up, or a session's own start text could not be parsed when its
  // duration is wanted.
  testsupport::TestResource resource(platform::PlistDict{{"LL/dd/yyyy hh:mm:ss a", "dd.LL.yyyy HH:mm:ss"}});
  EXPECT_EQ(DK::getSessionLogTime(at(kMarch5)), "05.03.2024 14:07:09");
  EXPECT_EQ(DK::getSessionDurationWithStartDate("05.03.2024 14:00:00", "05.03.2024 14:00:30"), "00:00:30");
}

TEST(DKUtilityFormatsTest, SmallTimeAndDateComparisons) {
  EXPECT_EQ(DK::timeDisplayFormatHour(1, 2, 3), "01:02:03");
  // Two digits are a minimum width, not a limit: 100 hours stay whole, and a negative part is
  // printed as it comes.
  EXPECT_EQ(DK::timeDisplayFormatHour(100, 0, -1), "100:00:-1");

  // The texts are nanosecond counts. One nanosecond apart they still match, a full second apart
  // they don't, and a missing side never matches.
  EXPECT_TRUE(DK::compareDates("1700000000000000000", "1700000000000000001"));
  EXPECT_FALSE(DK::compareDates("1700000000000000000", "1700000001000000000"));
  EXPECT_FALSE(DK::compareDates(std::nullopt, "1"));
}

TEST(DKUtilityFormatsTest, TextTests) {
  EXPECT_TRUE(DK::isStringContainsKeyString("backup log", "up l"));
  EXPECT_FALSE(DK::isStringContainsKeyString("backup log", "UP"));
  // An empty key is found in nothing, although std::string::find would report it at position 0.
  EXPECT_FALSE(DK::isStringContainsKeyString("backup", ""));
  EXPECT_TRUE(DK::isStringContainsKeyStringCaseInsesitive("Straße Backup", "BACKUP"));
  // Folding case has to work beyond ASCII: a byte-wise tolower would leave the umlaut unmatched.
  EXPECT_TRUE(DK::isStringContainsKeyStringCaseInsesitive("ÄRGER", "ärg"));
  EXPECT_FALSE(DK::isStringContainsKeyStringCaseInsesitive("", "a"));

  // The wildcards must cover the whole text, without regard to case: "a?" takes exactly one
  // character after the a, so "a12" fails.
  EXPECT_TRUE(DK::isStringMatchesPattern("Report.PDF", "*.pdf"));
  EXPECT_TRUE(DK::isStringMatchesPattern("a1", "a?"));
  EXPECT_FALSE(DK::isStringMatchesPattern("a12", "a?"));
  EXPECT_TRUE(DK::isStringMatchesPattern("file7", "file[0-9]"));

  // isEmailID is the looser of the two: it lets through an accented letter and a space that
  // isValidEmailID refuses. Both want a single @ and a dotted domain with no empty first part.
  struct {
    const char* text;
    bool email;
    bool valid;
  } emails[] = {
      {"user@example.com", true, true},     {"first.last-x_y@mail.example.org", true, true},
      {"a@b@example.com", false, false},    {"user@localhost", false, false},
      {"user@.com", false, false},          {"usér@example.com", true, false},
      {"user name@example.com", true, false},
  };
  for (const auto& e : emails) {
    EXPECT_EQ(DK::isEmailID(e.text), e.email) << e.text;
    EXPECT_EQ(DK::isValidEmailID(e.text), e.valid) << e.text;
  }

  EXPECT_EQ(DK::removePrefixedZeroesFromString("000120"), "120");
  // A text of nothing but zeros becomes empty, not "0", so a caller that needs a number must
  // handle that.
  EXPECT_EQ(DK::removePrefixedZeroesFromString("000"), "");
  // Padding goes in front, up to 20 characters: 17 zeros and the 3 of "abc". A text already 20
  // long gives no value rather than coming back unchanged.
  EXPECT_EQ(DK::appendZeroesToString("abc"), std::string(17, '0') + "abc");
  EXPECT_EQ(DK::appendZeroesToString(std::string(20, '1')), std::nullopt);
}

TEST(DKUtilityFormatsTest, RandomNumbersStayInRangeAndReachBothEnds) {
  std::set<int> seen;
  // With four equally likely values, 400 draws miss a given one with a chance of about 10 to the
  // power of -50, so the count of four below is as good as certain without a fixed seed.
  for (int i = 0; i < 400; ++i) {
    const int n = DK::randomNumberBetween(500, 503);
    ASSERT_GE(n, 500);
    ASSERT_LE(n, 503);
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(DK::randomNumberBetween(7, 7), 7);
  // The distance between these bounds does not fit in an int, so a span computed as max minus min
  // in that type would overflow.
  const int wide = DK::randomNumberBetween(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  (void)wide;  // the whole range is one valid span
}

TEST(DKUtilityFormatsTest, ImageAndVideoNames) {
  EXPECT_TRUE(DK::isSupportedImage("/p/Photo.JPG"));
  EXPECT_TRUE(DK::isSupportedImage("/p/layers.psd"));
  EXPECT_FALSE(DK::isSupportedImage("/p/movie.mov"));
  // The dot belongs to the folder, so the extension has to be looked for in the last component
  // only.
  EXPECT_FALSE(DK::isSupportedImage("/p.jpg/noext"));
  // The flag picks the list, false for images and true for videos. The image list here is narrower
  // than that of isSupportedImage, which accepts psd.
  EXPECT_FALSE(DK::isSupportedImageFile("/p/layers.psd", false));
  EXPECT_TRUE(DK::isSupportedImageFile("/p/a.png", false));
  EXPECT_TRUE(DK::isSupportedImageFile("/p/clip.M4V", true));
  EXPECT_FALSE(DK::isSupportedImageFile("/p/a.png", true));
  // A list passed by the caller decides by itself, without regard to case; no list at all means
  // nothing is supported.
  EXPECT_TRUE(DK::isSupportedImageFile("/p/a.HEIC", std::vector<std::string>{"heic"}));
  EXPECT_FALSE(DK::isSupportedImageFile("/p/a.png", std::nullopt));
}

TEST(DKUtilityFormatsTest, Md5OfTextsAndFiles) {
  const std::string emptyDigest = "d41d8cd98f00b204e9800998ecf8427e";
  EXPECT_EQ(DK::md5HashOfString("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Hashing stops at the first zero byte, so these seven bytes give the digest of "abc". Texts
  // that differ only after such a byte can't be told apart.
  EXPECT_EQ(DK::md5HashOfString(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(DK::md5HashOfString(""), emptyDigest);

  testsupport::TempDir dir;
  EXPECT_EQ(DK::md5HashOfFilePath(dir.write("list.txt", "abc")), "900150983cd24fb0d6963f7d28e17f72");
  // A missing file gives empty text, while a folder or an idle pipe gives the digest of no
  // content, so the two outcomes stay distinct.
  EXPECT_EQ(DK::md5HashOfFilePath(dir.file("missing")), "");
  EXPECT_EQ(DK::md5HashOfFilePath(dir.path()), emptyDigest);
  // A pipe with no writer has no content to read and must not hold the caller.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  EXPECT_EQ(DK::md5HashOfFilePath(dir.file("pipe")), emptyDigest);
}

TEST(DKUtilityFormatsTest, JsonAndBase64) {
  const auto object = DK::getObjectFromJSONString(R"({"a": [1, "x/y"], "b": {"c": true}})");
  ASSERT_TRUE(object);
  EXPECT_EQ(DK::getJSONstringFromObject(*object), R"({"a":[1,"x/y"],"b":{"c":true}})");
  EXPECT_TRUE(DK::getObjectFromJSONString("[1,2]"));
  // Only an object or an array is accepted at the top; a bare number is valid JSON but is refused.
  EXPECT_FALSE(DK::getObjectFromJSONString("5"));
  EXPECT_FALSE(DK::getObjectFromJSONString("{broken"));
  // The library's dump throws on invalid UTF-8 by default. Here the stray byte is replaced by
  // U+FFFD, written EF BF BD, so a bad name can't stop the output.
  EXPECT_EQ(DK::getJSONstringFromObject(nlohmann::json(std::string("bad \xff byte"))), "\"bad \xEF\xBF\xBD byte\"");

  EXPECT_EQ(DK::getBase64EncodedStringFromString("hello"), "aGVsbG8=");
  EXPECT_EQ(DK::getBase64EncodedStringFromString(""), "");
  // Lengths of one to four cover every padding case, and the last text carries a zero byte and a
  // byte above 127.
  for (const std::string& text : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(DK::base64Decode(DK::getBase64EncodedStringFromString(text)), text);
  // In turn: padding left off, a space inside, padding in the middle, a group with a single
  // letter, and characters outside the alphabet. The decoder is strict and skips none of them.
  for (const char* bad : {"aGVsbG8", "aGV sbG8=", "aGVs=G8=", "a===", "@@@@"}) EXPECT_FALSE(DK::base64Decode(bad)) << bad;

  const auto decoded = DK::getBase64DecodedObjectFromString(DK::getBase64EncodedStringFromString(R"({"k":1})"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)["k"], 1);
  // Text that is not Base64 comes back as a JSON string of itself, but valid Base64 whose content
  // is not JSON gives nothing, as the next check shows.
  EXPECT_EQ(DK::getBase64DecodedObjectFromString("not base64!"), nlohmann::json("not base64!"));
  EXPECT_FALSE(DK::getBase64DecodedObjectFromString(DK::getBase64EncodedStringFromString("plain")));
}

TEST(DKUtilityFormatsTest, PartialFileReads) {
  testsupport::TempDir dir;
  const std::string path = dir.write("data", "abcdef");
  auto text = [](const std::optional<std::vector<std::uint8_t>>& d) { return std::string(d->begin(), d->end()); };
  EXPECT_EQ(text(DK::dataWithContentsOfFile(path, 2, 3)), "cde");
  // The length is an upper bound: only the two bytes left after offset 4 come back, with no error
  // for the rest.
  EXPECT_EQ(text(DK::dataWithContentsOfFile(path, 4, 1'000'000'000)), "ef");
  // An offset past the end is an empty read, not a failure. A missing file and a negative offset
  // give no value at all.
  EXPECT_EQ(text(DK::dataWithContentsOfFile(path, 10, 3)), "");
  // With a single number the argument is a length counted from the start, not an offset.
  EXPECT_EQ(text(DK::dataWithContentsOfFile(path, 4)), "abcd");
  EXPECT_FALSE(DK::dataWithContentsOfFile(dir.file("missing"), 0, 3));
  EXPECT_FALSE(DK::dataWithContentsOfFile(path, -1, 3));
}
