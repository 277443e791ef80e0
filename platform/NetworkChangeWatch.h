// Hears the kernel's routing-netlink news (links, IPv4 and IPv6 addresses, routes) and calls the handler
// once per batch of changes, on the watch's own thread, so the caller can check whether its servers can
// still be reached. The handler must not block for long. start() and stop() from one owner thread; the
// destructor stops the watch.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/UniqueFd.h"

namespace platform {

class NetworkChangeWatch {
 public:
  using Handler = std::function<void()>;

  explicit NetworkChangeWatch(Handler handler);
  ~NetworkChangeWatch();
  NetworkChangeWatch(const NetworkChangeWatch&) = delete;
  NetworkChangeWatch& operator=(const NetworkChangeWatch&) = delete;

  // Opens the netlink socket and starts the thread; false (with errno) when the socket cannot be opened.
  bool start();
  // Ends the thread; no handler runs after this returns.
  void stop();

 private:
  void run();

  Handler handler_;
  UniqueFd socket_;
  UniqueFd wake_;  // an eventfd that ends the wait
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform
