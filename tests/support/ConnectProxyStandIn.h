// An HTTP CONNECT proxy on 127.0.0.1 (random port) for tests: optional Basic authentication answered with 407,
// a record of every request head it received, and byte tunnels to 127.0.0.1 targets once CONNECT succeeds.
// Runs its own threads from construction to destruction; all methods are thread-safe.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class ConnectProxyStandIn {
 public:
  struct Options {
    // When set, a CONNECT must carry "Proxy-Authorization: Basic" with this user name and password.
    std::optional<std::pair<std::string, std::string>> basicCredentials;
  };

  struct Received {
    std::string requestLine;  // "CONNECT 127.0.0.1:443 HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    int answeredStatus = 0;  // 200, 407, 400 or 502
    std::optional<std::string> header(std::string_view name) const;
  };

  ConnectProxyStandIn();
  explicit ConnectProxyStandIn(Options options);
  ~ConnectProxyStandIn();
  ConnectProxyStandIn(const ConnectProxyStandIn&) = delete;
  ConnectProxyStandIn& operator=(const ConnectProxyStandIn&) = delete;

  int port() const { return port_; }
  std::vector<Received> received() const;
  int tunnelsOpened() const { return tunnels_.load(); }

 private:
  void acceptLoop();
  void serve(int client);
  // Waits until fd is readable or the proxy stops; false when stopping.
  bool waitReadable(int fd) const;
  void tunnel(int client, int target);

  Options options_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> tunnels_{0};
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<Received> received_;
};

}  // namespace testsupport
