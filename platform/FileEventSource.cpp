#include "platform/FileEventSource.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FanotifyEventSource.h"
#include "platform/InotifyEventSource.h"

namespace platform {

namespace {

// fanotify for each folder whose file system it may mark, inotify for the others; one read serves both.
class KernelFileEventSource : public FileEventSource {
 public:
  KernelFileEventSource() : fanotify_(FanotifyEventSource::open()) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~KernelFileEventSource() override {
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  bool watch(const std::vector<std::string>& folders) override {
    std::vector<std::string> rest;
    bool any = false;
    for (const auto& folder : folders) {
      if (fanotify_ && fanotify_->markFolder(folder)) {
        usedFanotify_ = true;
        any = true;
      } else {
        rest.push_back(folder);
      }
    }
    if (!rest.empty()) any = inotify_.watch(rest) || any;
    return any;
  }

  bool read(std::vector<FileEvent>& out) override {
    while (true) {
      pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {inotify_.pollFd(), POLLIN, 0}, {fanotify_ ? fanotify_->pollFd() : -1, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[0].revents != 0) return false;
      const size_t before = out.size();
      if (fds[2].revents != 0) fanotify_->drain(out);
      if (fds[1].revents != 0) inotify_.drain(out);
      if (out.size() > before) return true;
    }
  }

  void stop() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  std::string backendName() const override {
    return usedFanotify_ ? (inotify_.pollFd() >= 0 ? "fanotify+inotify" : "fanotify") : "inotify";
  }

 private:
  std::unique_ptr<FanotifyEventSource> fanotify_;
  InotifyEventSource inotify_;
  int wakeFd_ = -1;
  bool usedFanotify_ = false;
};

}  // namespace

std::unique_ptr<FileEventSource> FileEventSource::create() { return std::make_unique<KernelFileEventSource>(); }

std::unique_ptr<FileEventSource> FileEventSource::createInotify() { return std::make_unique<InotifyEventSource>(); }

std::unique_ptr<FileEventSource> FileEventSource::createFanotify() { return FanotifyEventSource::open(); }

}  // namespace platform
