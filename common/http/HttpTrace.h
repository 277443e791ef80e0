// Where the HTTP layer's trace lines go: a sink per program (the loggers plug in the app-interface and
// daemon traces at start). Lines never carry a query string, user information of a URL or a credential
// (URLs pass through redactUrl first). Safe to call from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace velmor {

enum class TraceChannel { AppInterface, Daemon };

class HttpTrace {
 public:
  using Sink = std::function<void(TraceChannel channel, std::string_view line)>;

  // Replaces the sink; an empty sink drops lines (the default).
  static void setSink(Sink sink);
  // Writes one line through the sink. The sink is called outside any lock of this class.
  static void log(TraceChannel channel, std::string_view line);
};

}  // namespace velmor
