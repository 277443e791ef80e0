// The event loop of a thread that owns one (the daemon's main thread, and threads that wait on sockets or
// timers of their own), over a Boost.Asio io_context. run() serves posted blocks, timers and the sockets
// built on ioContext() until stop(). perform() and stop() are safe from any thread; run() only from the
// thread the loop belongs to.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace boost::asio {
class io_context;
}

namespace platform {

class RunLoop {
 public:
  using Block = std::function<void()>;

  RunLoop();
  // Unbinds the main queue if it is bound here. Requires: run() has returned.
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Serves the loop until stop(). A stop() that came while the loop was not running makes the next run()
  // return at once, so a stop sent before the loop started is not lost.
  void run();
  void stop();

  // Runs the block on the loop's thread, in the order given; exceptions are caught and logged.
  void perform(Block block);

  // Makes DispatchQueue::main() post to this loop. Call from the thread that will run it.
  void bindMainQueue();
  // Runs the block on the main queue, wherever that is bound.
  static void performOnMain(Block block);

  // The loop running on the calling thread, or nullptr.
  static RunLoop* current();

  // For sockets and timers that must call back on this loop.
  boost::asio::io_context& ioContext();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::mutex mutex_;
  bool stopRequested_ = false;
};

}  // namespace platform
