// The daemon's orderly stop, on the service manager's SIGTERM (systemctl stop, a package upgrade, the
// uninstaller) or a SIGINT: no operation starts any more, every running backup and restore is stopped the
// way a person's stop goes (its utility asked through its cancel file) with the service's stop as its
// reason, and the daemon waits while they take in what their utilities reported and close their logs and
// records; then the children still running (tunnels among them) are stopped and the daemon exits with
// status 0. A second signal, or operations still running at the deadline, end it at once with status 1; a
// later start records those as interrupted. Lives on the main loop's thread, which runs every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace velmor::daemon {

class ServiceStop {
 public:
  // Inside the unit's stop time-out (30 s), with room for the exit itself.
  static constexpr std::chrono::seconds kDeadline{20};
  static constexpr std::chrono::milliseconds kCheckInterval{100};

  struct Host {
    // Refuses new operations and stops those running; how many were running.
    std::function<std::size_t()> stopOperations;
    // Operations not yet over: holding a slot, or still closing their logs and uploads.
    std::function<std::size_t()> operationsLeft;
    // Stops what the daemon's children still run.
    std::function<void()> stopChildren;
    // Ends the process: flushes the loggers and exits with the status. Does not return in the daemon.
    std::function<void(int status)> exit;
    std::function<void(std::string_view line)> trace;
    // Runs the work on the main loop after the delay.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;
    std::function<std::chrono::steady_clock::time_point()> now;
  };

  explicit ServiceStop(Host host, std::chrono::milliseconds deadline = kDeadline);

  // A termination signal came.
  void signalReceived(int signal);
  bool stopping() const { return stopping_; }

 private:
  // Exits once the operations are over or the deadline has passed; else looks again a little later.
  void check();
  void finish(int status);

  Host host_;
  const std::chrono::milliseconds deadline_;
  bool stopping_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point began_{};
};

}  // namespace velmor::daemon
