// A serial queue of work that can be stopped: once stopped, work that has not begun is refused and every
// caller waiting for such work gets false at once; work already running finishes. Work runs in the order
// it was added, one at a time, on the waiting caller's own thread (posted work on a dispatch queue), so a
// wait never needs a free pool thread. Backs the database queues and the file database's write queues.
// Safe to call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace velmor {

class SerialWorkQueue {
 public:
  using Work = std::function<void()>;
  // Whether work is refused once the queue is stopped.
  enum class Admission { unlessStopped, always };

  explicit SerialWorkQueue(std::string_view label);
  // Refuses the work still waiting; work already running is not waited for.
  ~SerialWorkQueue();
  SerialWorkQueue(const SerialWorkQueue&) = delete;
  SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

  // Runs the work on the queue after everything added before it and waits for it. True when it ran; false
  // when it was refused (or threw, which is logged). Requires: not called from a block of this queue
  // (std::logic_error, it would wait for itself).
  bool runAndWait(const Work& work, Admission admission = Admission::unlessStopped);
  // Adds the work and returns at once; it does not run when the queue is stopped before it begins.
  void post(Work work);

  // Permanent: refuses all work that has not begun, now and later.
  void stop();
  bool isStopped() const;
  // True when the calling thread is running a block of this queue.
  bool isCurrent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmor
