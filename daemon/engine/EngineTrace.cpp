#include "daemon/engine/EngineTrace.h"

#include <cstdio>
#include <mutex>

namespace velmor::daemon {
namespace {

std::mutex& engineSinkMutex() {
  static std::mutex m;
  return m;
}

EngineTrace::Sink& engineSink() {
  static EngineTrace::Sink s;
  return s;
}

}  // namespace

void EngineTrace::setSink(Sink sink) {
  std::lock_guard lock(engineSinkMutex());
  engineSink() = std::move(sink);
}

void EngineTrace::interactive(std::string_view line, bool flush) {
  Sink current;
  {
    std::lock_guard lock(engineSinkMutex());
    current = engineSink();
  }
  if (current) {
    try {
      current(line, flush);
    } catch (...) {
      // A failing trace never stops the caller.
    }
    return;
  }
  std::fprintf(stderr, "[interactive] %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace velmor::daemon
