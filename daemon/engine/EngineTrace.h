// The operation engine's lines of the interactive trace. Lines go to standard error until the program
// installs a sink (the daemon sends them to its interactive trace log). Safe to call from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace velmor::daemon {

class EngineTrace {
 public:
  // flush: the line is to be written at once rather than buffered.
  using Sink = std::function<void(std::string_view line, bool flush)>;

  // An empty sink restores standard error.
  static void setSink(Sink sink);
  static void interactive(std::string_view line, bool flush = true);
};

}  // namespace velmor::daemon
