#include "daemon/legacy/RsyncUploadTunnel.h"

namespace velmor::daemon {

RsyncUploadTunnel::RsyncUploadTunnel(const std::optional<std::string>& proxySettingsFile)
    : proxy_(proxySettingsFile && !proxySettingsFile->empty() ? ProxySettings::load(*proxySettingsFile)
                                                               : ProxySettings{}) {}

std::optional<std::uint16_t> RsyncUploadTunnel::open(const std::string& server, const std::string& account,
                                                     std::string& error) {
  std::lock_guard lock(mutex_);
  tunnel_.stop();
  auto configuration =
      VelmorSSLTunnel::configurationFor(VelmorSSLTunnel::Role::Backup, "=upload-" + account, server, proxy_, error);
  if (!configuration) return std::nullopt;
  // The tunnel binds a port the kernel picks and holds it from then on: none is looked up and let go first.
  configuration->acceptPort = "0";
  configuration->compactProtocolLine = true;
  if (!tunnel_.launchStunnel(*configuration, error)) return std::nullopt;
  return tunnel_.acceptPort();
}

void RsyncUploadTunnel::close() {
  std::lock_guard lock(mutex_);
  tunnel_.stop();
}

}  // namespace velmor::daemon
