// The small text readings the tree nodes and the table entries sort by: names without regard to case,
// date texts of the tables' form, and the leading integer of a text. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::app::EntryComparisons {

// The tables' date form.
inline constexpr std::string_view kDateFormat = "MM/dd/yyyy HH:mm:ss";

// Negative, zero or positive as a sorts before, with or after b, letters compared by their case-folded form.
int compareCaseInsensitive(std::string_view a, std::string_view b);
// Both texts read as dates of the tables' form and compared; 0 when either cannot be read.
int compareDateTexts(std::string_view a, std::string_view b);
// The integer at the start of the text after blanks ("12 KB" is 12, "--" and "" are 0), held to 64 bits.
std::int64_t leadingInteger(std::string_view text);

template <typename T>
int compareValues(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace velmor::app::EntryComparisons
