// The TLS tunnel program as this process's own child, reached only through a local endpoint this process
// holds. reserve() binds 127.0.0.1 at the port here; start() hands that socket to the program as its
// socket-activation descriptor (the program binds nothing itself), waits until the program has written its
// pid file (it has read its configuration and taken the socket) and then asks the kernel's socket table
// whether every listener that takes connections to the address is that socket, held by that child. From
// reserve() to stop() no other local user can listen on the address, nor take the tunnel's place when the
// program ends early: the port then refuses connections until stop(). Thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class Process;
}

namespace velmor {

class LoopbackListener;

class SSLTunnelProcess {
 public:
  struct Launch {
    std::string program;            // the tunnel program's path
    std::string configurationPath;  // its only argument
    std::string pidPath;            // the pid file its configuration names
    std::chrono::milliseconds startWait{5000};
  };

  SSLTunnelProcess() = default;
  // Stops a tunnel still running.
  ~SSLTunnelProcess();
  SSLTunnelProcess(const SSLTunnelProcess&) = delete;
  SSLTunnelProcess& operator=(const SSLTunnelProcess&) = delete;

  // Stops what runs and binds the local endpoint (port 0: a free one the kernel picks, which port() then
  // tells); false (error says why, "taken" when another socket holds the address) otherwise.
  bool reserve(std::uint16_t port, std::string& error);
  // Starts the program on the reserved endpoint (PATH its only environment) and waits until it is ready and
  // holds the endpoint alone; false (error says why, nothing left running, the endpoint let go) otherwise.
  bool start(const Launch& launch, std::string& error);
  // Ends the program (SIGTERM, then SIGKILL after grace; a zero grace kills at once), then lets the endpoint
  // go. Nothing when none runs.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  bool isRunning() const;
  // The running program's pid, 0 when none runs.
  pid_t pid() const;
  // The reserved port, 0 when none is.
  std::uint16_t port() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::Process> process_;
  std::shared_ptr<LoopbackListener> listener_;
};

}  // namespace velmor
