// A TCP listening socket on 127.0.0.1 that this process binds and holds for a child program it hands it to,
// so that no other local user can listen on that address and port while the object lives: the kernel
// refuses any other bind of it (specific, wildcard or dual-stack) as long as this socket is bound, even once
// it has stopped listening. The kernel's socket table (netlink sock_diag) tells whether the sockets that
// take connections to the address are this one alone, and /proc whether a given process holds it.
// Move-only; the calls on one object come from one thread at a time, except stopListening(), which may
// come from any thread while the object lives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace velmor {

class LoopbackListener {
 public:
  // The address rsync dials and the tunnel listens on: the literal IPv4 loopback, never a name that may
  // resolve to another address first.
  static constexpr std::string_view kAddress = "127.0.0.1";

  // A listening socket seen in the kernel's socket table.
  struct Entry {
    int family = 0;       // AF_INET or AF_INET6
    std::string address;  // as inet_ntop writes it
    std::uint16_t port = 0;
    bool ipv6Only = false;
    ino_t inode = 0;
    uid_t uid = 0;
  };

  // How many ports of the dynamic range open(0) tries before it gives up.
  static constexpr int kPortDraws = 64;

  // Binds 127.0.0.1:port and listens; nullopt with error set when another socket holds the address
  // ("taken") or the socket cannot be made. A port with connections only in TIME_WAIT counts as free.
  // Port 0 takes a free port drawn at random from the kernel's dynamic range (not one of its reserved
  // ports), which port() then tells; it is held as a fixed port is, also once it stops listening.
  static std::optional<LoopbackListener> open(std::uint16_t port, std::string& error);

  // Every TCP listener of the machine on the port, IPv4 and IPv6; nullopt when the table cannot be read.
  static std::optional<std::vector<Entry>> listenersOn(std::uint16_t port);

  int fd() const { return fd_.get(); }
  std::uint16_t port() const { return port_; }
  ino_t inode() const { return inode_; }

  // Whether every listener that takes a connection to 127.0.0.1:port (the address itself, the IPv4
  // wildcard, the IPv6 wildcard without IPv6-only, the mapped address) is this socket, and process pid holds
  // it among its descriptors; false with error saying what answers otherwise.
  bool answersOnlyThrough(pid_t pid, std::string& error) const;

  // Stops taking connections (waiting and later ones are refused) while the address stays this socket's:
  // every other bind of it is refused until the object goes. (While it listens, the connections it takes
  // keep the address reuse it was bound with, so a later listener of this process can bind the port at
  // once, whatever their closing left behind.)
  void stopListening() const;

 private:
  LoopbackListener(platform::UniqueFd fd, std::uint16_t port, ino_t inode)
      : fd_(std::move(fd)), port_(port), inode_(inode) {}
  static std::optional<LoopbackListener> listenAt(std::uint16_t port, std::string& error);
  // The kernel's range of ports for binds that name none, and whether a port is kept out of it.
  static std::pair<unsigned, unsigned> dynamicPorts();
  static bool isReservedPort(std::uint16_t port);

  platform::UniqueFd fd_;
  std::uint16_t port_ = 0;
  ino_t inode_ = 0;
};

}  // namespace velmor
