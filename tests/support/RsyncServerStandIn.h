// The far end of an rsync account in tests, all on 127.0.0.1 with free ports: Debian's rsync daemon serving
// the module "dunmeer" from a temporary folder to one user with a secrets file, behind a server-side TLS
// tunnel (stunnel4) with HttpsStandIn's certificate for localhost. Started by each test; both programs are
// stopped when the object goes. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class RsyncServerStandIn {
 public:
  RsyncServerStandIn(std::string user, std::string password);
  ~RsyncServerStandIn();
  RsyncServerStandIn(const RsyncServerStandIn&) = delete;
  RsyncServerStandIn& operator=(const RsyncServerStandIn&) = delete;

  // Whether rsync and stunnel4 are installed (scripts/setup installs both).
  static bool available();
  // The rsync-side utility stand-in of the source tree (tests/support/rsync-side-standin).
  static std::string sideProgram();
  // A port no one listens on now.
  static std::uint16_t freePort();
  // Whether 127.0.0.1:port accepts a connection.
  static bool answers(std::uint16_t port);

  // Starts both programs and waits until both ports answer; false (error says why) otherwise.
  bool start(std::string& error);
  // The TLS port the account's tunnel dials, and the rsync daemon's own port behind it.
  std::uint16_t tlsPort() const { return tlsPort_; }
  std::uint16_t rsyncPort() const { return rsyncPort_; }
  // The module's folder: what the daemon stores.
  std::string moduleFolder() const { return dir_.file("module"); }
  // How many connections the rsync daemon took (from its log).
  int connections() const;
  std::string log() const;

 private:
  TempDir dir_;
  std::string user_;
  std::string password_;
  std::uint16_t tlsPort_ = 0;
  std::uint16_t rsyncPort_ = 0;
  std::unique_ptr<platform::Process> rsync_;
  std::unique_ptr<platform::Process> tunnel_;
};

}  // namespace testsupport
