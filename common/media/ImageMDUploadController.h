// Uploads, for each backed-up image, its capture time, place and camera model to the account: paths are
// queued, and batches of them (25 queued, or on request) run one at a time on a thread of their own, each
// writing the utility's metadata list in a private work folder and running the upload in metadata mode,
// with up to five attempts a minute apart. Images gone from the disk are looked up through the
// delegate's renames and otherwise dropped. Safe to call from any thread; the delegate's finish call
// comes on the main queue.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor {

class ImageMDUploadController;

// Empty defaults.
class ImageMDUploadControllerDelegate {
 public:
  virtual ~ImageMDUploadControllerDelegate() = default;
  // Asked on the batch's thread when images of the batch are missing; answers with resolveForRenameFrom.
  virtual void checkforRenameInfo(ImageMDUploadController& /*controller*/) {}
  // On the main queue after a batch (lastBatchSucceeded() tells how it went).
  virtual void didMetaDataUpdateFinished(ImageMDUploadController& /*controller*/) {}
};

class ImageMDUploadController : public std::enable_shared_from_this<ImageMDUploadController> {
 public:
  static constexpr std::size_t kBatchSize = 25;
  static constexpr int kUploadAttempts = 5;
  static constexpr std::chrono::seconds kPollInterval{5};
  static constexpr std::chrono::seconds kRetryInterval{60};

  // details: "ExePath", "username", "password", "port", "server", "SyncFolderPath", "destination",
  // "isZTSUser", "isDefaultKey", "privateKeyPath". workRoot: the user's own folder that holds the batches'
  // work folders.
  static std::shared_ptr<ImageMDUploadController> initWithUserDetails(
      platform::PlistDict details, std::string workRoot,
      std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  // Waits for a running batch.
  ~ImageMDUploadController();
  ImageMDUploadController(const ImageMDUploadController&) = delete;
  ImageMDUploadController& operator=(const ImageMDUploadController&) = delete;

  // Not owned; must outlive the controller.
  void setDelegate(ImageMDUploadControllerDelegate* delegate) { delegate_ = delegate; }
  ImageMDUploadControllerDelegate* delegate() const { return delegate_; }
  // Where the batches' trace lines go (standard error by default).
  void setTrace(std::function<void(const std::string&)> trace);

  // A path is queued, and 25 queued start a batch when none runs. No path: a batch of what is queued,
  // once the running batch (if any) has ended, asked again every 5 seconds until then.
  void addImage(const std::optional<std::string>& path);
  void addImages(const std::vector<std::string>& paths);
  // Starts a batch of what is queued, now or (every 5 seconds) once the running one has ended.
  void updateImageInformation();
  // Starts a batch of the queue, even an empty one, when none runs.
  void startToUpdateImageInfo();
  // A rename known for the running batch: paths below the old prefix now lie below the new one.
  void resolveForRenameFrom(const std::string& oldPrefix, const std::string& newPrefix);

  bool isIMDUpdationInProgress() const { return running_; }
  // Whether the last finished batch's upload went through (true for a batch with nothing to upload).
  bool lastBatchSucceeded() const { return lastSucceeded_; }
  std::size_t queuedCount() const;
  // Waits until no batch runs.
  void waitForBatch();

  // One image's metadata text: time, latitude "," longitude and camera joined by "|", each without
  // control characters and with "|" made a blank; nullopt when the image has none of the four.
  static std::optional<std::string> metadataText(const std::string& path);

 private:
  ImageMDUploadController(platform::PlistDict details, std::string workRoot, std::shared_ptr<platform::Clock> clock);
  // Takes the queue and starts a batch when none runs; false when one runs.
  bool startBatch(bool evenWhenEmpty);
  void pollLater(bool viaAddImage);
  void updateImageMDInfo(std::vector<std::string> images);
  std::vector<std::string> reconstructImageList(const std::vector<std::string>& images);
  std::optional<std::string> generateSourceFile(const std::vector<std::string>& images) const;
  bool upload(const std::string& folder);
  void wait(std::chrono::steady_clock::duration duration) const;
  void trace(const std::string& line) const;
  std::string text(const char* key) const;
  bool flag(const char* key) const;

  const platform::PlistDict details_;
  const std::string workRoot_;
  const std::shared_ptr<platform::Clock> clock_;
  std::atomic<ImageMDUploadControllerDelegate*> delegate_{nullptr};
  mutable std::mutex traceLock_;
  std::function<void(const std::string&)> trace_;

  mutable std::mutex mIPLock_;
  std::vector<std::string> mImageFiles_;
  std::map<std::string, std::string> renameDict_;
  std::atomic<bool> running_{false};
  std::atomic<bool> lastSucceeded_{false};
  std::mutex threadLock_;
  std::thread batch_;
};

}  // namespace velmor
