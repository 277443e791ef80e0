// A burst of 100,000 file creations in a watched folder: the time until every one has reached the watch
// controller after the watcher's filter, beside a raw read-and-count loop on the same kernel interface with
// the same flags, in alternating rounds. The creations come from four producer threads, each in a folder of
// its own (one thread in the folder itself when only inotify is usable, which watches no subfolder), so the
// producer outruns a single reader and the figure shows the watcher's headroom rather than the rate of file
// creation. Prints the watcher's rate over the raw loop's, median and spread (the goal: at least 0.8, none
// lost); a burst that loses events (the kernel's queue overflowed) prints the failure and no figure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRounds.h"
#include "bench/BenchScratch.h"
#include "daemon/scheduler/FSWatcher.h"
#include "platform/DispatchQueue.h"
#include "platform/FileEventSource.h"

namespace {

constexpr int kBurst = 100000;
constexpr int kProducers = 4;
constexpr int kRounds = 3;

bool fanotifyUsable(const std::string& folder) {
  auto source = platform::FileEventSource::createFanotify();
  return source && source->watch({folder});
}

// The watched folder and where each producer creates its files.
struct Folders {
  std::unique_ptr<benchsupport::BenchScratch> scratch;
  std::string watched;
  bool fan = false;
  std::vector<std::string> producers;
};

Folders& folders() {
  static Folders f = [] {
    Folders made;
    made.scratch = std::make_unique<benchsupport::BenchScratch>("velmor-file-events");
    made.watched = (made.scratch->dir / "watched").string();
    std::filesystem::create_directories(made.watched);
    made.fan = fanotifyUsable(made.scratch->dir.string());
    for (int p = 0; p < (made.fan ? kProducers : 1); ++p) {
      const std::string own = made.fan ? made.watched + "/p" + std::to_string(p) : made.watched;
      std::filesystem::create_directories(own);
      made.producers.push_back(own);
    }
    return made;
  }();
  return f;
}

// Creates the burst from the producer threads (names new to the round).
void createBurst(int round) {
  const auto& producers = folders().producers;
  const int each = kBurst / static_cast<int>(producers.size());
  std::vector<std::thread> threads;
  for (const auto& folder : producers) {
    threads.emplace_back([&folder, each, round] {
      for (int i = 0; i < each; ++i) {
        const std::string path = folder + "/r" + std::to_string(round) + "-" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// Removes the round's files once nothing watches (untimed).
void clearBurst(int round) {
  const std::string prefix = "r" + std::to_string(round) + "-";
  for (const auto& folder : folders().producers) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path());
    }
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

int nextRound = 0;

benchsupport::Timing watcherBurst() {
  const Folders& f = folders();
  const int round = nextRound++;
  auto queue = platform::DispatchQueue::serial("eventQueue");
  auto delegate = std::make_shared<CountingDelegate>();
  const bool fan = f.fan;
  velmor::daemon::FSWatcher watcher(
      [fan] { return fan ? platform::FileEventSource::createFanotify() : platform::FileEventSource::createInotify(); });
  watcher.addPaths({f.watched});
  watcher.setDelegate(delegate, queue);
  std::thread reader([&] { watcher.startMonitoring(); });
  // The source is marked once the reader runs: wait until a probe file is seen before the burst.
  for (int probe = 0; !delegate->probed.load(); ++probe) {
    const std::string path = f.watched + "/probe-" + std::to_string(round) + "-" + std::to_string(probe);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto timing = benchsupport::timingOf([&] {
    createBurst(round);
    while (delegate->created.load() < kBurst && !delegate->lost.load()) std::this_thread::yield();
  });
  watcher.stopMonitoring();
  reader.join();
  queue->sync([] {});
  clearBurst(round);
  if (delegate->lost.load() || delegate->created.load() != kBurst)
    throw std::runtime_error("the watcher lost events: " + std::to_string(delegate->created.load()) + " of " +
                             std::to_string(kBurst) + " delivered");
  return timing;
}

// The same kernel interface and flags, reading and counting creations, nothing else.
benchsupport::Timing rawBurst() {
  const Folders& f = folders();
  const int round = nextRound++;
  int fd = -1;
  if (f.fan) {
    fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                    FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR, AT_FDCWD,
                    f.watched.c_str());
  } else {
    fd = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd, f.watched.c_str(),
                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                            IN_DONT_FOLLOW | IN_ONLYDIR);
  }
  if (fd < 0) throw std::runtime_error("the kernel interface cannot be opened");
  std::atomic<int> count{0};
  std::atomic<bool> overflow{false};
  const pid_t self = ::getpid();
  const bool fan = f.fan;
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
  const auto timing = benchsupport::timingOf([&] {
    createBurst(round);
    reader.join();
  });
  ::close(fd);
  clearBurst(round);
  if (overflow.load() || count.load() != kBurst)
    throw std::runtime_error("the raw loop lost events: " + std::to_string(count.load()) + " of " +
                             std::to_string(kBurst) + " counted");
  return timing;
}

void BM_WatcherAgainstRawLoop(benchmark::State& state) {
  for (auto _ : state) {
    const benchsupport::SideBySide what{
        std::string("file events, burst of 100,000 from ") + std::to_string(folders().producers.size()) +
            " producers (" + (folders().fan ? "fanotify" : "inotify") + ")",
        "a raw read-and-count loop, same flags", "at least 0.8 of its rate, none lost",
        [](double x) { return x >= 0.8; }, true};
    const auto ratios = benchsupport::compareSideBySide(what, kRounds, watcherBurst, rawBurst);
    if (!benchsupport::recordIn(state, ratios)) break;
  }
  state.SetItemsProcessed(kBurst);
}
BENCHMARK(BM_WatcherAgainstRawLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
