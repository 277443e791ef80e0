/*
 * Wraps an io_context whose work guard keeps run() waiting when idle, while other threads post
 * blocks or stop it. mutex_ orders stop() against the restart in run(); a global mutex guards
 * which loop the main queue posts to.
 */
#include "platform/RunLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>

#include "platform/DispatchQueue.h"

namespace platform {
namespace {

namespace asio = boost::asio;

thread_local RunLoop* tCurrentLoop = nullptr;

std::mutex gMainLoopMutex;
RunLoop* gMainLoop = nullptr;  // the loop the main queue is bound to, if any

}  // namespace

struct RunLoop::Impl {
  asio::io_context io;
  // Keeps run() serving while there is nothing to do.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}

RunLoop::~RunLoop() {
  std::lock_guard lock(gMainLoopMutex);
  // A loop whose binding was replaced by a later bindMainQueue() leaves the newer one alone.
  if (gMainLoop == this) {
    DispatchQueue::setMainExecutor(nullptr);
    gMainLoop = nullptr;
  }
}

void RunLoop::run() {
  {
    std::lock_guard lock(mutex_);
    // An earlier stop() is used up here, so the run() after this one serves normally.
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
    // Under the lock, so a stop() that comes now is not undone by the restart.
    impl_->io.restart();
  }
  // Kept so that a run() nested in another loop's block restores that loop for current().
  RunLoop* outer = tCurrentLoop;
  tCurrentLoop = this;
  impl_->io.run();
  tCurrentLoop = outer;
  std::lock_guard lock(mutex_);
  stopRequested_ = false;
}

void RunLoop::stop() {
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  impl_->io.stop();
}

void RunLoop::perform(Block block) {
  asio::post(impl_->io, [block = std::move(block)] {
    // An exception leaving the handler would unwind out of io.run() and end the loop.
    try {
      block();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "RunLoop: block threw: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "RunLoop: block threw a non-standard exception\n");
    }
  });
}

void RunLoop::bindMainQueue() {
  std::lock_guard lock(gMainLoopMutex);
  gMainLoop = this;
  DispatchQueue::setMainExecutor([this](DispatchQueue::Block block) { perform(std::move(block)); });
}

void RunLoop::performOnMain(Block block) { DispatchQueue::main()->async(std::move(block)); }

RunLoop* RunLoop::current() { return tCurrentLoop; }

boost::asio::io_context& RunLoop::ioContext() { return impl_->io; }

}  // namespace platform
