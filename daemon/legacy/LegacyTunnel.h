// The older job driver's TLS tunnel for accounts of the older kind: one tunnel for the daemon at a time,
// with the product's section, local port and server port (settings "LegacyTunnelAcceptPort", by default a
// port the kernel picks for each run, and "LegacyTunnelServerPort", by default 10900, or 443 for the older
// product), the proxy
// only when "ProxyEnable" is 1, and the checked, loopback-only, certificate-checking lines of the rsync
// tunnel. The configuration file (0600, root-only folder) goes as soon as the local port answers. A new
// start stops the previous tunnel of this object, never another process. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/ProxySettings.h"
#include "daemon/console/ServerListing.h"
#include "daemon/managers/VelmorSSLTunnel.h"

namespace velmor::daemon {

class LegacyTunnel {
 public:
  // The name the tunnel's files are made with (never an account's: "=" is in no account name).
  static constexpr std::string_view kFileName = "=controller";

  // The configuration for server; nullopt (error set) when the resource names no program or file place.
  static std::optional<VelmorSSLTunnel::Configuration> configurationFor(std::string_view server,
                                                                        bool isVelmorApplication,
                                                                        const ProxySettings& proxy,
                                                                        std::string& error);

  // Nothing for a storage-service account (true). Otherwise stops this object's tunnel and starts one to
  // server, waiting until its local port answers; false (error set, nothing left running) on failure.
  bool launchStunnel(bool isZTSUser, std::string_view server, bool isVelmorApplication, std::string& error);
  bool launchStunnel(bool isZTSUser, std::string_view server, bool isVelmorApplication,
                     const ProxySettings& proxy, std::string& error);
  void stop();
  bool isRunning() const { return tunnel_.isRunning(); }
  pid_t pid() const { return tunnel_.pid(); }
  // The local port rsync dials on 127.0.0.1; 0 before a start.
  std::uint16_t acceptPort() const { return tunnel_.acceptPort(); }

 private:
  std::mutex startMutex_;
  VelmorSSLTunnel tunnel_;
};

// The record database's listing download through the driver's tunnel: the rsync cancel flag is cleared
// before the tunnel starts and set again when it stops.
class LegacyListingTunnel : public ListingTunnel {
 public:
  LegacyListingTunnel(LegacyTunnel& tunnel, bool isVelmorApplication)
      : tunnel_(tunnel), isVelmorApplication_(isVelmorApplication) {}
  std::optional<std::uint16_t> open(const std::string& server, std::string& error) override;
  void close() override;

 private:
  LegacyTunnel& tunnel_;
  bool isVelmorApplication_;
};

}  // namespace velmor::daemon
