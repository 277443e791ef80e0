// The model of the older progress window's percentage bar: the value (0 to 100), the text printed in it,
// the part of the bar that is filled and its colours, green below 99 % and red from 99 %. Nothing is drawn
// (the daemon has no display). Use from one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/ViewGeometry.h"

namespace velmor::daemon {

class VDLevelIndicator {
 public:
  // The filled part of the bar: its rectangle, the gradient's two colours and the text's colour.
  struct Fill {
    ViewRect rect;
    ViewColor gradientStart;
    ViewColor gradientEnd;
    ViewColor text;
    bool operator==(const Fill&) const = default;
  };

  // Negative values change nothing; values above 100 are 100.
  void setPercentage(std::int64_t percent);
  // The value, or 1 while it is 0 (an empty bar still shows a sliver).
  std::int64_t percentage() const { return mPercent_ == 0 ? 1 : static_cast<std::int64_t>(mPercent_); }
  // "<value> %", once a value was set.
  const std::optional<std::string>& percentText() const { return mPercentStr_; }
  // The sender's text read as an integer (leading digits; none reads as 0).
  void takeIntValueFrom(std::string_view text);

  Fill filledPart(ViewRect bounds) const;

 private:
  std::uint64_t mPercent_ = 0;
  std::optional<std::string> mPercentStr_;
};

}  // namespace velmor::daemon
