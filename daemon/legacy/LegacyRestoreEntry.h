// One entry of an older restore set: a path on the server, whether it is a folder and its size when known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::daemon {

struct LegacyRestoreEntry {
  std::string path;
  bool isFolder = false;
  std::uint64_t size = 0;
};

// Files of a local restore that share a parent folder, looked up together in the drive's index: the folder
// and the last components of its files, in sorted order.
struct LegacyFileGroup {
  std::string parent;
  std::vector<std::string> names;
  bool operator==(const LegacyFileGroup&) const = default;
};

}  // namespace velmor::daemon
