#include "app/shell/RestoreVersionListing.h"

#include <utility>

namespace velmor::app {

void RestoreVersionListing::start(const std::string& path) {
  auto controller = ZTSVersionHistoryController::create();
  controller->setDelegate(weak_from_this());
  controller->setExecutorPath(options_.executable);
  if (options_.proxyFile) controller->setProxyObjectWithSettingsFile(*options_.proxyFile);
  controller->setFilePath(path);
  controller->setMIsLocalDiskOperation(false);
  controller->setIsDedupTrash(options_.trash);
  controller->setIsZTSTrash(options_.trash);
  if (options_.restoreDeviceId) controller->setDeviceId(options_.restoreDeviceId());
  // Dropping the earlier controller stops its run.
  running_ = controller;
  controller->StartVersionHistory();
}

void RestoreVersionListing::ZTSVersionHistoryDidFinishSuccessfully(ZTSVersionHistoryController& controller,
                                                                   const std::vector<FileSystemNode>& withOutput) {
  if (&controller != running_.get()) return;
  const auto keep = std::exchange(running_, nullptr);
  std::vector<VersionViewController::VersionRecord> records;
  for (const auto& node : withOutput) {
    records.push_back({node.fileVersion, node.fileSize, node.modificationDate,
                       static_cast<double>(node.sizeInBytes.value_or(0))});
  }
  if (options_.finished) options_.finished(records);
}

void RestoreVersionListing::ZTSVersionHistoryDidFailWithError(const std::string& error,
                                                              ZTSVersionHistoryController& controller) {
  if (&controller != running_.get()) return;
  const auto keep = std::exchange(running_, nullptr);
  if (options_.failed) options_.failed(error);
}

}  // namespace velmor::app
