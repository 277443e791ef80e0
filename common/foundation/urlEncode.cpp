#include "common/foundation/urlEncode.h"

#include <openssl/evp.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/TextCodecs.h"

namespace velmor {

namespace {

// Position in the source group of each character of an encoded group; a protocol constant shared with the
// console.
constexpr int kPermutation[4] = {2, 0, 3, 1};

// The characters (code points) of a UTF-8 text as byte ranges, so that rearranging never splits one;
// nullopt for text that is not UTF-8.
std::optional<std::vector<std::string_view>> characters(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return std::nullopt;
    out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string swapGroups(const std::vector<std::string_view>& chars, bool encode) {
  std::string out;
  for (std::size_t g = 0; g + 4 <= chars.size(); g += 4) {
    std::string_view group[4];
    for (int i = 0; i < 4; ++i) {
      if (encode)
        group[i] = chars[g + kPermutation[i]];
      else
        group[kPermutation[i]] = chars[g + i];
    }
    for (const auto& c : group) out.append(c);
  }
  return out;
}


bool isBase64Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The UTF-8 text of decoded bytes, or nullopt when they are not UTF-8.
std::optional<std::string> utf8Text(std::optional<std::string> bytes) {
  if (!bytes || !characters(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string urlEncode::swapCharsToEnc(std::string_view text) {
  const auto chars = characters(text);
  return chars ? swapGroups(*chars, true) : std::string();
}

std::string urlEncode::swapCharsToDec(std::string_view text) {
  const auto chars = characters(text);
  return chars ? swapGroups(*chars, false) : std::string();
}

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

std::string urlEncode::encodePerRequirement(std::string_view text) {
  const auto chars = characters(text);
  if (text.empty() || !chars) return {};
  const std::size_t n = chars->size();
  const std::size_t pad = 4 - n % 4;  // a length already a multiple of four gets four pad characters
  const std::string padded = std::string(text) + std::string(pad, '#');

  char length[32];
  std::snprintf(length, sizeof length, "%zu%010zu", pad, n);
  const std::string inner = length + swapCharsToEnc(padded);
  return base64EncodeData(swapCharsToEnc(base64EncodeData(inner)));
}

std::string urlEncode::decodePerRequirement(std::string_view text) {
  if (text.empty()) return {};
  const auto outer = utf8Text(base64DecodeString(text));
  if (!outer) return {};
  const auto inner = utf8Text(base64DecodeString(swapCharsToDec(*outer)));
  if (!inner || inner->size() < 11) return {};

  // A pad digit, ten length digits, then the rearranged padded text.
  const char padDigit = (*inner)[0];
  if (padDigit < '1' || padDigit > '4') return {};
  const std::size_t pad = static_cast<std::size_t>(padDigit - '0');
  std::size_t n = 0;
  for (std::size_t i = 1; i < 11; ++i) {
    const char c = (*inner)[i];
    if (c < '0' || c > '9') return {};
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  const auto body = characters(std::string_view(*inner).substr(11));
  if (!body || body->size() < pad + n) return {};
  const std::vector<std::string_view> taken(body->begin(), body->begin() + static_cast<std::ptrdiff_t>(pad + n));
  const std::string unswapped = swapGroups(taken, false);
  const auto plain = characters(unswapped);
  if (!plain || plain->size() < n) return {};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append((*plain)[i]);
  return out;
}

}  // namespace velmor
