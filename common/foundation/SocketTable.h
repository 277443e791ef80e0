// The kernel's table of TCP sockets, asked through sock_diag netlink: one query, its replies handed to the
// caller one by one. Used to learn who holds a socket (the client link's peer check) and who listens on a
// port (the tunnel's loopback check).
#pragma once

#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <chrono>
#include <functional>

namespace velmor {

class SocketTable {
 public:
  // What a reply says: go on to the next one, or stop here.
  enum class Next { more, stop };
  // Sends `request` with `flags` (NLM_F_REQUEST, with NLM_F_DUMP for a whole table) and hands each socket
  // entry, with its netlink header (for the attributes after it), to `each` until it stops, the table's end
  // or an error. False when the table could not be asked or read, or the kernel answered with an error;
  // true when `each` stopped or the table ended. A lost reply never hangs the caller past `timeout`.
  static bool query(const inet_diag_req_v2& request, unsigned short flags, std::chrono::seconds timeout,
                    const std::function<Next(const nlmsghdr&, const inet_diag_msg&)>& each);
};

}  // namespace velmor
