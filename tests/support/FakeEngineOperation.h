// Engine runs that run no utility, for tests of the engine pool and the operation manager. Each run waits
// until the test releases it (or the pool stops it), then makes the reports the test scripted for it and
// tells the pool its task has ended through its completion action, exactly once, also when it is stopped or
// retired before it ran. A run can be held back from starting at all (it waits on a gate that never opens).
// The factory keeps every run it made. Safe to use from the test's thread and the engines' threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "daemon/engine/EngineOperationFactory.h"

namespace testsupport {

class FakeEngineOperation final : public velmor::daemon::EngineOperation {
 public:
  // What the run does once released.
  struct Script {
    // Retry reports to the pool before the end.
    int retries = 0;
    // The retry count the run ends with.
    std::int64_t engineRetryCount = 0;
    // Called on the engine's thread with the manager and the run's settings, before the end is reported.
    std::function<void(velmor::daemon::VelmorEngineOperationManagerProtocol&,
                       const velmor::daemon::EngineOperationSettings&)>
        reports;
  };

  FakeEngineOperation(velmor::daemon::EngineOperationSettings settings,
                      std::weak_ptr<velmor::daemon::VelmorEngineControllerProtocol> pool,
                      std::weak_ptr<velmor::daemon::VelmorEngineOperationManagerProtocol> manager,
                      Script script)
      : EngineOperation(std::move(settings)),
        pool_(std::move(pool)),
        manager_(std::move(manager)),
        script_(std::move(script)) {}

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  int completionReports() const {
    std::lock_guard lock(mutex_);
    return completionReports_;
  }

  void stopEngine() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      changed_.notify_all();
    }
    // Not running yet: it ends without a run once the queue retires it.
    if (!isExecuting()) setCompletionBlock(reportEnd());
  }

 protected:
  void main() override {
    {
      std::unique_lock lock(mutex_);
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_ || stopped_; });
    }
    if (!isCancelled() && !stopped()) {
      for (int i = 0; i < script_.retries; ++i) {
        if (const auto pool = pool_.lock()) pool->engineDidReceiveRetryWithEngineNumber(engineNumber(), true);
      }
      if (script_.reports) {
        if (const auto manager = manager_.lock()) script_.reports(*manager, settings());
      }
    }
    setCompletionBlock(reportEnd());
  }

 private:
  std::function<void()> reportEnd() {
    return [this, pool = pool_, retryCount = script_.engineRetryCount] {
      {
        // A stop racing the run's own end may set a second action after the first ran.
        std::lock_guard lock(mutex_);
        if (completionReports_ > 0) return;
        ++completionReports_;
      }
      if (const auto p = pool.lock()) p->didCompleteEngineTaskWithEngineNumber(engineNumber(), retryCount);
    };
  }

  const std::weak_ptr<velmor::daemon::VelmorEngineControllerProtocol> pool_;
  const std::weak_ptr<velmor::daemon::VelmorEngineOperationManagerProtocol> manager_;
  const Script script_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool started_ = false;
  bool stopped_ = false;
  int completionReports_ = 0;
};

class FakeEngineFactory final : public velmor::daemon::EngineOperationFactory {
 public:
  // The script of the next runs (by default: end at once when released).
  void setScript(FakeEngineOperation::Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // Runs made from now on wait on a gate that never opens: they stay queued until cancelled.
  void holdBackNewRuns(bool hold) {
    std::lock_guard lock(mutex_);
    holdBack_ = hold;
  }
  // Runs made from now on are released at once.
  void releaseNewRuns(bool release) {
    std::lock_guard lock(mutex_);
    releaseAtOnce_ = release;
  }

  std::shared_ptr<velmor::daemon::EngineOperation> makeEngineOperation(
      velmor::daemon::EngineOperationSettings settings,
      std::weak_ptr<velmor::daemon::VelmorEngineControllerProtocol> pool,
      std::weak_ptr<velmor::daemon::VelmorEngineOperationManagerProtocol> manager) override {
    std::lock_guard lock(mutex_);
    auto engine = std::make_shared<FakeEngineOperation>(std::move(settings), std::move(pool),
                                                        std::move(manager), script_);
    if (holdBack_) engine->addDependency(gate_);
    if (releaseAtOnce_) engine->release();
    engines_.push_back(engine);
    changed_.notify_all();
    return engine;
  }

  std::vector<std::shared_ptr<FakeEngineOperation>> engines() const {
    std::lock_guard lock(mutex_);
    return engines_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return engines_.size();
  }
  // Waits until at least n runs were made; false after the time-out.
  bool waitForCount(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return engines_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  FakeEngineOperation::Script script_;
  bool holdBack_ = false;
  bool releaseAtOnce_ = false;
  // Never run, so runs that depend on it never become ready unless cancelled.
  std::shared_ptr<platform::Operation> gate_ = std::make_shared<platform::Operation>();
  std::vector<std::shared_ptr<FakeEngineOperation>> engines_;
};

}  // namespace testsupport
