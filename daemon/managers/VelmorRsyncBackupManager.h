// Runs an online backup of an rsync account (server type 3): the enumerate backup manager's run with the
// account's own transport, a local TLS tunnel of this run that checks the server. A run never falls back to
// a plain connection: with the tunnel switched off, failing to start, or given up by the engine pool, the
// run fails. Made and driven as the enumerate backup manager is; disableSSLAndKillSSLExe comes from the
// pool's queue.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "daemon/engine/EngineArgumentTable.h"
#include "daemon/managers/VelmorEnumerateBackupManager.h"
#include "daemon/managers/VelmorSSLTunnel.h"

namespace velmor::daemon {

class VelmorRsyncBackupManager final : public VelmorEnumerateBackupManager {
 public:
  // The port the server's rsync listens on without the tunnel; kept for the table below, never dialled.
  static constexpr std::string_view kDisabledSSLPortArgument = "--port=65368";

  using VelmorEnumerateBackupManager::VelmorEnumerateBackupManager;
  ~VelmorRsyncBackupManager() override;

  // The table of a run without the tunnel: the run's table with the clear port. Built as the design keeps
  // it, but no engine is ever given it.
  void setArgumentsWhenSSlIsDisabled();
  // The transport of this run: the tunnel when "SKeyL" allows it; false (state 3, error set) otherwise or
  // when the tunnel does not come up.
  bool checkForSSL();
  bool launchStunnel();
  // Stops this run's tunnel (no other process is touched).
  void cleanExecutables();
  // From the engine pool when it gave up the tunnel: stops it. The daemon preference file is left alone, so
  // later runs keep the tunnel.
  void disableSSLAndKillSSLExe() override;
  void cancelOperation() override;

  EngineArgumentTable disableSSLArguments() const;
  const VelmorSSLTunnel& tunnel() const { return tunnel_; }

 protected:
  bool prepareTransport() override;
  void transportEnded() override;

 private:
  VelmorSSLTunnel tunnel_;
  mutable std::mutex mutex_;
  EngineArgumentTable disableSSLArguments_;
};

}  // namespace velmor::daemon
