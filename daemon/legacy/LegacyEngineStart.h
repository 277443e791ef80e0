// The older job's engine starts: the job's output parser and session log once its size is known, and each
// engine's command line for its next list (or a rerun of its list), its secret files and environment, started
// as the profile user. Only from the job's queue.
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

class LegacyEngineStart {
 public:
  using Run = LegacyJobRun;
  explicit LegacyEngineStart(LegacyJobDriver& driver) : driver_(driver) {}
  void startOutput(Run& run, std::uint64_t totalSize, std::int64_t totalFiles);
  // Engine is 1 or 2; a rerun keeps the input the engine already had.
  void fireEngine(Run& run, int engine, const std::string& list, bool rerun = false);

 private:
  LegacyJobDriver& driver_;
};

}  // namespace velmor::daemon
