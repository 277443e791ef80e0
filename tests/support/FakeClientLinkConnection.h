// A client-link connection that records what the daemon sends to it, with a chosen peer identity, for
// tests of the registry and the message handlers. Safe to call from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/ClientLinkConnection.h"
#include "daemon/core/DaemonTrace.h"

namespace testsupport {

class FakeClientLinkConnection : public velmor::daemon::ClientLinkConnection {
 public:
  explicit FakeClientLinkConnection(std::optional<uid_t> uid = 0, std::optional<std::string> user = "root",
                                    std::uint16_t port = 4000)
      : uid_(uid), user_(std::move(user)), port_(port) {}

  void send(std::string frame) override {
    std::lock_guard lock(mutex_);
    if (open_) frames_.push_back(std::move(frame));
  }
  bool isOpen() const override {
    std::lock_guard lock(mutex_);
    return open_;
  }
  std::uint16_t localPort() const override { return port_; }
  std::optional<uid_t> peerUid() const override { return uid_; }
  std::optional<std::string> peerUserName() const override { return user_; }
  // Kept, and written to the daemon trace as a server connection's share of it ends up.
  void traceRefusal(std::string_view line) override {
    {
      std::lock_guard lock(mutex_);
      refusals_.emplace_back(line);
    }
    velmor::daemon::DaemonTrace::daemon(line);
  }
  // The refusals' trace lines handlers gave for this client.
  std::vector<std::string> refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
  }

  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // The bodies received so far, parsed.
  std::vector<nlohmann::json> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& f : frames_) {
      out.push_back(nlohmann::json::parse(f.substr(velmor::ClientLinkMessage::kHeaderSize)));
    }
    return out;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& m : messages()) out.push_back(m.value("type", std::string()));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  const std::optional<uid_t> uid_;
  const std::optional<std::string> user_;
  const std::uint16_t port_;
  bool open_ = true;
  std::vector<std::string> frames_;
  std::vector<std::string> refusals_;
};

}  // namespace testsupport
