// Size, speed, date and duration texts, text and e-mail tests, MD5 digests, JSON and Base64 conversions and
// partial file reads. Size texts appear in logs, notifications and console records, so their limits,
// rounding and wording are fixed. Stateless apart from the date time zone; safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/PlistValue.h"

namespace velmor::DKUtility {

// --- Sizes (byte counts; nullopt stands for a missing number) ---

// 1000-based: "%d bytes" up to 999, then KB, MB, GB with two decimals rounded upward.
std::string formatedFileSizeAsString(std::optional<std::uint64_t> bytes);
// 1024-based: "%d bytes" up to 1023, then KB, MB, GB with two decimals rounded half up.
std::string quotaUsedFormatedSizeAsString(std::optional<std::uint64_t> bytes);
// 1024-based with one decimal: "%d B", KB, MB, GB, TB; a size that is a whole multiple of 1000 MB is divided
// by 1000-MB steps so that 1000 MB reads "1024 MB" and 2000 MB "2 GB".
std::string formatedFileSizeAsStringWithDecimalTruncated(std::optional<std::uint64_t> bytes);
// A byte rate as bits: "%d b" up to 1023 bits, then Kb, Mb, Gb (÷ 1024 steps) with two decimals; "0 b" for
// zero or a missing rate.
std::string formatedFileSizeInBits(std::optional<std::uint64_t> bytes);
// printf-rounded 1000-based text of a number (a missing value counts 0); empty for a value that is no number.
std::string formatedFileSizeForOutlineView(const platform::PlistValue& value);
// The value as an unsigned 64-bit count (numbers and numeric texts; 0 otherwise).
std::uint64_t formatedFileSize(const platform::PlistValue& value);

// --- Dates and times ---

using TimePoint = std::chrono::system_clock::time_point;

// The instant that many seconds or milliseconds from 1970; nullopt when the system clock cannot hold it
// (more than about 292 years from 1970) or, for a real number, when it is not finite. Dates read from
// texts, files and peers go through these, so a far date is refused instead of overflowing.
std::optional<TimePoint> timePointFromSeconds(std::int64_t seconds);
std::optional<TimePoint> timePointFromMilliseconds(std::int64_t milliseconds);
std::optional<TimePoint> timePointFromMilliseconds(double milliseconds);

// Time zone of every date text below, as an ICU zone id ("UTC", "Europe/Berlin"); nullopt restores the
// system's local zone. Meant for tests and for a process that must match another machine's clock.
void setFormatTimeZone(std::optional<std::string> zoneId);

// A time written with a Unicode date pattern in the fixed English locale (en_US_POSIX) and the format zone.
std::string formatDate(TimePoint time, std::string_view pattern);
// A whole text read with a Unicode date pattern; nullopt when it does not parse completely.
std::optional<TimePoint> parseDate(std::string_view text, std::string_view pattern);

// The format zone's offset from UTC at a time (daylight saving included), for writers of fixed numeric forms
// that convert a date per item; nullopt when the zone gives none.
std::optional<std::chrono::milliseconds> formatZoneOffset(TimePoint time);

// A time in the process's local zone (TZ, not the format zone above) written with a strftime pattern; the
// text is cut at 63 characters.
std::string localTimeText(TimePoint time, const char* strftimePattern);

// The session time format "LL/dd/yyyy hh:mm:ss a", or its translation in the bundle's resource.
std::string sessionLogTimeFormat();
std::string getSessionLogTime();
std::string getSessionLogTime(TimePoint now);
// "HH:MM:SS" between two session times (hours not wrapped at 24); "--:--:--" when the span is not positive.
std::string getSessionDurationWithStartDate(std::string_view start, std::string_view andEndDate);
// "LL-dd-yyyy-HH-mm-ss" and "LL-dd-yyyy-HH-mm-ss.SSS".
std::string getLogTime();
std::string getLogTime(TimePoint now);
std::string getLogTimeWithMiliSeconds();
std::string getLogTimeWithMiliSeconds(TimePoint now);
// "%02d:%02d:%02d".
std::string timeDisplayFormatHour(int hour, int minute, int seconds);
// "MM-dd-yyyy HH:mm:ss" local time as decimal seconds since 1970 (64-bit); "0" when it does not parse.
std::string convertDateFormatToUnix(std::string_view text);
// The same figure as a number: 0 when it does not parse.
std::int64_t unixSecondsOfDateFormat(std::string_view text);
// Decimal seconds since 1970 written as "MM-dd-yyyy HH:mm:ss" local time.
std::string convertDateFormatToGMT(std::string_view seconds);
// Whether two decimal nanosecond texts denote the same instant at double precision; false for a missing one.
bool compareDates(std::optional<std::string_view> a, std::optional<std::string_view> b);

// --- Texts and numbers ---

// key occurs in text (exact case); an empty key never occurs.
bool isStringContainsKeyString(std::string_view text, std::string_view key);
// key occurs in text ignoring case; false when either is empty.
bool isStringContainsKeyStringCaseInsesitive(std::string_view text, std::string_view key);
// Shell wildcard match ignoring case.
bool isStringMatchesPattern(std::string_view text, std::string_view pattern);
// One "@", and a domain of at least two "."-pieces whose first is not empty.
bool isEmailID(std::string_view text);
// isEmailID and only ASCII letters, digits, ".", "-", "_" and "@".
bool isValidEmailID(std::string_view text);
// The text without its leading zeros.
std::string removePrefixedZeroesFromString(std::string_view text);
// Left-padded with "0" to 20 characters; nullopt when it already has 20 or more.
std::optional<std::string> appendZeroesToString(std::string_view text);
// Uniform integer from min to max inclusive, from the system's random source.
int randomNumberBetween(int min, int maxNumber);

// --- Image and video names (the lower-cased extension is compared) ---

bool isSupportedImage(std::string_view path);
bool isSupportedImageFile(std::string_view path, bool isVideoFile);
// false for a missing list.
bool isSupportedImageFile(std::string_view path, const std::optional<std::vector<std::string>>& withExtensions);

// --- Digests, encodings and file data ---

// 32 lower-case hex digits of the file's MD5; empty when nothing exists at path; an item whose content cannot
// be read (a folder) gives the digest of no bytes.
std::string md5HashOfFilePath(const std::string& path);
// MD5 of the text's bytes up to the first NUL.
std::string md5HashOfString(std::string_view text);
// The object or array a JSON text holds; nullopt for anything else.
std::optional<nlohmann::json> getObjectFromJSONString(std::string_view text);
// Compact JSON (invalid UTF-8 in texts is replaced, never thrown).
std::string getJSONstringFromObject(const nlohmann::json& object);
// Standard Base64 of the text's bytes, no line breaks.
std::string getBase64EncodedStringFromString(std::string_view text);
// Strict standard Base64 (padding required, no blanks); nullopt when the text is not valid Base64.
std::optional<std::string> base64Decode(std::string_view text);
// The JSON value the decoded bytes hold; the text itself (as a JSON string) when it is not valid Base64;
// nullopt when the bytes are not JSON.
std::optional<nlohmann::json> getBase64DecodedObjectFromString(std::string_view text);
// Up to count bytes from offset; nullopt when the file cannot be opened or read, or the offset is negative.
std::optional<std::vector<std::uint8_t>> dataWithContentsOfFile(const std::string& path, std::int64_t atOffset,
                                                              std::size_t withSize);
std::optional<std::vector<std::uint8_t>> dataWithContentsOfFile(const std::string& path, std::size_t withSize);

}  // namespace velmor::DKUtility
