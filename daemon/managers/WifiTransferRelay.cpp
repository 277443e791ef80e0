#include "daemon/managers/WifiTransferRelay.h"

namespace velmor::daemon {

WifiTransferRelay::WifiTransferRelay(std::weak_ptr<VelmorEngineOperationManagerProtocol> manager,
                                     std::function<void()> completed)
    : manager_(std::move(manager)), completed_(std::move(completed)) {}

void WifiTransferRelay::engineDidRecieveProgressForFileData(const VelmorCoreOperationProgressModel& progress,
                                                            const EngineDetails& details) {
  if (const auto manager = manager_.lock()) manager->engineDidRecieveProgressForFileData(progress, details);
}

void WifiTransferRelay::engineDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& error,
                                                         const EngineDetails& details) {
  if (const auto manager = manager_.lock()) manager->engineDidReceiveErrorForFileData(error, details);
}

void WifiTransferRelay::engineDidCompleteProcessingwithEngineDetails(const EngineDetails& details) {
  if (const auto manager = manager_.lock()) manager->engineDidCompleteProcessingwithEngineDetails(details);
}

void WifiTransferRelay::reAdjustConsideredFilesCount(std::uint64_t consideredFileCount,
                                                     std::uint64_t failureFileCount) {
  if (const auto manager = manager_.lock())
    manager->reAdjustConsideredFilesCount(consideredFileCount, failureFileCount);
}

void WifiTransferRelay::webDavTransferCompleted() {
  if (completed_) completed_();
}

}  // namespace velmor::daemon
