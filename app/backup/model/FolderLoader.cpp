/*
 * Passes each listing from the worker to the main thread, where a liveness check and a generation
 * check decide whether the caller hears of it.
 */
#include "app/backup/model/FolderLoader.h"

#include "platform/DispatchQueue.h"

namespace velmor::app {

FolderLoader::FolderLoader(Runner worker, Runner toMain) : worker_(std::move(worker)), toMain_(std::move(toMain)) {
  if (!worker_) {
    auto queue = platform::DispatchQueue::serial("folderLoads");
    worker_ = [queue](Block block) { queue->async(std::move(block)); };
  }
  if (!toMain_) toMain_ = [](Block block) { platform::DispatchQueue::main()->async(std::move(block)); };
}

FolderLoader::~FolderLoader() { current_->stop = true; }

void FolderLoader::load(const std::string& treePath, FolderListingRequest request, Done done) {
  ++running_;
  std::shared_ptr<Shared> shared = current_;
  const std::uint64_t generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  Runner toMain = toMain_;
  worker_([this, shared, generation, alive, toMain, treePath, request = std::move(request),
           done = std::move(done)]() mutable {
    // The worker may outlive the loader, so it uses captured copies and leaves the object
    // untouched until alive has been checked on the main thread.
    FolderListing listing = listFolder(request, shared->stop);
    toMain([this, generation, alive, treePath, listing = std::move(listing), done = std::move(done)]() mutable {
      if (alive.expired()) return;
      // Counted down before the generation check: dropped loads have ended too.
      if (running_ > 0) --running_;
      if (generation != generation_ || listing.stopped) return;
      done(treePath, std::move(listing));
    });
  });
}

void FolderLoader::cancelAll() {
  current_->stop = true;
  // A new flag, not a reset one: loads still holding the old flag must go on seeing it set.
  current_ = std::make_shared<Shared>();
  ++generation_;
}

}  // namespace velmor::app
