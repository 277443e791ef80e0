// The controller of a kind this build does not have yet: it loads the account and starts like every older
// operation, then ends at once as a failure through its kind's end steps and releases its job, so every
// client and log sees a clear failure instead of a job that never ends.
#pragma once

#include "daemon/legacy/LegacyOperationController.h"

namespace velmor::daemon {

class UnavailableLegacyController : public LegacyOperationController {
 public:
  static constexpr const char* kNotAvailableText = "Legacy operation controllers are not available in this build.";

  using LegacyOperationController::LegacyOperationController;

  void start() override;
};

}  // namespace velmor::daemon
