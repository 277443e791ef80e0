#include "daemon/core/DaemonTrace.h"

#include <cstdio>
#include <mutex>

namespace velmor::daemon {
namespace {

std::mutex& daemonSinkMutex() {
  static std::mutex m;
  return m;
}

DaemonTrace::Sink& daemonSink() {
  static DaemonTrace::Sink s;
  return s;
}

const char* prefix(TraceKind kind) {
  switch (kind) {
    case TraceKind::Daemon:
      return "daemon";
    case TraceKind::Remote:
      return "remote";
    case TraceKind::Interactive:
      return "interactive";
    case TraceKind::Dedup:
      return "dedup";
  }
  return "daemon";
}

}  // namespace

void DaemonTrace::setSink(Sink newSink) {
  std::lock_guard lock(daemonSinkMutex());
  daemonSink() = std::move(newSink);
}

void DaemonTrace::log(TraceKind kind, std::string_view line) {
  Sink current;
  {
    std::lock_guard lock(daemonSinkMutex());
    current = daemonSink();
  }
  if (current) {
    try {
      current(kind, line);
    } catch (...) {
      // A failing trace never stops the caller.
    }
    return;
  }
  std::fprintf(stderr, "[%s] %.*s\n", prefix(kind), static_cast<int>(line.size()), line.data());
}

}  // namespace velmor::daemon
