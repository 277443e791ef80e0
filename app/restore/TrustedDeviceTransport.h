// The trusted-device requests over the program's HTTP client: HTTPS POST to the account web service host
// (a resource value) with the service's headers, after the proxy and pinning gate, with the proxy's
// credentials when the proxy settings ask for them. Blocking; run off the main thread while the window
// waits. Stateless.
#pragma once

#include <string>

#include "app/restore/TrustedDeviceCheck.h"

namespace velmor::app {

class TrustedDeviceTransport {
 public:
  // host: "https://..." without a trailing "/"; proxyFile: the proxy settings file.
  static TrustedDeviceCheck::Transport make(std::string host, std::string proxyFile);
};

}  // namespace velmor::app
