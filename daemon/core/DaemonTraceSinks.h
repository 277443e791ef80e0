// Points the trace sinks of the daemon's libraries (its own traces, the client link, the HTTP layer, the
// file and device index databases, the size calculator) at the shared progress logger, so their lines land
// in the daemon's trace files instead of standard error. Stateless; install() once at start, before any
// piece that traces is made.
#pragma once

namespace velmor::daemon {

class DaemonTraceSinks {
 public:
  static void install();
};

}  // namespace velmor::daemon
