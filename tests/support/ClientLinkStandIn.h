// A loopback server standing in for the daemon's end of the client link: it listens on 127.0.0.1, writes
// its port into a port file as the daemon does, records every frame a client sends (parsed bodies, in
// order) and sends what the test scripts: whole messages, raw bytes in pieces, garbage, a close, a restart
// on a new port. One client at a time (a new one replaces the old). Its own thread serves the sockets;
// every method is safe from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

class ClientLinkStandIn {
 public:
  // Listens on a free port and writes the port file (mode 0644) at portFilePath.
  explicit ClientLinkStandIn(std::string portFilePath);
  ~ClientLinkStandIn();
  ClientLinkStandIn(const ClientLinkStandIn&) = delete;
  ClientLinkStandIn& operator=(const ClientLinkStandIn&) = delete;

  std::uint16_t port() const { return port_.load(); }
  const std::string& portFilePath() const { return portFilePath_; }

  // Bodies received so far that parsed as JSON (others as the JSON string of their bytes), in order.
  std::vector<nlohmann::json> received() const;
  // Connections accepted since the start.
  int connectionCount() const { return connections_.load(); }
  bool hasClient() const;

  // Sends one message frame to the current client; false when none is connected.
  bool send(const nlohmann::json& body);
  // Sends bytes as they are, in one write.
  bool sendRaw(std::string_view bytes);
  // Sends the bytes in pieces of `piece` bytes, each its own write with a short pause between, so the
  // client sees them in separate segments.
  bool sendInPieces(std::string_view bytes, std::size_t piece);
  // The frame of a body: the 8-byte little-endian length, then the text.
  static std::string frame(std::string_view body);
  static std::string frame(const nlohmann::json& body) { return frame(std::string_view(body.dump())); }

  // Closes the current client's connection; the listener stays.
  void closeClient();
  // Stops listening and drops the client, then listens on another port and rewrites the port file.
  void restart();
  // Stops listening and drops the client; the port file stays as it was (a daemon that went away).
  void stop();

 private:
  void listen();
  void serve();
  void dropClient();

  const std::string portFilePath_;
  std::atomic<std::uint16_t> port_{0};
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  std::string pending_;  // bytes of a frame not complete yet
  std::vector<nlohmann::json> received_;
  std::thread thread_;
};

}  // namespace testsupport
