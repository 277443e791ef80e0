// Reading and writing property-list files and buffers (XML and binary in, XML out) through libplist.
// Stateless; safe to call from any thread.
#pragma once

#include <plist/plist.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace platform {

class PropertyList {
 public:
  // Parses XML or binary property-list bytes; nullopt when malformed.
  static std::optional<PlistValue> parse(std::string_view bytes);
  // Reads a file (never through a symlink at the path); nullopt when it is missing, unreadable or malformed.
  static std::optional<PlistValue> readFile(const std::string& path);
  // Convenience: the root dictionary of a file, or nullopt.
  static std::optional<PlistDict> readDictionary(const std::string& path);

  // XML text of a value; empty for a null value. Null members of arrays and dictionaries are left out,
  // as a property list has no null.
  static std::string toXml(const PlistValue& value);
  // Writes XML atomically (temporary sibling, fsync, rename) with the given mode; false on failure, the old
  // file intact. A symlink at the path is refused.
  static bool writeFile(const std::string& path, const PlistValue& value, unsigned mode = 0644);

  // Conversions to and from libplist nodes. toNode answers nullptr for a null value; the caller frees the
  // node with plist_free.
  static PlistValue fromNode(plist_t node);
  static plist_t toNode(const PlistValue& value);
};

}  // namespace platform
