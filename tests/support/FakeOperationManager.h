// Managers of operations for tests of the main controllers, and the factory that makes them. A manager
// records what its controller asks of it and acts on the model as a manager does (cancel, pause and resume
// move the state); its run reports its start and either ends at once as the test scripted or waits until
// the test ends it, so the test can act on the operation while it runs. Header-only: only test programs
// that link the engine include it. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "daemon/engine/OperationManagerFactory.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace testsupport {

class FakeOperationManager : public velmor::daemon::OperationManager {
 public:
  using Model = velmor::daemon::VelmorOperationDataModel;
  using Protocols = velmor::daemon::VelmorCoreOperationManagerProtocols;
  // How a run ends: the status and status data reported to the controller.
  struct Ending {
    int status = Protocols::kStatusCompleted;
    nlohmann::json statusData = nlohmann::json{{"statsData", {{"totalQuotaSize", 0.0}}}};
    // A faulty manager: returns without its report, or throws instead.
    bool reports = true;
    bool throws = false;
  };
  // Records a call in a record shared with other fakes (name, details).
  using Note = std::function<void(std::string, nlohmann::json)>;

  FakeOperationManager(velmor::daemon::OperationManagerKind kind, velmor::daemon::OperationManagerSetup setup,
                       std::optional<Ending> ending, nlohmann::json arguments, Note note)
      : kind_(kind),
        setup_(std::move(setup)),
        scripted_(std::move(ending)),
        arguments_(std::move(arguments)),
        note_(std::move(note)) {}

  void startOperationExecutionWithDetails(const velmor::daemon::CoreOperationRequest& request) override {
    // Started once the controller has heard of it.
    if (const auto controller = delegate()) controller->operationDidStart();
    {
      std::lock_guard lock(mutex_);
      request_ = request;
      started_ = true;
    }
    changed_.notify_all();
    Ending ending;
    {
      std::unique_lock lock(mutex_);
      if (scripted_) {
        ending = *scripted_;
      } else {
        changed_.wait(lock, [this] { return released_.has_value(); });
        ending = *released_;
      }
    }
    if (ending.throws) throw std::runtime_error("the manager failed");
    if (!ending.reports) return;
    if (const auto controller = delegate())
      controller->operationDidCompleteWithStatus(ending.status, ending.statusData);
  }
  // A cancel stops a running or paused run, which then ends cancelled.
  void cancelOperation() override {
    record("cancel");
    if (setup_.operationData &&
        (setup_.operationData->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateCancelled) ||
         setup_.operationData->exchangeOperationCurrentState(Model::kStatePaused, Model::kStateCancelled)))
      release(Ending{Protocols::kStatusCancelled, nlohmann::json{{"statsData", {{"totalQuotaSize", 0.0}}}},
                     true, false});
  }
  void pauseOperation() override {
    record("pause");
    if (setup_.operationData)
      setup_.operationData->exchangeOperationCurrentState(Model::kStateRunning, Model::kStatePaused);
  }
  void resumeOperation() override {
    record("resume");
    if (setup_.operationData)
      setup_.operationData->exchangeOperationCurrentState(Model::kStatePaused, Model::kStateRunning);
  }
  void resetBandwidthThrottle() override { record("resetBandwidth"); }
  void SetLatestBandwidthThrottleValueForRsync() override { record("rsyncBandwidth"); }
  nlohmann::json getLastProgressDictionary() override {
    std::lock_guard lock(mutex_);
    return lastProgress_;
  }
  void updateOperationExtraDataWithKey(const std::string& key) override {
    record("extraData:" + key);
    if (setup_.operationData) setup_.operationData->setOperationExtraDataValue(key, 1);
  }
  void localBackupDestinationEjectedDuringBackup() override { record("ejectedDuringBackup"); }
  void localBackupDestinationEjectedDuringRestore() override { record("ejectedDuringRestore"); }
  nlohmann::json opEngineArguments() override { return arguments_; }

  // --- For the test ---
  // Ends a run that waits.
  void release(Ending ending) {
    {
      std::lock_guard lock(mutex_);
      if (!released_) released_ = std::move(ending);
    }
    changed_.notify_all();
  }
  bool waitUntilStarted(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return started_; });
  }
  void setLastProgressDictionary(nlohmann::json progress) {
    std::lock_guard lock(mutex_);
    lastProgress_ = std::move(progress);
  }
  // The controller as the manager reaches it.
  std::shared_ptr<Protocols> delegate() const { return setup_.controllerDelegate.lock(); }
  velmor::daemon::OperationManagerKind kind() const { return kind_; }
  const velmor::daemon::OperationManagerSetup& setup() const { return setup_; }
  std::optional<velmor::daemon::CoreOperationRequest> request() const {
    std::lock_guard lock(mutex_);
    return request_;
  }
  // The controller's calls, in order ("cancel", "pause", "extraData:<key>" ...).
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(std::string call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (note_) note_("manager:" + call, nullptr);
  }

  const velmor::daemon::OperationManagerKind kind_;
  const velmor::daemon::OperationManagerSetup setup_;
  const std::optional<Ending> scripted_;
  const nlohmann::json arguments_;
  const Note note_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::optional<Ending> released_;
  std::optional<velmor::daemon::CoreOperationRequest> request_;
  nlohmann::json lastProgress_ = nlohmann::json::object();
  std::vector<std::string> calls_;
};

class FakeOperationManagerFactory : public velmor::daemon::OperationManagerFactory {
 public:
  using Ending = FakeOperationManager::Ending;

  explicit FakeOperationManagerFactory(FakeOperationManager::Note note = nullptr) : note_(std::move(note)) {}

  std::shared_ptr<velmor::daemon::OperationManager> makeOperationManager(
      velmor::daemon::OperationManagerKind kind,
      const velmor::daemon::OperationManagerSetup& setup) override {
    std::shared_ptr<FakeOperationManager> manager;
    {
      std::lock_guard lock(mutex_);
      manager = std::make_shared<FakeOperationManager>(kind, setup, ending_, arguments_, note_);
      made_.push_back(manager);
    }
    changed_.notify_all();
    return manager;
  }

  // Later runs end at once with this (at first: status 0 with empty counters).
  void endRunsWith(Ending ending) {
    std::lock_guard lock(mutex_);
    ending_ = std::move(ending);
  }
  // Later runs wait until the test releases them.
  void holdRuns() {
    std::lock_guard lock(mutex_);
    ending_.reset();
  }
  // The storage utility's arguments later managers report.
  void setArguments(nlohmann::json arguments) {
    std::lock_guard lock(mutex_);
    arguments_ = std::move(arguments);
  }

  std::vector<std::shared_ptr<FakeOperationManager>> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  // The next manager made after `before` others, once it has started its run; nullptr when none came.
  std::shared_ptr<FakeOperationManager> waitForStartedManager(
      std::size_t before = 0, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::shared_ptr<FakeOperationManager> manager;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, timeout, [&] { return made_.size() > before; })) return nullptr;
      manager = made_[before];
    }
    return manager->waitUntilStarted(timeout) ? manager : nullptr;
  }

 private:
  const FakeOperationManager::Note note_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Ending> ending_ = Ending{};
  nlohmann::json arguments_ = nlohmann::json::object();
  std::vector<std::shared_ptr<FakeOperationManager>> made_;
};

}  // namespace testsupport
