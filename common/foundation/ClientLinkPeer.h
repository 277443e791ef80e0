// Who owns the other end of a loopback TCP connection: the kernel's socket table asked through netlink
// sock_diag (inet_diag), which reports the uid that owns the socket's file. A socket whose process has
// closed it has no file any more, and the kernel reports uid 0 for it: such a socket has no owner here.
// Stateless; safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace velmor {

class ClientLinkPeer {
 public:
  // The uid owning the IPv4 TCP socket whose own address is src:srcPort and whose peer is dst:dstPort
  // (addresses in network byte order, ports in host order); nullopt when there is no such socket, when it
  // is no longer open in any process (closed, lingering or waiting out its time), or the query fails.
  static std::optional<uid_t> ownerOfTcpSocket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst,
                                               std::uint16_t dstPort);
  // The uid owning the socket listening at address:port (or at any address on that port), nullopt when
  // there is none. For a connection the server has not accepted yet: the listener is who will.
  static std::optional<uid_t> ownerOfListener(std::uint32_t address, std::uint16_t port);
};

}  // namespace velmor
