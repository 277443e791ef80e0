// Moves the session logs of older versions into one folder per operation inside the user's session-log
// folder, where the one-time index generation reads them: files named after the operation with the time
// appended ("Backup03-5-2024-21-4-7") lying in the folder itself, and the files of same-named folders in
// the system-wide twin of the folder (its path from the first "/Library" on; paths without one have no
// twin). Moves never replace a file and never follow a link; a move that fails leaves the file where it
// was. Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace velmor {

class OldLogFolders {
 public:
  // Moves the older logs of the session-log folder `path` for every operation, then deletes the folder's
  // system-wide twin when it is empty or holds only ".DS_Store".
  // systemRoot: where the system-wide folders lie (empty: "/"; tests give a folder of their own).
  static void MoveOldLogsAtPath(const std::string& path, const std::string& systemRoot = {});
  // One operation of that move over the folder's listing (entry names).
  static void MoveLogFiles(const std::vector<std::string>& listing, const std::string& operation,
                           const std::string& path, const std::string& systemRoot = {});
  // Creates the operation folders and "LOGXML" inside folder (with missing parents). False when one is
  // missing afterwards.
  static bool createLogsFolders(const std::string& folder);

  // The path from its first "/Library" on, inside systemRoot; empty when it has none.
  static std::string systemWideTwin(const std::string& path, const std::string& systemRoot = {});
};

}  // namespace velmor
