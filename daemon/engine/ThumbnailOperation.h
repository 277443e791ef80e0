// One queued batch of at most 25 image paths of an account, run on its manager's queue: work folder,
// controller, generation (the upload then goes on by itself). Holds its manager while it exists.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Operation.h"

namespace velmor::daemon {

class ThumbnailOperationManager;

class ThumbnailOperation : public platform::Operation {
 public:
  ThumbnailOperation(const std::set<std::string>& images,
                     std::shared_ptr<ThumbnailOperationManager> controller);

  const std::vector<std::string>& imgFiles() const { return imgFiles_; }
  void main() override;

 private:
  const std::vector<std::string> imgFiles_;
  std::shared_ptr<ThumbnailOperationManager> controller_;
};

}  // namespace velmor::daemon
