// Runs one batch of thumbnails: the generator makes them in the batch's work folder, then an upload on a
// thread of its own sends them and the work folder goes once they are on the server. Made by a batch
// through create() and kept by its manager until it reports the end; the generator and the upload hold it
// while they work. Calls come from the batch's thread, the generator's queue and the upload thread, one
// stage after the other.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "daemon/engine/ThumbnailBackupHandler.h"
#include "daemon/engine/ThumbnailBackupManager.h"
#include "daemon/engine/ThumbnailControllerHandler.h"
#include "daemon/engine/ThumbnailGenerator.h"
#include "daemon/engine/Thumbnailhandler.h"

namespace velmor::daemon {

// The account as a batch hands it to its controller.
struct ThumbnailUserDetails {
  std::string username;
  // The password and private key in their encoded forms.
  std::string password;
  std::string server;
  std::string port;
  bool isZTSUser = true;
  bool isDefaultKey = false;
  std::string privateKeyPath;
  std::string exePath;
  // The machine folder: the server path of the thumbnails is "/" and this.
  std::string destination;
  std::string syncFolderPath = "/";
  std::string deviceID;
};

class ThumbnailController : public Thumbnailhandler,
                            public ThumbnailBackupHandler,
                            public std::enable_shared_from_this<ThumbnailController> {
 public:
  // What a controller needs besides the account: the image program and the upload's clock and runner.
  struct Tools {
    ThumbnailGenerator::ImageTool imageTool;
    std::shared_ptr<platform::Clock> clock = platform::Clock::real();
    ThumbnailBackupManager::UploadRunner uploadRunner;
    // The account's RootUserFolder, which holds the work folders.
    std::string rootUserFolder;
  };

  static std::shared_ptr<ThumbnailController> initWithDestinationFoler(std::string workFolder,
                                                                       ThumbnailUserDetails details,
                                                                       Tools tools);

  void setDelegate(std::weak_ptr<ThumbnailControllerHandler> delegate) { delegate_ = std::move(delegate); }
  const std::string& destinationFolder() const { return mDestinationFolder_; }
  const ThumbnailUserDetails& userDetails() const { return mUserDetails_; }
  ThumbnailGenerator& generator() { return *mThumbnailGenerator_; }
  ThumbnailBackupManager& thumbnailBackupManager() { return *thumbnailBackupManager_; }

  // Makes the thumbnails of the paths; returns when they are made (the upload goes on by itself).
  void startThumbnailGenerationAndUploadForFiles(const std::vector<std::string>& paths, bool lastBatch);

  void didThumbnailGeneratorFinished(ThumbnailGenerator& generator) override;
  void didThumbnailGenerationFailed(ThumbnailGenerator& generator) override;
  void didThumbnailBackupStarted(ThumbnailBackupManager& manager) override;
  void didThumbnailBackupFinished(ThumbnailBackupManager& manager) override;

 private:
  ThumbnailController(std::string workFolder, ThumbnailUserDetails details, Tools tools);
  void thumbnailBackup();
  void removeThumbnailFolder();
  void finished();

  std::string mDestinationFolder_;
  ThumbnailUserDetails mUserDetails_;
  std::unique_ptr<ThumbnailGenerator> mThumbnailGenerator_;
  std::unique_ptr<ThumbnailBackupManager> thumbnailBackupManager_;
  std::weak_ptr<ThumbnailControllerHandler> delegate_;
  std::shared_ptr<platform::Clock> clock_;
  std::string rootUserFolder_;
};

}  // namespace velmor::daemon
