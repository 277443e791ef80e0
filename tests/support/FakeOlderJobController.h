// An older-route job that records the steering it receives, in order. Header-only; thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "daemon/engine/OlderJobController.h"

namespace testsupport {

// Steering calls and reported state are kept apart here. Each steering override turns its call
// into a short text and appends it to one list, while the state queries answer from fields that a
// test fills through the setters below. Steering never changes that state: after pause(),
// isPaused() still gives its earlier answer until setPaused() is called. One mutex guards the list
// and the changeable state.
class FakeOlderJobController : public velmor::daemon::OlderJobController {
 public:
  // A job of the profile (empty: registered for none).
  explicit FakeOlderJobController(bool takesStop = true, std::string profile = {})
      : takesStop_(takesStop), profile_(std::move(profile)) {}

  std::string profileName() const override { return profile_; }
  // Fixed at construction and not consulted by stop(), which is recorded even when this answers
  // false.
  bool respondsToStop() const override { return takesStop_; }
  // Both values of a switch leave an entry, so a test can tell switching off from no call at all:
  // true adds "backupSetChange", false "noBackupSetChange".
  void setBackupSetChange(bool on) override { record(on ? "backupSetChange" : "noBackupSetChange"); }
  void setVerifyNow(bool on) override { record(on ? "verifyNow" : "noVerifyNow"); }
  void setExcludeSettingsModified(bool on) override { record(on ? "excludeModified" : "noExcludeModified"); }
  void setStoppedByTimer(bool on) override { record(on ? "stoppedByTimer" : "notStoppedByTimer"); }
  void stop() override { record("stop"); }
  void pause() override { record("pause"); }
  void resume() override { record("resume"); }
  // The value follows one space, so "500" is recorded as "bandwidth 500".
  void bandwidthChanged(const std::string& value) override { record("bandwidth " + value); }

  bool isPaused() const override {
    std::lock_guard lock(mutex_);
    return paused_;
  }
  std::optional<velmor::daemon::JobProgressMessage> pauseStateMessage() const override {
    std::lock_guard lock(mutex_);
    return pauseMessage_;
  }
  bool isRetrying() const override {
    std::lock_guard lock(mutex_);
    return retrying_;
  }
  std::optional<velmor::daemon::JobProgressMessage> stateMessage() const override {
    std::lock_guard lock(mutex_);
    return stateMessage_;
  }
  bool hasWifiSmallFilesTransferStarted() const override {
    std::lock_guard lock(mutex_);
    return wifiStarted_;
  }
  bool isLocalDiskRestore() const override {
    std::lock_guard lock(mutex_);
    return localDisk_;
  }

  // What the job tells a client that connects again.
  void setPaused(bool paused, std::optional<velmor::daemon::JobProgressMessage> kept = std::nullopt) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    // Leaving out the message clears the one kept before, even when paused stays true.
    pauseMessage_ = std::move(kept);
  }
  void setRetrying(bool retrying, std::optional<velmor::daemon::JobProgressMessage> kept = std::nullopt) {
    std::lock_guard lock(mutex_);
    retrying_ = retrying;
    stateMessage_ = std::move(kept);
  }
  void setWifiSmallFilesTransferStarted(bool started) {
    std::lock_guard lock(mutex_);
    wifiStarted_ = started;
  }
  void setLocalDiskRestore(bool local) {
    std::lock_guard lock(mutex_);
    localDisk_ = local;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy, so later calls do not alter what the test holds.
    return calls_;
  }

 private:
  void record(std::string call) {
    // The mutex is not recursive, so a caller must not already hold it.
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  // Const, like the profile, and therefore read without the lock.
  const bool takesStop_;
  const std::string profile_;
  bool paused_ = false, retrying_ = false, wifiStarted_ = false, localDisk_ = false;
  std::optional<velmor::daemon::JobProgressMessage> pauseMessage_, stateMessage_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace testsupport
