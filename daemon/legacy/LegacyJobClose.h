// The older job's close, once per job: the end-of-job error report and transfer counts, the end state's
// texts, the job's record for the web console and its upload with the session log, the notices and the
// e-mail report, the schedule's move to its next run, and the folder of the job's lists. Only from the
// job's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/legacy/LegacyEngineEnd.h"
#include "daemon/legacy/LegacyJobRun.h"

namespace velmor::daemon {

class LegacyJobDriver;

class LegacyJobClose {
 public:
  using Run = LegacyJobRun;
  explicit LegacyJobClose(LegacyJobDriver& driver) : driver_(driver) {}
  // Requires: the job is the driver's running one. A second call for a job does nothing.
  void closeJob(Run& run, LegacyEndState state, const std::string& reason);

 private:
  // The end-of-job error report; the updates the server kept for a later try.
  int reportErrors(Run& run);
  void logFileTransferCounts(Run& run, int verificationFailed);
  LegacyJobDriver& driver_;
};

}  // namespace velmor::daemon
