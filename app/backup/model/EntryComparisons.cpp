/*
 * Gives three-way orders for names and date texts and a forgiving number reader, from which the
 * row comparisons build their sort results.
 */
#include "app/backup/model/EntryComparisons.h"

#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <cctype>
#include <limits>
#include <string>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor::app::EntryComparisons {

int compareCaseInsensitive(std::string_view a, std::string_view b) {
  const icu::UnicodeString left =
      icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  const icu::UnicodeString right =
      icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  const int8_t order = left.caseCompare(right, U_FOLD_CASE_DEFAULT);
  // The result is narrowed to -1, 0 or 1, so callers can negate it to turn the order round.
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareDateTexts(std::string_view a, std::string_view b) {
  const auto left = velmor::DKUtility::parseDate(a, kDateFormat);
  const auto right = velmor::DKUtility::parseDate(b, kDateFormat);
  if (!left || !right) return 0;
  return compareValues(*left, *right);
}

std::int64_t leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // Either sign is consumed, but '-' alone sets negative: "+7" reads as 7, "-7" as -7.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // With digit 7 the bound is 922337203685477580: that value times 10 plus 7 is exactly the
    // limit, and a larger one is held. Once held, further digits change nothing.
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Held at the largest value instead of wrapping.
    value = value > (kLimit - digit) / 10 ? kLimit : value * 10 + digit;
  }
  return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

}  // namespace velmor::app::EntryComparisons
