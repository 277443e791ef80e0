// The extended attributes of one file: list, read, write and remove, on the link itself (traverseLink
// false) or on what it points to. Only "user." names are read into attribute sets and only they are ever
// written or removed: the trusted, security and system names carry rights (file capabilities, labels)
// that a root process must not copy from or onto a user's file. Values are at most 64 KiB, the Linux limit.
// Stateless; safe from any thread (the calls act with the calling thread's file-system identity).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class VDXattrWrapper {
 public:
  using AttributeSet = std::map<std::string, std::string>;

  static constexpr std::size_t kMaxValueSize = 64 * 1024;
  static constexpr std::size_t kMaxListSize = 64 * 1024;
  // The type and creator of a file that is still being copied in, as the other system marks it.
  static constexpr std::string_view kCopyingMark = "brokMACS";

  // Names of the file's attributes that are UTF-8, in the system's order; empty when it has none or they
  // cannot be read.
  static std::vector<std::string> allKeysAtPath(const std::string& path, bool traverseLink);
  // A value, or nullopt when it cannot be read.
  static std::optional<std::string> dataForKey(std::string_view key, const std::string& path,
                                               bool traverseLink);
  // Sets one attribute (replacing it); false when the name is refused or the call fails.
  static bool setData(std::string_view value, std::string_view key, const std::string& path,
                      bool traverseLink);
  // The file's "user." attributes whose values can be read.
  static AttributeSet allXattributes(const std::string& path, bool traverseLink);
  // Sets each attribute of the set that may be set; nothing for none.
  static void setAllXattributes(const std::optional<AttributeSet>& attributes, const std::string& path,
                                bool traverseLink);
  // Whether some "user." value holds the copying mark.
  static bool isTemporaryFile(const std::string& path, bool traverseLink);
  static bool removeXAttribute(std::string_view key, const std::string& path, bool traverseLink);

  // A name that is saved and set: "user." and a rest, no "/", no NUL.
  static bool isSavedName(std::string_view key);
};

}  // namespace velmor
