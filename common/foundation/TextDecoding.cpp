/*
 * Turns bytes of uncertain encoding into UTF-8: a piece that passes as UTF-8 is kept, and one that
 * does not is converted byte by byte through a fixed table. The stream functions join each chunk
 * to what the previous call held back in the caller's pending text, so one stream needs its own
 * pending and its chunks in order. One decides for each chunk, the other for each line. Whatever
 * is in pending after the last chunk has not been delivered yet.
 */
#include "common/foundation/TextDecoding.h"

#include <cstdint>
#include <cstring>

#include "platform/TextCodecs.h"

namespace velmor::TextDecoding {

// clang-format off
const std::array<char16_t, 128> kHighByteCharacters = {
    // 0x80
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    // 0x90
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    // 0xA0
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    // 0xB0
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    // 0xC0
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    // 0xD0
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    // 0xE0
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    // 0xF0
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};
// clang-format on

namespace {

bool inRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the sequence a lead byte starts, and the range its second byte must lie in; 0 for a byte
// that cannot start a character.
struct Lead {
  // Counts the lead byte itself, so ASCII has length 1.
  int length;
  unsigned char secondLow;
  unsigned char secondHigh;
};

Lead leadOf(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  // C0 and C1 are left out because they could only encode ASCII in two bytes. The raised lower
  // limits after E0 and F0 likewise bar forms longer than needed.
  if (inRange(c, 0xC2, 0xDF)) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  // ED lies in this range too, so its narrower test has to come before this one.
  if (inRange(c, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  if (inRange(c, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

}  // namespace

Utf8Check checkUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time: the usual output is almost all ASCII.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      // Tests the top bit of all eight bytes at once; byte order makes no difference to the
      // result.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    // The block loop can end exactly at n, where p[i] would be past the end.
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = leadOf(c);
    if (lead.length == 0) return {false, 0};
    const std::size_t left = n - i;
    const std::size_t have = left < static_cast<std::size_t>(lead.length) ? left : lead.length;
    // Bytes already present are checked before the sequence may count as unfinished, so E2 28 is
    // rejected at once rather than held back.
    if (have >= 2 && !inRange(p[i + 1], lead.secondLow, lead.secondHigh)) return {false, 0};
    for (std::size_t k = 2; k < have; ++k) {
      if (!inRange(p[i + k], 0x80, 0xBF)) return {false, 0};
    }
    // Reached only at the end of the input. E2 82, the first two bytes of "€", gives a valid
    // result with a tail of 2.
    if (have < static_cast<std::size_t>(lead.length)) return {true, have};
    i += have;
  }
  return {true, 0};
}

void appendEightBit(std::string& out, std::string_view bytes) {
  // Only an estimate: some table characters take three bytes in UTF-8, and the string grows if
  // needed.
  out.reserve(out.size() + bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      platform::appendUtf8(out, kHighByteCharacters[c - 0x80]);
    }
  }
}

std::string decodeUtf8OrEightBit(std::string_view bytes) {
  if (isUtf8(bytes)) return std::string(bytes);
  std::string out;
  appendEightBit(out, bytes);
  return out;
}

std::string decodeStreamChunk(std::string& pending, std::string_view chunk) {
  std::string bytes = std::move(pending);
  // A moved-from string has no specified content, so it is emptied explicitly.
  pending.clear();
  bytes.append(chunk);
  const Utf8Check check = checkUtf8(bytes);
  // The bytes held back earlier are part of this piece and are decoded with it; pending stays
  // empty.
  if (!check.valid) return decodeUtf8OrEightBit(bytes);
  // The tail must be copied before resize cuts it off. If E2 82 is held and the next chunk starts
  // with AC, that call returns "€" whole.
  pending = bytes.substr(bytes.size() - check.incompleteTail);
  bytes.resize(bytes.size() - check.incompleteTail);
  return bytes;
}

std::string decodeStreamLines(std::string& pending, std::string_view chunk) {
  std::string bytes = std::move(pending);
  pending.clear();
  bytes.append(chunk);
  std::string out;
  std::size_t start = 0;
  // The line feed byte never occurs inside a longer UTF-8 sequence, so cutting after it splits no
  // character. Each line is judged alone, and a bad one leaves its neighbours as they are.
  for (std::size_t lineFeed = bytes.find('\n'); lineFeed != std::string::npos;
       lineFeed = bytes.find('\n', start)) {
    out += decodeUtf8OrEightBit(std::string_view(bytes).substr(start, lineFeed + 1 - start));
    start = lineFeed + 1;
  }
  const std::string_view rest = std::string_view(bytes).substr(start);
  const Utf8Check check = checkUtf8(rest);
  // A valid unfinished line is delivered at once, apart from a split last character, so output
  // does not wait for a line feed.
  if (check.valid) {
    out.append(rest.substr(0, rest.size() - check.incompleteTail));
    pending = std::string(rest.substr(rest.size() - check.incompleteTail));
  } else if (rest.size() > kHeldLineLimit) {
    // An invalid rest normally waits for its line feed so that it is converted in one piece; past
    // the limit it is converted now, which bounds what pending can hold.
    out += decodeUtf8OrEightBit(rest);
  } else {
    pending = std::string(rest);
  }
  return out;
}

}  // namespace velmor::TextDecoding
