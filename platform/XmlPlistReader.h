// Reads the XML property-list form with pugixml: the elements plist, dict, key, array, string, integer,
// real, true, false, date and data; nesting and size bounded, character references decoded here so that
// one to U+0000 (or any other character XML cannot hold) is refused. Stateless; safe from any thread.
#pragma once

#include <string_view>

#include "platform/PropertyListReader.h"

namespace platform {

class XmlPlistReader {
 public:
  // Requires: bytes.size() <= limits.maxBytes (parsePropertyList checks it).
  static PlistParseResult read(std::string_view bytes, const PlistLimits& limits);
};

}  // namespace platform
