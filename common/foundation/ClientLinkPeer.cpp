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
#include <cstring>
#include <functional>

#include "platform/SecureFile.h"

namespace velmor {
namespace {

// The kernel's entry of the socket of the exact 4-tuple (or, with no established one of that tuple, the
// listener of src:srcPort), when it passes the check.
std::optional<uid_t> ownerOf(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                             const std::function<bool(const inet_diag_msg&)>& isTheSocket) {
  platform::SecureFile::Fd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return std::nullopt;
  timeval timeout{1, 0};  // the kernel answers at once; never hang the loop on a lost reply
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = 1;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.id.idiag_sport = htons(srcPort);
  query.request.id.idiag_dport = htons(dstPort);
  query.request.id.idiag_src[0] = src;
  query.request.id.idiag_dst[0] = dst;
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char buffer[8192];
  ssize_t n;
  do {
    n = recv(fd.get(), buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  int remaining = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
    if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // A socket that no process holds (closed, lingering, waiting out its time, or not yet accepted) has no
    // inode, and the kernel reports root's uid for it: it has no owner here.
    if (msg->idiag_inode == 0 || !isTheSocket(*msg)) return std::nullopt;
    return static_cast<uid_t>(msg->idiag_uid);
  }
  return std::nullopt;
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
