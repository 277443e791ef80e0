// The client link's trace lines of one uid's connections and of the messages it drops, kept readable when a
// client opens connections or sends refused messages by the thousand. In each interval of a uid (starting
// with its first line after a quiet one) the first kLinesPerInterval connections are traced one by one,
// their accept and their removal, and so are the first kLinesPerInterval dropped messages and refused
// connections; the rest are counted, and when the interval has ended one line sums them up (removals by
// reason). Connections whose owner is unknown count as one more "uid". Every connection and every drop is
// thus in the trace, one by one or in a sum. Loop thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class ClientLinkTraceSummary {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view line)>;
  static constexpr std::size_t kLinesPerInterval = 10;
  // Removal reasons told apart in a sum; others are counted as "other reasons".
  static constexpr std::size_t kReasonsPerSum = 8;

  ClientLinkTraceSummary(std::chrono::milliseconds interval, Sink sink);

  // A connection of the uid was accepted; true when its lines are traced one by one (its accept line is
  // written then), false when it is counted.
  bool accepted(uid_t uid, std::uint16_t port, Clock::time_point now);
  // The connection was removed; traced is what accepted() answered for it.
  void removed(uid_t uid, std::uint16_t port, std::string_view why, bool traced, Clock::time_point now);
  // A message of the uid was dropped or refused, for the reason the line gives.
  void dropped(uid_t uid, std::string_view line, Clock::time_point now);
  // A connection was refused before it was served, of the uid or of an owner that could not be found.
  void refused(std::optional<uid_t> uid, std::string_view line, Clock::time_point now);

  // Writes the sums of the intervals that have ended by now and forgets them; answers when the next
  // interval with something counted ends (nullopt: none).
  std::optional<Clock::time_point> writeEnded(Clock::time_point now);

 private:
  struct Interval {
    Clock::time_point start;
    std::size_t tracedConnections = 0;
    std::size_t tracedDrops = 0;
    std::size_t tracedRefusals = 0;
    std::uint64_t accepted = 0;
    std::uint64_t removed = 0;
    std::uint64_t dropped = 0;
    std::uint64_t refused = 0;
    std::map<std::string, std::uint64_t, std::less<>> reasons;
    std::uint64_t otherReasons = 0;
  };

  // Connections of no known owner are counted under this key.
  using Owner = std::optional<uid_t>;

  // The owner's interval at `now`, a new one when the last has ended (its sum written first).
  Interval& intervalOf(Owner owner, Clock::time_point now);
  // Writes the line while fewer than kLinesPerInterval were written of its kind, else counts it.
  void traceOrCount(std::size_t& traced, std::uint64_t& counted, std::string_view line);
  // The line of what the interval counted; nothing when it counted nothing.
  void writeSum(Owner owner, const Interval& interval);

  const std::chrono::milliseconds interval_;
  const Sink sink_;
  std::map<Owner, Interval> intervals_;
};

}  // namespace velmor::daemon
