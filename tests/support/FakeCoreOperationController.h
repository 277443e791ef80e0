// Main controllers that record what the coordinator and the switch ask of them and complete when the test
// says, and the factory that makes them. Header-only: only test programs that link the engine include it.
// Safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "daemon/engine/CoreOperationController.h"
#include "daemon/engine/CoreOperationControllerFactory.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"

namespace testsupport {

class FakeCoreOperationController : public velmor::daemon::CoreOperationController {
 public:
  using Request = velmor::daemon::CoreOperationRequest;

  FakeCoreOperationController(velmor::daemon::VelmorCoreOperationsCoordinator& coordinator, bool restore)
      : coordinator_(coordinator), restore_(restore) {}

  // The model takes the request's types; a Wi-Fi disk backup is the one whose model says 9.
  void beginOperationWithDetails(const Request& request) override {
    {
      std::lock_guard lock(mutex_);
      begun_ = request;
    }
    if (throwsOnBegin_) throw std::runtime_error("the operation cannot begin");
    model_.setOperationType(static_cast<std::int32_t>(request.operationType()));
    model_.setOperationDetailedType(
        modelDetailedType_.value_or(static_cast<std::int32_t>(request.operationDetailedType())));
    model_.setOperationStartType(static_cast<std::int32_t>(request.operationStartType()));
    model_.setServerType(static_cast<std::int32_t>(request.serverType()));
  }
  // Cancels only a running or paused operation, as a main controller does.
  void cancelOperationWithDetails(const Request& request) override {
    {
      std::lock_guard lock(mutex_);
      cancelTypes_.push_back(request.cancelType());
    }
    const int state = model_.operationCurrentState();
    if (state == velmor::daemon::VelmorOperationDataModel::kStateRunning ||
        state == velmor::daemon::VelmorOperationDataModel::kStatePaused)
      model_.setOperationCurrentState(velmor::daemon::VelmorOperationDataModel::kStateCancelled);
  }
  void pauseResumeOperationWithPauseState(bool pause, const Request&) override {
    std::lock_guard lock(mutex_);
    pauseStates_.push_back(pause);
  }
  void bandwidthThrottleChanged() override {
    std::lock_guard lock(mutex_);
    ++bandwidthChanges_;
  }
  void resendLastProgress() override {
    std::lock_guard lock(mutex_);
    ++resends_;
  }
  std::string profileName() const override {
    std::lock_guard lock(mutex_);
    return begun_ ? begun_->profileName() : std::string();
  }
  std::int32_t OperationDetailedType() const override {
    std::lock_guard lock(mutex_);
    return begun_ ? static_cast<std::int32_t>(begun_->operationDetailedType()) : 0;
  }
  velmor::daemon::VelmorOperationDataModel& opModelData() override { return model_; }

  // The operation ends: the controller's last call.
  void complete() {
    std::string account;
    {
      std::lock_guard lock(mutex_);
      account = begun_ ? begun_->userName() : std::string();
    }
    coordinator_.operationCompletedWithOperationType(model_.operationType(), account);
  }

  void setModelDetailedType(std::int32_t type) { modelDetailedType_ = type; }
  void setThrowsOnBegin() { throwsOnBegin_ = true; }
  bool isRestore() const { return restore_; }
  std::optional<Request> begun() const {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  std::vector<std::int64_t> cancelTypes() const {
    std::lock_guard lock(mutex_);
    return cancelTypes_;
  }
  // true for each pause, false for each resume.
  std::vector<bool> pauseStates() const {
    std::lock_guard lock(mutex_);
    return pauseStates_;
  }
  int bandwidthChanges() const {
    std::lock_guard lock(mutex_);
    return bandwidthChanges_;
  }
  int resends() const {
    std::lock_guard lock(mutex_);
    return resends_;
  }
  void volumeUnmountNotificationForVolumeName(const std::string& volumePath) override {
    std::lock_guard lock(mutex_);
    unmounts_.push_back(volumePath);
  }
  std::vector<std::string> unmounts() const {
    std::lock_guard lock(mutex_);
    return unmounts_;
  }
  // Nothing asked of it since it began.
  bool untouched() const { return cancelTypes().empty() && pauseStates().empty() && bandwidthChanges() == 0; }

 private:
  velmor::daemon::VelmorCoreOperationsCoordinator& coordinator_;
  const bool restore_;
  std::optional<std::int32_t> modelDetailedType_;
  bool throwsOnBegin_ = false;
  velmor::daemon::VelmorOperationDataModel model_;
  mutable std::mutex mutex_;
  std::optional<Request> begun_;
  std::vector<std::int64_t> cancelTypes_;
  std::vector<bool> pauseStates_;
  int bandwidthChanges_ = 0;
  std::vector<std::string> unmounts_;
  int resends_ = 0;
};

class FakeControllerFactory : public velmor::daemon::CoreOperationControllerFactory {
 public:
  std::shared_ptr<velmor::daemon::CoreOperationController> makeBackupController(
      velmor::daemon::VelmorCoreOperationsCoordinator& coordinator) override {
    return make(coordinator, false);
  }
  std::shared_ptr<velmor::daemon::CoreOperationController> makeRestoreController(
      velmor::daemon::VelmorCoreOperationsCoordinator& coordinator) override {
    return make(coordinator, true);
  }

  // false: the factory makes none, as in a build without main controllers.
  void setMakesControllers(bool makes) {
    std::lock_guard lock(mutex_);
    makes_ = makes;
  }
  // The next controller made has a model whose detailed type is this.
  void setNextModelDetailedType(std::int32_t type) {
    std::lock_guard lock(mutex_);
    nextModelDetailedType_ = type;
  }
  // The next controller made throws when it is begun.
  void setNextThrowsOnBegin() {
    std::lock_guard lock(mutex_);
    nextThrows_ = true;
  }
  std::vector<std::shared_ptr<FakeCoreOperationController>> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  std::shared_ptr<FakeCoreOperationController> last() const {
    std::lock_guard lock(mutex_);
    return made_.empty() ? nullptr : made_.back();
  }

 private:
  std::shared_ptr<FakeCoreOperationController> make(
      velmor::daemon::VelmorCoreOperationsCoordinator& coordinator, bool restore) {
    std::lock_guard lock(mutex_);
    if (!makes_) return nullptr;
    auto controller = std::make_shared<FakeCoreOperationController>(coordinator, restore);
    if (nextModelDetailedType_)
      controller->setModelDetailedType(*std::exchange(nextModelDetailedType_, std::nullopt));
    if (std::exchange(nextThrows_, false)) controller->setThrowsOnBegin();
    made_.push_back(controller);
    return controller;
  }

  mutable std::mutex mutex_;
  bool makes_ = true;
  std::optional<std::int32_t> nextModelDetailedType_;
  bool nextThrows_ = false;
  std::vector<std::shared_ptr<FakeCoreOperationController>> made_;
};

}  // namespace testsupport
