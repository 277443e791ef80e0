#include "daemon/engine/ThumbnailOperation.h"

#include "daemon/engine/OperationTrace.h"
#include "daemon/engine/ThumbnailOperationManager.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

ThumbnailOperation::ThumbnailOperation(const std::set<std::string>& images,
                                       std::shared_ptr<ThumbnailOperationManager> controller)
    : imgFiles_(images.begin(), images.end()), controller_(std::move(controller)) {}

void ThumbnailOperation::main() {
  std::shared_ptr<ThumbnailOperationManager> manager = std::move(controller_);
  if (!manager) return;
  if (!isCancelled()) {
    try {
      manager->runBatch(imgFiles_);
    } catch (const std::exception& error) {
      writeOperationTrace("Thumbnails", std::string("Thumbnail batch failed: ") + error.what(), true);
    }
  }
  // The manager's queue waits for this operation when the manager goes, so the last reference is let go
  // elsewhere, never on the queue's own thread.
  platform::DispatchQueue::global()->async([released = std::move(manager)] {});
}

}  // namespace velmor::daemon
