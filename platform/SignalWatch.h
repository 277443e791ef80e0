// Signals that must not end the process at once (the service manager's SIGTERM, a SIGINT) taken in by a run
// loop as ordinary events: the signals are blocked in every thread and read from a signalfd on the loop, so
// the work they start runs on the loop's thread, never in a signal handler, and no system call of another
// thread is interrupted by them. block() belongs at the very start of main, before any thread exists, so
// every thread inherits the block; a child started through Process gets the signals unblocked again.
// The watch itself belongs to its loop's thread; block() and waitFor() are safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace platform {

class RunLoop;

class SignalWatch {
 public:
  using Handler = std::function<void(int signal)>;

  // Blocks the signals in the calling thread (and in every thread it starts later).
  static void block(std::initializer_list<int> signals);
  // Waits up to `limit` for one of the signals, which must be blocked; the signal taken, or 0.
  static int waitFor(std::initializer_list<int> signals, std::chrono::milliseconds limit);

  // Each of the signals that arrives calls the handler on the loop's thread, once per delivery (a signal
  // sent again before the first was read counts once, as the kernel merges it). Requires: the signals are
  // blocked (block()), and the loop outlives the watch.
  SignalWatch(RunLoop& loop, std::initializer_list<int> signals, Handler handler);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // False when the signalfd could not be made: the signals then stay blocked and pending.
  bool watching() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
