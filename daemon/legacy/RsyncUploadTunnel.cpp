#include "daemon/legacy/RsyncUploadTunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/UniqueFd.h"

namespace velmor::daemon {

RsyncUploadTunnel::RsyncUploadTunnel(const std::optional<std::string>& proxySettingsFile)
    : proxy_(proxySettingsFile && !proxySettingsFile->empty() ? ProxySettings::load(*proxySettingsFile)
                                                               : ProxySettings{}) {}

std::optional<std::uint16_t> RsyncUploadTunnel::freeLoopbackPort() {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

std::optional<std::uint16_t> RsyncUploadTunnel::open(const std::string& server, const std::string& account,
                                                     std::string& error) {
  std::lock_guard lock(mutex_);
  tunnel_.stop();
  auto configuration =
      VelmorSSLTunnel::configurationFor(VelmorSSLTunnel::Role::Backup, "=upload-" + account, server, proxy_, error);
  if (!configuration) return std::nullopt;
  const auto port = freeLoopbackPort();
  if (!port) {
    error = "no local port is free for the tunnel";
    return std::nullopt;
  }
  configuration->acceptPort = std::to_string(*port);
  configuration->compactProtocolLine = true;
  if (!tunnel_.launchStunnel(*configuration, error)) return std::nullopt;
  return tunnel_.acceptPort();
}

void RsyncUploadTunnel::close() {
  std::lock_guard lock(mutex_);
  tunnel_.stop();
}

}  // namespace velmor::daemon
