// Stands between the Wi-Fi disk's uploader and the local-backup manager above it: the uploader holds it as
// its main manager and the relay hands each report on to the manager while that still exists, so neither
// owns the other. Calls come from the uploader's thread and the engines' threads; safe from any thread.
#pragma once

#include <functional>
#include <memory>

#include "daemon/engine/WebDavTransferMainManager.h"

namespace velmor::daemon {

class WifiTransferRelay : public WebDavTransferMainManager {
 public:
  // `manager` gets the engine reports, `completed` the end of the transfers.
  WifiTransferRelay(std::weak_ptr<VelmorEngineOperationManagerProtocol> manager,
                    std::function<void()> completed);

  void engineDidRecieveProgressForFileData(const VelmorCoreOperationProgressModel& progress,
                                           const EngineDetails& details) override;
  void engineDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& error,
                                        const EngineDetails& details) override;
  void engineDidCompleteProcessingwithEngineDetails(const EngineDetails& details) override;
  void reAdjustConsideredFilesCount(std::uint64_t consideredFileCount,
                                    std::uint64_t failureFileCount) override;
  void webDavTransferCompleted() override;

 private:
  const std::weak_ptr<VelmorEngineOperationManagerProtocol> manager_;
  const std::function<void()> completed_;
};

}  // namespace velmor::daemon
