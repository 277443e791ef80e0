// The user's own files that the monitor writes (the schedules-state file, the web-access flag and state
// files, the defaults): 0600 in a 0700 folder, written to a temporary name and renamed, never through a
// link. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmor::monitor {

class MonitorUserFiles {
 public:
  // Writes text at path, making its folder (0700) when missing; false when it could not.
  static bool write(const std::string& path, std::string_view text);
  // Removes the file at path; a link there is removed itself, never its target. True when nothing is left.
  static bool remove(const std::string& path);
  // Something is at path (a link counts, without being followed).
  static bool exists(const std::string& path);
};

}  // namespace velmor::monitor
