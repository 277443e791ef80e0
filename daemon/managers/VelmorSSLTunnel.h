// The local TLS tunnel of one rsync-account run: a configuration file checked value by value, the tunnel
// program started as this run's own child on a listening socket at 127.0.0.1 that the daemon binds and
// holds itself, by default on a port the kernel picks for the run (so no other local user can take the
// port first, listen there or take the tunnel's place during the run; rsync is told the port), a wait
// until the program is ready and the socket table shows that socket, held by that child, as the only one
// answering there, and a stop that kills that child alone and removes its files. The tunnel checks the
// server's certificate chain and name and runs without root. One object serves one run; not thread-safe
// apart from isRunning() and stop(), which may come from the engine pool's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/SSLTunnelProcess.h"
#include "common/http/ProxySettings.h"

namespace velmor::daemon {

class VelmorSSLTunnel {
 public:
  // The user-facing text of every failure to bring the tunnel up.
  static constexpr std::string_view kTunnelFailedError =
      "Unable to connect to server through secure channel.";

  // Backups use the "STunnel*" resource keys, restores the "SchedulerSTunnel*" ones.
  enum class Role { Backup, Restore };

  struct Configuration {
    Role role = Role::Backup;
    std::string program;  // the tunnel program's path
    std::string configurationPath;
    std::string pidPath;
    std::string server;  // the storage server's name or address
    std::string serverPort = "443";
    // The local port; "0": a free one the kernel picks for this run, which acceptPort() then tells. A fixed
    // port is an administrator's choice, and any local user may take it first.
    std::string acceptPort = "0";
    std::string section = "Dunmeer";
    // "protocol=connect" in place of "protocol = connect"; restores always use it.
    bool compactProtocolLine = false;
    // Used when usesProxy(); the credentials only when hasCredentials().
    ProxySettings proxy;
    std::string caFile = "/etc/ssl/certs/ca-certificates.crt";
    std::string user = "nobody";
    std::string group = "nogroup";
    // How long the run waits for the local port to answer.
    std::chrono::milliseconds startWait{5000};
  };

  // The configuration of a run of account userName to server: resource paths and settings of the role,
  // the proxy from proxySettingsPath. nullopt (error set) when a path cannot be resolved.
  static std::optional<Configuration> configurationFor(Role role, std::string_view userName,
                                                       std::string_view server, const ProxySettings& proxy,
                                                       std::string& error);

  // The configuration file's text; nullopt (error says which value) when a value could add, change or
  // break a line: hosts outside their character sets, ports outside 1-65535, texts with CR, LF or NUL.
  static std::optional<std::string> configurationText(const Configuration& configuration, std::string& error);

  // Whether rsync accounts may use the tunnel: the boolean "SKeyL" of the daemon preference file (the
  // resource key "DeamonPreferencePath"); yes when the file or the key is missing.
  static bool shouldEnableSSL();

  // Whether 127.0.0.1:port takes a new listener now.
  static bool isPortFree(std::uint16_t port);

  VelmorSSLTunnel() = default;
  // Stops a tunnel still running.
  ~VelmorSSLTunnel();
  VelmorSSLTunnel(const VelmorSSLTunnel&) = delete;
  VelmorSSLTunnel& operator=(const VelmorSSLTunnel&) = delete;

  // Takes the local port, writes the configuration (0600, root-only folder), starts the program and waits
  // until it is ready and alone on its port. False (error says why, nothing left running, no file left) on
  // any failure; "taken" when another socket holds a fixed port.
  bool launchStunnel(const Configuration& configuration, std::string& error);
  // Kills this run's tunnel (SIGKILL to its own child only) and removes its files; nothing when none runs.
  void stop();
  bool isRunning() const;
  // The running tunnel's process id, 0 when none runs.
  pid_t pid() const;
  // The port the tunnel of the last start accepts on at 127.0.0.1, for rsync's "--port"; 0 before any.
  std::uint16_t acceptPort() const;

 private:
  bool prepareFolders(const Configuration& configuration, uid_t uid, gid_t gid, std::string& error);
  void removeFiles();

  SSLTunnelProcess process_;
  mutable std::mutex mutex_;
  std::string configurationPath_;
  std::string pidPath_;
  std::uint16_t acceptPort_ = 0;
};

}  // namespace velmor::daemon
