#include "daemon/engine/ThumbnailOperationManager.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DaemonServices.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationTrace.h"
#include "daemon/engine/ThumbnailOperation.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::shared_ptr<ThumbnailOperationManager> ThumbnailOperationManager::initWithUser(const VelmorUserData& user,
                                                                                   std::string profile) {
  return initWithUser(user, std::move(profile), Services());
}

std::shared_ptr<ThumbnailOperationManager> ThumbnailOperationManager::initWithUser(const VelmorUserData& user,
                                                                                   std::string profile,
                                                                                   Services services) {
  return std::shared_ptr<ThumbnailOperationManager>(
      new ThumbnailOperationManager(user, std::move(profile), std::move(services)));
}

ThumbnailOperationManager::ThumbnailOperationManager(const VelmorUserData& user, std::string profile,
                                                     Services services)
    : profile_(std::move(profile)),
      services_(std::move(services)),
      mQueue_(std::make_unique<platform::OperationQueue>("ThumbnailOperationQueue")),
      mUser_(user) {
  mQueue_->setMaxConcurrentOperationCount(1);
}

ThumbnailOperationManager::~ThumbnailOperationManager() = default;

void ThumbnailOperationManager::setMDestinationPath(std::string path) {
  std::lock_guard lock(fieldsMutex_);
  mDestinationPath_ = std::move(path);
}

std::string ThumbnailOperationManager::mDestinationPath() const {
  std::lock_guard lock(fieldsMutex_);
  return mDestinationPath_;
}

void ThumbnailOperationManager::setMUser(const VelmorUserData& user) {
  std::lock_guard lock(fieldsMutex_);
  mUser_ = user;
}

VelmorUserData ThumbnailOperationManager::mUser() const {
  std::lock_guard lock(fieldsMutex_);
  return mUser_;
}

void ThumbnailOperationManager::setMLastUpload(bool last) {
  std::lock_guard lock(fieldsMutex_);
  mLastUpload_ = last;
}

bool ThumbnailOperationManager::mLastUpload() const {
  std::lock_guard lock(fieldsMutex_);
  return mLastUpload_;
}

void ThumbnailOperationManager::setUploadFinishedHandler(
    std::function<void(ThumbnailOperationManager&)> handler) {
  std::lock_guard lock(fieldsMutex_);
  uploadFinished_ = std::move(handler);
}

// --- Collecting paths ---

void ThumbnailOperationManager::addImage(const std::string& path) {
  std::lock_guard lock(mILock_);
  imageFiles_.insert(path);
}

void ThumbnailOperationManager::addToCraeteThumbnail(const std::string& path) {
  std::set<std::string> batch;
  {
    std::lock_guard lock(mILock_);
    imageFiles_.insert(path);
    if (imageFiles_.size() != kBatchSize) return;
    batch.swap(imageFiles_);
  }
  queueBatch(batch);
}

void ThumbnailOperationManager::creatAndUploadResidualThumbnail() {
  std::set<std::string> batch;
  {
    std::lock_guard lock(mILock_);
    batch = imageFiles_;
  }
  // Marked before the batch is queued: a batch that started unmarked would never write its short list.
  setMLastUpload(true);
  if (!batch.empty()) queueBatch(batch);
}

std::set<std::string> ThumbnailOperationManager::pendingImages() const {
  std::lock_guard lock(mILock_);
  return imageFiles_;
}

std::vector<std::vector<std::string>> ThumbnailOperationManager::queuedBatches() const {
  std::lock_guard lock(mILock_);
  return queued_;
}

void ThumbnailOperationManager::queueBatch(const std::set<std::string>& paths) {
  auto operation = std::make_shared<ThumbnailOperation>(paths, shared_from_this());
  {
    std::lock_guard lock(mILock_);
    queued_.push_back(operation->imgFiles());
  }
  mQueue_->addOperation(std::move(operation));
}

// --- Controllers ---

void ThumbnailOperationManager::addController(std::shared_ptr<ThumbnailController> controller) {
  std::lock_guard lock(controllersMutex_);
  mThumbCCollection_.push_back(std::move(controller));
}

void ThumbnailOperationManager::removeController(const ThumbnailController& controller) {
  std::lock_guard lock(controllersMutex_);
  std::erase_if(mThumbCCollection_, [&controller](const auto& held) { return held.get() == &controller; });
  controllersChanged_.notify_all();
}

std::size_t ThumbnailOperationManager::ctrlCount() const {
  std::lock_guard lock(controllersMutex_);
  return mThumbCCollection_.size();
}

void ThumbnailOperationManager::didThumbnailOperationFinished(ThumbnailController& controller) {
  removeController(controller);
}

void ThumbnailOperationManager::thumbnailUploadFinished() {
  std::function<void(ThumbnailOperationManager&)> handler;
  {
    std::lock_guard lock(fieldsMutex_);
    handler = uploadFinished_;
  }
  if (handler) handler(*this);
}

void ThumbnailOperationManager::waitUntilAllBatchesFinish() {
  mQueue_->waitUntilAllOperationsAreFinished();
  std::unique_lock lock(controllersMutex_);
  controllersChanged_.wait(lock, [this] { return mThumbCCollection_.empty(); });
}

// --- One batch ---

ThumbnailUserDetails ThumbnailOperationManager::userDetails() const {
  const VelmorUserData user = mUser();
  ThumbnailUserDetails details;
  details.username = user.userName();
  details.password = user.encodedPwd();
  details.server = user.zTSServerIP();
  details.port = user.port();
  details.isZTSUser = true;
  details.isDefaultKey = user.isDefaultKeyAccount();
  details.privateKeyPath = user.encodedPrivKey();
  const int type = DaemonServices::shared()->typeOfUser(details.username);
  const char* exeKey = type == 1 || type == 2 ? "ExecuterPathDedupZTS"
                       : type == 3            ? "ExecuterPath"
                                              : "ExecuterPathZTS";
  details.exePath = ConfiguredPath::forKey(exeKey).value_or("");
  details.destination = mDestinationPath();
  details.syncFolderPath = "/";
  if (const auto info = ConfiguredPath::forKey("DeviceInfoPath", {details.username})) {
    if (const auto values = platform::PropertyList::readDictionary(*info)) {
      if (const auto it = values->find("device_id"); it != values->end())
        details.deviceID = it->second.stringValue();
    }
  }
  return details;
}

std::string ThumbnailOperationManager::createWorkFolder(const std::string& rootUserFolder) {
  const std::string base =
      platform::format("Thumbs_%@_%d", DKUtility::getLogTimeWithMiliSeconds(), static_cast<int>(ctrlCount()));
  // A folder of another batch is never taken over or removed: a busy name gets a suffix.
  for (int suffix = 0; suffix < 100; ++suffix) {
    const std::string name = suffix == 0 ? base : platform::format("%@_%d", base, suffix);
    const std::string path = platform::Paths::join(rootUserFolder, name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) continue;
    if (!platform::SecureFile::createFolderInFolder(rootUserFolder, name, 0700)) return {};
    return path;
  }
  return {};
}

void ThumbnailOperationManager::runBatch(const std::vector<std::string>& paths) {
  const std::string userName = mUser().userName();
  if (userName.empty() || paths.empty()) return;
  const ThumbnailUserDetails details = userDetails();
  const auto root = ConfiguredPath::forKey("RootUserFolder", {userName});
  const std::string workFolder = root ? createWorkFolder(*root) : std::string();
  if (!workFolder.empty()) {
    ThumbnailController::Tools tools;
    tools.imageTool.path = ConfiguredPath::forKey("ImageToolPath").value_or("");
    tools.imageTool.userName = profile_;
    tools.imageTool.timeout = services_.imageToolTimeout;
    tools.clock = services_.clock;
    tools.uploadRunner = services_.uploadRunner;
    tools.rootUserFolder = *root;
    writeOperationTrace("Thumbnails",
                        platform::format("Making the thumbnails of %d images in %@",
                                         static_cast<int>(paths.size()), workFolder),
                        true);
    const auto controller =
        ThumbnailController::initWithDestinationFoler(workFolder, details, std::move(tools));
    controller->setDelegate(weak_from_this());
    addController(controller);
    controller->startThumbnailGenerationAndUploadForFiles(paths, mLastUpload());
  }
  if (mLastUpload()) thumbnailUploadFinished();
}

}  // namespace velmor::daemon
