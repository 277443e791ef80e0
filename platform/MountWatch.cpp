#include "platform/MountWatch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>

#include "platform/Paths.h"

namespace platform {
namespace {

// The kernel marks the open table with POLLPRI (and POLLERR) at each mount or unmount in its namespace.
class KernelMountTable final : public MountChangeSource {
 public:
  explicit KernelMountTable(UniqueFd fd) : fd_(std::move(fd)) {}
  int descriptor() const override { return fd_.get(); }
  bool signalsPriority() const override { return true; }

 private:
  UniqueFd fd_;
};

// A table in a plain file: the folder's inotify events for that name (a write closed, a rename into place).
class MountTableFileSource final : public MountChangeSource {
 public:
  explicit MountTableFileSource(UniqueFd fd) : fd_(std::move(fd)) {}
  int descriptor() const override { return fd_.get(); }
  bool signalsPriority() const override { return false; }
  void acknowledge() override {
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<MountChangeSource> MountChangeSource::forTable(const std::string& tablePath) {
  if (tablePath.empty() || tablePath.front() != '/') return nullptr;
  if (tablePath.rfind("/proc/", 0) == 0) {
    UniqueFd fd(::open(tablePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return nullptr;
    return std::make_unique<KernelMountTable>(std::move(fd));
  }
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return nullptr;
  // The folder is watched, not the file, so a table replaced by a rename is still followed.
  const std::string folder = Paths::parent(tablePath);
  if (::inotify_add_watch(fd.get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0)
    return nullptr;
  return std::make_unique<MountTableFileSource>(std::move(fd));
}

struct MountWatch::State {
  State(boost::asio::io_context& io, std::shared_ptr<VolumeMonitor> monitor,
        std::unique_ptr<MountChangeSource> source, Handler handler)
      : monitor(std::move(monitor)), source(std::move(source)), handler(std::move(handler)), descriptor(io) {}
  ~State() {
    // The source owns the descriptor; the Asio object only borrows it.
    if (descriptor.is_open()) descriptor.release();
  }

  std::shared_ptr<VolumeMonitor> monitor;
  std::unique_ptr<MountChangeSource> source;
  Handler handler;
  boost::asio::posix::stream_descriptor descriptor;
  bool stopped = false;
};

MountWatch::MountWatch(boost::asio::io_context& io, std::shared_ptr<VolumeMonitor> monitor,
                       std::unique_ptr<MountChangeSource> source, Handler handler)
    : state_(std::make_shared<State>(io, std::move(monitor), std::move(source), std::move(handler))) {}

MountWatch::~MountWatch() { stop(); }

bool MountWatch::start() {
  if (!state_->source || !state_->monitor || state_->descriptor.is_open()) return false;
  boost::system::error_code error;
  state_->descriptor.assign(state_->source->descriptor(), error);
  if (error) return false;
  state_->stopped = false;
  // The first look only takes the snapshot that later changes are measured against.
  state_->monitor->poll();
  wait();
  return true;
}

void MountWatch::stop() {
  state_->stopped = true;
  if (!state_->descriptor.is_open()) return;
  boost::system::error_code ignored;
  state_->descriptor.cancel(ignored);
  state_->descriptor.release();
}

void MountWatch::check() {
  const auto events = state_->monitor->poll();
  if (!events.empty() && state_->handler) state_->handler(events);
}

void MountWatch::wait() {
  const auto kind = state_->source->signalsPriority() ? boost::asio::posix::stream_descriptor::wait_error
                                                       : boost::asio::posix::stream_descriptor::wait_read;
  // The handler holds the state, so a stop (or the watch going) while a wait is pending is safe.
  std::weak_ptr<State> weak = state_;
  state_->descriptor.async_wait(kind, [this, weak](const boost::system::error_code& error) {
    const auto state = weak.lock();
    if (!state || state->stopped || error == boost::asio::error::operation_aborted) return;
    if (error) return;
    state->source->acknowledge();
    check();
    if (!state->stopped && state->descriptor.is_open()) wait();
  });
}

}  // namespace platform
