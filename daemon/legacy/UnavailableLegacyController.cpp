/*
 * Begins a run, reports the kind as unavailable and ends it as failed.
 */
#include "daemon/legacy/UnavailableLegacyController.h"

namespace velmor::daemon {

void UnavailableLegacyController::start() {
  beginRun();
  host().notAvailable("legacy operation controllers");
  endWithFailure(kNotAvailableText);
}

}  // namespace velmor::daemon
