// A session bus that programs run as another user (the profile's) and the test (root) share: a
// dbus-daemon of the test's own listening on a socket in a folder the test gives, open to every user, so
// that the test hears what the programs post. Stopped when the object goes.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

class SharedSessionBus {
 public:
  SharedSessionBus() = default;
  ~SharedSessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  SharedSessionBus(const SharedSessionBus&) = delete;
  SharedSessionBus& operator=(const SharedSessionBus&) = delete;

  // Starts the bus with its socket and configuration in dir; its address, "" when it did not start.
  std::string start(const TempDir& dir) {
    const std::string socket = dir.file("shared-bus");
    const std::string config = dir.write(
        "shared-bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=" + socket + "</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
        "</policy></busconfig>\n");
    FILE* out = ::popen(("dbus-daemon --config-file='" + config + "' --fork --nopidfile --print-address=1 --print-pid=1").c_str(), "r");
    if (!out) return {};
    char line[512];
    std::string address;
    if (std::fgets(line, sizeof line, out)) address = line;
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
    while (!address.empty() && (address.back() == '\n' || address.back() == ' ')) address.pop_back();
    if (address.empty() || pid_ <= 0 || ::chmod(socket.c_str(), 0666) != 0) return {};
    address_ = address;
    return address;
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = 0;
  std::string address_;
};

}  // namespace testsupport
