/*
 * Scans the single tokens of JSON text for the event loop in the header, which picks a reader by
 * the token's first character. The readers share one cursor and work on a local position, storing
 * it back only once the token's form is accepted. A failure ends the whole read, so nothing is
 * rewound and output strings may be left half filled.
 */
#include "common/foundation/JsonEventReader.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>

namespace velmor {
namespace {

// Numbers are read as C reads them, whatever the process's locale says of the decimal point.
locale_t cLocale() {
  // Made once, on first use, and kept for the life of the process. Under a locale with a decimal
  // comma, plain strtod would stop at the point and read 1.5 as 1.
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u"; -1 when they are not there.
long readHex4(const char*& at, const char* end) {
  // Checked once for all four digits; the position moves only when all of them are valid.
  if (end - at < 4) return -1;
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexDigit(at[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  at += 4;
  return value;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which readString ensures. For example
// 0x20AC takes three bytes: E2 82 AC.
void appendUtf8(std::string& out, unsigned long codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t JsonEventReader::utf8SequenceLength(const char* first, const char* last) {
  const auto* at = reinterpret_cast<const unsigned char*>(first);
  const auto* end = reinterpret_cast<const unsigned char*>(last);
  const unsigned char lead = at[0];
  std::size_t length = 0;
  // Only the second byte's range depends on the lead: E0 and F0 raise its lower end against
  // overlong forms, ED lowers the upper end to keep surrogates out, and F4 to stop at U+10FFFF.
  // Leads C0 and C1 could only start overlong forms and fall through to 0.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the later bytes are touched, as the lead may be the last byte of the text.
  if (static_cast<std::size_t>(end - at) < length) return 0;
  if (at[1] < low || at[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at[i] < 0x80 || at[i] > 0xBF) return 0;
  }
  return length;
}

bool JsonEventReader::readLiteral(Cursor& cursor, std::string_view word) {
  if (static_cast<std::size_t>(cursor.end - cursor.at) < word.size() ||
      std::memcmp(cursor.at, word.data(), word.size()) != 0)
    return false;
  cursor.at += word.size();
  return true;
}

// Appends to `out` without clearing it, so the caller empties the buffer first.
bool JsonEventReader::readString(Cursor& cursor, std::string& out) {
  const char* at = cursor.at;
  const char* const end = cursor.end;
  for (;;) {
    // A run of plain printable ASCII is copied at once.
    const char* run = at;
    at = plainRunEnd(at, end);
    out.append(run, at);
    if (at == end) return false;
    const auto c = static_cast<unsigned char>(*at);
    if (c == '"') {
      cursor.at = at + 1;
      return true;
    }
    // The run stops only at a quote, a backslash, a control character or a byte past ASCII, so
    // what passes this and the next test is a backslash.
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(at, end);
      if (length == 0) return false;
      out.append(at, length);
      at += length;
      continue;
    }
    // An escape.
    if (++at == end) return false;
    switch (*at++) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const long unit = readHex4(at, end);
        // A low surrogate may not come first; the -1 of missing digits is refused here too.
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high surrogate stands only before a low one.
          if (end - at < 2 || at[0] != '\\' || at[1] != 'u') return false;
          at += 2;
          const long second = readHex4(at, end);
          // The lower bound also catches the -1 of readHex4.
          if (second < 0xDC00 || second > 0xDFFF) return false;
          // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
          // 0x1F600.
          appendUtf8(out, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                              (static_cast<unsigned long>(second) - 0xDC00));
        } else {
          appendUtf8(out, static_cast<unsigned long>(unit));
        }
        break;
      }
      default: return false;
    }
  }
}

JsonEventReader::Number JsonEventReader::readNumber(Cursor& cursor, NumberValue& value, std::string& text) {
  const char* const start = cursor.at;
  const char* at = start;
  const char* const end = cursor.end;
  const bool negative = at != end && *at == '-';
  if (negative) ++at;
  if (at == end || !isDigit(*at)) return Number::Invalid;
  // Whole digits: a single 0, or digits not starting with 0.
  const char* digits = at;
  // In "01" the number ends after the 0, and the event loop then refuses the 1 as no separator.
  if (*at == '0') {
    ++at;
  } else {
    while (at != end && isDigit(*at)) ++at;
  }
  const char* digitsEnd = at;
  // A fraction or an exponent makes the number a float even when its value is whole, as in 1.0 or
  // 1e2.
  bool integral = true;
  if (at != end && *at == '.') {
    integral = false;
    ++at;
    if (at == end || !isDigit(*at)) return Number::Invalid;
    while (at != end && isDigit(*at)) ++at;
  }
  if (at != end && (*at == 'e' || *at == 'E')) {
    integral = false;
    ++at;
    if (at != end && (*at == '+' || *at == '-')) ++at;
    if (at == end || !isDigit(*at)) return Number::Invalid;
    while (at != end && isDigit(*at)) ++at;
  }
  cursor.at = at;
  if (integral) {
    // As a whole number when it fits in 64 bits, else as a floating one.
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (const char* d = digits; d != digitsEnd && fits; ++d) {
      const auto digit = static_cast<std::uint64_t>(*d - '0');
      // Tested before multiplying, so the sum cannot wrap: after 1844674407370955161 a last digit
      // 5 still fits, while 6 does not.
      if (magnitude > (UINT64_MAX - digit) / 10) fits = false;
      else magnitude = magnitude * 10 + digit;
    }
    if (fits && !negative) {
      value.unsignedValue = magnitude;
      return Number::Unsigned;
    }
    // Negative numbers reach one further than positive ones. The magnitude 9223372036854775808 has
    // no positive int64 to negate, so it is mapped to INT64_MIN directly; one more goes on as a
    // float. "-0" becomes the signed integer 0.
    if (fits && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      value.signedValue = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                              ? INT64_MIN
                              : -static_cast<std::int64_t>(magnitude);
      return Number::Signed;
    }
  }
  // The copy gives strtod_l the terminating null that the input view may lack.
  text.assign(start, at);
  value.floatValue = ::strtod_l(text.c_str(), nullptr, cLocale());
  // A number too large for a double is refused, not read as infinity.
  return std::isfinite(value.floatValue) ? Number::Float : Number::Invalid;
}

}  // namespace velmor
