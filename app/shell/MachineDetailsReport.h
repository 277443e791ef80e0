// The machine's details reported to the account web service: the account, this computer's folder name and
// identifier, the system's and the program's versions, posted as a form (every value percent-encoded) to
// the service's device script, with the proxy's credentials when the proxy settings ask for them. Fire and
// forget: the reply is not read; a proxy that fails the gate stops the report with a trace line. Blocking;
// call it off the main thread. Safe from any thread.
#pragma once

#include <functional>
#include <string>

namespace velmor::app {

class MachineDetailsReport {
 public:
  static constexpr const char* kScript = "/cgi-bin/update_user_device_info.cgi";

  struct Details {
    std::string userName;
    std::string password;
    std::string deviceName;  // the computer's folder name on the server
    std::string deviceId;
    std::string systemVersion;
    std::string programVersion;
  };

  // "username=...&password=...&device_name=...&device_id=...&enabled=1&os=Mac OS <version>&version=...".
  static std::string body(const Details& details);
  // Posts the body to the service at host ("name[:port]"); false when nothing was sent.
  static bool updateUserMachineDetails(const std::string& host, const Details& details,
                                       const std::string& proxySettingsPath,
                                       const std::function<void(const std::string&)>& trace);
};

}  // namespace velmor::app
