// Reads the binary property-list form ("bplist00") without trusting any of it: the trailer, every offset,
// object reference and length is checked against the bytes before it is used, nesting and expansion through
// shared objects are bounded, and a text or key holding U+0000 is refused. Stateless; safe from any thread.
#pragma once

#include <string_view>

#include "platform/PropertyListReader.h"

namespace platform {

class BinaryPlistReader {
 public:
  // Requires: bytes.size() <= limits.maxBytes (parsePropertyList checks it).
  static PlistParseResult read(std::string_view bytes, const PlistLimits& limits);
};

}  // namespace platform
