// The name by which a stored version of a file is restored: the file's name, "_DKVER" and the version
// number in three digits (version 7 of /a/f.txt is /a/f.txt_DKVER007). Every list of the restores builds
// its version names here, so snapshot entries, single-file versions and folder versions agree. Stateless;
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class StoredVersionName {
 public:
  // Three digits hold no more.
  static constexpr std::int64_t kHighestVersion = 999;

  // Version 0 is the current file: its name alone. Versions 1 to 999 get the suffix. Any other number has
  // no such name (nullopt), which the caller reports as an error of that item.
  static std::optional<std::string> nameForVersion(std::string_view name, std::int64_t version);
  // The same for a version as the utility prints it: decimal digits only, leading zeros allowed ("007").
  // Empty text, signs, blanks and other characters have no version name.
  static std::optional<std::string> nameForVersion(std::string_view name, std::string_view versionText);
};

}  // namespace velmor
