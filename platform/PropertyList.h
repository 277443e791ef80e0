// Reading and writing property-list files and buffers (XML and binary in, XML out) through libplist.
// Stateless; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace platform {

class PropertyList {
 public:
  // Parses XML or binary property-list bytes; nullopt when malformed.
  static std::optional<PlistValue> parse(std::string_view bytes);
  // Reads a file; nullopt when it is missing, unreadable or malformed.
  static std::optional<PlistValue> readFile(const std::string& path);
  // Convenience: the root dictionary of a file, or nullopt.
  static std::optional<PlistDict> readDictionary(const std::string& path);

  static std::string toXml(const PlistValue& value);
  // Writes XML atomically (temporary sibling, fsync, rename); false on failure, the old file intact.
  // mode applies to a newly written file.
  static bool writeFile(const std::string& path, const PlistValue& value, unsigned mode = 0644);
};

}  // namespace platform
