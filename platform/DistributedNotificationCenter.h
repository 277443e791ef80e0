// Notifications between processes: a post is a D-Bus signal on the session bus (between the desktop
// programs) or the system bus (from the daemon), and every process observing that name on the same bus
// receives it. Observers' callbacks run on the center's listening thread, or on their queue. Safe to
// call from any thread; once removeObserver() returns the observer is not called again.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistValue.h"

struct sd_bus;

namespace platform {

class DistributedNotificationCenter {
 public:
  enum class Bus { session, system };
  using Notification = NotificationCenter::Notification;
  using Callback = std::function<void(const Notification&)>;
  using ObserverToken = std::uint64_t;

  // The signal every post sends: object path, interface and member. Arguments: the name, then the
  // user information as an XML property list.
  static constexpr const char* kObjectPath = "/com/velmor/Notifications";
  static constexpr const char* kInterface = "com.velmor.Notifications";
  static constexpr const char* kMember = "Post";
  // A notification's object (a text such as "ViewExclude") travels in its user information under this key.
  static constexpr const char* kObjectKey = "NotificationObject";

  // A center on the given bus; address (a D-Bus address such as "unix:path=...") replaces the bus's
  // usual one. Nothing is connected until the first post or observe.
  explicit DistributedNotificationCenter(Bus bus, std::optional<std::string> address = std::nullopt);
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  // The process's centers on the session bus and on the system bus.
  static DistributedNotificationCenter& defaultCenter();
  static DistributedNotificationCenter& systemCenter();

  // Sends the notification at once; false (and a line on stderr) when the bus cannot be reached.
  bool post(std::string_view name, const PlistDict& userInfo = {});
  // Registers callback for notifications named name; returns once the bus delivers them to this
  // process, or 0 when the bus cannot be reached.
  ObserverToken observe(std::string_view name, Callback callback, std::shared_ptr<DispatchQueue> queue = nullptr);
  // Waits for a call of the observer under way on the listening thread (not when called from it).
  void removeObserver(ObserverToken token);

 private:
  struct Observer {
    std::string name;
    Callback callback;
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<std::atomic<bool>> alive;
  };

  sd_bus* connect() const;
  bool startListening();
  void listen(sd_bus* bus);
  void deliver(const Notification& notification);

  const Bus bus_;
  const std::optional<std::string> address_;

  std::mutex postMutex_;
  sd_bus* postBus_ = nullptr;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<ObserverToken, Observer> observers_;
  ObserverToken nextToken_ = 1;
  enum class Listening { no, starting, yes, failed } listening_ = Listening::no;
  std::thread listener_;
  std::thread::id listenerId_;
  int wakeFd_ = -1;
  std::mutex dispatchMutex_;  // held while the listening thread runs callbacks
};

}  // namespace platform
