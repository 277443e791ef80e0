#include "tests/support/ClientLinkStandIn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "platform/PropertyList.h"

namespace testsupport {

ClientLinkStandIn::ClientLinkStandIn(std::string portFilePath) : portFilePath_(std::move(portFilePath)) {
  listen();
  thread_ = std::thread([this] { serve(); });
}

ClientLinkStandIn::~ClientLinkStandIn() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  stop();
}

void ClientLinkStandIn::listen() {
  std::lock_guard lock(mutex_);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("stand-in socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 8) != 0) {
    throw std::runtime_error("stand-in listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  platform::PlistDict dict{{"port", platform::PlistValue(static_cast<std::int64_t>(port_.load()))}};
  if (!platform::PropertyList::writeFile(portFilePath_, platform::PlistValue(std::move(dict)), 0644))
    throw std::runtime_error("stand-in port file");
}

void ClientLinkStandIn::dropClient() {
  if (clientFd_ >= 0) ::close(clientFd_);
  clientFd_ = -1;
  pending_.clear();
}

void ClientLinkStandIn::stop() {
  std::lock_guard lock(mutex_);
  dropClient();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void ClientLinkStandIn::restart() {
  stop();
  listen();
}

void ClientLinkStandIn::closeClient() {
  std::lock_guard lock(mutex_);
  dropClient();
}

bool ClientLinkStandIn::hasClient() const {
  std::lock_guard lock(mutex_);
  return clientFd_ >= 0;
}

std::vector<nlohmann::json> ClientLinkStandIn::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string ClientLinkStandIn::frame(std::string_view body) {
  std::string out(8, '\0');
  std::uint64_t length = body.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(length >> (8 * i));
  out.append(body);
  return out;
}

bool ClientLinkStandIn::send(const nlohmann::json& body) { return sendRaw(frame(body)); }

bool ClientLinkStandIn::sendRaw(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (clientFd_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::send(clientFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ClientLinkStandIn::sendInPieces(std::string_view bytes, std::size_t piece) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(piece, bytes.size());
    if (!sendRaw(bytes.substr(0, n))) return false;
    bytes.remove_prefix(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  return true;
}

void ClientLinkStandIn::serve() {
  char buffer[65536];
  while (!stopping_) {
    pollfd fds[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      fds[0].fd = listenFd_;
      fds[1].fd = clientFd_;
    }
    // A short wait, so sockets swapped by restart() or closeClient() are picked up soon.
    if (::poll(fds, 2, 20) <= 0) continue;
    std::lock_guard lock(mutex_);
    if (fds[0].fd >= 0 && fds[0].fd == listenFd_ && (fds[0].revents & POLLIN)) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        dropClient();
        clientFd_ = fd;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++connections_;
      }
      continue;
    }
    if (fds[1].fd < 0 || fds[1].fd != clientFd_ || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::recv(clientFd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      dropClient();
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    while (pending_.size() >= 8) {
      std::uint64_t length = 0;
      for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(pending_[i]);
      if (pending_.size() - 8 < length) break;
      const std::string body = pending_.substr(8, length);
      pending_.erase(0, 8 + length);
      received_.push_back(nlohmann::json::parse(body, nullptr, false).is_discarded()
                              ? nlohmann::json(body)
                              : nlohmann::json::parse(body));
    }
  }
}

}  // namespace testsupport
