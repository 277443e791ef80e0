// The controller's part of the orderly stop: what the stop asks of the coordinator, the main controllers
// and the children of this run, on the main loop.
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/ServiceStop.h"
#include "daemon/core/StartupSteps.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/engine/VelmorCoreOperationMainController.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

void VelmorDaemonController::terminationSignalReceived(int signal) {
  if (!serviceStop_) {
    ServiceStop::Host host;
    host.stopOperations = [this] { return coordinator_.stopAllOperationsForServiceStop(); };
    // A controller lets go of its slot when its logs are closed, and goes once its uploads are over.
    host.operationsLeft = [this] {
    return coordinator_.operationCount() + VelmorCoreOperationMainController::liveCount();
    };
    host.stopChildren = [] { StartupSteps::stopChildrenOfThisRun(); };
    host.exit = [](int status) { exitDaemon(status); };
    host.trace = [](std::string_view line) { DaemonTrace::daemon(std::string(line)); };
    host.after = [](std::chrono::milliseconds delay, std::function<void()> work) {
      platform::DispatchQueue::main()->asyncAfter(delay, std::move(work));
    };
    serviceStop_ = std::make_unique<ServiceStop>(std::move(host));
  }
  serviceStop_->signalReceived(signal);
}

}  // namespace velmor::daemon
