// The real VelmorDaemon as a child of a test: starting it on a resource, and a blocking client of its link
// with short time-outs. Header-only, for the test programs that link the daemon's core (the message framing).
// One client per connection; not thread-safe.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "common/foundation/ClientLinkMessage.h"
#include "platform/PropertyList.h"

namespace testsupport {

// The value of an environment variable, empty when unset.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A blocking client of the link with short time-outs.
class DaemonClient {
 public:
  explicit DaemonClient(std::uint16_t port, bool nonBlocking = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (nonBlocking) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  // A client over a socket another process connected (see connectAsUser).
  static std::unique_ptr<DaemonClient> adopt(int connectedFd) {
    std::unique_ptr<DaemonClient> client(new DaemonClient());
    client->fd_ = connectedFd;
    client->connected_ = connectedFd >= 0;
    return client;
  }
  ~DaemonClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // The client's own port.
  std::uint16_t localPort() const {
    sockaddr_in own{};
    socklen_t size = sizeof own;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &size);
    return ntohs(own.sin_port);
  }

  bool sendRaw(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool sendMessage(const std::string& type, const nlohmann::json& data) {
    return sendRaw(
        velmor::ClientLinkMessage::frame(velmor::ClientLinkMessage::make(type, data)));
  }
  bool sendBody(const std::string& body) {
    unsigned char header[velmor::ClientLinkMessage::kHeaderSize];
    velmor::ClientLinkMessage::encodeLength(body.size(), header);
    return sendRaw(std::string(reinterpret_cast<char*>(header), sizeof header) + body);
  }

  // The next message, or nullopt on time-out or close.
  std::optional<nlohmann::json> read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string header, body;
    if (!readExactly(header, velmor::ClientLinkMessage::kHeaderSize, timeout)) return std::nullopt;
    const auto length = velmor::ClientLinkMessage::decodeLength(
        reinterpret_cast<const unsigned char*>(header.data()));
    if (!readExactly(body, length, timeout)) return std::nullopt;
    return nlohmann::json::parse(body, nullptr, false);
  }
  // True when the daemon closed the connection within the time-out.
  bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }

 private:
  DaemonClient() = default;
  bool readExactly(std::string& out, std::size_t size, std::chrono::milliseconds timeout) {
    while (out.size() < size) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, size - out.size()), 0);
      if (n <= 0) return false;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// One byte and room for one descriptor, as sendmsg and recvmsg pass a descriptor. Not copyable.
struct PassedDescriptorMessage {
  PassedDescriptorMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  PassedDescriptorMessage(const PassedDescriptorMessage&) = delete;
  PassedDescriptorMessage& operator=(const PassedDescriptorMessage&) = delete;

  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
};

// A client of the link whose socket the given user made and connected, as that user's own program would:
// the daemon sees that user as its owner. The socket comes to the caller over a socket pair; nullptr when
// the user could not connect.
inline std::unique_ptr<DaemonClient> connectAsUser(uid_t user, gid_t group, std::uint16_t port) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pair[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    PassedDescriptorMessage passed;
    cmsghdr* header = CMSG_FIRSTHDR(&passed.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    ::_exit(::sendmsg(pair[1], &passed.message, 0) == 1 ? 0 : 4);
  }
  ::close(pair[1]);
  PassedDescriptorMessage passed;
  int fd = -1;
  pollfd p{pair[0], POLLIN, 0};
  if (pid > 0 && ::poll(&p, 1, 10'000) > 0 && ::recvmsg(pair[0], &passed.message, MSG_CMSG_CLOEXEC) == 1) {
    if (const cmsghdr* header = CMSG_FIRSTHDR(&passed.message);
        header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
      std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
  }
  ::close(pair[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return fd >= 0 ? DaemonClient::adopt(fd) : nullptr;
}

// Starts the built VelmorDaemon on the resource in bundle, its output to the file output, as asUser when
// given (root otherwise), with consoleUser as the console user of a machine without logind.
inline pid_t spawnDaemon(const std::string& bundle, const std::string& output, std::optional<uid_t> asUser,
                         const std::string& consoleUser = "root") {
  const std::string program = env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(output.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (asUser && ::setuid(*asUser) != 0) ::_exit(90);
    // A test program that dies (a crash, a time-out's kill) takes its daemon along; an orphaned daemon would
    // go on serving every local user, other tests' throwaway users among them. Set after setuid, which
    // clears it. The test thread that forks lives as long as the daemon is used.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) ::_exit(92);
    ::setenv("VELMOR_BUNDLE_DIR", bundle.c_str(), 1);
    ::setenv("VELMOR_CONSOLE_USER", consoleUser.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(91);
  }
  return pid;
}

// The port a started daemon publishes in portFile, once the file names one; 0 when none came within 10 s.
inline std::uint16_t waitForDaemonPort(const std::string& portFile) {
  for (int i = 0; i < 400; ++i) {
    if (auto dict = ::platform::PropertyList::readDictionary(portFile)) {
      const std::int64_t port = dict->count("port") ? dict->at("port").intValue() : 0;
      if (port > 0) return static_cast<std::uint16_t>(port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

}  // namespace testsupport
