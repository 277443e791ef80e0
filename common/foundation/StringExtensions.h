// Operations on texts that the whole program uses as if texts had them: dotted-version comparison, path
// relations, escaping for SQL literals, URL queries, wildcard patterns and shell paths, wildcard matching,
// small text edits and the older scrambled form of stored values. The receiver is the first parameter.
// Texts are UTF-8; "character" means one Unicode code point. Stateless; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// --- Dotted versions (parts compared as integers; a missing part counts 0 on either side) ---

// 1 when receiver is newer, -1 when older, 0 when equal ("1.2" equals "1.2.0").
int compareToVersion(std::string_view receiver, std::string_view other);
// As compareToVersion with the last part of each text left out ("2.3.4" equals "2.3.9").
int compareToVelmorVersion(std::string_view receiver, std::string_view other);
bool isOlderThanVersion(std::string_view receiver, std::string_view other);
bool isNewerThanVersion(std::string_view receiver, std::string_view other);
bool isEqualToVersion(std::string_view receiver, std::string_view other);
bool isEqualOrOlderThanVersion(std::string_view receiver, std::string_view other);
bool isEqualOrNewerThanVersion(std::string_view receiver, std::string_view other);
bool isOlderThanVelmorVersion(std::string_view receiver, std::string_view other);

// --- Paths ---

// The path contains "/.".
bool isChildOfHiddenFolder(std::string_view receiver);
// path lies inside the receiver folder ("/a/b" holds "/a/b/c", not "/a/bc").
bool isChildOfFolder(std::string_view receiver, std::string_view path);
// The receiver is folder or lies inside it.
bool isSubFolderOfFolder(std::string_view receiver, std::string_view folder);
// The standardized path is the standardized receiver or one of its ancestor folders.
bool isSuperStringOf(std::string_view receiver, std::string_view path);
// Walking from the receiver up towards top (top and "/" not tested): whether some path is missing; dir, when
// given, receives the missing path nearest top.
bool isAnyNonExistentDirectoryInPath(std::string_view receiver, std::string_view top, std::string* dir = nullptr);
// The last component is neither "." nor "..".
bool fileVisible(std::string_view path);
// The receiver names an existing folder.
bool isDir(std::string_view receiver);
// One of the system's own top-level locations, or below such a location at the top of a mounted volume.
bool isOSFile(std::string_view path);

// --- Escaping and matching ---

// Every double quote doubled, for a text placed inside a double-quoted SQL literal.
std::string escapeDoubleQuotes(std::string_view receiver);
// The text as a partial-name exclusion pattern: "*" around it, "**" and "?" made "*", and "\", "|", "_"
// escaped with a backslash; blanks trimmed at both ends.
std::string escapedPattern(std::string_view receiver);
// Case-insensitive wildcard match ("*" any run, "?" one character); a pattern without wildcards matches any
// text that contains it. A missing pattern never matches.
bool isStringMatchesExpression(std::string_view receiver, std::optional<std::string_view> pattern);
// The same match with the pattern prepared once, for many texts. Texts and patterns of ASCII alone are
// matched byte by byte; anything else goes through full case folding.
class WildcardExpression {
 public:
  explicit WildcardExpression(std::string_view pattern);
  bool matches(std::string_view text) const;

 private:
  std::string expression_;  // with the leading "*" the match adds, ASCII letters lower-case when all ASCII
  bool ascii_ = true;
  std::u32string tokens_;  // the folded form, used when the pattern or a text is not ASCII
};
// A URL query value: everything but ASCII letters, digits, "-", "_", "." and "*" as %XX of its UTF-8 bytes.
std::string stringByAddingRFC3875PercentEscapesUsingEncodingForKey(std::string_view receiver);
// Characters not legal in a URL, and those of ";?:@&=$+{}<>,", as %XX.
std::string stringByAddingRFC3875PercentEscapesUsingEncoding(std::string_view receiver);
// As the previous one, with "_" escaped as well.
std::string stringByAddingRFC3875PercentEscapesUsingEncodingForShare(std::string_view receiver);
// Every %XX decoded; nullopt for an invalid escape or bytes that are not UTF-8.
std::optional<std::string> stringByReplacingRFC3875PercentEscapesUsingEncoding(std::string_view receiver);
// Shell-special characters (` ~ ! # & * ( ) [ ] ? ' ; < >) each preceded by a backslash.
std::string posixPathForString(std::string_view text);

// --- Small text operations ---

std::string removeLeadingCharacter(std::string_view receiver);
std::string removeTrailingCharacter(std::string_view receiver);
// Without the first and last characters (stored names are quoted); empty for a text shorter than two.
std::string trimFirstLastCharacters(std::string_view receiver);
// Blanks and line ends removed at both ends.
std::string trimCharactersAtFirstandLast(std::string_view receiver);
// The text between the first marker `from` and the next `toString` after it (with isBackward, the last
// ones); nullopt when either is missing.
std::optional<std::string> subStringFromString(std::string_view receiver, char from, char toString,
                                               bool isBackward = false);
std::string reverseString(std::string_view receiver);
// The pieces between the separators, empty ones kept: "/a//b" gives "", "a", "", "b"; "" gives one "".
std::vector<std::string> splitKeepingEmpty(std::string_view receiver, char separator);
// "0" for a value of 0 or less, else the value as US-dollar currency text.
std::string numberFormat(std::string_view receiver);
// Writes the text (invalid UTF-8 dropped) atomically; error, when given, receives the reason of a failure.
bool saveToFile(std::string_view receiver, const std::string& path, std::string* error = nullptr);
// The file's UTF-8 text; nullopt when it cannot be read or is not UTF-8.
std::optional<std::string> loadStringFromFile(const std::string& path);

// --- The older scrambled form of stored values ---

// Bit shift of the scrambled form: the setting "ScrambleShift" (1 to 15), 1 by default. It is the same in
// every program so that existing values read back.
unsigned scrambleShift();
// Every UTF-16 unit shifted left by the shift and cut to 16 bits. Only for values that other programs read
// in this form (quota figures); secrets are never written with it.
std::string encryptedString(std::string_view receiver, std::optional<unsigned> shift = std::nullopt);
// Every UTF-16 unit shifted right by the shift: reads the scrambled form back.
std::string decryptedString(std::string_view receiver, std::optional<unsigned> shift = std::nullopt);

}  // namespace velmor
