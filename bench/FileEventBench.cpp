// A burst of file creations in a watched folder: changes per second that reach the watch controller after
// the watcher's filter, beside a raw read-and-count loop on the same kernel interface with the same flags.
// fanotify where this process may use it, inotify otherwise (then both sides use inotify). Counters: the
// creations seen and whether the kernel's queue overflowed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "BenchScratch.h"
#include "daemon/scheduler/FSWatcher.h"
#include "platform/DispatchQueue.h"
#include "platform/FileEventSource.h"

namespace {

constexpr int kBurst = 100000;

bool fanotifyUsable(const std::string& folder) {
  auto source = platform::FileEventSource::createFanotify();
  return source && source->watch({folder});
}

void createBurst(const std::string& folder, int round) {
  for (int i = 0; i < kBurst; ++i) {
    const std::string path = folder + "/r" + std::to_string(round) + "-" + std::to_string(i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

class CountingDelegate : public velmor::daemon::FSWatcherDelegate {
 public:
  void eventOccured(const velmor::daemon::FSData& data) override {
    if (data.type() != velmor::daemon::FSData::kCreated) return;
    if (data.path1().find("/probe-") == std::string::npos) {
      created.fetch_add(1);
    } else {
      probed.store(true);
    }
  }
  void eventsLost() override { lost.store(true); }
  std::atomic<int> created{0};
  std::atomic<bool> probed{false};
  std::atomic<bool> lost{false};
};

void BM_WatcherDelivery(benchmark::State& state) {
  benchsupport::BenchScratch scratch("velmor-file-events");
  const std::string folder = (scratch.dir / "watched").string();
  std::filesystem::create_directories(folder);
  const bool fan = fanotifyUsable(scratch.dir.string());
  auto queue = platform::DispatchQueue::serial("eventQueue");
  int round = 0;
  int created = 0;
  bool lost = false;
  for (auto _ : state) {
    auto delegate = std::make_shared<CountingDelegate>();
    velmor::daemon::FSWatcher watcher([fan] {
      return fan ? platform::FileEventSource::createFanotify() : platform::FileEventSource::createInotify();
    });
    watcher.addPaths({folder});
    watcher.setDelegate(delegate, queue);
    std::thread reader([&] { watcher.startMonitoring(); });
    // The source is marked once the reader runs: wait until a probe file is seen before the burst.
    for (int probe = 0; !delegate->probed.load(); ++probe) {
      const std::string path = folder + "/probe-" + std::to_string(round) + "-" + std::to_string(probe);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    createBurst(folder, round++);
    while (delegate->created.load() < kBurst && !delegate->lost.load()) std::this_thread::yield();
    watcher.stopMonitoring();
    reader.join();
    queue->sync([] {});
    created = delegate->created.load();
    lost = delegate->lost.load();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBurst);
  state.counters["delivered"] = created;
  state.counters["overflow"] = lost ? 1 : 0;
  state.SetLabel(fan ? "fanotify" : "inotify");
}

// The same kernel interface and flags, reading and counting creations, nothing else.
void BM_RawReadAndCount(benchmark::State& state) {
  benchsupport::BenchScratch scratch("velmor-file-events-raw");
  const std::string folder = (scratch.dir / "watched").string();
  std::filesystem::create_directories(folder);
  const bool fan = fanotifyUsable(scratch.dir.string());
  int round = 0;
  int counted = 0;
  bool lost = false;
  for (auto _ : state) {
    int fd = -1;
    if (fan) {
      fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
      ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                      FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR, AT_FDCWD,
                      folder.c_str());
    } else {
      fd = ::inotify_init1(IN_CLOEXEC);
      ::inotify_add_watch(fd, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                              IN_DONT_FOLLOW | IN_ONLYDIR);
    }
    std::atomic<int> count{0};
    std::atomic<bool> overflow{false};
    const pid_t self = ::getpid();
    std::thread reader([&] {
      alignas(8) static char buffer[128 * 1024];
      while (count.load() < kBurst && !overflow.load()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
          if (fan) {
            const auto* meta = reinterpret_cast<const fanotify_event_metadata*>(buffer + off);
            if (meta->mask & FAN_Q_OVERFLOW) overflow = true;
            if ((meta->mask & FAN_CREATE) && meta->pid == self) count.fetch_add(1);
            off += meta->event_len;
          } else {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + off);
            if (event->mask & IN_Q_OVERFLOW) overflow = true;
            if (event->mask & IN_CREATE) count.fetch_add(1);
            off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          }
        }
      }
    });
    createBurst(folder, round++);
    reader.join();
    ::close(fd);
    counted = count.load();
    lost = overflow.load();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBurst);
  state.counters["delivered"] = counted;
  state.counters["overflow"] = lost ? 1 : 0;
  state.SetLabel(fan ? "fanotify" : "inotify");
}

}  // namespace

BENCHMARK(BM_WatcherDelivery)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawReadAndCount)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
