/*
 * Takes one work folder from image paths to uploaded thumbnails by answering its helpers'
 * callbacks. Generation reports on the generator's queue: success starts a detached upload thread,
 * failure deletes the folder. The upload manager calls back at its start and end, and the end
 * callback either deletes the folder or leaves it for a later sweep. These paths close with
 * finished(), after which the delegate may let go of the controller.
 */
#include "daemon/engine/ThumbnailController.h"

#include <thread>

#include "daemon/engine/OperationTrace.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::shared_ptr<ThumbnailController> ThumbnailController::initWithDestinationFoler(
    std::string workFolder, ThumbnailUserDetails details, Tools tools) {
  std::shared_ptr<ThumbnailController> controller(
      new ThumbnailController(std::move(workFolder), std::move(details), std::move(tools)));
  // Has to wait until the shared_ptr exists: inside the constructor weak_from_this() is still
  // empty, and the generator's report would find no handler. A strong link would form a cycle, as
  // the controller owns the generator.
  controller->mThumbnailGenerator_->setDelegate(controller->weak_from_this());
  return controller;
}

ThumbnailController::ThumbnailController(std::string workFolder, ThumbnailUserDetails details, Tools tools)
    : mDestinationFolder_(std::move(workFolder)),
      mUserDetails_(std::move(details)),
      mThumbnailGenerator_(std::make_unique<ThumbnailGenerator>(std::move(tools.imageTool))),
      thumbnailBackupManager_(
          std::make_unique<ThumbnailBackupManager>(tools.clock, std::move(tools.uploadRunner))),
      clock_(tools.clock ? tools.clock : platform::Clock::real()),
      rootUserFolder_(std::move(tools.rootUserFolder)) {
  auto& upload = *thumbnailBackupManager_;
  upload.setBackupSuccessStatus(false);
  upload.setBackupDelegate(this);
  // Read from the member, because the details parameter has already been moved from.
  upload.SetUserName(mUserDetails_.username);
  upload.SetPassword(mUserDetails_.password);
  upload.SetServerIP(mUserDetails_.server);
  upload.SetPortStr(mUserDetails_.port);
  upload.SetZTSUser(mUserDetails_.isZTSUser);
  upload.SetDefaultKeyFlag(mUserDetails_.isDefaultKey);
  upload.SetPrivateKeyPath(mUserDetails_.privateKeyPath);
  upload.SetExecutorPath(mUserDetails_.exePath);
  upload.setSyncFolderPath(mUserDetails_.syncFolderPath);
  upload.setDeviceID(mUserDetails_.deviceID);
  auto& generator = *mThumbnailGenerator_;
  // Boxes in pixels: the first thumbnail is fitted into 1280x960, the other two are squares of 135
  // and 40.
  generator.setInternediateSize1({1280, 960});
  generator.setIntermediateSize2({135, 135});
  generator.setIntermediateSize3({40, 40});
  generator.setDestinationFolder(mDestinationFolder_);
}

void ThumbnailController::startThumbnailGenerationAndUploadForFiles(const std::vector<std::string>& paths,
                                                                    bool lastBatch) {
  for (const auto& path : paths) mThumbnailGenerator_->saveSourceFilesList(path);
  // The generator writes its list by itself only at full length, so a shorter last one is flushed
  // here. With no supported image there is no list, and generation ends as failed.
  if (lastBatch) mThumbnailGenerator_->writeSourceFilesList();
  mThumbnailGenerator_->setDestinationFolder(mDestinationFolder_);
  mThumbnailGenerator_->generateThumbnailsSync();
}

void ThumbnailController::didThumbnailGeneratorFinished(ThumbnailGenerator& /*generator*/) {
  // The upload thread keeps this controller alive until the batch is over.
  std::thread([self = shared_from_this()] {
    try {
      self->thumbnailBackup();
    } catch (const std::exception& error) {
      // An exception leaving the thread's function would terminate the process, and without
      // finished() the delegate would never hear that the batch is over.
      writeOperationTrace("Thumbnails", std::string("Thumbnail upload failed: ") + error.what(), true);
      self->finished();
    }
  }).detach();
}

void ThumbnailController::thumbnailBackup() {
  thumbnailBackupManager_->backupFolder(mDestinationFolder_, "/" + mUserDetails_.destination);
}

void ThumbnailController::didThumbnailGenerationFailed(ThumbnailGenerator& /*generator*/) {
  writeOperationTrace(
      "Thumbnails",
      platform::format("A listed image is gone or none is listed: no thumbnails of %@ are uploaded",
                       mDestinationFolder_),
      true);
  // One missing source fails the batch, so thumbnails already made from the images listed before
  // it go too.
  removeThumbnailFolder();
  finished();
}

void ThumbnailController::removeThumbnailFolder() { platform::SecureFile::remove(mDestinationFolder_); }

void ThumbnailController::didThumbnailBackupStarted(ThumbnailBackupManager& /*manager*/) {
  // Only the file's existence counts: it shows the sweeps of other batches that an upload is
  // running here.
  platform::SecureFile::writeAtomically(
      platform::Paths::join(mDestinationFolder_, ThumbnailBackupManager::kProgressMarker), "", 0600);
}

void ThumbnailController::didThumbnailBackupFinished(ThumbnailBackupManager& manager) {
  writeOperationTrace("Thumbnails",
                      platform::format("Thumbnails of %@ %@", mDestinationFolder_,
                                       manager.isBackupSuccess() ? "uploaded" : "not uploaded"),
                      true);
  if (manager.isBackupSuccess()) {
    removeThumbnailFolder();
  } else {
    // No upload runs in the folder any more: the sweep takes it once it is old.
    platform::SecureFile::remove(
        platform::Paths::join(mDestinationFolder_, ThumbnailBackupManager::kProgressMarker));
  }
  // The age limit is 14400 seconds, four hours, so a folder whose upload has just failed normally
  // stays until a later batch sweeps.
  ThumbnailBackupManager::removeLeftoverWorkFolders(platform::Paths::parent(mDestinationFolder_),
                                                    rootUserFolder_, clock_->systemNow());
  finished();
}

void ThumbnailController::finished() {
  if (const auto delegate = delegate_.lock()) delegate->didThumbnailOperationFinished(*this);
}

}  // namespace velmor::daemon
