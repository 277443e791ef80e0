// One engine run as the engine pool sees it: an operation of the pool's queue, made by an
// EngineOperationFactory from the settings below, stopped with stopEngine. A run reports its task's end to
// the pool exactly once, through its completion action, also when it is stopped or cancelled before it ran.
// Shared between the pool and its queue; stopEngine is safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/engine/EngineTimings.h"
#include "platform/Operation.h"

namespace velmor::daemon {

// What the pool gives a new engine run.
struct EngineOperationSettings {
  std::int64_t engineNumber = 0;
  // Index of the engine's input file.
  std::int64_t fileIndex = -1;
  // The utility's argument list; element 0 is the executable.
  std::vector<std::string> arguments;
  // 0 online backup, 1 local backup, 2 online restore, 3 local restore.
  std::int32_t operationType = 0;
  // 0 storage service, 1 dedup, 3 rsync.
  std::int32_t serverType = 0;
  std::string userName;
  std::string profileName;
  // The utility runs as this local user (the profile's), so the kernel checks its reads and writes.
  std::string runAsUser;
  bool shouldEngineRetry = false;
  std::int64_t totalPerEngineRetryCount = 0;
  std::string inputFilePath;
  std::string outputFilePath;
  std::string errorFilePath;
  // Added to the inherited environment of the child alone (proxy password; rsync's shell and password).
  std::map<std::string, std::string> environment;
  bool isSSL = false;
  bool notifySpecialFailureState = false;
  EngineTimings timings;
};

class EngineOperation : public platform::Operation {
 public:
  explicit EngineOperation(EngineOperationSettings settings) : settings_(std::move(settings)) {}

  const EngineOperationSettings& settings() const { return settings_; }
  std::int64_t engineNumber() const { return settings_.engineNumber; }

  // Stops the run: a running utility is killed; one not started yet ends without running. A stop may race
  // the run's own end, so a run guards its report of the end to make it once.
  virtual void stopEngine() = 0;
  // Ends the run as the utility's own end would: no retry and no further run. The utility running now is
  // left to see its cancel file, or with killUtility is killed; either way what it reported is still taken
  // in. A run that has not started ends without running. Safe from any thread.
  virtual void finishWithoutRetry(bool killUtility) {
    (void)killUtility;
    stopEngine();
  }

 private:
  const EngineOperationSettings settings_;
};

}  // namespace velmor::daemon
