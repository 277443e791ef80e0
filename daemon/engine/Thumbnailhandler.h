// What a thumbnail generator tells the one that started it: generation began, finished for the whole
// list, or failed because a listed image was gone. Called on the generator's own serial queue; empty
// defaults.
#pragma once

namespace velmor::daemon {

class ThumbnailGenerator;

class Thumbnailhandler {
 public:
  virtual ~Thumbnailhandler() = default;
  virtual void didThumbnailGeneratorStarted(ThumbnailGenerator& /*generator*/) {}
  virtual void didThumbnailGeneratorFinished(ThumbnailGenerator& /*generator*/) {}
  virtual void didThumbnailGenerationFailed(ThumbnailGenerator& /*generator*/) {}
};

}  // namespace velmor::daemon
