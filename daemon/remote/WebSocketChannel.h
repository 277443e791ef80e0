// The WebSocket route's one lasting connection of an account and profile to the console's notification
// endpoint. It connects with the route's headers (read afresh at every connect, so a renewed token goes),
// hands every console message that is not one of the ignored kinds to parseWebsocketResponse() on its own
// serial queue, and after a close by the console or the network reconnects with a back-off (1 s doubling to
// 5 min, with jitter), at once only when a 4009 close brought a new token. clearWebsocketConnection() closes
// it for good. The connection runs on a thread of the channel's own; back-off waits are on the injected clock.
// Owned by the session's WebSocket changes; its host's callbacks must stay usable while it lives.
// Safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"

namespace platform {
class DispatchQueue;
}

namespace velmor::daemon {

class WebSocketChannel : public std::enable_shared_from_this<WebSocketChannel> {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Host {
    std::string account, profile;  // for traces
    // The upgrade headers, in order.
    std::function<Headers()> headers;
    // The console refused the token (close 4009): true when a new one came.
    std::function<bool()> renewToken;
    // Whether a close may be followed by a reconnect (reachable and awake).
    std::function<bool()> mayReconnect;
    // The connection opened, and it closed (with its close code; 0 when it never opened).
    std::function<void()> connected;
    std::function<void(int closeCode)> disconnected;
    // Empty means the real clock.
    std::shared_ptr<platform::Clock> clock;
  };

  static constexpr std::chrono::seconds kFirstBackoff{1};
  static constexpr std::chrono::seconds kLongestBackoff{300};
  static constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;

  WebSocketChannel(std::string webSockUrl, Host host);
  ~WebSocketChannel();
  WebSocketChannel(const WebSocketChannel&) = delete;
  WebSocketChannel& operator=(const WebSocketChannel&) = delete;

  const std::string& webSockUrl() const { return webSockUrl_; }
  // Opens (or reopens) the connection.
  void connect();
  // Closes the connection for good: no disconnect callback, no reconnect.
  void clearWebsocketConnection();
  bool isConnected() const { return connected_.load(); }
  bool isDisconnectedFromApp() const { return isDisconnectedFromApp_.load(); }

  // A console message that is not an ignored kind; traced and dropped (the route's messages carry nothing
  // this client acts on).
  void parseWebsocketResponse(const std::string& message);
  // Named records are written through the record pushes already; nothing to do here.
  void pushDataForChannel(const std::string& kind, const std::optional<std::string>& content);
  // Whether a received text is one of the ignored kinds ("list", "connected", "closed", "heartbeat" anywhere
  // in it, or no text).
  static bool isIgnoredMessage(const std::string& text);

  // The wait before the next reconnect after `failures` closes in a row (jitter drawn from `random`,
  // between three quarters of the step and the step).
  static std::chrono::milliseconds backoffFor(int failures, std::mt19937& random);

 private:
  class Link;

  void open();
  void opened(std::uint64_t generation);
  void received(const std::string& text);
  void closed(std::uint64_t generation, int code, bool opened);
  void scheduleReconnect(std::chrono::milliseconds delay);

  const std::string webSockUrl_;
  const Host host_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::shared_ptr<platform::DispatchQueue> websocketProcessingQueue_;
  std::atomic<bool> isDisconnectedFromApp_{false};
  std::atomic<bool> connected_{false};

  struct Loop;
  std::shared_ptr<Loop> loop_;  // the io_context and its thread
  // On the loop's thread alone:
  std::shared_ptr<Link> link_;
  std::uint64_t generation_ = 0;
  int failures_ = 0;
  std::optional<platform::Clock::SteadyTime> openedAt_;
  std::mt19937 random_;

  std::mutex wakeMutex_;
  std::optional<platform::Clock::WakeupId> wakeup_;
};

}  // namespace velmor::daemon
