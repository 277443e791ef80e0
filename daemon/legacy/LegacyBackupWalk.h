// The older backup's walk and list start: the backup set walked with the profile user's rights (no link
// followed), the account's exclusions, empty folders and the FAT size limit applied, the numbered lists
// written and both engines started. Only from the job's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/legacy/LegacyJobRun.h"

namespace velmor::daemon {

class LegacyJobDriver;

class LegacyBackupWalk {
 public:
  using Run = LegacyJobRun;
  explicit LegacyBackupWalk(LegacyJobDriver& driver) : driver_(driver) {}
  void walkAndStart(std::shared_ptr<Run> run);

 private:
  LegacyJobDriver& driver_;
};

}  // namespace velmor::daemon
