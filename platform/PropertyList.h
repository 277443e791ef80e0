// Reading and writing property-list files and buffers (XML and binary in, XML out). Reading goes through
// parsePropertyList, which bounds size and nesting and refuses damaged bytes; writing goes through libplist
// and refuses what libplist would silently change. Stateless; safe to call from any thread.
#pragma once

#include <plist/plist.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"
#include "platform/PropertyListReader.h"

namespace platform {

// What reading one property-list file found.
struct PlistFile {
  enum class Problem { None, Missing, Unreadable, Damaged };
  std::optional<PlistValue> value;  // set when Problem::None
  Problem problem = Problem::None;
  std::string detail;               // the error or the damage, for a log line

  bool damaged() const { return problem == Problem::Damaged; }
};

class PropertyList {
 public:
  // Parses XML or binary property-list bytes; nullopt when malformed, too large or too deeply nested.
  static std::optional<PlistValue> parse(std::string_view bytes);

  // Reads a regular file (never through a symlink at the path, never more than limits.maxBytes) and tells a
  // missing file from an unreadable or damaged one.
  static PlistFile load(const std::string& path, const PlistLimits& limits = {});
  // As load, answering only the value; a damaged file is logged to standard error.
  static std::optional<PlistValue> readFile(const std::string& path);
  // Convenience: the root dictionary of a file, or nullopt.
  static std::optional<PlistDict> readDictionary(const std::string& path);

  // XML text of a value; empty for a null value and for a value libplist could not write as it is (a text
  // or key holding U+0000, nesting deeper than the readers accept). Null members of arrays and dictionaries
  // are left out, as a property list has no null.
  static std::string toXml(const PlistValue& value);
  // Writes XML atomically (temporary sibling, fsync, rename) with the given mode; false on failure (logged),
  // the old file intact. A symlink at the path is refused.
  static bool writeFile(const std::string& path, const PlistValue& value, unsigned mode = 0644);

  // Conversions to and from libplist nodes. fromNode answers a null value for a node nested deeper than the
  // readers accept. toNode answers nullptr for a null value and for one toXml refuses; the caller frees the
  // node with plist_free.
  static PlistValue fromNode(plist_t node);
  static plist_t toNode(const PlistValue& value);

  // Why toNode would refuse the value, or empty when it can be written.
  static std::string unwritable(const PlistValue& value);
};

}  // namespace platform
