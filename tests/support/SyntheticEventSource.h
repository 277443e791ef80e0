// A file-event source fed by the test: queued events come out of read() in order; read() blocks until
// events are queued or stop() is called.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileEventSource.h"

namespace testsupport {

class SyntheticEventSource : public platform::FileEventSource {
 public:
  bool watch(const std::vector<std::string>& folders) override {
    std::lock_guard guard(mutex_);
    watched_.insert(watched_.end(), folders.begin(), folders.end());
    return true;
  }
  bool read(std::vector<platform::FileEvent>& out) override {
    std::unique_lock lock(mutex_);
    idle_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
    idle_ = false;
    if (stopped_) return false;
    out.insert(out.end(), queue_.begin(), queue_.end());
    queue_.clear();
    return true;
  }
  void stop() override {
    std::lock_guard guard(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  std::string backendName() const override { return "synthetic"; }

  void push(std::vector<platform::FileEvent> events) {
    std::lock_guard guard(mutex_);
    queue_.insert(queue_.end(), events.begin(), events.end());
    changed_.notify_all();
  }
  // Waits until the reader has taken everything queued and is blocked in read() again.
  void waitUntilDrained() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || (queue_.empty() && idle_); });
  }
  std::vector<std::string> watched() {
    std::lock_guard guard(mutex_);
    return watched_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::FileEvent> queue_;
  std::vector<std::string> watched_;
  bool idle_ = false;  // the reader waits inside read() with everything earlier handled
  bool stopped_ = false;
};

}  // namespace testsupport
