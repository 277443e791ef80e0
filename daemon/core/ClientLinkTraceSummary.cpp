/*
 * Limits the trace lines one owner can cause. An event that may be counted first fetches the
 * owner's interval through intervalOf(), then is either written to the sink or added to a counter.
 * The counters leave in one line from writeSum(), when the owner's next such event or a call of
 * writeEnded() finds the interval over. An owner that falls silent is thus summed up only by
 * writeEnded(), which has to be called again at the time it answers.
 */
#include "daemon/core/ClientLinkTraceSummary.h"

#include <utility>

#include "platform/Format.h"

namespace velmor::daemon {

ClientLinkTraceSummary::ClientLinkTraceSummary(std::chrono::milliseconds interval, Sink sink)
    : interval_(interval), sink_(std::move(sink)) {}

ClientLinkTraceSummary::Interval& ClientLinkTraceSummary::intervalOf(Owner owner, Clock::time_point now) {
  auto it = intervals_.find(owner);
  // The end is exclusive: with 1000 ms begun at 0, an event at 999 still belongs to the interval
  // and one at 1000 starts the next.
  if (it != intervals_.end() && now - it->second.start >= interval_) {
    writeSum(owner, it->second);
    intervals_.erase(it);
    it = intervals_.end();
  }
  if (it == intervals_.end()) {
    it = intervals_.emplace(owner, Interval{}).first;
    it->second.start = now;
  }
  return it->second;
}

bool ClientLinkTraceSummary::accepted(uid_t uid, std::uint16_t port, Clock::time_point now) {
  Interval& interval = intervalOf(uid, now);
  // Connections 1 to 10 get a line; the 11th finds tracedConnections at 10 and makes accepted 1,
  // so accepted holds only the untraced ones.
  if (interval.tracedConnections >= kLinesPerInterval) {
    ++interval.accepted;
    return false;
  }
  ++interval.tracedConnections;
  sink_(platform::format("Accepted new socket with port %u from uid %lld", static_cast<std::int64_t>(port),
                         static_cast<std::int64_t>(uid)));
  return true;
}

void ClientLinkTraceSummary::removed(uid_t uid, std::uint16_t port, std::string_view why, bool traced,
                                     Clock::time_point now) {
  // A traced connection gets its removal line however late it comes, and touches no interval. An
  // untraced one is counted in the interval of its removal, so a sum can show more removals than
  // accepts.
  if (traced) {
    sink_(platform::format("Removed socket with port %u of uid %lld (%@)", static_cast<std::int64_t>(port),
                           static_cast<std::int64_t>(uid), std::string(why)));
    return;
  }
  Interval& interval = intervalOf(uid, now);
  ++interval.removed;
  // With eight reasons stored, a known one still counts under its own name and a ninth goes to
  // otherReasons.
  if (auto it = interval.reasons.find(why); it != interval.reasons.end()) {
    ++it->second;
  } else if (interval.reasons.size() < kReasonsPerSum) {
    interval.reasons.emplace(std::string(why), 1);
  } else {
    ++interval.otherReasons;
  }
}

void ClientLinkTraceSummary::traceOrCount(std::size_t& traced, std::uint64_t& counted, std::string_view line) {
  if (traced >= kLinesPerInterval) {
    ++counted;
    return;
  }
  ++traced;
  sink_(line);
}

void ClientLinkTraceSummary::dropped(uid_t uid, std::string_view line, Clock::time_point now) {
  Interval& interval = intervalOf(uid, now);
  traceOrCount(interval.tracedDrops, interval.dropped, line);
}

void ClientLinkTraceSummary::refused(std::optional<uid_t> uid, std::string_view line, Clock::time_point now) {
  Interval& interval = intervalOf(uid, now);
  traceOrCount(interval.tracedRefusals, interval.refused, line);
}

std::optional<ClientLinkTraceSummary::Clock::time_point> ClientLinkTraceSummary::writeEnded(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto it = intervals_.begin(); it != intervals_.end();) {
    const Clock::time_point end = it->second.start + interval_;
    if (now >= end) {
      writeSum(it->first, it->second);
      it = intervals_.erase(it);
      continue;
    }
    const Interval& interval = it->second;
    // An interval with nothing counted has no sum to write, so it sets no wake-up time; it stays
    // in the map until a later call finds it ended.
    if ((interval.accepted || interval.removed || interval.dropped || interval.refused) && (!next || end < *next))
      next = end;
    ++it;
  }
  return next;
}

void ClientLinkTraceSummary::writeSum(Owner owner, const Interval& interval) {
  if (!interval.accepted && !interval.removed && !interval.dropped && !interval.refused) return;
  std::string reasons;
  // Reasons closed 3 and timeout 1 with two others become " (closed 3, timeout 1, other reasons
  // 2)"; with no removals the text stays empty and the sum shows no brackets.
  for (const auto& [why, count] : interval.reasons)
    reasons += platform::format("%@%@ %lld", std::string(reasons.empty() ? " (" : ", "), why,
                                static_cast<std::int64_t>(count));
  if (interval.otherReasons)
    reasons += platform::format("%@other reasons %lld", std::string(reasons.empty() ? " (" : ", "),
                                static_cast<std::int64_t>(interval.otherReasons));
  if (!reasons.empty()) reasons += ")";
  // Tests that a uid is present, not its value, so uid 0 is still named as a uid.
  const std::string who = owner ? platform::format("uid %lld", static_cast<std::int64_t>(*owner))
                                 : std::string("connections of no known owner");
  sink_(platform::format(
      "Client link sum for %@ over %lld ms, beside the lines above: %lld more connections accepted, "
      "%lld more removed%@, %lld more messages dropped or refused, %lld more connections refused",
      who, static_cast<std::int64_t>(interval_.count()), static_cast<std::int64_t>(interval.accepted),
      static_cast<std::int64_t>(interval.removed), reasons, static_cast<std::int64_t>(interval.dropped),
      static_cast<std::int64_t>(interval.refused)));
}

}  // namespace velmor::daemon
