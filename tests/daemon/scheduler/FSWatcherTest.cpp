#include "daemon/scheduler/FSWatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/DispatchQueue.h"
#include "tests/support/SyntheticEventSource.h"
#include "tests/support/TempDir.h"

using namespace velmor::daemon;

namespace {

class RecordingWatcherDelegate : public FSWatcherDelegate {
 public:
  void eventOccured(const FSData& data) override {
    std::lock_guard guard(mutex);
    events.push_back(data);
  }
  void eventsLost() override {
    std::lock_guard guard(mutex);
    ++lost;
  }
  std::mutex mutex;
  std::vector<FSData> events;
  int lost = 0;
};

struct WatcherRig {
  WatcherRig() : watcher([this] { return std::make_unique<ForwardingSource>(source); }) {
    std::filesystem::create_directories(dir.file("watched/sub"));
    std::filesystem::create_directories(dir.file("outside"));
    watcher.addPaths({watched()});
    watcher.setDelegate(delegate);
  }
  std::string watched() const { return dir.file("watched"); }
  std::string outside() const { return dir.file("outside"); }

  // The rig keeps the source; the watcher's reader gets a thin forwarder to it.
  struct ForwardingSource : platform::FileEventSource {
    explicit ForwardingSource(testsupport::SyntheticEventSource& s) : target(s) {}
    bool watch(const std::vector<std::string>& f) override { return target.watch(f); }
    bool read(std::vector<platform::FileEvent>& out) override { return target.read(out); }
    void stop() override { target.stop(); }
    std::string backendName() const override { return target.backendName(); }
    testsupport::SyntheticEventSource& target;
  };

  testsupport::TempDir dir;
  testsupport::SyntheticEventSource source;
  std::shared_ptr<RecordingWatcherDelegate> delegate = std::make_shared<RecordingWatcherDelegate>();
  FSWatcher watcher;
};

// Runs one raw record through a running watcher's filter.
void feed(FSWatcher& watcher, uint32_t type, const std::string& p1, const std::string& p2 = {},
          const std::string& process = "cp") {
  FSRawEvent raw;
  raw.typeWord = type;
  raw.path1 = p1;
  raw.path2 = p2;
  raw.processName = process;
  watcher.handleFSData(raw);
}

// Marks the watcher running without a reader, for feeding records by hand.
void markRunning(FSWatcher& watcher) {
  std::thread reader([&] { watcher.startMonitoring(); });
  while (!watcher.isRunning()) std::this_thread::yield();
  watcher.stopMonitoring();
  reader.join();
}

}  // namespace

TEST(FSWatcherTest, RenamesAreTypedByWhichSideIsWatched) {
  WatcherRig rig;
  std::thread reader([&] { rig.watcher.startMonitoring(); });
  const std::string in = rig.watched();
  const std::string out = rig.outside();
  std::filesystem::create_directories(in + "/moved-folder");
  rig.source.push({
      {3, 0, in + "/a.txt", in + "/b.txt", false},
      {3, 0, in + "/c.txt", out + "/c.txt", false},
      {3, 0, out + "/d.txt", in + "/d.txt", false},
      {3, 0, out + "/e.txt", out + "/f.txt", false},
      {3, 0, in + "/g.txt", {}, false},  // only the old name known
      {3, 0, {}, in + "/h.txt", false},  // only the new name known
      {3, 0, out + "/moved-folder", in + "/moved-folder", false},
      {3, 0, rig.dir.file("watchedX/i"), in + "-not/i", false},  // siblings sharing the name
  });
  rig.source.waitUntilDrained();
  rig.watcher.stopMonitoring();
  reader.join();

  struct {
    std::string path1, path2;
    int32_t type;
  } expected[] = {
      {in + "/a.txt", in + "/b.txt", 3},  {in + "/c.txt", out + "/c.txt", 12}, {out + "/d.txt", in + "/d.txt", 11},
      {in + "/g.txt", "", 12},            {"", in + "/h.txt", 11},              {out + "/moved-folder", in + "/moved-folder", 11},
  };
  ASSERT_EQ(rig.delegate->events.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(rig.delegate->events[i].path1(), expected[i].path1) << i;
    EXPECT_EQ(rig.delegate->events[i].path2(), expected[i].path2) << i;
    EXPECT_EQ(rig.delegate->events[i].type(), expected[i].type) << i;
  }
}

TEST(FSWatcherTest, OwnProcessesAndUnwantedTypesAreDropped) {
  WatcherRig rig;
  rig.watcher.setIgnoredProcessNames({"storage-utility-standin"});
  const std::string file = rig.watched() + "/x.txt";
  // Hand-fed records need a watcher that is not stopped; the reader stays parked in read().
  std::thread reader([&] { rig.watcher.startMonitoring(); });
  rig.source.waitUntilDrained();
  struct {
    uint32_t type;
    std::string path2;
    const char* process;
    bool delivered;
  } cases[] = {
      {4, "", "velmor_ver_001", false},
      {4, "", "VelmorDaemon", false},
      {4, "", "VelmorMonitor", false},
      {4, "", "storage-utility", false},  // the kernel keeps 15 characters of the stand-in's name
      {4, "", "VelmorApp", true},
      {4, "", "?", true},
      {0, "", "vim", true},
      {1, "", "rm", true},
      {2, "", "chmod", true},
      {7, "", "mkdir", true},
      {5, "", "cp", false},
      {8, "", "chown", false},
      {10, "", "cp", false},
      {4 | 0x1000, "", "cp", false},  // a flag bit makes the word larger than any type
      {9, "", "setfattr", true},
      {9, file + ".2", "setfattr", false},  // type 9 only with one path
  };
  for (const auto& c : cases) {
    rig.delegate->events.clear();  // delivery is on this thread: no queue is set
    FSRawEvent raw{c.type, file, c.path2, c.process};
    rig.watcher.handleFSData(raw);
    EXPECT_EQ(rig.delegate->events.size(), c.delivered ? 1u : 0u) << c.type << " by " << c.process;
    if (c.delivered && !rig.delegate->events.empty()) {
      EXPECT_EQ(rig.delegate->events[0].type(), static_cast<int32_t>(c.type));
      EXPECT_EQ(rig.delegate->events[0].path1(), file);
    }
  }
  // Outside the watch list, nothing.
  feed(rig.watcher, 4, rig.outside() + "/y.txt");
  EXPECT_TRUE(rig.delegate->events.empty());
  rig.watcher.stopMonitoring();
  reader.join();
}

TEST(FSWatcherTest, AStoppedWatcherDeliversNothingButLostEventsAreAlwaysReported) {
  WatcherRig rig;
  feed(rig.watcher, 0, rig.watched() + "/new.txt");
  EXPECT_TRUE(rig.delegate->events.empty()) << "a watcher starts stopped";
  markRunning(rig.watcher);
  feed(rig.watcher, 0, rig.watched() + "/new.txt");
  EXPECT_TRUE(rig.delegate->events.empty()) << "and is stopped again";

  WatcherRig running;
  std::thread reader([&] { running.watcher.startMonitoring(); });
  running.source.push({{0, 0, running.watched() + "/1", {}, false},
                       {0, 0, {}, {}, true},
                       {0, 0, running.watched() + "/2", {}, false}});
  running.source.waitUntilDrained();
  running.watcher.stopMonitoring();
  reader.join();
  EXPECT_EQ(running.delegate->lost, 1);
  EXPECT_EQ(running.delegate->events.size(), 2u);
  EXPECT_EQ(running.source.watched(), std::vector<std::string>{running.watched()});
}

TEST(FSWatcherTest, DeliveryOnAQueueKeepsKernelOrder) {
  WatcherRig rig;
  auto queue = platform::DispatchQueue::serial("eventQueue");
  rig.watcher.setDelegate(rig.delegate, queue);
  std::thread reader([&] { rig.watcher.startMonitoring(); });
  std::vector<platform::FileEvent> burst;
  for (int i = 0; i < 500; ++i) burst.push_back({0, 0, rig.watched() + "/f" + std::to_string(i), {}, false});
  rig.source.push(burst);
  rig.source.waitUntilDrained();
  rig.watcher.stopMonitoring();
  reader.join();
  queue->sync([] {});
  ASSERT_EQ(rig.delegate->events.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(rig.delegate->events[i].path1(), rig.watched() + "/f" + std::to_string(i));
}
