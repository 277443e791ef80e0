#include "common/db/SerialWorkQueue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DispatchQueue.h"

namespace velmor {

struct SerialWorkQueue::State {
  enum class TicketState { waiting, running, finished, refused };
  struct Ticket {
    TicketState state = TicketState::waiting;
    bool refusable = true;
  };

  std::string label;
  std::shared_ptr<platform::DispatchQueue> poster;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Ticket>> line;
  bool stopped = false;
  // Held from a posted ticket's place in line until its work is on the poster, so the serial poster runs
  // posted work in line order: otherwise two threads posting at once could put the later ticket's work in
  // front of the earlier one's, and it would wait on the poster's only thread for a turn that never comes.
  std::mutex postOrder;

  // Waits for the ticket's turn; false when it was refused meanwhile.
  bool acquire(const std::shared_ptr<Ticket>& ticket) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ticket->state == TicketState::refused || line.front() == ticket; });
    if (ticket->state == TicketState::refused) return false;
    ticket->state = TicketState::running;
    return true;
  }

  void release(const std::shared_ptr<Ticket>& ticket) {
    std::lock_guard lock(mutex);
    ticket->state = TicketState::finished;
    line.erase(std::find(line.begin(), line.end(), ticket));
    changed.notify_all();
  }

  // Adds a ticket at the end of the line; nullptr when the queue refuses it.
  std::shared_ptr<Ticket> enqueue(bool refusable) {
    std::lock_guard lock(mutex);
    if (refusable && stopped) return nullptr;
    auto ticket = std::make_shared<Ticket>();
    ticket->refusable = refusable;
    line.push_back(ticket);
    return ticket;
  }
};

namespace {

// The queues whose work the calling thread is running, to catch work that would wait for itself: a chain
// of frames on the running thread's stack. Nothing here has a destructor, so work run while the program's
// statics are torn down (after this thread's thread-locals are gone) still finds the chain.
struct RunningFrame {
  const void* queue;
  const RunningFrame* outer;
};
thread_local const RunningFrame* tRunning = nullptr;

bool isRunningOnThisThread(const void* queue) {
  for (const RunningFrame* frame = tRunning; frame; frame = frame->outer)
    if (frame->queue == queue) return true;
  return false;
}

bool runGuarded(const SerialWorkQueue::Work& work, const void* queue, const std::string& label) {
  const RunningFrame frame{queue, tRunning};
  tRunning = &frame;
  bool ok = true;
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: work failed: %s\n", label.c_str(), e.what());
    ok = false;
  } catch (...) {
    std::fprintf(stderr, "%s: work failed\n", label.c_str());
    ok = false;
  }
  tRunning = frame.outer;
  return ok;
}

}  // namespace

SerialWorkQueue::SerialWorkQueue(std::string_view label) : state_(std::make_shared<State>()) {
  state_->label = std::string(label);
  state_->poster = platform::DispatchQueue::serial(label);
}

SerialWorkQueue::~SerialWorkQueue() { stop(); }

bool SerialWorkQueue::runAndWait(const Work& work, Admission admission) {
  if (isCurrent()) throw std::logic_error("SerialWorkQueue: work waits for itself on " + state_->label);
  auto ticket = state_->enqueue(admission == Admission::unlessStopped);
  if (!ticket || !state_->acquire(ticket)) return false;
  const bool ok = runGuarded(work, state_.get(), state_->label);
  state_->release(ticket);
  return ok;
}

void SerialWorkQueue::post(Work work) {
  std::lock_guard order(state_->postOrder);
  auto ticket = state_->enqueue(true);
  if (!ticket) return;
  // The ticket holds the work's place in line; the poster only lends it a thread.
  state_->poster->async([state = state_, ticket, work = std::move(work)] {
    if (!state->acquire(ticket)) return;
    runGuarded(work, state.get(), state->label);
    state->release(ticket);
  });
}

void SerialWorkQueue::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  auto& line = state_->line;
  for (auto it = line.begin(); it != line.end();) {
    if ((*it)->refusable && (*it)->state == State::TicketState::waiting) {
      (*it)->state = State::TicketState::refused;
      it = line.erase(it);
    } else {
      ++it;
    }
  }
  state_->changed.notify_all();
}

bool SerialWorkQueue::isStopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

bool SerialWorkQueue::isCurrent() const {
  return isRunningOnThisThread(state_.get());
}

}  // namespace velmor
