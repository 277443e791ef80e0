// The secure tunnel of one session-log upload of an account of the older kind: a tunnel of the upload's
// own, on a local port the kernel picks and the tunnel holds, with files named apart from any run's ("=" is in no account
// name), so that it never meets the tunnel of a job that starts while the upload goes on. The proxy is the
// run's (from the proxy settings file given). One upload at a time; thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/http/ProxySettings.h"
#include "common/logging/UploadTunnel.h"
#include "daemon/managers/VelmorSSLTunnel.h"

namespace velmor::daemon {

class RsyncUploadTunnel : public UploadTunnel {
 public:
  explicit RsyncUploadTunnel(const std::optional<std::string>& proxySettingsFile);

  std::optional<std::uint16_t> open(const std::string& server, const std::string& account,
                                    std::string& error) override;
  void close() override;

 private:
  ProxySettings proxy_;
  std::mutex mutex_;
  VelmorSSLTunnel tunnel_;
};

}  // namespace velmor::daemon
