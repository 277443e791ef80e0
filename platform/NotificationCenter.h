// In-process notifications by name: observers register a callback for a name, post() calls every observer
// of that name with the notification, on the posting thread or on the observer's queue. Once
// removeObserver() returns the observer is not called again, even by a post already under way. Safe to
// call from any thread, also from inside a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace platform {

class NotificationCenter {
 public:
  struct Notification {
    std::string name;
    PlistDict userInfo;
  };
  using Callback = std::function<void(const Notification&)>;
  using ObserverToken = std::uint64_t;

  // The process's center.
  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Registers `callback` for notifications named `name`; with a queue, each call is sent there with
  // async() instead of running on the posting thread.
  ObserverToken addObserver(std::string_view name, Callback callback,
                            std::shared_ptr<DispatchQueue> queue = nullptr);
  // No call of the observer starts or is still running on another thread once this returns: it waits for
  // such calls, so do not remove an observer while holding a lock its callback takes. From inside the
  // observer's own callback it returns at once.
  void removeObserver(ObserverToken token);
  // Calls the observers of `name` in the order they were added. Exceptions from a callback are caught
  // and logged.
  void post(std::string_view name, PlistDict userInfo = {});

 private:
  struct Observer;
  std::mutex mutex_;
  ObserverToken nextToken_ = 1;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Observer>>> byName_;
  std::unordered_map<ObserverToken, std::shared_ptr<Observer>> byToken_;
};

}  // namespace platform
