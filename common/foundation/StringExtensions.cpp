/*
 * Text helpers written as free functions over UTF-8 views, most of them thin layers on a few
 * internal primitives. Edits by character work on a table of start offsets, versions become lists
 * of integers before they are compared, and URL escaping is one byte loop steered by a predicate.
 * Wildcard patterns are prepared in a constructor and then run against texts by a matcher that
 * returns to the latest "*" on a mismatch. A few functions also look at the file system, read or
 * write a file, or read a setting. No results are kept between calls, except in a
 * WildcardExpression its caller holds.
 */
#include "common/foundation/StringExtensions.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "common/foundation/Settings.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace {

// ---- UTF-8 walking ----

// Start offsets of the characters of a text, and its length as the last entry. A byte that starts no valid
// sequence counts as one character of its own.
std::vector<std::size_t> characterStarts(std::string_view text) {
  // Character k spans starts[k] to starts[k + 1]. "aé" gives 0, 1, 3: two characters and the
  // closing length.
  std::vector<std::size_t> starts;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    starts.push_back(static_cast<std::size_t>(i));
    UChar32 c;
    U8_NEXT(s, i, length, c);
    (void)c;
  }
  // The closing entry spares callers a special case for the last character. It also means the
  // table is never empty, so size() - 1 is the character count, 0 for an empty text.
  starts.push_back(text.size());
  return starts;
}

// Folding maps one code point to one code point, so the result has as many elements as the text
// has characters and "?" can count them.
std::u32string codePoints(std::string_view text, bool fold) {
  std::u32string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT reports an invalid sequence as a negative value. Converted as it is, -1 would become
    // 0xFFFFFFFF, which equals kAnyRun, and a broken byte in a pattern would act as "*".
    if (c < 0) c = 0xFFFD;
    out.push_back(static_cast<char32_t>(fold ? u_foldCase(c, U_FOLD_CASE_DEFAULT) : c));
  }
  return out;
}

// The text with every byte that belongs to no valid UTF-8 sequence dropped.
std::string validUtf8(std::string_view text, bool* wasValid = nullptr) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  bool valid = true;
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      valid = false;
    else
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  // Callers that only want the check pass the flag and ignore the returned text.
  if (wasValid) *wasValid = valid;
  return out;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Follows the Unicode White_Space property, so line ends and the no-break space count as well as
// the plain space.
bool isBlank(UChar32 c) { return u_isUWhiteSpace(c); }

std::string trimBlanks(std::string_view text) {
  const auto starts = characterStarts(text);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // Decodes character k from its known start, which lets the trim below work from the end without
  // stepping backwards through UTF-8.
  auto at = [&](std::size_t k) {
    int32_t i = static_cast<int32_t>(starts[k]);
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    return c;
  };
  std::size_t first = 0, last = starts.size() - 1;  // characters [first, last)
  while (first < last && isBlank(at(first))) ++first;
  while (last > first && isBlank(at(last - 1))) --last;
  // For a text of blanks alone first meets last, so the length is 0. Otherwise starts[last] is the
  // offset just past the last character kept.
  return std::string(text.substr(starts[first], starts[last] - starts[first]));
}

// One pass from left to right; replaced text is not searched again, so "***" with "**" made "*"
// gives "**". The searched text must not be empty, since start would then never advance.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// ---- versions ----

// Integer value of a part in the manner of a lenient numeric read: leading blanks, a sign, digits; 0 when
// there are none; saturated at the int range.
long long partValue(std::string_view part) {
  std::size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
  bool negative = false;
  // Either sign is stepped over, but only "-" makes the value negative.
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  long long value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    // Capping at each digit keeps the product far inside long long, however many digits follow.
    // "10-beta" stops at the "-" and gives 10; "v2" has no leading digit and gives 0.
    value = std::min<long long>(value * 10 + (part[i] - '0'), INT_MAX);
  }
  return negative ? -value : value;
}

// Gives at least one part, even for an empty text; compareToVelmorVersion relies on this when it
// removes the last one. "1..2" gives 1, 0, 2.
std::vector<long long> versionParts(std::string_view text) {
  std::vector<long long> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(partValue(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The first differing part decides, as a number: "1.10" is newer than "1.9" because 10 > 9. The
// result is exactly 1, 0 or -1, and the named comparisons below test for those values.
int compareParts(const std::vector<long long>& a, const std::vector<long long>& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const long long x = i < a.size() ? a[i] : 0;
    const long long y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

// ---- percent escapes ----

const char kHex[] = "0123456789ABCDEF";

// Works on bytes, not characters, so a character of several bytes yields one escape for each: "é"
// is C3 A9 and becomes "%C3%A9".
template <typename Keep>
std::string percentEscape(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The unsigned value keeps both indexes into kHex between 0 and 15; a negative char would
    // index before the table.
    const auto u = static_cast<unsigned char>(c);
    if (keep(u)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Characters that may stand in a URL as they are: the unreserved and reserved sets and "%".
bool isLegalInUrl(unsigned char c) {
  // Because "%" counts as legal, escapes already in a text pass through the functions built on
  // this test: "a%20b" stays as it is.
  return isAsciiAlnum(c) || std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

// -1 marks a character that is no hex digit; the decoder rejects the whole text on it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- wildcard matching ----

constexpr char32_t kAnyRun = 0xFFFFFFFF;
// Both markers lie above U+10FFFF, the highest code point, so no character of a text can be
// mistaken for one.
constexpr char32_t kAnyOne = 0xFFFFFFFE;

// Walks both sequences and, on a mismatch, lets the latest "*" take one more character. Earlier
// stars need no second try. With "aab" and "*ab", the first "a" matches, the second fails against
// "b", the star takes one character and "ab" then matches.
bool wildcardMatch(const std::u32string& text, const std::u32string& pattern) {
  std::size_t t = 0, p = 0, star = std::u32string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] != kAnyRun && (pattern[p] == kAnyOne || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == kAnyRun) {
      // The run starts out empty: mark is the text position where the pattern after the star is
      // tried first.
      star = p++;
      mark = t;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kAnyRun) ++p;
  // Stars left at the end match an empty run; any other token left over means the text was too
  // short.
  return p == pattern.size();
}

bool isAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// stat follows symbolic links, so a link whose target is gone counts as missing. So does a path
// that cannot be examined.
bool pathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// ---- versions ----

int compareToVersion(std::string_view receiver, std::string_view other) {
  if (receiver == other) return 0;
  return compareParts(versionParts(receiver), versionParts(other));
}

int compareToVelmorVersion(std::string_view receiver, std::string_view other) {
  if (receiver == other) return 0;
  auto a = versionParts(receiver);
  auto b = versionParts(other);
  // Both lists hold at least one part, so there is something to remove. A text without a dot is
  // left with none and compares as zeros.
  a.pop_back();
  b.pop_back();
  return compareParts(a, b);
}

bool isOlderThanVersion(std::string_view r, std::string_view o) { return compareToVersion(r, o) == -1; }
bool isNewerThanVersion(std::string_view r, std::string_view o) { return compareToVersion(r, o) == 1; }
bool isEqualToVersion(std::string_view r, std::string_view o) { return compareToVersion(r, o) == 0; }
bool isEqualOrOlderThanVersion(std::string_view r, std::string_view o) { return compareToVersion(r, o) != 1; }
bool isEqualOrNewerThanVersion(std::string_view r, std::string_view o) { return compareToVersion(r, o) != -1; }
bool isOlderThanVelmorVersion(std::string_view r, std::string_view o) { return compareToVelmorVersion(r, o) == -1; }

// ---- paths ----

bool isChildOfHiddenFolder(std::string_view receiver) { return receiver.find("/.") != std::string_view::npos; }

bool isChildOfFolder(std::string_view receiver, std::string_view path) {
  // The root folder already ends in "/"; it is not doubled.
  std::string folder(receiver);
  if (folder.empty() || folder.back() != '/') folder += '/';
  // A plain text comparison without standardizing. The folder is not its own child, since "/a/b"
  // does not begin with "/a/b/".
  return path.size() >= receiver.size() && path.starts_with(folder);
}

bool isSubFolderOfFolder(std::string_view receiver, std::string_view folder) {
  if (folder.size() > receiver.size()) return false;
  std::string self(receiver), outer(folder);
  // With a slash ending both texts, equal folders match, while "/a/bc" is not taken to lie in
  // "/a/b".
  if (self.empty() || self.back() != '/') self += '/';
  if (outer.empty() || outer.back() != '/') outer += '/';
  return self.compare(0, outer.size(), outer) == 0;
}

// Climbs from the receiver: for receiver "/a/b/c" and path "/a" it compares "/a/b/c", "/a/b", then
// "/a" and returns true.
bool isSuperStringOf(std::string_view receiver, std::string_view path) {
  const std::string target = platform::Paths::standardize(path);
  std::string current = platform::Paths::standardize(receiver);
  while (true) {
    if (current == target) return true;
    // Parents only get shorter, so once current is no longer than the target it cannot become
    // equal to it. The equality test comes first so that a target of "/" is still found.
    if (current == "/" || current.empty() || current.size() <= target.size()) return false;
    current = platform::Paths::parent(current);
  }
}

bool isAnyNonExistentDirectoryInPath(std::string_view receiver, std::string_view top, std::string* dir) {
  const std::string limit = platform::Paths::standardize(top);
  std::string current = platform::Paths::standardize(receiver);
  bool missing = false;
  // The length test ends the walk even when the receiver does not lie below top and limit is never
  // met.
  while (!current.empty() && current != "/" && current != limit && current.size() > limit.size()) {
    if (!pathExists(current)) {
      missing = true;
      // Overwritten at each missing level on the way up, so the last value written is the one
      // nearest top. When nothing is missing, dir keeps its former content.
      if (dir) *dir = current;
    }
    current = platform::Paths::parent(current);
  }
  return missing;
}

bool fileVisible(std::string_view path) {
  const std::string last = platform::Paths::lastComponent(path);
  return last != "." && last != "..";
}

bool isDir(std::string_view receiver) {
  struct stat info {};
  // The copy supplies the terminating zero that stat needs. A symbolic link to a folder counts as
  // a folder.
  return ::stat(std::string(receiver).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isOSFile(std::string_view path) {
  // The null entry holds the place of the volumes root, which is only known at run time and filled
  // in below.
  static const char* const kLocations[] = {
      "/Desktop DB", "/Desktop DF", "/Network", "/Temporary Items", "/TheVolumeSettingsFolder", "/Trash",
      nullptr /* the volumes root */, "/automount", "/bin", "/cores", "/dev", "/etc", "/home", "/net", "/mach",
      "/mach.sym", "/mach_kernel", "/mach_kernel.ctfsys", "/private", "/sbin", "/tmp", "/usr", "/var", "/System"};
  const std::string volumes = platform::Paths::volumesRoot();
  std::vector<std::string> locations;
  for (const char* location : kLocations) locations.push_back(location ? location : volumes);

  // Here the whole path must equal a location; what lies below one on the startup volume is not
  // matched by this test.
  if (std::find(locations.begin(), locations.end(), path) != locations.end()) return true;
  // On another volume, anything below one of those names at the top of the volume counts.
  if (!platform::Paths::isInside(path, volumes) || path.size() <= volumes.size()) return false;
  std::string_view rest = path.substr(volumes.size());
  if (rest.empty() || rest[0] != '/') return false;
  rest.remove_prefix(1);
  // Skips the volume's own name. With "Disk/usr/lib" left after the root, "usr/lib" remains and
  // top becomes "usr", the last component of "/usr". A volume with nothing after its name is no
  // match.
  const std::size_t volumeEnd = rest.find('/');
  if (volumeEnd == std::string_view::npos) return false;
  rest.remove_prefix(volumeEnd + 1);
  const std::string_view top = rest.substr(0, rest.find('/'));
  return std::any_of(locations.begin(), locations.end(),
                     [&](const std::string& location) { return platform::Paths::lastComponent(location) == top; });
}

// ---- escaping and matching ----

std::string escapeDoubleQuotes(std::string_view receiver) { return replaceAll(receiver, "\"", "\"\""); }

std::string escapedPattern(std::string_view receiver) {
  std::string pattern = "*" + std::string(receiver) + "*";
  pattern = replaceAll(pattern, "**", "*");
  pattern = replaceAll(pattern, "?", "*");
  // Backslashes have to be doubled before "|" and "_" are escaped, or the ones added for those
  // would be doubled too. "a_b" ends as "*a\_b*".
  pattern = replaceAll(pattern, "\\", "\\\\");
  pattern = replaceAll(pattern, "|", "\\|");
  pattern = replaceAll(pattern, "_", "\\_");
  return trimBlanks(pattern);
}

bool isStringMatchesExpression(std::string_view receiver, std::optional<std::string_view> pattern) {
  if (!pattern) return false;
  return WildcardExpression(*pattern).matches(receiver);
}

// Every backslash of the pattern is doubled before the match, so each one matches a backslash: only "*" and
// "?" are special.
WildcardExpression::WildcardExpression(std::string_view pattern) : expression_(pattern) {
  // An empty pattern becomes "**" here and so matches any text.
  if (expression_.find_first_of("*?") == std::string::npos) expression_ = "*" + expression_ + "*";
  // A pattern with wildcards is tied to the start of the text only if it begins with "/". "a?c"
  // becomes "*a?c" and also matches "xxabc". A lone "?" is left alone, so it matches texts of
  // exactly one character.
  if (!(expression_.starts_with("/") || expression_.starts_with("*") || pattern == "?")) expression_ = "*" + expression_;
  tokens_ = codePoints(expression_, true);
  for (char32_t& c : tokens_) {
    // Only the pattern's wildcards turn into markers. A "*" or "?" in a text keeps its own code
    // point and is matched as an ordinary character.
    if (c == U'*') c = kAnyRun;
    else if (c == U'?') c = kAnyOne;
  }
  ascii_ = isAscii(expression_);
  // Folding leaves ASCII in ASCII and lowers its capitals alone, so an ASCII pattern and text compare bytes.
  if (ascii_)
    for (char& c : expression_) c = asciiLower(c);
}

bool WildcardExpression::matches(std::string_view text) const {
  // One side outside ASCII is enough to need folding: the Kelvin sign U+212A folds to "k" and so
  // matches an ASCII pattern "k".
  if (!ascii_ || !isAscii(text)) return wildcardMatch(codePoints(text, true), tokens_);
  // The same walk as wildcardMatch, on bytes. In ASCII one byte is one character, so "?" may take
  // a single byte, and no code point copy of the text is made.
  std::size_t t = 0, p = 0, star = std::string::npos, mark = 0;
  const std::string& pattern = expression_;
  while (t < text.size()) {
    // A "*" in the pattern is kept out of this branch because the text may hold a "*" of its own,
    // which would use up the wildcard as a plain character.
    if (p < pattern.size() && pattern[p] != '*' && (pattern[p] == '?' || pattern[p] == asciiLower(text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "%" is not kept, so escapes already present are encoded again: "%20" becomes "%2520". A space
// becomes "%20", not "+".
std::string stringByAddingRFC3875PercentEscapesUsingEncodingForKey(std::string_view receiver) {
  return percentEscape(receiver,
                       [](unsigned char c) { return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '*'; });
}

// Takes the delimiters of a query out of the legal set but leaves "/" and "%": "a/b&c" becomes
// "a/b%26c".
std::string stringByAddingRFC3875PercentEscapesUsingEncoding(std::string_view receiver) {
  return percentEscape(receiver, [](unsigned char c) {
    return isLegalInUrl(c) && std::string_view(";?:@&=$+{}<>,").find(static_cast<char>(c)) == std::string_view::npos;
  });
}

std::string stringByAddingRFC3875PercentEscapesUsingEncodingForShare(std::string_view receiver) {
  return percentEscape(receiver, [](unsigned char c) {
    return isLegalInUrl(c) && std::string_view(";?:@&=$+{}<>,_").find(static_cast<char>(c)) == std::string_view::npos;
  });
}

std::optional<std::string> stringByReplacingRFC3875PercentEscapesUsingEncoding(std::string_view receiver) {
  std::string out;
  out.reserve(receiver.size());
  for (std::size_t i = 0; i < receiver.size(); ++i) {
    if (receiver[i] != '%') {
      // A "+" is copied as it is and does not turn into a space.
      out += receiver[i];
      continue;
    }
    // Both digits must exist: "%41" passes with i + 2 equal to 2 and size 3, while "%4" is
    // refused.
    if (i + 2 >= receiver.size()) return std::nullopt;  // a truncated escape
    const int high = hexValue(receiver[i + 1]);
    const int low = hexValue(receiver[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  bool valid = true;
  // Checked only after all escapes are decoded, because the bytes of one character come from
  // several of them: "%C3" alone is invalid, "%C3%A9" is "é".
  validUtf8(out, &valid);
  if (!valid) return std::nullopt;
  return out;
}

std::string posixPathForString(std::string_view text) {
  std::string out(text);
  // Each character gets its own pass. The backslash is not in the list, so those added by one pass
  // are not escaped by a later one.
  for (const char c : std::string_view("`~!#&*()[]?';<>")) {
    const std::string from(1, c);
    out = replaceAll(out, from, "\\" + from);
  }
  return out;
}

// ---- small text operations ----

std::string removeLeadingCharacter(std::string_view receiver) {
  // An empty text has only the closing entry in its table, so starts[1] would lie outside it.
  if (receiver.empty()) return {};
  const auto starts = characterStarts(receiver);
  return std::string(receiver.substr(starts[1]));
}

std::string removeTrailingCharacter(std::string_view receiver) {
  if (receiver.empty()) return {};
  const auto starts = characterStarts(receiver);
  // The second entry from the end is where the last character starts, so a character of several
  // bytes is removed whole.
  return std::string(receiver.substr(0, starts[starts.size() - 2]));
}

std::string trimFirstLastCharacters(std::string_view receiver) {
  const auto starts = characterStarts(receiver);
  if (starts.size() < 3) return {};  // fewer than two characters
  return std::string(receiver.substr(starts[1], starts[starts.size() - 2] - starts[1]));
}

std::string trimCharactersAtFirstandLast(std::string_view receiver) { return trimBlanks(receiver); }

// Forwards, the end is sought after the start, so both markers may be the same character.
// Backwards, each marker's last place is found on its own: "a(b)(c)" with "(" and ")" gives "c",
// but equal markers give nullopt. Adjacent markers give an empty text.
std::optional<std::string> subStringFromString(std::string_view receiver, char from, char toString, bool isBackward) {
  const std::size_t start = isBackward ? receiver.rfind(from) : receiver.find(from);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = isBackward ? receiver.rfind(toString) : receiver.find(toString, start + 1);
  if (end == std::string_view::npos || end <= start) return std::nullopt;
  return std::string(receiver.substr(start + 1, end - start - 1));
}

std::string reverseString(std::string_view receiver) {
  const auto starts = characterStarts(receiver);
  std::string out;
  out.reserve(receiver.size());
  // Counting down to 1 and using k - 1 keeps the unsigned index from wrapping. The bytes inside
  // each character stay in order.
  for (std::size_t k = starts.size() - 1; k > 0; --k)
    out.append(receiver.substr(starts[k - 1], starts[k] - starts[k - 1]));
  return out;
}

std::string numberFormat(std::string_view receiver) {
  std::size_t i = 0;
  while (i < receiver.size() && receiver[i] == ' ') ++i;
  // from_chars accepts neither leading blanks nor a "+", so both are skipped first.
  if (i < receiver.size() && receiver[i] == '+') ++i;
  double value = 0;
  const auto parsed = std::from_chars(receiver.data() + i, receiver.data() + receiver.size(), value);
  // from_chars also reads "inf" and "nan", which the finiteness test turns into "0". Text after a
  // valid number is ignored.
  if (parsed.ec != std::errc() || !std::isfinite(value) || value <= 0) return "0";
  UErrorCode status = U_ZERO_ERROR;
  // The fixed locale makes the result independent of the user's settings: "1234.5" gives
  // "$1,234.50".
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createCurrencyInstance(icu::Locale("en_US"), status));
  if (U_FAILURE(status) || !format) return "0";
  icu::UnicodeString text;
  format->format(value, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool saveToFile(std::string_view receiver, const std::string& path, std::string* error) {
  // Mode 0644 lets the owner write and everyone read.
  const auto status = platform::SecureFile::writeAtomically(path, validUtf8(receiver), 0644);
  if (!status && error) *error = status.message();
  return status.ok();
}

std::optional<std::string> loadStringFromFile(const std::string& path) {
  // Binary mode keeps line ends as they are in the file. An empty file gives an empty text, not
  // nullopt.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  bool valid = true;
  validUtf8(text, &valid);
  if (!valid) return std::nullopt;
  return text;
}

// ---- the older scrambled form ----

namespace {

// With a shift of 1, "7" (0x37) becomes 0x6E, "n", and shifting right restores it. Bits pushed
// above the sixteenth are lost, so a unit of 0x8000 or more does not come back with that shift.
std::string shiftUnits(std::string_view text, unsigned shift, bool left) {
  const icu::UnicodeString source = unicode(text);
  icu::UnicodeString shifted;
  for (int32_t i = 0; i < source.length(); ++i) {
    const auto unit = static_cast<std::uint32_t>(source.charAt(i));
    shifted.append(static_cast<char16_t>(left ? (unit << shift) & 0xFFFF : unit >> shift));
  }
  std::string out;
  shifted.toUTF8String(out);
  return out;
}

}  // namespace

// A missing number or one outside 1 to 15 falls back to 1. A shift of 0 would leave the text
// unchanged, and 16 would push every bit out of the unit.
unsigned scrambleShift() {
  const std::string text = Settings::shared().text("ScrambleShift", "1");
  unsigned value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return parsed.ec == std::errc() && value >= 1 && value <= 15 ? value : 1;
}

// An explicit shift is used without the range check of scrambleShift. Reading a value back needs
// the same shift that wrote it.
std::string encryptedString(std::string_view receiver, std::optional<unsigned> shift) {
  return shiftUnits(receiver, shift.value_or(scrambleShift()), true);
}

std::string decryptedString(std::string_view receiver, std::optional<unsigned> shift) {
  return shiftUnits(receiver, shift.value_or(scrambleShift()), false);
}

std::vector<std::string> splitKeepingEmpty(std::string_view receiver, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = receiver.find(separator); at != std::string_view::npos; at = receiver.find(separator, start)) {
    parts.emplace_back(receiver.substr(start, at - start));
    start = at + 1;
  }
  // The rest after the last separator is added even when empty, so n separators give n + 1 pieces:
  // "a/" gives "a" and "".
  parts.emplace_back(receiver.substr(start));
  return parts;
}

}  // namespace velmor
