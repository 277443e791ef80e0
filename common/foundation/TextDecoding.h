// Turning bytes that other programs wrote into UTF-8 text: a strict UTF-8 check that tells a character cut
// at the end of a read from a real fault, and the 8-bit fallback for text that is not UTF-8, where every byte
// stands for one character (bytes below 0x80 are ASCII, the others come from one fixed table, independent of
// any locale). Stateless; safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::TextDecoding {

// The characters of the bytes 0x80 to 0xFF in the 8-bit fallback, in byte order.
extern const std::array<char16_t, 128> kHighByteCharacters;

struct Utf8Check {
  // Every byte before the held tail is well-formed UTF-8 (no overlong forms, surrogates or values above
  // U+10FFFF).
  bool valid = false;
  // When valid: the length (0 to 3) of a character begun at the very end and not yet complete, which the
  // next bytes may finish.
  std::size_t incompleteTail = 0;
};
Utf8Check checkUtf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8 from start to end.
inline bool isUtf8(std::string_view bytes) {
  const Utf8Check check = checkUtf8(bytes);
  return check.valid && check.incompleteTail == 0;
}

// Appends the bytes decoded through the 8-bit fallback, as UTF-8.
void appendEightBit(std::string& out, std::string_view bytes);

// The bytes themselves when they are UTF-8, else their 8-bit fallback reading.
std::string decodeUtf8OrEightBit(std::string_view bytes);

// One read of a stream: what can be decoded now, with the bytes left in pending before it. A character cut
// at the end waits in pending for the next read; bytes that are no UTF-8 at all are read through the 8-bit
// fallback rather than held back for good.
std::string decodeStreamChunk(std::string& pending, std::string_view chunk);

// As decodeStreamChunk, but the fallback is chosen per line: every complete line (up to its line feed) is
// UTF-8 or read through the 8-bit table on its own; of the unfinished last line the well-formed start goes
// out at once, a character cut at the end waits in pending, and a start that is no UTF-8 waits there for
// the rest of its line (bounded: past kHeldLineLimit bytes it is read through the fallback).
inline constexpr std::size_t kHeldLineLimit = 1 << 20;
std::string decodeStreamLines(std::string& pending, std::string_view chunk);

}  // namespace velmor::TextDecoding
