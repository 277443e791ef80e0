#include "common/foundation/LoopbackListener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "common/foundation/SocketTable.h"

namespace velmor {
namespace loopback_listener {

constexpr int kListenState = 10;  // TCP_LISTEN in the kernel's state numbering

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string addressText(int family, const __be32* words) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, words, text, sizeof text);
  return text;
}

// Appends the listeners of one address family on the port; false when the table cannot be read.
bool dumpFamily(int family, std::uint16_t port, std::vector<LoopbackListener::Entry>& entries) {
  inet_diag_req_v2 request{};
  request.sdiag_family = static_cast<__u8>(family);
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = 1u << kListenState;
  return SocketTable::query(request, NLM_F_REQUEST | NLM_F_DUMP, std::chrono::seconds(2),
                            [&](const nlmsghdr& h, const inet_diag_msg& msg) {
    if (msg.idiag_state != kListenState || ntohs(msg.id.idiag_sport) != port) return SocketTable::Next::more;
    LoopbackListener::Entry entry;
    entry.family = msg.idiag_family;
    entry.address = addressText(msg.idiag_family, msg.id.idiag_src);
    entry.port = port;
    entry.inode = static_cast<ino_t>(msg.idiag_inode);
    entry.uid = static_cast<uid_t>(msg.idiag_uid);
    // The attributes after the message: the IPv6-only flag of an IPv6 socket.
    int attributes = static_cast<int>(h.nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
    for (auto* a = reinterpret_cast<const rtattr*>(&msg + 1); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes))
      if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1)
        entry.ipv6Only = *static_cast<const unsigned char*>(RTA_DATA(a)) != 0;
    entries.push_back(std::move(entry));
    return SocketTable::Next::more;
  });
}

// Whether a connection to 127.0.0.1 may reach a socket listening on this entry's address.
bool takesLoopbackConnections(const LoopbackListener::Entry& entry) {
  if (entry.family == AF_INET)
    return entry.address == LoopbackListener::kAddress || entry.address == "0.0.0.0";
  if (entry.address == "::ffff:127.0.0.1" || entry.address == "::ffff:0.0.0.0") return true;
  return entry.address == "::" && !entry.ipv6Only;
}

// Whether process pid holds the socket of this inode among its descriptors.
bool holdsSocket(pid_t pid, ino_t inode) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64];
    const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace loopback_listener

using namespace loopback_listener;

std::optional<LoopbackListener> LoopbackListener::listenAt(std::uint16_t port, std::string& error) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = std::string("no socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Connections of an earlier tunnel left in TIME_WAIT do not hold the port; a listener does.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    error = errno == EADDRINUSE
                ? "127.0.0.1:" + std::to_string(port) + " is taken"
                : "127.0.0.1:" + std::to_string(port) + " cannot be bound: " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = std::string("the socket cannot be identified: ") + std::strerror(errno);
    return std::nullopt;
  }
  return LoopbackListener(std::move(fd), port, st.st_ino);
}

std::optional<LoopbackListener> LoopbackListener::open(std::uint16_t port, std::string& error) {
  if (port != 0) return listenAt(port, error);
  // A port of the kernel's dynamic range, drawn at random and bound by its number: a port the kernel gave
  // to a bind of port 0 would be let go as soon as the socket stops listening, where another user could
  // then take it. Ports someone holds are passed over.
  const auto [low, high] = dynamicPorts();
  std::random_device seed;
  std::mt19937 draw(seed());
  std::uniform_int_distribution<unsigned> pick(low, high);
  for (int attempt = 0; attempt < kPortDraws; ++attempt) {
    const auto candidate = static_cast<std::uint16_t>(pick(draw));
    if (isReservedPort(candidate)) continue;
    if (auto listener = listenAt(candidate, error)) return listener;
    if (error.find(" is taken") == std::string::npos) return std::nullopt;
  }
  error = "127.0.0.1 has no free port left in the dynamic range (" + std::to_string(kPortDraws) + " drawn)";
  return std::nullopt;
}

std::pair<unsigned, unsigned> LoopbackListener::dynamicPorts() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0, high = 0;
  if (range >> low >> high && low >= 1024 && low <= high && high <= 65535) return {low, high};
  return {32768, 60999};
}

bool LoopbackListener::isReservedPort(std::uint16_t port) {
  // "a-b,c,...": the ports the administrator keeps for services of their own.
  std::ifstream file("/proc/sys/net/ipv4/ip_local_reserved_ports");
  std::string list;
  if (!std::getline(file, list)) return false;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string item = list.substr(at, comma - at);
    at = comma + 1;
    const std::size_t dash = item.find('-');
    const unsigned first = static_cast<unsigned>(std::strtoul(item.c_str(), nullptr, 10));
    const unsigned last =
        dash == std::string::npos ? first : static_cast<unsigned>(std::strtoul(item.c_str() + dash + 1, nullptr, 10));
    if (!item.empty() && port >= first && port <= last) return true;
  }
  return false;
}

std::optional<std::vector<LoopbackListener::Entry>> LoopbackListener::listenersOn(std::uint16_t port) {
  std::vector<Entry> entries;
  if (!dumpFamily(AF_INET, port, entries) || !dumpFamily(AF_INET6, port, entries)) return std::nullopt;
  return entries;
}

bool LoopbackListener::answersOnlyThrough(pid_t pid, std::string& error) const {
  const auto entries = listenersOn(port_);
  if (!entries) {
    error = "the socket table cannot be read";
    return false;
  }
  bool ours = false;
  for (const Entry& entry : *entries) {
    if (!takesLoopbackConnections(entry)) continue;
    if (entry.inode != inode_) {
      error = (entry.family == AF_INET6 ? "[" + entry.address + "]" : entry.address) + ":" +
              std::to_string(port_) + " answers through a socket of uid " + std::to_string(entry.uid);
      return false;
    }
    ours = true;
  }
  if (!ours) {
    error = "127.0.0.1:" + std::to_string(port_) + " does not listen";
    return false;
  }
  if (pid <= 0 || !holdsSocket(pid, inode_)) {
    error = "the tunnel program does not hold its listening socket";
    return false;
  }
  return true;
}

void LoopbackListener::stopListening() const {
  // Without address reuse, the bound socket keeps every other bind of the address out once it no longer
  // listens.
  const int off = 0;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &off, sizeof off);
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace velmor
