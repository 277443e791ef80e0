// The thumbnails of one account: collects the paths of the images its online backups uploaded, queues
// them in batches of 25 (the rest as a last batch when a backup ends well) and runs the batches one at a
// time. The registry keeps one per account (UserDS thumbnailCtrlForUser) and forgets it after the first
// batch that ends once the last batch was queued; each backup manager keeps its own reference too. Made
// through initWithUser (always a shared_ptr); safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/ThumbnailController.h"
#include "daemon/engine/ThumbnailControllerHandler.h"
#include "platform/OperationQueue.h"

namespace velmor::daemon {

class ThumbnailOperationManager : public ThumbnailControllerHandler,
                                  public std::enable_shared_from_this<ThumbnailOperationManager> {
 public:
  static constexpr std::size_t kBatchSize = 25;

  // What the batches need besides the account; tests replace the clock, the upload runner and the time-out.
  struct Services {
    std::shared_ptr<platform::Clock> clock = platform::Clock::real();
    ThumbnailBackupManager::UploadRunner uploadRunner;
    std::chrono::milliseconds imageToolTimeout{std::chrono::seconds(60)};
  };

  // The account and the profile whose backup made the manager: its user runs the image program.
  static std::shared_ptr<ThumbnailOperationManager> initWithUser(const VelmorUserData& user,
                                                                 std::string profile);
  static std::shared_ptr<ThumbnailOperationManager> initWithUser(const VelmorUserData& user,
                                                                 std::string profile, Services services);
  ~ThumbnailOperationManager() override;

  void setMDestinationPath(std::string path);
  std::string mDestinationPath() const;
  void setMUser(const VelmorUserData& user);
  VelmorUserData mUser() const;
  const std::string& profile() const { return profile_; }
  void setMLastUpload(bool last);
  bool mLastUpload() const;
  // Called once a batch ended while the last batch was queued (the registry forgets the manager then).
  void setUploadFinishedHandler(std::function<void(ThumbnailOperationManager&)> handler);

  // One uploaded image; the 25th pending path queues a batch.
  void addToCraeteThumbnail(const std::string& path);
  void addImage(const std::string& path);
  // Queues the pending paths as the last batch (they also stay pending) and marks the last upload.
  void creatAndUploadResidualThumbnail();
  std::set<std::string> pendingImages() const;

  void addController(std::shared_ptr<ThumbnailController> controller);
  void removeController(const ThumbnailController& controller);
  std::size_t ctrlCount() const;
  void didThumbnailOperationFinished(ThumbnailController& controller) override;
  void thumbnailUploadFinished();

  // Runs one batch (the queued operation's work).
  void runBatch(const std::vector<std::string>& paths);
  // Blocks until every queued batch and every upload has ended.
  void waitUntilAllBatchesFinish();
  // Batches queued so far (tests).
  std::vector<std::vector<std::string>> queuedBatches() const;

 private:
  ThumbnailOperationManager(const VelmorUserData& user, std::string profile, Services services);
  void queueBatch(const std::set<std::string>& paths);
  ThumbnailUserDetails userDetails() const;
  // A new work folder in the account's RootUserFolder; empty when it cannot be made.
  std::string createWorkFolder(const std::string& rootUserFolder);

  const std::string profile_;
  const Services services_;
  std::unique_ptr<platform::OperationQueue> mQueue_;

  mutable std::mutex mILock_;
  std::set<std::string> imageFiles_;
  std::vector<std::vector<std::string>> queued_;

  mutable std::mutex fieldsMutex_;
  VelmorUserData mUser_;
  std::string mDestinationPath_;
  bool mLastUpload_ = false;
  std::function<void(ThumbnailOperationManager&)> uploadFinished_;

  mutable std::mutex controllersMutex_;
  std::condition_variable controllersChanged_;
  std::vector<std::shared_ptr<ThumbnailController>> mThumbCCollection_;
};

}  // namespace velmor::daemon
