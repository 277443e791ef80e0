#include "common/foundation/urlEncode.h"

#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/foundation/ConsoleProtocol.h"
#include "platform/TextCodecs.h"

namespace velmor {

namespace {

using Units = std::u16string;
namespace protocol = console_protocol;

bool isSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// UTF-8 (or, with `lenient`, UTF-8 that may carry lone surrogate halves as three-byte sequences) as UTF-16
// code units; nullopt for anything else.
std::optional<Units> toUnits(std::string_view text, bool lenient) {
  Units out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    std::uint32_t c = 0;
    std::size_t len = 0;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      len = 4;
    } else {
      return std::nullopt;
    }
    if (i + len > n) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms and values beyond Unicode are refused; surrogates only when asked for.
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))) return std::nullopt;
    if (isSurrogate(c) && !lenient) return std::nullopt;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

// Code units as UTF-8; pairs are joined, and a lone half is written as its own three-byte sequence unless
// `strict`, which refuses it (nullopt).
std::optional<std::string> fromUnits(const Units& units, bool strict) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      platform::appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (isSurrogate(u) && strict) {
      return std::nullopt;
    } else {
      platform::appendUtf8(out, u);
    }
  }
  return out;
}

template <typename Text>
Text swapGroups(const Text& text, const std::array<int, 4>& permutation, bool encode, bool keepTail) {
  Text out;
  out.reserve(text.size());
  std::size_t g = 0;
  for (; g + 4 <= text.size(); g += 4) {
    typename Text::value_type group[4];
    for (int i = 0; i < 4; ++i) {
      if (encode)
        group[i] = text[g + static_cast<std::size_t>(permutation[static_cast<std::size_t>(i)])];
      else
        group[permutation[static_cast<std::size_t>(i)]] = text[g + static_cast<std::size_t>(i)];
    }
    out.append(group, 4);
  }
  if (keepTail) out.append(text, g, Text::npos);
  return out;
}

std::string swapText(std::string_view text, bool encode) {
  const auto units = toUnits(text, true);
  if (!units) return {};
  return *fromUnits(swapGroups(*units, protocol::kValuePermutation, encode, false), false);
}

bool isBase64Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string encode(std::string_view text, bool padWholeGroups) {
  const auto units = toUnits(text, false);
  if (text.empty() || !units) return {};
  const std::size_t n = units->size();
  std::size_t pad = 4 - n % 4;  // a length already a multiple of four gets four pad characters
  if (pad == 4 && !padWholeGroups) pad = 0;
  const Units padded = *units + Units(pad, u'#');

  char header[32];
  std::snprintf(header, sizeof header, "%zu%010zu", pad, n);
  const std::string inner =
      header + *fromUnits(swapGroups(padded, protocol::kValuePermutation, true, false), false);
  return urlEncode::base64EncodeData(swapText(urlEncode::base64EncodeData(inner), true));
}

}  // namespace

std::string urlEncode::swapCharsToEnc(std::string_view text) { return swapText(text, true); }

std::string urlEncode::swapCharsToDec(std::string_view text) { return swapText(text, false); }

std::string urlEncode::base64EncodeData(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::optional<std::string> urlEncode::base64DecodeString(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned int group = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=' || isBase64Blank(c)) continue;
    const int value = platform::base64Value(c);
    if (value < 0) return std::nullopt;
    group = (group << 6) | static_cast<unsigned int>(value);
    if (++count == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  if (count == 2) {
    out += static_cast<char>((group >> 4) & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>((group >> 10) & 0xFF);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return out;
}

std::string urlEncode::encodePerRequirement(std::string_view text) { return encode(text, true); }

std::string urlEncode::encodePerRequirementForCLUEncoding(std::string_view text) {
  const auto units = toUnits(text, false);
  if (text.empty() || !units) return {};
  const std::size_t n = units->size();
  const std::size_t pad = 4 - n % 4;
  char header[32];
  std::snprintf(header, sizeof header, "%zu%010zu", pad, n);
  return base64EncodeData(base64EncodeData(header + std::string(text) + std::string(pad, '#')));
}

std::string urlEncode::encodePerRequirementForWebSock(std::string_view text) { return encode(text, false); }

std::string urlEncode::decodePerRequirement(std::string_view text) {
  if (text.empty()) return {};
  const auto outerBytes = base64DecodeString(text);
  if (!outerBytes) return {};
  const auto outer = toUnits(*outerBytes, false);
  if (!outer) return {};
  const auto innerBytes = base64DecodeString(*fromUnits(swapGroups(*outer, protocol::kValuePermutation, false, false), false));
  if (!innerBytes) return {};
  const auto inner = toUnits(*innerBytes, true);
  if (!inner || inner->size() < 11) return {};

  // A pad digit (0 in the unpadded form), ten length digits, then the rearranged padded text.
  const char16_t padDigit = (*inner)[0];
  if (padDigit < u'0' || padDigit > u'4') return {};
  const std::size_t pad = static_cast<std::size_t>(padDigit - u'0');
  std::size_t n = 0;
  for (std::size_t i = 1; i < 11; ++i) {
    const char16_t c = (*inner)[i];
    if (c < u'0' || c > u'9') return {};
    n = n * 10 + static_cast<std::size_t>(c - u'0');
  }
  if (inner->size() - 11 < pad + n) return {};
  const Units plain = swapGroups(inner->substr(11, pad + n), protocol::kValuePermutation, false, false);
  if (plain.size() < n) return {};
  return fromUnits(plain.substr(0, n), true).value_or(std::string());
}

std::string urlEncode::encryptServerTime(std::int64_t seconds) {
  if (seconds < 0) return {};
  const std::string plain = std::to_string(seconds) + std::string(console_protocol::kTokenSuffix);
  return swapGroups(plain, console_protocol::kTokenPermutation, true, true);
}

std::string urlEncode::decrtyptServerTime(std::string_view token) {
  const std::size_t suffix = console_protocol::kTokenSuffix.size();
  if (token.size() <= suffix || token.size() > suffix + 19) return {};
  for (const char c : token)
    if (c < '0' || c > '9') return {};
  const std::string plain = swapGroups(std::string(token), console_protocol::kTokenPermutation, false, true);
  if (plain.compare(plain.size() - suffix, suffix, console_protocol::kTokenSuffix) != 0) return {};
  std::string seconds = plain.substr(0, plain.size() - suffix);
  // Leading zeros never come out of the encoder.
  if (seconds.size() > 1 && seconds.front() == '0') return {};
  return seconds;
}

}  // namespace velmor
