#include "tests/support/ConnectProxyStandIn.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

std::string base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace

std::optional<std::string> ConnectProxyStandIn::Received::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

ConnectProxyStandIn::ConnectProxyStandIn() : ConnectProxyStandIn(Options()) {}

ConnectProxyStandIn::ConnectProxyStandIn(Options options) : options_(std::move(options)) {
  if (pipe(wakePipe_) != 0) throw std::runtime_error("pipe failed");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("ConnectProxyStandIn: listen failed");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ConnectProxyStandIn::~ConnectProxyStandIn() {
  // One byte in the pipe wakes every poll; nobody reads it, so it stays readable.
  (void)!write(wakePipe_[1], "x", 1);
  acceptThread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
}

std::vector<ConnectProxyStandIn::Received> ConnectProxyStandIn::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool ConnectProxyStandIn::waitReadable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  while (true) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents) return true;
  }
}

void ConnectProxyStandIn::acceptLoop() {
  while (waitReadable(listenFd_)) {
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] {
      serve(client);
      ::close(client);
    });
  }
}

void ConnectProxyStandIn::serve(int client) {
  std::string buffer;
  // One connection may carry several request heads: a 407 keeps it open for the authenticated retry.
  while (true) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!waitReadable(client)) return;
      char chunk[4096];
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd + 4);

    Received rec;
    std::size_t lineEnd = head.find("\r\n");
    rec.requestLine = head.substr(0, lineEnd);
    while (lineEnd != std::string::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) rec.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }

    auto answer = [&](int status, std::string_view text) {
      rec.answeredStatus = status;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(rec);
      }
      return sendAll(client, text);
    };

    if (rec.requestLine.rfind("CONNECT ", 0) != 0) {
      answer(400, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (options_.basicCredentials) {
      const std::string expected =
          base64(options_.basicCredentials->first + ":" + options_.basicCredentials->second);
      // The scheme's name is case-insensitive ("Basic", "basic").
      const std::string given = rec.header("Proxy-Authorization").value_or("");
      const bool basic = given.size() > 6 && (given[0] == 'B' || given[0] == 'b') &&
                         given.compare(1, 5, "asic ") == 0;
      if (!basic || given.substr(6) != expected) {
        if (!answer(407,
                    "HTTP/1.1 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"stand-in\"\r\nContent-Length: 0\r\n\r\n"))
          return;
        continue;
      }
    }
    // Target "host:port"; only loopback targets are tunnelled.
    const std::string target = rec.requestLine.substr(8, rec.requestLine.find(' ', 8) - 8);
    const std::size_t colon = target.rfind(':');
    const std::string host = target.substr(0, colon);
    const int targetPort = colon == std::string::npos ? 0 : std::atoi(target.c_str() + colon + 1);
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(targetPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if ((host != "127.0.0.1" && host != "localhost") || upstream < 0 ||
        ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (upstream >= 0) ::close(upstream);
      answer(502, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (answer(200, "HTTP/1.1 200 Connection established\r\n\r\n")) {
      ++tunnels_;
      if (!buffer.empty()) sendAll(upstream, buffer);
      tunnel(client, upstream);
    }
    ::close(upstream);
    return;
  }
}

void ConnectProxyStandIn::tunnel(int client, int target) {
  pollfd fds[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  char chunk[16384];
  while (true) {
    const int n = ::poll(fds, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[2].revents & POLLIN)) return;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t got = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
      if (got <= 0 || !sendAll(fds[1 - i].fd, std::string_view(chunk, static_cast<std::size_t>(got)))) return;
    }
  }
}

}  // namespace testsupport
