/*
 * Drives the daemon's shutdown as a small state machine over the host's callbacks. The first
 * signal asks the operations to stop and begins a timed check that repeats until none are left or
 * the deadline passes; a second signal skips the waiting. Each of these paths ends in finish,
 * which stops the children before it exits.
 */
#include "daemon/core/ServiceStop.h"

#include <csignal>
#include <string>
#include <utility>

#include "platform/Format.h"

namespace velmor::daemon {

namespace service_stop_detail {

std::string signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace service_stop_detail

ServiceStop::ServiceStop(Host host, std::chrono::milliseconds deadline) : host_(std::move(host)), deadline_(deadline) {
  if (!host_.now) host_.now = [] { return std::chrono::steady_clock::now(); };
}

void ServiceStop::signalReceived(int signal) {
  if (finished_) return;
  const std::string name = service_stop_detail::signalName(signal);
  if (stopping_) {
    host_.trace(platform::format("%@ again while the service stops: it ends now", name));
    finish(1);
    return;
  }
  stopping_ = true;
  began_ = host_.now();
  const std::size_t running = host_.stopOperations();
  host_.trace(platform::format("%@: the service stops; %@ operations are asked to stop", name,
                               std::to_string(running)));
  // Checked at once, so a daemon with no operations left exits without waiting for the first
  // interval.
  check();
}

void ServiceStop::check() {
  if (finished_) return;
  const std::size_t left = host_.operationsLeft();
  // Tested before the deadline, so operations that end just as time runs out still give status 0.
  if (left == 0) {
    host_.trace("The operations have ended: the service exits");
    finish(0);
    return;
  }
  if (host_.now() - began_ >= deadline_) {
    host_.trace(platform::format("%@ operations did not end in time: the service ends without them",
                                 std::to_string(left)));
    finish(1);
    return;
  }
  host_.after(kCheckInterval, [this] { check(); });
}

void ServiceStop::finish(int status) {
  // Set first, so a check still queued does nothing if the host's exit returns.
  finished_ = true;
  host_.stopChildren();
  host_.exit(status);
}

}  // namespace velmor::daemon
