// What a thumbnail controller tells its manager: its batch is over (thumbnails uploaded, upload failed, or
// generation failed). Called on the batch's upload thread or the generator's queue; empty default.
#pragma once

namespace velmor::daemon {

class ThumbnailController;

class ThumbnailControllerHandler {
 public:
  virtual ~ThumbnailControllerHandler() = default;
  virtual void didThumbnailOperationFinished(ThumbnailController& /*controller*/) {}
};

}  // namespace velmor::daemon
