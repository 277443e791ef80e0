// The older driver's numbered engine lists: one path a line, joined by "\n", written whole as the job
// folder's owner. A name holding a line feed or carriage return would become two entries: it is left out
// and reported instead. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SecureFile.h"

namespace velmor::daemon {

class LegacyListFileWriter {
 public:
  struct Written {
    bool ok = false;
    std::vector<std::string> skipped;  // names left out
  };
  // Writes the paths to path (0600, owner when set), synced to the disk unless asked not to.
  static Written writeFile(const std::string& path, const std::vector<std::string>& paths,
                           std::optional<platform::SecureFile::Owner> owner,
                           platform::SecureFile::Sync sync = platform::SecureFile::Sync::durable);
  // Whether the name holds a line feed or carriage return (it would become two entries).
  static bool holdsLineBreak(std::string_view name);
  // Splits a batch between the two engines: the first half (rounded up) to engine one.
  static std::pair<std::vector<std::string>, std::vector<std::string>> split(const std::vector<std::string>& batch);
};

}  // namespace velmor::daemon
