// The calls a per-account record-database run makes beyond its own bookkeeping, so tests can watch their
// order with a recording fake. The daemon's steps are RecordDatabaseController's own. Called on the run's
// thread only.
#pragma once

#include <string>

namespace velmor::daemon {

class RecordDatabaseRunSteps {
 public:
  virtual ~RecordDatabaseRunSteps() = default;
  // Merges the change files of the folder into the account's record database; false when the merge did
  // not complete (the database busy or damaged), the change files left in the folder for the next run.
  virtual bool mergeRecordDatabase(const std::string& folder, const std::string& account) = 0;
  virtual void performAutosync(const std::string& account) = 0;
  virtual void performListingUsingCGIScript(const std::string& account) = 0;
  virtual void SystemInfoUpdate(const std::string& account) = 0;
  virtual void updateLDBforSize(const std::string& account) = 0;
};

}  // namespace velmor::daemon
