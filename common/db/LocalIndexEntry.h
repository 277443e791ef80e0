// One file to add to a device index, as the local-backup updater hands it over: the file's path on the
// computer and the stored facts of its copy on the device. Plain value type.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct LocalIndexEntry {
  std::string path;      // full path of the file on the computer
  std::string checksum;  // dedup accounts only; empty when not known
  std::string modificationDate;
  std::string size;
  std::string version;  // a number as text
  std::string folderID;
  std::string mpcName;
  std::string encFilename;

  // From the positional array: 12 values (a progress record without its operation type), or 13 for a
  // dedup account, whose checksum is at position 1. nullopt when the array is too short or has no path.
  static std::optional<LocalIndexEntry> fromValues(const std::vector<std::string>& values, bool isDedup);
};

}  // namespace velmor
