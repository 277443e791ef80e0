#include "daemon/legacy/LegacyTunnel.h"

#include "common/foundation/Settings.h"
#include "common/http/HttpContext.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::optional<VelmorSSLTunnel::Configuration> LegacyTunnel::configurationFor(std::string_view server,
                                                                             bool isVelmorApplication,
                                                                             const ProxySettings& proxy,
                                                                             std::string& error) {
  const auto program = ConfiguredPath::forKey("SchedulerSTunnelPath");
  const auto conf = ConfiguredPath::forKey("SchedulerSTunnelConfName", {kFileName});
  const auto pid = ConfiguredPath::forKey("SchedulerSTunnelPIDName", {kFileName});
  if (!program || !conf || !pid) {
    error = "the resource names no tunnel program or no place for its files";
    return std::nullopt;
  }
  auto& settings = Settings::shared();
  VelmorSSLTunnel::Configuration c;
  c.role = VelmorSSLTunnel::Role::Restore;
  c.program = *program;
  c.configurationPath = *conf;
  c.pidPath = *pid;
  c.server = std::string(server);
  c.section = isVelmorApplication ? "Velmor" : "Dunmeer";
  // "0": a port the kernel picks for each run, which no other user can take first.
  c.acceptPort = settings.text("LegacyTunnelAcceptPort", "0");
  c.serverPort = settings.text("LegacyTunnelServerPort", isVelmorApplication ? "10900" : "443");
  c.compactProtocolLine = true;
  c.caFile = settings.text("STunnelCAFile", "/etc/ssl/certs/ca-certificates.crt");
  c.user = settings.text("STunnelUser", "nobody");
  c.group = settings.text("STunnelGroup", "nogroup");
  // Only a proxy set by hand is used here; one copied from the system is not.
  c.proxy = proxy;
  if (proxy.proxyEnable != 1) c.proxy = ProxySettings{};
  return c;
}

bool LegacyTunnel::launchStunnel(bool isZTSUser, std::string_view server, bool isVelmorApplication,
                                 std::string& error) {
  if (isZTSUser) return true;
  return launchStunnel(isZTSUser, server, isVelmorApplication,
                       ProxySettings::load(HttpContext::current().proxySettingsPath), error);
}

bool LegacyTunnel::launchStunnel(bool isZTSUser, std::string_view server, bool isVelmorApplication,
                                 const ProxySettings& proxy, std::string& error) {
  if (isZTSUser) return true;
  auto& logger = DKBackupProgressLogger::progressLogger();
  logger.logDaemonTrace("Start of launchStunnel  ", true);
  std::lock_guard lock(startMutex_);
  tunnel_.stop();
  const auto configuration = configurationFor(server, isVelmorApplication, proxy, error);
  const bool started = configuration && tunnel_.launchStunnel(*configuration, error);
  // The tunnel has read its configuration once it listens: the file (it may hold the proxy password) goes.
  if (configuration) platform::SecureFile::remove(configuration->configurationPath);
  logger.logDaemonTrace(started ? "Exit of launchStunnel  " : "launchStunnel failed: " + error, true);
  return started;
}

void LegacyTunnel::stop() {
  std::lock_guard lock(startMutex_);
  tunnel_.stop();
}

std::optional<std::uint16_t> LegacyListingTunnel::open(const std::string& server, std::string& error) {
  LegacyFlagFiles::startRSyncOperation();
  if (!tunnel_.launchStunnel(false, server, isVelmorApplication_, error)) return std::nullopt;
  return tunnel_.acceptPort();
}

void LegacyListingTunnel::close() {
  tunnel_.stop();
  LegacyFlagFiles::stopRSyncOperation();
}

}  // namespace velmor::daemon
