// The manager of every operation in a build without the backup and restore managers: the operation starts,
// fails at once with the reason that the managers are missing, and finishes through its main controller's
// usual end, so its slot and its CurrentJobs entry clear. Runs on the controller's thread; the other calls
// may come from any thread.
#pragma once

#include <string_view>

#include "daemon/engine/OperationManagerFactory.h"

namespace velmor::daemon {

class UnavailableOperationManager : public OperationManager {
 public:
  static constexpr std::string_view kNotAvailable =
      "Reason: Backup and restore managers are not available in this build.";

  // host: told once that the managers are missing; nullptr tells no one.
  UnavailableOperationManager(OperationManagerSetup setup, EngineHost* host)
      : setup_(std::move(setup)), host_(host) {}

  void startOperationExecutionWithDetails(const CoreOperationRequest& request) override;
  void cancelOperation() override {}
  void pauseOperation() override {}
  void resumeOperation() override {}
  void resetBandwidthThrottle() override {}
  void SetLatestBandwidthThrottleValueForRsync() override {}
  nlohmann::json getLastProgressDictionary() override { return nlohmann::json::object(); }
  void updateOperationExtraDataWithKey(const std::string& key) override;

 private:
  const OperationManagerSetup setup_;
  EngineHost* const host_;
};

}  // namespace velmor::daemon
