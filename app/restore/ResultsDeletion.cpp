/*
 * Drives one delete controller at a time and passes its reports on to the view's callbacks. Both
 * start methods build a controller and a Reports delegate, and the delegate's final report reaches
 * ended, which frees the slot for the next delete. The identity of reports_ decides which delegate
 * is still listened to.
 */
#include "app/restore/ResultsDeletion.h"

namespace velmor::app {

class ResultsDeletion::Reports : public ZTSDeleteControllerDelegate {
 public:
  Reports(ResultsDeletion& owner, std::string deviceId) : owner_(owner), deviceId_(std::move(deviceId)) {}
  void deleteDidReceiveData(const std::string& path) override {
    if (live() && owner_.callbacks_.item) owner_.callbacks_.item(path);
  }
  void deleteDidFinishSuccessfully(ZTSDeleteController&) override {
    if (live()) owner_.ended(End::Done, {});
  }
  void deleteDidFailWithError(const std::string& error, ZTSDeleteController&) override {
    if (live()) owner_.ended(End::Failed, error);
  }
  void deleteDidCancel(ZTSDeleteController&) override {
    if (live()) owner_.ended(End::Cancelled, {});
  }
  std::string mRestoreDeviceId() const override { return deviceId_; }

 private:
  // A delegate counts while it is the one in reports_. Once ended or a new start has replaced or
  // reset that pointer, a late report from the old delegate matches nothing and is dropped.
  bool live() const { return owner_.reports_.get() == this; }
  ResultsDeletion& owner_;
  const std::string deviceId_;
};

ResultsDeletion::ResultsDeletion() = default;

ResultsDeletion::~ResultsDeletion() {
  // Reset first, so that anything reported while the controller is being released finds no live
  // delegate.
  reports_.reset();
  running_.reset();
}

bool ResultsDeletion::start(const std::string& utilityPath, bool fromTrash, const std::string& deviceId,
                            const std::vector<std::string>& paths, Callbacks callbacks) {
  // The refused call's callbacks are discarded uncalled, and the running delete keeps its own.
  if (running_) return false;
  retired_.reset();
  callbacks_ = std::move(callbacks);
  running_ = ZTSDeleteController::create();
  reports_ = std::make_shared<Reports>(*this, deviceId);
  running_->setDelegate(reports_);
  running_->setExecutorPath(utilityPath);
  running_->setMRestoreDeviceId(deviceId);
  if (fromTrash) running_->setmDeleteFromTrash(true);
  // Started last, once the delegate, utility path, device and trash flag are in place, so that
  // even the earliest report has a receiver.
  running_->startDelete(paths);
  return true;
}

bool ResultsDeletion::startLocal(const std::string& utilityPath, const std::string& destination,
                                 const std::string& deviceId, const std::vector<std::string>& folders,
                                 const std::vector<DeviceDatabaseQuery::FileSet>& fileSets, Callbacks callbacks) {
  if (running_) return false;
  retired_.reset();
  callbacks_ = std::move(callbacks);
  running_ = ZTSDeleteController::create();
  reports_ = std::make_shared<Reports>(*this, deviceId);
  running_->setDelegate(reports_);
  running_->setExecutorPath(utilityPath);
  running_->setMRestoreDeviceId(deviceId);
  running_->setDestinationPath(destination);
  running_->startLocalDelete(folders, fileSets);
  return true;
}

void ResultsDeletion::cancel() {
  if (running_) running_->cancelDelete();
}

void ResultsDeletion::ended(End end, const std::string& error) {
  // The state is emptied before the view is told: its callback already sees isRunning as false,
  // and the callback is moved to a local because callbacks_ is cleared.
  retired_ = std::move(running_);
  reports_.reset();
  auto ended = std::move(callbacks_.ended);
  callbacks_ = {};
  if (ended) ended(end, error);
}

}  // namespace velmor::app
