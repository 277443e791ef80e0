// The older restore's listing and start: the selected files and each selected folder's files as the
// server's search finds them, as the profile user, written into the job's lists; then both engines start.
// Only from the job's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/legacy/LegacyRestoreLists.h"
#include "daemon/legacy/LegacyJobRun.h"

namespace velmor::daemon {

class LegacyJobDriver;

class LegacyRestoreStart {
 public:
  using Run = LegacyJobRun;
  explicit LegacyRestoreStart(LegacyJobDriver& driver) : driver_(driver) {}
  void listAndStartRestore(std::shared_ptr<Run> run);

 private:
  // One selected folder's search on the server; the hits go to take on the calling thread.
  std::optional<std::string> searchServerFolder(Run& run, const std::string& folder,
                                                const std::function<void(const std::vector<LegacyRestoreLists::Hit>&)>& take,
                                                const std::function<bool()>& cancelled);
  LegacyJobDriver& driver_;
};

}  // namespace velmor::daemon
