/*
 * Reads an XML property list into a PlistValue tree. pugixml parses the bytes with references left
 * undecoded; Converter then walks the nodes, recursing through dict() and array(), while text()
 * joins and decodes the character data that the number, date and base64 helpers interpret. One
 * PlistBudget for each read is charged along the way and stops documents beyond the limits. Any
 * helper may give up through fail(), whose exception read() turns into a damaged result.
 */
#include "platform/XmlPlistReader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include <pugixml.hpp>

#include "platform/PlistBudget.h"
#include "platform/TextCodecs.h"

namespace platform {

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.

struct Damaged {
  // Not derived from std::exception, so it needs its own catch clause, which read() has. Code that
  // calls these helpers from elsewhere must catch it too.
  std::string why;
};

[[noreturn]] void fail(std::string why) { throw Damaged{std::move(why)}; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isBlank(std::string_view s) { return trimmed(s).empty(); }


// The character a reference such as "#38", "#x26" or "amp" names.
std::uint32_t referenced(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name.size() < 2 || name[0] != '#') fail("unknown entity &" + std::string(name) + ";");
  // Only a lowercase x marks hexadecimal: "#x26" leaves the digits "26", read as 38, the
  // ampersand. "#X26" is read as decimal and fails at the X.
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint32_t c = 0;
  // A number too large for 32 bits sets error, and a stray character leaves end short of the last
  // digit; both are refused.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    fail("bad character reference &" + std::string(name) + ";");
  if (c == 0) fail("a text or key holds U+0000");
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) fail("a character reference names no character");
  return c;
}

// Text with its entity and character references replaced.
void appendDecoded(std::string& out, std::string_view raw) {
  for (;;) {
    const std::size_t amp = raw.find('&');
    out.append(raw.substr(0, amp));
    if (amp == std::string_view::npos) return;
    const std::size_t semicolon = raw.find(';', amp);
    // The longest reference ("#x10FFFF" and some leading zeros) is short; a lone "&" is damage.
    if (semicolon == std::string_view::npos || semicolon - amp > 16) fail("a lone & in a text");
    appendUtf8(out, referenced(raw.substr(amp + 1, semicolon - amp - 1)));
    // Reading goes on behind the semicolon and the output is not scanned again, so an ampersand
    // that came from a reference cannot start another one.
    raw.remove_prefix(semicolon + 1);
  }
}


PlistData base64Data(std::string_view text) {
  PlistData data;
  data.bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  bool padded = false;
  for (const char c : text) {
    if (isSpace(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const int digit = base64Value(c);
    if (digit < 0 || padded) fail("bad base64 in <data>");
    // Each digit adds 6 bits, and a byte leaves from the top once 8 are held. "TWE=" gives 19 and
    // 22, so bits is 1238 with 12 held: 1238 >> 4 = 77 goes out and 6 stays in 4 bits. The digit 4
    // makes 388 with 10 held: 388 >> 2 = 97 goes out. The result is "Ma"; fewer than 8 bits left
    // at the end are dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    held += 6;
    if (held >= 8) {
      held -= 8;
      data.bytes.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  return data;
}

// Sign and base prefix are taken off by hand because from_chars reads neither a plus nor "0x", and
// the magnitude is unsigned so that -2^63 fits. "-0x10" becomes base 16, magnitude 16, result -16.
std::int64_t integerText(std::string_view text) {
  std::string_view s = trimmed(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (s.empty() || error != std::errc() || end != s.data() + s.size())
    fail("bad <integer> \"" + std::string(text.substr(0, 40)) + "\"");
  // 18446744073709551615 therefore comes back as -1.
  if (!negative) return static_cast<std::int64_t>(magnitude);  // above 2^63-1: the unsigned value's bits
  if (magnitude > (std::uint64_t{1} << 63)) fail("an <integer> below the 64-bit range");
  return static_cast<std::int64_t>(~magnitude + 1);
}

double realText(std::string_view text) {
  std::string_view s = trimmed(text);
  // from_chars accepts a leading minus but no plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (error == std::errc::result_out_of_range && end == s.data() + s.size()) {
    // Too large or too small for a double: infinity or zero, with the sign, as the C library reads it.
    const std::size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return s.front() == '-' ? -magnitude : magnitude;
  }
  if (s.empty() || error != std::errc() || end != s.data() + s.size())
    fail("bad <real> \"" + std::string(text.substr(0, 40)) + "\"");
  return d;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count with the year before, so the year starts in March and the leap day
  // falls at its end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down: y = -1
  // gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2001-01-01, y is 2000, era 5, yoe 0, and doy (153 * 10 + 2) / 5 + 1 - 1 = 306. The result
  // is 5 * 146097 + 306 - 719468 = 11323 days.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "2001-01-01T00:00:00Z".
PlistDate dateText(std::string_view text) {
  const std::string_view s = trimmed(text);
  // Reads exactly width digits: from_chars stops at the first other character, and end then misses
  // its mark. It does not check the length of s, so the size test below must come first.
  auto field = [&](std::size_t at, std::size_t width, unsigned lo, unsigned hi) {
    unsigned n = 0;
    const auto [end, error] = std::from_chars(s.data() + at, s.data() + at + width, n);
    if (error != std::errc() || end != s.data() + at + width || n < lo || n > hi)
      fail("bad <date> \"" + std::string(s.substr(0, 40)) + "\"");
    return n;
  };
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
    fail("bad <date> \"" + std::string(s.substr(0, 40)) + "\"");
  const unsigned year = field(0, 4, 0, 9999), month = field(5, 2, 1, 12), day = field(8, 2, 1, 31);
  // A second of 60, a leap second, is let through and counts as the first second of the next
  // minute.
  const unsigned hour = field(11, 2, 0, 23), minute = field(14, 2, 0, 59), second = field(17, 2, 0, 60);
  const std::int64_t unix = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return *PlistDate::fromReferenceSeconds(static_cast<double>(unix - PlistDate::kReferenceEpoch));
}

class Converter {
 public:
  explicit Converter(const PlistLimits& limits) : budget_(limits) {}

  // depth is the number of containers around the node. The root has 0, and a container checks its
  // own level, one more, before it reads its children; this is what bounds the recursion.
  PlistValue value(const pugi::xml_node& node, std::size_t depth) {
    if (!budget_.value()) fail(budget_.damage());
    const std::string_view name = node.name();
    if (name == "dict") return PlistValue(dict(node, depth + 1));
    if (name == "array") return PlistValue(array(node, depth + 1));
    if (name == "string" || name == "key") return PlistValue(text(node));
    if (name == "integer") return PlistValue(integerText(text(node)));
    if (name == "real") return PlistValue(realText(text(node)));
    if (name == "true" || name == "false") {
      for (const pugi::xml_node& child : node.children())
        if (child.type() == pugi::node_element) fail("an element inside <" + std::string(name) + ">");
      return PlistValue(name == "true");
    }
    if (name == "date") return PlistValue(dateText(text(node)));
    if (name == "data") {
      PlistData data = base64Data(text(node));
      // Data is charged twice: text() has already counted the base64 characters, and this adds the
      // decoded bytes.
      if (!budget_.text(data.bytes.size())) fail(budget_.damage());
      return PlistValue(std::move(data));
    }
    fail("unknown element <" + std::string(name.substr(0, 40)) + ">");
  }

  // The one value element among node's children (blank text around it allowed).
  static pugi::xml_node onlyElement(const pugi::xml_node& node) {
    pugi::xml_node found;
    for (const pugi::xml_node& child : node.children()) {
      // Blank text between elements does reach the tree, because read() parses with
      // parse_ws_pcdata.
      if (child.type() == pugi::node_pcdata && isBlank(child.value())) continue;
      if (child.type() != pugi::node_element || found) fail("more than one value at the top");
      found = child;
    }
    if (!found) fail("no value");
    return found;
  }

 private:
  PlistArray array(const pugi::xml_node& node, std::size_t depth) {
    if (!budget_.depth(depth)) fail(budget_.damage());
    PlistArray out;
    for (const pugi::xml_node& child : node.children()) {
      if (skippable(child)) continue;
      out.push_back(value(child, depth));
    }
    return out;
  }

  PlistDict dict(const pugi::xml_node& node, std::size_t depth) {
    if (!budget_.depth(depth)) fail(budget_.damage());
    PlistDict out;
    std::optional<std::string> key;
    for (const pugi::xml_node& child : node.children()) {
      if (skippable(child)) continue;
      // Children alternate between key and value; key is set exactly while a value is due. A key
      // is charged to the budget as a value of its own.
      if (!key) {
        if (std::strcmp(child.name(), "key") != 0) fail("a dictionary value without a <key>");
        if (!budget_.value()) fail(budget_.damage());
        key = text(child);
        continue;
      }
      // The later value of a repeated key replaces the earlier one.
      out.insert_or_assign(std::move(*key), value(child, depth));
      key.reset();
    }
    if (key) fail("a <key> without a value");
    return out;
  }

  // Blank text between elements; anything else that is no element is damage.
  static bool skippable(const pugi::xml_node& child) {
    // A CDATA section between elements is refused even when it is blank.
    if (child.type() == pugi::node_element) return false;
    if (child.type() == pugi::node_pcdata && isBlank(child.value())) return true;
    fail("text between the elements of a container");
  }

  // A text may come in several nodes, which are joined in order. References are decoded in plain
  // text only; CDATA is taken as it stands. Budget and UTF-8 are checked on the joined result.
  std::string text(const pugi::xml_node& node) {
    std::string out;
    for (const pugi::xml_node& child : node.children()) {
      if (child.type() == pugi::node_pcdata)
        appendDecoded(out, child.value());
      else if (child.type() == pugi::node_cdata)
        out.append(child.value());
      else
        fail("an element inside <" + std::string(node.name()) + ">");
    }
    if (!budget_.text(out.size())) fail(budget_.damage());
    // The parser takes any bytes as UTF-8; texts go on into JSON and other files that must be UTF-8.
    if (!isValidUtf8(out)) fail("a text or key is not UTF-8");
    return out;
  }

  PlistBudget budget_;
};

}  // namespace

PlistParseResult XmlPlistReader::read(std::string_view bytes, const PlistLimits& limits) {
  // XML holds no NUL character, and pugixml would end a text at one.
  if (bytes.find('\0') != std::string_view::npos) return PlistParseResult::damaged("a NUL byte in the XML");
  try {
    pugi::xml_document document;
    // Entities are left alone here (no parse_escapes) and decoded by the converter, which refuses U+0000.
    // Line ends are kept as they stand (no parse_eol): a text holding a carriage return, which the writer
    // leaves raw, must read back the same.
    const unsigned options = pugi::parse_cdata | pugi::parse_ws_pcdata;
    // Comments, processing instructions, the XML declaration and the DOCTYPE are not asked for in
    // the options, so pugixml leaves them out of the tree and the converter need not skip them.
    // load_buffer parses a copy of its own, so the caller's bytes stay unchanged.
    const pugi::xml_parse_result parsed =
        document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_utf8);
    if (!parsed) return PlistParseResult::damaged(std::string("not XML: ") + parsed.description());
    pugi::xml_node root = Converter::onlyElement(document);
    // The plist wrapper is optional: a bare value element at the top is read just the same.
    if (std::strcmp(root.name(), "plist") == 0) root = Converter::onlyElement(root);
    Converter converter(limits);
    return {converter.value(root, 0), {}};
  } catch (const Damaged& damaged) {
    return PlistParseResult::damaged(damaged.why);
  } catch (const std::bad_alloc&) {
    return PlistParseResult::damaged("too large to read");
  }
}

}  // namespace platform
