// What the coordinator and the core-operation switch ask of the main controller of one running backup or
// restore. The coordinator holds each controller in its account's slot from admission until the controller
// reports its completion; the controller runs its operation on threads of its own. Implementations must be
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

class CoreOperationController {
 public:
  virtual ~CoreOperationController() = default;

  // Starts the operation and returns at once. Called once, after the controller holds its slot; at its end
  // the controller calls its coordinator's operationCompletedWithOperationType.
  virtual void beginOperationWithDetails(const CoreOperationRequest& request) = 0;
  // Stops the operation for the request's "cancelType" (running or paused operations only).
  virtual void cancelOperationWithDetails(const CoreOperationRequest& request) = 0;
  // pause true pauses, false resumes.
  virtual void pauseResumeOperationWithPauseState(bool pause, const CoreOperationRequest& withDetails) = 0;
  // The bandwidth setting (or the idle state that selects it) changed.
  virtual void bandwidthThrottleChanged() = 0;
  // Sends the last progress message again to the account's clients.
  virtual void resendLastProgress() = 0;
  // A volume (its mount path) went away while the operation runs.
  virtual void volumeUnmountNotificationForVolumeName(const std::string& /*volumePath*/) {}

  // The profile that started the operation.
  virtual std::string profileName() const = 0;
  // The request's detailed type (the model's may differ: 9 for a Wi-Fi disk).
  virtual std::int32_t OperationDetailedType() const = 0;
  // The operation's model; lives as long as the controller.
  virtual VelmorOperationDataModel& opModelData() = 0;
};

}  // namespace velmor::daemon
