/*
 * Keeps a percentage, given as a number or as text, and computes the bar's fill from it on each
 * call; text takes the same path as a number, so one clamp covers both.
 */
#include "daemon/core/VDLevelIndicator.h"

#include <cctype>

#include "platform/Format.h"

namespace velmor::daemon {

void VDLevelIndicator::setPercentage(std::int64_t percent) {
  if (percent < 0) return;
  mPercent_ = static_cast<std::uint64_t>(percent > 100 ? 100 : percent);
  mPercentStr_ = platform::format("%ld %%", static_cast<long>(mPercent_));
}

void VDLevelIndicator::takeIntValueFrom(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  std::int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > 1000) value = 1000;  // far past the cap; keeps the number small
  }
  // "-5" arrives as -5 and leaves the old value and text in place, while "abc" or an empty text
  // sets 0.
  setPercentage(negative ? -value : value);
}

VDLevelIndicator::Fill VDLevelIndicator::filledPart(ViewRect bounds) const {
  const auto percent = percentage();
  Fill fill;
  // At 0 the width is still computed from 1, so a bar 200 wide shows 2.
  fill.rect = {bounds.x, bounds.y, bounds.width * static_cast<double>(percent) / 100.0, bounds.height};
  if (percent < 99) {
    fill.gradientStart = {0.32, 0.93, 0.30, 1};
    fill.gradientEnd = {0.27, 0.60, 0.25, 1};
    fill.text = {0.2, 0.2, 0.2, 1};
  } else {
    fill.gradientStart = {0.952, 0.66, 0.69, 1};
    fill.gradientEnd = {0.96, 0.19, 0.19, 1};
    fill.text = {1, 1, 1, 1};
  }
  return fill;
}

}  // namespace velmor::daemon
