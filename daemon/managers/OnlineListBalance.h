// The list choice of an online backup's split: which of four lists takes the next entry so that each
// chunk's bytes spread evenly. Every online split (the walk-fed and the database-fed one) uses this one
// rule. A pure function; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmor::daemon {

// The list (0 to 3) with the fewest bytes, looked at in the order that keeps equal files dealt out 1, 2,
// 3, 4 and empty files filling the first open list. A closed list (written at 1000 entries) is never
// chosen while another is open; its total, 0 after its write, still takes part. With all four closed it
// answers the first list; a chunk of at most 4000 entries never gets there.
std::size_t chooseBalancedList(const std::array<std::uint64_t, 4>& totals, const std::array<bool, 4>& open);

}  // namespace velmor::daemon
