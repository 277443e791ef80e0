/*
 * Sends trace lines to a process-wide sink, or to standard error while none is set, and routes
 * refusals by thread: a Handling scope marks the client, and refusal() hands its line to that
 * client or, outside a scope, to DaemonTrace.
 */
#include "daemon/core/ClientLinkTrace.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "daemon/core/ClientLinkConnection.h"
#include "daemon/core/DaemonTrace.h"

namespace velmor::daemon {

namespace {
// The client whose message this thread is handling.
thread_local ClientLinkConnection* handledClient = nullptr;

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
    // Copied so that the sink runs unlocked; a sink that calls log() or setSink() itself would
    // otherwise lock this mutex twice.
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

void ClientLinkTrace::refusal(std::string_view line) {
  if (ClientLinkConnection* client = handledClient) {
    client->traceRefusal(line);
    return;
  }
  DaemonTrace::daemon(line);
}

ClientLinkTrace::Handling::Handling(ClientLinkConnection& client) : outer_(handledClient) { handledClient = &client; }

// Puts back the outer scope's client, null for the outermost, so nested scopes must end innermost
// first.
ClientLinkTrace::Handling::~Handling() { handledClient = outer_; }

}  // namespace velmor::daemon
