/*
 * Drives file event sources with real file operations in temporary folders and compares what they
 * report with an exact expected list. Each test first calls watch, then changes files, then lets
 * readUntil drain the source until a chosen last event turns up. The shared helpers take the
 * source as a parameter, so inotify and fanotify go through the same steps. A guard thread stops
 * the source if that last event never comes.
 */
#include "platform/FileEventSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/TempDir.h"

namespace {

struct Seen {
  // Event number as the source gives it. In these tests 0 and then 4 follow from writing a new
  // file, 3 from a rename, 1 from an unlink and 7 from making a folder. The value 999 is set by
  // readUntil itself to mark lost events.
  uint32_t type;
  std::string path1;
  std::string path2;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.type << " " << s.path1 << " -> " << s.path2 << "}";
}

// A new file written this way gives two expected events, 0 for the creation and 4 after it. The
// ASSERT macros return from this helper only, so the calling test carries on after a failure.
void writeFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Ends a read that would otherwise wait forever when an expected event never comes, so a fault fails the
// test instead of hanging it. Not an assertion on time.
class ReadGuard {
 public:
  explicit ReadGuard(platform::FileEventSource& source)
      : thread_([this, &source] {
          std::unique_lock lock(mutex_);
          // stop() makes the blocked read return false, so readUntil leaves its loop and the
          // comparison then shows which events did arrive.
          if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; })) source.stop();
        }) {}
  ~ReadGuard() {
    {
      // Setting the flag under the mutex keeps the change from falling between the other thread's
      // check and its sleep, which would cost a full 60 second wait in join.
      std::lock_guard guard(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last because members are built in this order: the thread uses the mutex, the
  // condition variable and the flag as soon as it starts.
  std::thread thread_;
};

// Reads until `last` has been seen, keeping only events under root (fanotify sees the whole file system)
// made by this process when the source knows the process.
std::vector<Seen> readUntil(platform::FileEventSource& source, const std::string& root, const Seen& last) {
  ReadGuard guard(source);
  std::vector<Seen> seen;
  // The added slash keeps out siblings that share a prefix: with root /tmp/a, the path /tmp/ab/x
  // does not match. The root folder itself does not match either.
  const auto under = [&](const std::string& p) { return p.rfind(root + "/", 0) == 0; };
  // The search runs between batches, so events that follow `last` in the same batch are still
  // returned and would break an exact comparison.
  while (std::find(seen.begin(), seen.end(), last) == seen.end()) {
    std::vector<platform::FileEvent> events;
    if (!source.read(events)) break;
    for (const auto& e : events) {
      if (e.lost) {
        // Recorded ahead of the path filter, which would drop a marker that has no paths.
        seen.push_back({999, {}, {}});
        continue;
      }
      // A pid of 0 means the source does not know the process, so such events are kept.
      if (e.pid != 0 && e.pid != ::getpid()) continue;
      // One matching end is enough, so a rename into or out of the root is kept.
      if (!under(e.path1) && !under(e.path2)) continue;
      seen.push_back({e.type, e.path1, e.path2});
    }
  }
  return seen;
}

// The flag tells what the source can know about a file moved out of the watched folder: its new
// path, or just an empty second name.
void expectChangesMapped(platform::FileEventSource& source, bool renameOutKnowsNewName) {
  testsupport::TempDir dir;
  const std::string watched = dir.file("watched");
  // Not watched, but still under the root given to readUntil, so the filter lets paths in it
  // through.
  const std::string outside = dir.file("outside");
  std::filesystem::create_directories(watched);
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(source.watch({watched}));

  writeFile(watched + "/a.txt", "one");
  ASSERT_EQ(std::rename((watched + "/a.txt").c_str(), (watched + "/b.txt").c_str()), 0);
  ASSERT_EQ(std::rename((watched + "/b.txt").c_str(), (outside + "/b.txt").c_str()), 0);
  std::filesystem::create_directory(watched + "/folder");
  writeFile(watched + "/c.txt", "two");
  ASSERT_EQ(::unlink((watched + "/c.txt").c_str()), 0);

  const Seen last{1, watched + "/c.txt", {}};
  const std::vector<Seen> expected = {
      {0, watched + "/a.txt", {}},
      {4, watched + "/a.txt", {}},
      {3, watched + "/a.txt", watched + "/b.txt"},
      {3, watched + "/b.txt", renameOutKnowsNewName ? outside + "/b.txt" : ""},
      {7, watched + "/folder", {}},
      {0, watched + "/c.txt", {}},
      {4, watched + "/c.txt", {}},
      last,
  };
  EXPECT_EQ(readUntil(source, dir.path(), last), expected) << source.backendName();
}

void expectBurstReportsLoss(platform::FileEventSource& source) {
  testsupport::TempDir dir;
  const std::string watched = dir.file("burst");
  std::filesystem::create_directories(watched);
  ASSERT_TRUE(source.watch({watched}));
  // More changes than the kernel queues (16,384 by default) while nobody reads.
  // The kernel drops everything after the overflow until the queue is read, so the notice is what must come.
  for (int i = 0; i < 20000; ++i) writeFile(watched + "/f" + std::to_string(i), "");
  const Seen lost{999, {}, {}};
  const auto seen = readUntil(source, dir.path(), lost);
  EXPECT_NE(std::find(seen.begin(), seen.end(), lost), seen.end()) << "an overflow must not be silent";
}

}  // namespace

TEST(FileEventSourceTest, InotifyMapsEachChange) {
  auto source = platform::FileEventSource::createInotify();
  expectChangesMapped(*source, false);
}

TEST(FileEventSourceTest, FanotifyMapsEachChangeWithBothNamesOfARename) {
  {
    // The probe is closed before the real source is made, so no event from this trial folder
    // reaches the comparison. GTEST_SKIP returns from the test body, even from inside the block.
    auto probe = platform::FileEventSource::createFanotify();
    if (!probe) GTEST_SKIP() << "fanotify is refused here";
    testsupport::TempDir folder;
    if (!probe->watch({folder.path()})) GTEST_SKIP() << "fanotify cannot mark this file system";
  }
  auto source = platform::FileEventSource::createFanotify();
  expectChangesMapped(*source, true);
}

TEST(FileEventSourceTest, InotifyFollowsNewFoldersAndRenamedFolders) {
  auto source = platform::FileEventSource::createInotify();
  testsupport::TempDir dir;
  const std::string watched = dir.file("w");
  std::filesystem::create_directories(watched);
  ASSERT_TRUE(source->watch({watched}));
  std::filesystem::create_directory(watched + "/new");
  // Read once so the new folder is watched before it is renamed.
  const Seen made{7, watched + "/new", {}};
  EXPECT_EQ(readUntil(*source, dir.path(), made), std::vector<Seen>{made});
  // An inotify watch stays with the folder itself and carries no path, so the source has to update
  // the name it stored. Otherwise the file below would be reported under /new/x.
  std::filesystem::rename(watched + "/new", watched + "/renamed");
  writeFile(watched + "/renamed/x", "");
  const Seen last{4, watched + "/renamed/x", {}};
  const std::vector<Seen> expected = {
      {3, watched + "/new", watched + "/renamed"}, {0, watched + "/renamed/x", {}}, last};
  EXPECT_EQ(readUntil(*source, dir.path(), last), expected);
}

TEST(FileEventSourceTest, ABurstPastTheQueueIsReportedAsLost) {
  auto inotify = platform::FileEventSource::createInotify();
  expectBurstReportsLoss(*inotify);
  auto fanotify = platform::FileEventSource::createFanotify();
  // Where fanotify is refused, the inotify half still counts and the test is not skipped.
  if (fanotify) expectBurstReportsLoss(*fanotify);
}

TEST(FileEventSourceTest, StopEndsABlockedRead) {
  auto source = platform::FileEventSource::create();
  testsupport::TempDir dir;
  ASSERT_TRUE(source->watch({dir.path()}));
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    std::vector<platform::FileEvent> events;
    while (source->read(events)) events.clear();
    returned = true;
  });
  // May run before the reader has entered read or while it is blocked there. Both orders must end
  // the loop, or join would hang.
  source->stop();
  reader.join();
  EXPECT_TRUE(returned);
  std::vector<platform::FileEvent> after;
  // Stopping is lasting: a read that begins afterwards returns false too.
  EXPECT_FALSE(source->read(after));
}
