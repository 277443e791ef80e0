// The folder loads of one checkbox tree: each load lists a folder on a worker queue and hands the listing
// to the main thread, tagged with the tree's generation. A rebuild bumps the generation and stops the
// loads under way; a listing of an older generation is dropped when it arrives, so nothing ever waits for a
// load. Counts the loads not yet handed over. Start, cancel and the results: main thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/backup/model/FolderListing.h"

namespace velmor::app {

class FolderLoader {
 public:
  using Block = std::function<void()>;
  using Runner = std::function<void(Block)>;
  // The listing of a folder's tree path, for the generation that asked.
  using Done = std::function<void(const std::string& treePath, FolderListing listing)>;

  // worker runs a listing off the main thread, toMain hands the answer back; empty ones use a serial
  // worker queue and the main queue.
  FolderLoader(Runner worker = {}, Runner toMain = {});
  ~FolderLoader();
  FolderLoader(const FolderLoader&) = delete;
  FolderLoader& operator=(const FolderLoader&) = delete;

  void load(const std::string& treePath, FolderListingRequest request, Done done);
  // Stops the loads under way; their listings are dropped.
  void cancelAll();
  std::size_t running() const { return running_; }
  std::uint64_t generation() const { return generation_; }

 private:
  struct Shared {
    std::atomic<bool> stop{false};
  };
  Runner worker_;
  Runner toMain_;
  std::shared_ptr<Shared> current_ = std::make_shared<Shared>();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t generation_ = 0;
  std::size_t running_ = 0;
};

}  // namespace velmor::app
