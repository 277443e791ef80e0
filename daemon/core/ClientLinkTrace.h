// Where the client link and the registry write their daemon-trace lines. Start-up points the sink at the
// daemon trace logger; until then lines go to standard error. Safe to call from any thread.
//
// The refusals of a client's message (refusal()) written while the link hands that message to its handler
// go to the client's own share of the trace (ClientLinkConnection::traceRefusal), where a uid that sends
// refused messages by the thousand is summed up once per interval; any other refusal goes to the daemon
// trace at once.
#pragma once

#include <functional>
#include <string_view>

namespace velmor::daemon {

class ClientLinkConnection;

class ClientLinkTrace {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // An empty sink restores standard error.
  static void setSink(Sink sink);
  static void log(std::string_view line);
  // The line of a refused message: against the share of the client being handled on this thread, if any.
  static void refusal(std::string_view line);

  // While it lives, the thread handles a message of this client (the client outlives the scope).
  class Handling {
   public:
    explicit Handling(ClientLinkConnection& client);
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

   private:
    ClientLinkConnection* const outer_;
  };
};

}  // namespace velmor::daemon
