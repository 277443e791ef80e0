// One HTTPS request to the web console in its form: a POST of "?key=value&..." to
// "https://<server>:<port>/<api>", sent once (no re-send), with the proxy's credentials when the proxy
// settings ask for them, and its answer read as a ConsoleAnswer. Only a console server among the service's
// pinned hosts is ever contacted, and every such request is pinned. Blocks the calling thread up to the
// time-out. Stateless; safe to call from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/ServerTimeToken.h"
#include "daemon/remote/ConsoleAnswer.h"

namespace velmor::daemon {

class ConsoleRequest {
 public:
  struct Options {
    std::chrono::milliseconds timeout{100000};
    bool connectionClose = false;  // the controller's requests ask the server to close the connection
  };

  // True when the address may be sent console requests: a host among the service's pinned hosts.
  static bool isConsoleServer(std::string_view serverIP);

  // nullopt when nothing usable came back (refused server, transport failure, an answer outside 200-299,
  // no answer by the reading rule).
  static std::optional<ConsoleAnswer> httpsCall(std::string_view serverIP, std::string_view port,
                                                std::string_view apiName, std::string_view body,
                                                const Options& options);

  // The body of a channel read: "?cname=<escaped channel>&seq=1&ps=1&st=<token>".
  static std::string readBody(std::string_view channelName, const velmor::ServerTimeToken& token);
};

}  // namespace velmor::daemon
