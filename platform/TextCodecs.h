// Small text codecs that several readers share: a code point appended as UTF-8, a check of UTF-8, and the
// value of one base64 digit. Stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Appends the code point as UTF-8. The caller decides what stands for an invalid one (surrogates, values
// above U+10FFFF); this only encodes.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// Whether the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// The value 0..63 of a base64 digit of the standard alphabet, or -1 for any other character.
int base64Value(char c);

}  // namespace platform
