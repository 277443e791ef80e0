// Offsets from UTC of one time zone, remembered per span between two changes of offset, so that code
// converting a date per item of a long listing need not run a formatter per item. Not thread-safe: keep one
// per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velmor {

class ZoneOffsets {
 public:
  // An ICU zone id ("America/Los_Angeles"); empty for the system's local zone.
  explicit ZoneOffsets(std::string_view zoneId);
  ~ZoneOffsets();
  ZoneOffsets(const ZoneOffsets&) = delete;
  ZoneOffsets& operator=(const ZoneOffsets&) = delete;

  // The offset (daylight saving included) at an instant given in milliseconds since 1970.
  std::optional<std::chrono::milliseconds> offsetAt(std::int64_t utcMs);
  // The one instant at which the zone's clock reads wallMs (the wall time taken as if it were UTC); nullopt
  // within a day of a change of offset, where a wall time may be skipped or repeated, and for a zone whose
  // changes are not known: the caller asks a calendar there.
  std::optional<std::int64_t> instantOfWallTime(std::int64_t wallMs);

 private:
  struct Span {
    std::int64_t from, to;  // [from, to) in UTC milliseconds
    std::int64_t offset;
  };
  const Span* spanAt(std::int64_t utcMs);

  struct Zone;
  std::unique_ptr<Zone> zone_;
  std::vector<Span> spans_;  // sorted by from, disjoint
};

}  // namespace velmor
