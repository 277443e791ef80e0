// The small files an operation leaves for the application and the scheduler in the account's root-owned
// folders: the pause flag of a scheduled operation and the locally kept quota figures after an online
// backup. Each is replaced whole and atomically, owned by the daemon, mode 0644, and only in a folder that
// only the daemon may write. Stateless; safe to call from any thread (two writers of one account's file
// leave one whole version).
#pragma once

#include <string_view>

namespace velmor::daemon {

class OperationStateFiles {
 public:
  // Writes "1" (paused) or "0" into "pause.txt" of the account's folder of "RootUserFolder". False when the
  // account name is invalid or the file could not be written.
  static bool writePauseState(std::string_view userName, bool paused);

  // Adds bytes (as units of 1,048,576 bytes) to the used quota kept in the account's file of
  // "UserDetailsPath", keeping the total and every other entry; a missing or unreadable file starts from
  // zeros. Both figures are stored as scrambled "%lf" texts, the file's format for the application.
  static bool updateQuotaDetails(std::string_view userName, double bytes);
};

}  // namespace velmor::daemon
