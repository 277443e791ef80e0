// Where the client link and the registry write their daemon-trace lines. Start-up points the sink at the
// daemon trace logger; until then lines go to standard error. Safe to call from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace velmor::daemon {

class ClientLinkTrace {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // An empty sink restores standard error.
  static void setSink(Sink sink);
  static void log(std::string_view line);
};

}  // namespace velmor::daemon
