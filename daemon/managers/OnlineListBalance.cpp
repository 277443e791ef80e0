/*
 * Walks a fixed cascade of comparisons on the byte totals; with all four lists open, the lowest
 * total wins and a tie goes to the lower index.
 */
#include "daemon/managers/OnlineListBalance.h"

namespace velmor::daemon {

std::size_t chooseBalancedList(const std::array<std::uint64_t, 4>& t, const std::array<bool, 4>& open) {
  // With all open, totals 10, 10, 10, 0 get here and give 3.
  const auto third = [&]() -> std::size_t { return t[3] < t[2] && open[3] ? 3 : 2; };
  const auto second = [&]() -> std::size_t {
    if (t[1] <= t[2] && t[1] <= t[3]) return 1;
    if (open[2]) return third();
    return open[3] ? 3 : 1;
  };
  const auto fourth = [&]() -> std::size_t {
    if (open[2]) return third();
    if (open[3]) return 3;
    return 0;
  };
  if (open[0]) {
    if (t[0] <= t[1] && t[0] <= t[2] && t[0] <= t[3]) return 0;
    if (open[1]) return second();
    if (!open[2] && !open[3]) return 0;
    return fourth();
  }
  return open[1] ? second() : fourth();
}

}  // namespace velmor::daemon
