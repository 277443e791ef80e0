// The daemon's trace lines (daemon, remote-management, interactive and dedup traces) as start-up and the
// dispatcher write them. Lines go to standard error (the service journal) until the program installs a
// sink, such as the trace loggers. Safe to call from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace velmor::daemon {

enum class TraceKind { Daemon, Remote, Interactive, Dedup };

class DaemonTrace {
 public:
  using Sink = std::function<void(TraceKind kind, std::string_view line)>;

  // An empty sink restores standard error.
  static void setSink(Sink sink);
  static void log(TraceKind kind, std::string_view line);
  static void daemon(std::string_view line) { log(TraceKind::Daemon, line); }
  static void remote(std::string_view line) { log(TraceKind::Remote, line); }
  static void dedup(std::string_view line) { log(TraceKind::Dedup, line); }
};

}  // namespace velmor::daemon
