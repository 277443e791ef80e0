// The leftover files of older in-controller jobs: every account's scheduled-job folder ("Processfiles/
// schedule" in each entry of the daemon's users folder, the parent of "RootUserFolder"'s value) goes at
// start-up, with the lists and secret files a stopped or crashed job left. Nothing a link points at is
// removed, and an entry without such a folder is left as it is. Start-up thread, before any job exists.
#pragma once

#include <string>
#include <vector>

namespace velmor::daemon {

class LegacyProcessFiles {
 public:
  // Answers the folders removed, in listing order.
  static std::vector<std::string> deleteProcessFilesForAllAccounts();
};

}  // namespace velmor::daemon
