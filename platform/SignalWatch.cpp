/*
 * Turns blocked signals into events of a run loop: the constructor makes a signalfd for the set,
 * gives it to a shared State and arms one asynchronous wait; each wake reads what is queued, calls
 * the handler and arms again. Blocking must come first, since an unblocked signal takes its normal
 * disposition instead of reaching the descriptor. The synchronous wait uses no loop and no State.
 */
#include "platform/SignalWatch.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>

#include "platform/RunLoop.h"

namespace platform {

namespace signal_watch_detail {

sigset_t setOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : signals) sigaddset(&set, signal);
  return set;
}

}  // namespace signal_watch_detail

struct SignalWatch::State : std::enable_shared_from_this<State> {
  explicit State(boost::asio::io_context& io) : descriptor(io) {}

  // Reads every signal waiting, then waits for the next; ends when the descriptor is closed.
  void arm() {
    // The callback holds only a weak pointer, so a pending wait never keeps State alive after its
    // watch is gone.
    descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                          [weak = weak_from_this()](const boost::system::error_code& error) {
                            const auto self = weak.lock();
                            if (!self || error) return;
                            signalfd_siginfo info{};
                            // The descriptor does not block, so read fails once the queue is empty
                            // and the loop ends. The locked pointer keeps State and its handler
                            // alive even if the handler destroys the watch.
                            while (::read(self->descriptor.native_handle(), &info, sizeof info) ==
                                   static_cast<ssize_t>(sizeof info)) {
                              self->deliver(static_cast<int>(info.ssi_signo));
                            }
                            self->arm();
                          });
  }

  // Exceptions stop here, as at every callback of a loop.
  void deliver(int signal) const {
    try {
      if (handler) handler(signal);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "SignalWatch: the handler of signal %d threw: %s\n", signal, error.what());
    } catch (...) {
      std::fprintf(stderr, "SignalWatch: the handler of signal %d threw\n", signal);
    }
  }

  boost::asio::posix::stream_descriptor descriptor;
  Handler handler;
};

void SignalWatch::block(std::initializer_list<int> signals) {
  const sigset_t set = signal_watch_detail::setOf(signals);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int SignalWatch::waitFor(std::initializer_list<int> signals, std::chrono::milliseconds limit) {
  const sigset_t set = signal_watch_detail::setOf(signals);
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A deadline already passed gives zero rather than a negative time, so a pending signal is
    // still taken.
    const auto left = std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    const int taken = ::sigtimedwait(&set, nullptr, &wait);
    if (taken > 0) return taken;
    // EINTR means a signal outside the set was handled, so the wait resumes with the time left; a
    // timeout answers 0.
    if (errno != EINTR) return 0;
  }
}

SignalWatch::SignalWatch(RunLoop& loop, std::initializer_list<int> signals, Handler handler)
    : state_(std::make_shared<State>(loop.ioContext())) {
  const sigset_t set = signal_watch_detail::setOf(signals);
  const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return;
  state_->descriptor.assign(fd);
  state_->handler = std::move(handler);
  state_->arm();
}

SignalWatch::~SignalWatch() {
  boost::system::error_code ignored;
  state_->descriptor.close(ignored);
}

bool SignalWatch::watching() const { return state_->descriptor.is_open(); }

}  // namespace platform
