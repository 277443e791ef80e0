// One entry of an older restore set: a path on the server, whether it is a folder and its size when known.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::daemon {

struct LegacyRestoreEntry {
  std::string path;
  bool isFolder = false;
  std::uint64_t size = 0;
};

}  // namespace velmor::daemon
