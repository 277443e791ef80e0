// The application's size, date and name texts. Where the application writes a text as the daemon does, the
// daemon's operation is named here with a using-declaration, so every caller of the application writes
// app::DKUtility::name. Stateless apart from the account type that getRemoteFolderName reads; safe from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"

namespace velmor::app::DKUtility {

using TimePoint = std::chrono::system_clock::time_point;

// --- Sizes (nullopt stands for a missing number) ---

// 1000-based, two decimals, halves up: "999 bytes", "1 KB", "1.23 KB", "1 GB"; "0.0 bytes" when missing.
std::string formatedFileSizeAsString(std::optional<std::uint64_t> bytes);
// 1024-based without decimals or blank: "%dB", then KB, MB, GB, TB; for MB and up the divisor is the
// 1,048,576-based one when the size is a whole number of 1,048,576-byte units, else the 1000-based one.
std::string formatedFileSizeAsStringWithDecimalTruncated(std::optional<std::uint64_t> bytes);
// A byte rate as bits: "%d B" below 1024 bits, then Kb, Mb, Gb (1024 steps, two decimals); "0 B" for a
// zero rate, "1 B" when missing.
std::string formatedFileSizeInBits(std::optional<std::uint64_t> bytes);
using velmor::DKUtility::formatedFileSize;
using velmor::DKUtility::formatedFileSizeForOutlineView;
using velmor::DKUtility::quotaUsedFormatedSizeAsString;

// --- Times and dates ---

using velmor::DKUtility::formatDate;
using velmor::DKUtility::getLogTime;
using velmor::DKUtility::getSessionDurationWithStartDate;
using velmor::DKUtility::getSessionLogTime;
using velmor::DKUtility::parseDate;
using velmor::DKUtility::setFormatTimeZone;
// Each number below 10 (and not negative) with a leading "0", joined with ":".
std::string timeDisplayFormatHour(int hour, int minute, int seconds);
// "MMM dd, yyyy hh:mm:ss a".
std::string getSessionLogDisplayTime();
std::string getSessionLogDisplayTime(TimePoint now);
// "MM-dd-yyyy HH:mm:ss" in the format zone as microseconds since 1970; nullopt for nullopt, "0" when the
// text cannot be read.
std::optional<std::string> convertDateFormatToUnix(std::optional<std::string_view> text);
// "yyyy-MM-dd HH:mm:ss" read by character positions (separators ignored), in the format zone; nullopt for a
// text shorter than 19 characters or with a field that is no number.
std::optional<TimePoint> dateFromString(std::string_view text);
// The same in GMT.
std::optional<TimePoint> serverDateFromString(std::string_view text);
// 1 when the text's date is later than the file's modification time, -1 when earlier, 0 when equal or when
// the text or the file cannot be read. Whole seconds are compared.
int compareDate(std::string_view text, const std::string& withLMDOfFile);

// --- Names on the server ---

// Only letters, digits, "_", "-" and the en dash.
std::string validateText(std::string_view text);
inline std::string getValidRemoteFolderName(std::string_view text) { return validateText(text); }
// The name of this computer's folder on the server (validateText on a dedup account).
std::string getRemoteFolderName(std::string_view computerName);

// --- String tests and pieces ---

using velmor::DKUtility::isEmailID;
using velmor::DKUtility::isSupportedImage;
using velmor::DKUtility::isSupportedImageFile;
using velmor::DKUtility::isValidEmailID;
using velmor::DKUtility::isStringContainsKeyString;
using velmor::DKUtility::isStringContainsKeyStringCaseInsesitive;
using velmor::DKUtility::isStringMatchesPattern;
using velmor::DKUtility::filterUndeletableFiles;
// Equal lengths, compared from the last character; without caseSensitive two bytes whose codes differ by
// exactly 32 count as equal.
bool CompareString(std::string_view a, std::string_view withString, bool caseSensitive);
// Byte index of the first occurrence, or -1.
int LocateCharecter(std::string_view text, char c);
// The name in a "]"-separated error line (the third non-empty piece after its first "["); the out value is
// left alone for a line with fewer than five pieces.
void parseError(std::string_view line, std::string& forVerificationFailedFile);
// The first path-like match ("/" folders, then a name with an optional extension); empty when none.
std::string getZtsOutFileName(std::string_view line);

}  // namespace velmor::app::DKUtility
