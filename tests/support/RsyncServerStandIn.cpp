/*
 * Runs a real rsync daemon on a loopback port, with stunnel in front of it as the TLS end, so
 * tests can transfer files without a remote server. start() picks two ports, writes the
 * configuration files into the test folder, launches both programs and waits until both ports
 * accept connections. Clients use the TLS port, and the tunnel passes the plain stream on to
 * rsync. The daemon's log file is the source for log() and connections(), and the destructor ends
 * both processes.
 */
#include "tests/support/RsyncServerStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/UniqueFd.h"
#include "tests/support/HttpsStandIn.h"

namespace testsupport {

namespace {

constexpr const char* kRsync = "/usr/bin/rsync";
constexpr const char* kTunnel = "/usr/bin/stunnel4";

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Does nothing for a process that was not created, so it works after a start() that stopped
// halfway. SIGKILL cannot be caught or ignored, and waiting before the reset means the program has
// ended when its object goes.
void stopProcess(std::unique_ptr<platform::Process>& process) {
  if (!process) return;
  process->sendSignal(SIGKILL);
  process->waitUntilExit();
  process.reset();
}

}  // namespace

RsyncServerStandIn::RsyncServerStandIn(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

RsyncServerStandIn::~RsyncServerStandIn() {
  // The tunnel goes first, since it forwards to the daemon.
  stopProcess(tunnel_);
  stopProcess(rsync_);
}

bool RsyncServerStandIn::available() { return ::access(kRsync, X_OK) == 0 && ::access(kTunnel, X_OK) == 0; }

// Without the variable the path is relative to the working folder, so the tests then have to run
// from the source root.
std::string RsyncServerStandIn::sideProgram() {
  const char* source = std::getenv("VELMOR_TEST_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/support/rsync-side-standin/rsync-side-standin";
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket
// closes on return, which frees the port for the program that will listen on it. A failed bind
// gives 0.
std::uint16_t RsyncServerStandIn::freePort() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t size = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

bool RsyncServerStandIn::answers(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(port);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool RsyncServerStandIn::start(std::string& error) {
  namespace fs = std::filesystem;
  fs::create_directories(moduleFolder());
  // Chosen before anything is written, because the daemon's arguments and the tunnel's
  // configuration both contain these numbers.
  rsyncPort_ = freePort();
  tlsPort_ = freePort();
  // The daemon refuses a secrets file that others may read.
  const std::string secrets = dir_.write("rsyncd.secrets", user_ + ":" + password_ + "\n");
  ::chmod(secrets.c_str(), 0600);
  // Chrooted into the module: without it the installed daemon reports every file a download names through a
  // file list below a module folder as vanished, and sends nothing.
  const std::string config = dir_.write(
      "rsyncd.conf", "pid file = " + dir_.file("rsyncd.pid") + "\nlog file = " + dir_.file("rsyncd.log") +
                         "\nuse chroot = yes\nuid = root\ngid = root\n[dunmeer]\n  path = " + moduleFolder() +
                         "\n  read only = no\n  auth users = " + user_ + "\n  secrets file = " + secrets +
                         "\n  strict modes = yes\n");
  const auto drop = [](std::string_view) {};
  const auto ignore = [](const platform::ProcessResult&) {};
  // With --no-detach the daemon stays the process started here, so its pid can be watched and the
  // kill reaches it.
  rsync_ = std::make_unique<platform::Process>(
      kRsync, std::vector<std::string>{"--daemon", "--no-detach", "--config=" + config, "--address=127.0.0.1",
                                       "--port=" + std::to_string(rsyncPort_)});
  if (!rsync_->start(drop, drop, ignore)) {
    error = "rsync --daemon did not start";
    return false;
  }
  const auto& certificates = HttpsStandIn::certificates();
  // foreground=yes keeps stunnel from detaching, for the same reason, and the empty pid setting
  // means no pid file is written.
  const std::string tunnelConfig = dir_.write(
      "stunnel.conf", "foreground=yes\npid=\n[rsync]\naccept = 127.0.0.1:" + std::to_string(tlsPort_) +
                          "\nconnect = 127.0.0.1:" + std::to_string(rsyncPort_) +
                          "\ncert = " + certificates.serverCertificatePath +
                          "\nkey = " + certificates.serverKeyPath + "\n");
  tunnel_ = std::make_unique<platform::Process>(kTunnel, std::vector<std::string>{tunnelConfig});
  if (!tunnel_->start(drop, drop, ignore)) {
    error = "the server-side stunnel4 did not start";
    return false;
  }
  // Tries up to 400 times, 25 ms apart, so about 10 seconds of waiting. It gives up early once
  // either process has no pid, since its port would not open any more.
  for (int i = 0; i < 400; ++i) {
    if (answers(rsyncPort_) && answers(tlsPort_)) return true;
    if (rsync_->pid() == 0 || tunnel_->pid() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Adds the daemon's own log, which usually names the cause, such as a rejected configuration
  // line.
  error = "the rsync daemon or its tunnel did not come up; rsync log:\n" + log();
  return false;
}

std::string RsyncServerStandIn::log() const { return TempDir::read(dir_.file("rsyncd.log")); }

int RsyncServerStandIn::connections() const {
  const std::string text = log();
  int count = 0;
  // Searching on from at + 1 steps past the match just counted. The log is read afresh on each
  // call, so the number grows as the daemon writes.
  for (auto at = text.find("connect from"); at != std::string::npos; at = text.find("connect from", at + 1))
    ++count;
  return count;
}

}  // namespace testsupport
