#include "daemon/core/ClientLinkTrace.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace velmor::daemon {

namespace {
std::mutex& clientLinkSinkMutex() {
  static std::mutex m;
  return m;
}
ClientLinkTrace::Sink& clientLinkSink() {
  static ClientLinkTrace::Sink s;
  return s;
}
}  // namespace

void ClientLinkTrace::setSink(Sink newSink) {
  std::lock_guard lock(clientLinkSinkMutex());
  clientLinkSink() = std::move(newSink);
}

void ClientLinkTrace::log(std::string_view line) {
  Sink current;
  {
    std::lock_guard lock(clientLinkSinkMutex());
    current = clientLinkSink();
  }
  if (current) {
    try {
      current(line);
    } catch (...) {
      // A failing log never reaches the link.
    }
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace velmor::daemon
