#include "common/foundation/ClientLinkPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "common/foundation/SocketTable.h"

namespace velmor {
namespace {

// The kernel's entry of the socket of the exact 4-tuple (or, with no established one of that tuple, the
// listener of src:srcPort), when it passes the check.
std::optional<uid_t> ownerOf(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                             const std::function<bool(const inet_diag_msg&)>& isTheSocket) {
  inet_diag_req_v2 request{};
  request.sdiag_family = AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  request.id.idiag_sport = htons(srcPort);
  request.id.idiag_dport = htons(dstPort);
  request.id.idiag_src[0] = src;
  request.id.idiag_dst[0] = dst;
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  std::optional<uid_t> owner;
  // Never hang the loop on a lost reply. The first entry is the answer.
  SocketTable::query(request, NLM_F_REQUEST, std::chrono::seconds(1), [&](const nlmsghdr&, const inet_diag_msg& msg) {
    // A socket that no process holds (closed, lingering, waiting out its time, or not yet accepted) has no
    // inode, and the kernel reports root's uid for it: it has no owner here.
    if (msg.idiag_inode != 0 && isTheSocket(msg)) owner = static_cast<uid_t>(msg.idiag_uid);
    return SocketTable::Next::stop;
  });
  return owner;
}

}  // namespace

std::optional<uid_t> ClientLinkPeer::ownerOfTcpSocket(std::uint32_t src, std::uint16_t srcPort,
                                                      std::uint32_t dst, std::uint16_t dstPort) {
  return ownerOf(src, srcPort, dst, dstPort, [&](const inet_diag_msg& msg) {
    // The kernel matched on the exact 4-tuple; check it anyway so a reply never names another socket.
    return msg.id.idiag_sport == htons(srcPort) && msg.id.idiag_dport == htons(dstPort) &&
           msg.id.idiag_src[0] == src && msg.id.idiag_dst[0] == dst;
  });
}

std::optional<uid_t> ClientLinkPeer::ownerOfListener(std::uint32_t address, std::uint16_t port) {
  // No connection comes from port 0, so the kernel answers with the listener itself.
  return ownerOf(address, port, 0, 0, [&](const inet_diag_msg& msg) {
    return msg.idiag_state == TCP_LISTEN && msg.id.idiag_sport == htons(port) &&
           (msg.id.idiag_src[0] == address || msg.id.idiag_src[0] == htonl(INADDR_ANY));
  });
}

}  // namespace velmor
