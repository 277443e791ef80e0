// An older-route job that records the steering it receives, in order. Header-only; thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "daemon/core/OlderJobController.h"

namespace testsupport {

class FakeOlderJobController : public velmor::daemon::OlderJobController {
 public:
  explicit FakeOlderJobController(bool takesStop = true) : takesStop_(takesStop) {}

  bool respondsToStop() const override { return takesStop_; }
  void setBackupSetChange(bool on) override { record(on ? "backupSetChange" : "noBackupSetChange"); }
  void setVerifyNow(bool on) override { record(on ? "verifyNow" : "noVerifyNow"); }
  void setExcludeSettingsModified(bool on) override { record(on ? "excludeModified" : "noExcludeModified"); }
  void setStoppedByTimer(bool on) override { record(on ? "stoppedByTimer" : "notStoppedByTimer"); }
  void stop() override { record("stop"); }
  void pause() override { record("pause"); }
  void resume() override { record("resume"); }
  void bandwidthChanged(const std::string& value) override { record("bandwidth " + value); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  const bool takesStop_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace testsupport
