#include "common/foundation/ZoneOffsets.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace velmor {
namespace detail_zoneoffsets {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
// Spans kept before the list starts afresh: a listing's dates cover a few years, two spans each.
constexpr std::size_t kMaxSpans = 256;

}  // namespace detail_zoneoffsets

struct ZoneOffsets::Zone {
  std::unique_ptr<icu::TimeZone> zone;
  icu::BasicTimeZone* transitions = nullptr;  // null when the zone does not tell its changes
};

ZoneOffsets::ZoneOffsets(std::string_view zoneId) : zone_(std::make_unique<Zone>()) {
  zone_->zone.reset(zoneId.empty() ? icu::TimeZone::createDefault()
                                   : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                                         icu::StringPiece(zoneId.data(), static_cast<int32_t>(zoneId.size())))));
  if (zone_->zone) zone_->transitions = dynamic_cast<icu::BasicTimeZone*>(zone_->zone.get());
}

ZoneOffsets::~ZoneOffsets() = default;

const ZoneOffsets::Span* ZoneOffsets::spanAt(std::int64_t utcMs) {
  auto after = std::upper_bound(spans_.begin(), spans_.end(), utcMs,
                                [](std::int64_t t, const Span& span) { return t < span.from; });
  if (after != spans_.begin() && utcMs < std::prev(after)->to) return &*std::prev(after);
  if (!zone_->transitions) return nullptr;

  UErrorCode status = U_ZERO_ERROR;
  std::int32_t raw = 0, dst = 0;
  const UDate at = static_cast<UDate>(utcMs);
  zone_->zone->getOffset(at, false, raw, dst, status);
  if (U_FAILURE(status)) return nullptr;
  Span span{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
            static_cast<std::int64_t>(raw) + dst};
  icu::TimeZoneTransition transition;
  if (zone_->transitions->getPreviousTransition(at, true, transition))
    span.from = static_cast<std::int64_t>(std::ceil(transition.getTime()));
  if (zone_->transitions->getNextTransition(at, false, transition))
    span.to = static_cast<std::int64_t>(std::ceil(transition.getTime()));
  if (!(span.from <= utcMs && utcMs < span.to)) return nullptr;  // a zone that answers oddly: ask no more

  if (spans_.size() >= detail_zoneoffsets::kMaxSpans) spans_.clear();
  after = std::upper_bound(spans_.begin(), spans_.end(), span.from,
                           [](std::int64_t t, const Span& s) { return t < s.from; });
  return &*spans_.insert(after, span);
}

std::optional<std::chrono::milliseconds> ZoneOffsets::offsetAt(std::int64_t utcMs) {
  if (const Span* span = spanAt(utcMs)) return std::chrono::milliseconds(span->offset);
  if (!zone_->zone) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t raw = 0, dst = 0;
  zone_->zone->getOffset(static_cast<UDate>(utcMs), false, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(raw) + dst);
}

std::optional<std::int64_t> ZoneOffsets::instantOfWallTime(std::int64_t wallMs) {
  using detail_zoneoffsets::kDayMs;
  // Offsets stay well within a day, so the span holding the instant lies within a day of wallMs; when that
  // span reaches a day beyond the instant on either side, no other span can read the same wall time.
  const Span* guess = spanAt(wallMs);
  if (!guess) return std::nullopt;
  const std::int64_t first = wallMs - guess->offset;
  const Span* span = spanAt(first);
  if (!span) return std::nullopt;
  const std::int64_t instant = wallMs - span->offset;
  const bool nearStart = span->from != std::numeric_limits<std::int64_t>::min() && instant - span->from < kDayMs;
  const bool nearEnd = span->to != std::numeric_limits<std::int64_t>::max() && span->to - instant <= kDayMs;
  if (nearStart || nearEnd) return std::nullopt;
  return instant;
}

}  // namespace velmor
