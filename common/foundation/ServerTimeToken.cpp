#include "common/foundation/ServerTimeToken.h"

#include <charconv>
#include <limits>

#include "common/foundation/urlEncode.h"

namespace velmor {

ServerTimeToken ServerTimeToken::fromEncoded(std::string_view encoded) {
  const std::string digits = urlEncode::decrtyptServerTime(encoded);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return {};
  return fromSeconds(value);
}

ServerTimeToken ServerTimeToken::fromSeconds(std::int64_t seconds) {
  ServerTimeToken token;
  token.encoded_ = urlEncode::encryptServerTime(seconds);
  return token;
}

std::optional<std::int64_t> ServerTimeToken::seconds() const {
  if (encoded_.empty()) return std::nullopt;
  const std::string digits = urlEncode::decrtyptServerTime(encoded_);
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

ServerTimeToken ServerTimeToken::advancedBy(std::int64_t by) const {
  const auto now = seconds();
  if (!now) return {};
  if (by > 0 && *now > std::numeric_limits<std::int64_t>::max() - by) return {};
  return fromSeconds(*now + by);
}

}  // namespace velmor
