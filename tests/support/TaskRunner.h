// A runner of tasks for code that hands work to a queue: each task runs on a thread of its own, and drain()
// joins them all (also those that tasks posted), so a test can wait for the work it started. Header-only.
// Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class TaskRunner {
 public:
  ~TaskRunner() { drain(); }

  std::function<void(std::function<void()>)> runner() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(task));
    };
  }

  void drain() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace testsupport
