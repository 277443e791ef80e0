#include "app/shell/RestoreUtilityListing.h"

#include <algorithm>

namespace velmor::app {

std::shared_ptr<RestoreUtilityListing> RestoreUtilityListing::create(Options options) {
  return std::shared_ptr<RestoreUtilityListing>(new RestoreUtilityListing(std::move(options)));
}

void RestoreUtilityListing::start(const std::string& path, bool local) {
  auto controller = ZTSListingController::create();
  controller->setDelegate(weak_from_this());
  controller->setExecutorPath(options_.executable);
  if (options_.proxyFile) controller->setProxyObjectWithSettingsFile(*options_.proxyFile);
  controller->setPathRoot(path);
  const std::string device = mRestoreDeviceId();
  if (device.size() > 8) controller->setDeviceId(device.substr(4, device.size() - 8));
  if (const auto endDate = options_.snapshotEndDate ? options_.snapshotEndDate() : std::nullopt; endDate && !local) {
    controller->setIsSnapShotClicked(true);
    controller->setEndDateOfSnapShot(*endDate);
  }
  running_.push_back(controller);
  controller->startListing(local);
}

void RestoreUtilityListing::cancelAll() {
  auto running = std::move(running_);
  running_.clear();
  for (const auto& controller : running) {
    controller->setDelegate({});
    controller->cancelListing();
  }
}

std::shared_ptr<ZTSListingController> RestoreUtilityListing::forget(const ZTSListingController& controller) {
  const auto it = std::find_if(running_.begin(), running_.end(),
                               [&controller](const auto& held) { return held.get() == &controller; });
  if (it == running_.end()) return nullptr;
  auto held = *it;
  running_.erase(it);
  return held;
}

void RestoreUtilityListing::fileListingDidFinishSuccessfully(ZTSListingController& controller) {
  const auto held = forget(controller);
  if (!held) return;
  if (options_.finished) options_.finished({controller.rootPath(), controller.fileList()});
}

void RestoreUtilityListing::fileListingDidFailWithError(const std::string& error,
                                                        ZTSListingController& controller) {
  const auto held = forget(controller);
  if (!held) return;
  if (options_.failed) options_.failed(error, controller.rootPath());
}

void RestoreUtilityListing::fileListingDidCancel(ZTSListingController& controller) { forget(controller); }

}  // namespace velmor::app
