// The mount watch wakes on its source, reads the table and hands over exactly what changed: a manual trigger
// over a table file, a table file rewritten in place, and (as root) a real tmpfs in a private mount namespace.
#include "platform/MountWatch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>

#include "tests/support/MountTableStandIn.h"
#include "tests/support/TempDir.h"

namespace mount_watch_test {

using platform::VolumeEvent;

constexpr const char* kRootLine = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";

// What the handler was given, one line per event: "+/media/Stick" or "-/media/Stick".
struct Heard {
  std::vector<std::string> lines;
  platform::MountWatch::Handler handler() {
    return [this](const std::vector<VolumeEvent>& events) {
      for (const auto& event : events)
        lines.push_back((event.kind == VolumeEvent::Kind::Mounted ? "+" : "-") + event.volume.mountPoint);
    };
  }
};

std::shared_ptr<platform::VolumeMonitor> monitorOf(const std::string& table, const std::string& volumesRoot) {
  return std::make_shared<platform::VolumeMonitor>(platform::VolumeMonitorOptions{
      table, volumesRoot, [](unsigned, unsigned) { return std::nullopt; }});
}

// Serves the loop until the handler has heard something, for at most a few seconds.
void serveUntilHeard(boost::asio::io_context& io, const Heard& heard) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (heard.lines.empty() && std::chrono::steady_clock::now() < giveUp) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(100));
  }
}

TEST(MountWatchTest, EachTriggerHandsOverTheMountsAndUnmountsSinceTheLastLook) {
  testsupport::TempDir dir;
  const std::string media = dir.file("media");
  testsupport::MountTableStandIn table(dir.file("mountinfo"), kRootLine);
  boost::asio::io_context io;
  Heard heard;
  platform::MountWatch watch(io, monitorOf(table.path(), media), table.source(), heard.handler());
  ASSERT_TRUE(watch.start());

  // A wake with nothing changed calls nothing.
  table.trigger();
  ASSERT_EQ(io.run_one(), 1u);
  EXPECT_TRUE(heard.lines.empty());

  table.write(std::string(kRootLine) + "40 22 8:17 / " + media + "/Stick rw - vfat /dev/sdb1 rw\n");
  table.trigger();
  ASSERT_EQ(io.run_one(), 1u);
  EXPECT_EQ(heard.lines, std::vector<std::string>{"+" + media + "/Stick"});

  heard.lines.clear();
  table.write(kRootLine);
  table.trigger();
  ASSERT_EQ(io.run_one(), 1u);
  EXPECT_EQ(heard.lines, std::vector<std::string>{"-" + media + "/Stick"});

  // After stop() a trigger reaches nobody.
  watch.stop();
  heard.lines.clear();
  table.write(std::string(kRootLine) + "41 22 8:18 / " + media + "/Other rw - vfat /dev/sdc1 rw\n");
  table.trigger();
  io.restart();
  io.poll();
  EXPECT_TRUE(heard.lines.empty());
}

TEST(MountWatchTest, ATableFileIsFollowedWhenItIsRewritten) {
  testsupport::TempDir dir;
  const std::string media = dir.file("media");
  const std::string path = dir.write("tables/mountinfo", kRootLine);
  boost::asio::io_context io;
  Heard heard;
  auto source = platform::MountChangeSource::forTable(path);
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->signalsPriority());
  platform::MountWatch watch(io, monitorOf(path, media), std::move(source), heard.handler());
  ASSERT_TRUE(watch.start());

  // Replaced by a rename, as careful writers do.
  dir.write("tables/next", std::string(kRootLine) + "40 22 0:50 / /mnt/share rw - nfs4 server:/export rw\n");
  std::filesystem::rename(dir.file("tables/next"), path);
  serveUntilHeard(io, heard);
  EXPECT_EQ(heard.lines, std::vector<std::string>{"+/mnt/share"});
}

TEST(MountWatchTest, SourcesOfTablesThatCannotBeWatched) {
  EXPECT_EQ(platform::MountChangeSource::forTable(""), nullptr);
  EXPECT_EQ(platform::MountChangeSource::forTable("relative/mountinfo"), nullptr);
  EXPECT_EQ(platform::MountChangeSource::forTable("/proc/no-such-table"), nullptr);
  EXPECT_EQ(platform::MountChangeSource::forTable("/no-such-folder/mountinfo"), nullptr);
  auto kernel = platform::MountChangeSource::forTable("/proc/self/mountinfo");
  ASSERT_TRUE(kernel);
  EXPECT_TRUE(kernel->signalsPriority());
}

// A real mount, in a mount namespace of this test process's own so the machine's table is not touched.
TEST(MountWatchTest, ARealTmpfsMountedBelowTheVolumesRootIsSeenAndSoIsItsUnmount) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  testsupport::TempDir dir;
  const std::string media = dir.file("media");
  std::filesystem::create_directories(media + "/Card");
  boost::asio::io_context io;
  Heard heard;
  auto monitor = monitorOf("/proc/self/mountinfo", media);
  platform::MountWatch watch(io, monitor, platform::MountChangeSource::forTable("/proc/self/mountinfo"),
                             heard.handler());
  ASSERT_TRUE(watch.start());

  ASSERT_EQ(::mount("velmor-test", (media + "/Card").c_str(), "tmpfs", 0, "size=1m"), 0);
  serveUntilHeard(io, heard);
  ASSERT_EQ(heard.lines, std::vector<std::string>{"+" + media + "/Card"});
  EXPECT_TRUE(monitor->isRemovablePath(media + "/Card"));

  heard.lines.clear();
  ASSERT_EQ(::umount((media + "/Card").c_str()), 0);
  serveUntilHeard(io, heard);
  EXPECT_EQ(heard.lines, std::vector<std::string>{"-" + media + "/Card"});
}

}  // namespace mount_watch_test
