// How the loggers build one entry: the date text, the three line forms, the rewrites every line passes
// (older-product user name, product word, the sync session's extra words, the cleanup user name) and text
// measures in UTF-16 code units. Stateless; safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::LogLines {

using TimePoint = std::chrono::system_clock::time_point;

// Date pattern of every buffered line, and of the line logger's traces.
inline constexpr std::string_view kBufferedDatePattern = "EEE LLL d yyyy hh:mm:ss a";
inline constexpr std::string_view kLineDatePattern = "EEE LLL d yyyy h:m:s a";

// The time written with a date pattern in the format time zone (DKUtility::formatDate). The text is the
// calling thread's own copy, valid until its next call.
const std::string& dateText(TimePoint time, std::string_view pattern);
// The bundle's value for a pattern used as a key, or the key itself when the bundle has none.
std::string localizedPattern(std::string_view key);

// "<date> : <message> \n".
std::string traceLine(std::string_view date, std::string_view message);
// "Information : <date> : <message> \n".
std::string keyedSessionLine(std::string_view date, std::string_view message);
// "<message>\n".
std::string sessionLine(std::string_view message);

// Every occurrence of target, compared without regard to ASCII letter case, replaced by replacement. An
// empty target replaces nothing.
std::string replaceIgnoringCase(std::string_view text, std::string_view target, std::string_view replacement);

// The older-product user name becomes the account user name.
std::string rewriteUserName(std::string line);
// "::dunmeer" becomes "::" and the lower-cased application name.
std::string rewriteProductWord(std::string line);
// The user name then the product word: the rewrite of nearly every line.
std::string rewriteLine(std::string line);
// The sync session log's order: product word, "in dunmeer", user name, then the maker word when the
// application name is exactly "Dunmeer".
std::string rewriteSyncLine(std::string line);
// The same rewrite of the line that starts at `from` and runs to the end of text, in place: the text before
// it is left alone, and a line that needs no rewrite is not copied.
void rewriteLineAt(std::string& text, std::size_t from);
// The cleanup variants: every spelling of user becomes user as given, then the product word.
std::string rewriteCleanupLine(std::string line, std::string_view user);

// Length of a UTF-8 text in UTF-16 code units (what the thresholds count).
std::size_t utf16Length(std::string_view text);
bool isValidUtf8(std::string_view text);
// The last `units` UTF-16 code units of a UTF-8 text, started at a character boundary (so one unit fewer
// when the cut would split a surrogate pair).
std::string utf16Tail(std::string_view text, std::size_t units);

}  // namespace velmor::LogLines
