// What the older job does with its engines' errors and ends: an engine's error text is classified (an
// account-level failure or a stop of the job stops both engines with the job's failure); a finished
// engine is retried after a wait on the clock (the tunnel kept), given the next list, or, once both
// engines are idle, the job ends in one end state. Only from the job's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/legacy/LegacyErrorClassifier.h"
#include "daemon/legacy/LegacyJobRun.h"

namespace velmor::daemon {

class LegacyJobDriver;

class LegacyEngineEndDecision {
 public:
  using Run = LegacyJobRun;
  explicit LegacyEngineEndDecision(LegacyJobDriver& driver) : driver_(driver) {}
  // An engine's error text (status: the finished engine's, 0 while it runs) and what the job does with it:
  // the flags, a retry of the engine (0 or 1), or a stop of the job with its reason.
  LegacyErrorDecision classifyError(Run& run, std::string_view text, int status, bool errorFile);
  void actOnError(Run& run, const LegacyErrorDecision& decision, int engine, bool errorFile);
  // Engine (0 or 1) has finished.
  void decideEnd(const std::shared_ptr<Run>& run, int engine);

 private:
  // The finished engine's error file, classified once at its end.
  void parseErrorFileforEngine(Run& run, int engine);
  void retryEngine(const std::shared_ptr<Run>& run, int engine);
  // The small-file batch: the engine takes the next small-file list, or the batch's finish check starts.
  void continueWifiBatch(const std::shared_ptr<Run>& run, int engine);
  bool bothIdle(const Run& run) const;
  void endIfIdle(const std::shared_ptr<Run>& run);
  LegacyJobDriver& driver_;
};

}  // namespace velmor::daemon
