#include "platform/NetworkChangeWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>

namespace platform {

NetworkChangeWatch::NetworkChangeWatch(Handler handler) : handler_(std::move(handler)) {}

NetworkChangeWatch::~NetworkChangeWatch() { stop(); }

bool NetworkChangeWatch::start() {
  if (thread_.joinable()) return true;
  UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!sock) return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return false;
  socket_ = std::move(sock);
  wake_ = std::move(wake);
  stopping_.store(false);
  thread_ = std::thread([this] { run(); });
  return true;
}

void NetworkChangeWatch::stop() {
  stopping_.store(true);
  if (wake_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  socket_.reset();
  wake_.reset();
}

void NetworkChangeWatch::run() {
  alignas(nlmsghdr) char buffer[16384];
  while (!stopping_.load()) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_.load() || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
    // Drain everything that is queued now: one batch, one handler call. An overrun (ENOBUFS) lost news,
    // which is a change too.
    bool changed = false;
    for (;;) {
      const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
      if (got > 0) {
        changed = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == ENOBUFS) {
        changed = true;
        continue;
      }
      break;
    }
    if (!changed || !handler_) continue;
    try {
      handler_();
    } catch (const std::exception&) {
      // A handler's failure never ends the watch.
    }
  }
}

}  // namespace platform
