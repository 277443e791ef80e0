// A profile's console link whose progress channels record the items they get, for the tests of what the
// daemon queues for watching browsers. Header-only; thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/core/ConsoleSessionHandle.h"

namespace testsupport {

// Keeps what is queued for each channel in a mutex-guarded list and lets the test read a copy
// back. The link makes the channels in its constructor and hands them out as base-class pointers,
// while the test holds the same objects by their concrete type in `channels`. An item appended
// through the daemon's pointer therefore shows up in `items()` of the test's one.
class FakeProgressChannel : public velmor::daemon::ConsoleProgressChannel {
 public:
  void appendItem(const std::string& item) override {
    std::lock_guard lock(mutex_);
    items_.push_back(item);
  }
  void clearItems() override {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  // Clears and appends under one lock, so no reader sees the empty list in between: ["a", "b"]
  // given "c" becomes ["c"].
  void clearItemsAndAppend(const std::string& item) override {
    std::lock_guard lock(mutex_);
    items_.assign(1, item);
  }
  std::vector<std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
};

class FakeConsoleLink : public velmor::daemon::ConsoleSessionHandle {
 public:
  FakeConsoleLink(std::string account, std::string profile, int channelCount = 0)
      : account_(std::move(account)), profile_(std::move(profile)) {
    // A count of zero or less makes no channels.
    for (int i = 0; i < channelCount; ++i) channels.push_back(std::make_shared<FakeProgressChannel>());
  }

  std::string userName() const override { return account_; }
  std::string profileName() const override { return profile_; }
  void setStopOperation() override { stopped = true; }
  std::vector<std::shared_ptr<velmor::daemon::ConsoleProgressChannel>> progressChannels() const override {
    // The range constructor converts the pointers to the base type; the copies share ownership
    // with `channels`.
    return {channels.begin(), channels.end()};
  }

  std::vector<std::shared_ptr<FakeProgressChannel>> channels;
  std::atomic<bool> stopped{false};

 private:
  const std::string account_;
  const std::string profile_;
};

}  // namespace testsupport
