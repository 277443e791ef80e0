// Volume events from a mount table to the enumerations and the running operations: which volumes count and
// who hears of a mount and of an unmount.
#include <gtest/gtest.h>

#include "daemon/core/SystemEventRelay.h"

#include <boost/asio/io_context.hpp>

#include "daemon/core/UserDS.h"
#include "tests/support/CoordinatorTestRig.h"
#include "tests/support/MountTableStandIn.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

TEST(SystemEventRelayTest, PluggedVolumesReachEnumerationsAndDiskUnmountsTheOperations) {
  testsupport::TempDir dir;
  const std::string media = dir.file("media");
  const std::string base = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
  const std::string table = dir.write("mountinfo", base);
  platform::VolumeMonitor monitor({table, media, [](unsigned, unsigned) { return std::nullopt; }});
  ASSERT_TRUE(monitor.poll().empty());

  std::vector<std::string> heard;
  const auto listener = [&](const std::string& who) {
    return [&heard, who](const std::string& path) { heard.push_back(who + " " + path); };
  };
  SystemEventRelay relay({
      [&] { return std::vector<std::function<void(const std::string&)>>{listener("mount1"), listener("mount2")}; },
      [&] { return std::vector<std::function<void(const std::string&)>>{listener("unmount1"), listener("unmount2")}; },
      listener("operations"),
  });

  // A stick under the volumes root, a network share, and a system mount.
  dir.write("mountinfo", base + "40 22 8:17 / " + media + "/Stick rw - vfat /dev/sdb1 rw\n" +
                             "41 22 0:50 / /mnt/share rw - nfs4 server:/export rw\n" +
                             "42 22 8:2 / /boot rw - ext4 /dev/sda2 rw\n");
  relay.relay(monitor.poll());
  EXPECT_EQ(heard, (std::vector<std::string>{"mount1 " + media + "/Stick", "mount2 " + media + "/Stick",
                                             "mount1 /mnt/share", "mount2 /mnt/share"}));

  heard.clear();
  dir.write("mountinfo", base + "41 22 0:50 / /mnt/share rw - nfs4 server:/export rw\n");
  relay.relay(monitor.poll());
  // A fixed disk's partition is told at its unmount too (a local backup may write there); a memory file
  // system never is.
  EXPECT_EQ(heard, (std::vector<std::string>{"unmount1 " + media + "/Stick", "unmount2 " + media + "/Stick",
                                             "operations " + media + "/Stick", "unmount1 /boot", "unmount2 /boot",
                                             "operations /boot"}));
  dir.write("mountinfo", base + "41 22 0:50 / /mnt/share rw - nfs4 server:/export rw\n" +
                             "43 22 0:60 / /run/scratch rw - tmpfs tmpfs rw\n");
  relay.relay(monitor.poll());
  heard.clear();
  dir.write("mountinfo", base + "41 22 0:50 / /mnt/share rw - nfs4 server:/export rw\n");
  relay.relay(monitor.poll());
  EXPECT_TRUE(heard.empty());

  // With no enumeration registered the operations still hear of an unmount.
  heard.clear();
  SystemEventRelay bare({{}, [] { return std::vector<std::function<void(const std::string&)>>{}; },
                         listener("operations")});
  bare.volumesChangedUnMountedNotification("/mnt/share");
  EXPECT_EQ(heard, std::vector<std::string>{"operations /mnt/share"});
}

// Followed live: each signalled change of the table is relayed as it comes, on the loop.
TEST(SystemEventRelayTest, MonitoredTableChangesAreRelayedOnTheLoop) {
  testsupport::TempDir dir;
  const std::string media = dir.file("media");
  const std::string base = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
  testsupport::MountTableStandIn table(dir.file("mountinfo"), base);
  auto monitor = std::make_shared<platform::VolumeMonitor>(
      platform::VolumeMonitorOptions{table.path(), media, [](unsigned, unsigned) { return std::nullopt; }});
  std::vector<std::string> heard;
  // The loop outlives the relay, whose mount watch holds a descriptor of it.
  boost::asio::io_context io;
  SystemEventRelay relay({
      [&] {
        return std::vector<std::function<void(const std::string&)>>{
            [&](const std::string& path) { heard.push_back("mounted " + path); }};
      },
      [&] {
        return std::vector<std::function<void(const std::string&)>>{
            [&](const std::string& path) { heard.push_back("unmounted " + path); }};
      },
      [&](const std::string& path) { heard.push_back("operations " + path); },
  });
  ASSERT_TRUE(relay.monitorVolumes(io, monitor, table.source()));

  table.write(base + "40 22 8:17 / " + media + "/Stick rw - vfat /dev/sdb1 rw\n" +
              "42 22 8:2 / /boot rw - ext4 /dev/sda2 rw\n");
  table.trigger();
  ASSERT_EQ(io.run_one(), 1u);
  EXPECT_EQ(heard, std::vector<std::string>{"mounted " + media + "/Stick"});

  heard.clear();
  table.write(base);
  table.trigger();
  ASSERT_EQ(io.run_one(), 1u);
  EXPECT_EQ(heard, (std::vector<std::string>{"unmounted " + media + "/Stick", "operations " + media + "/Stick",
                                             "unmounted /boot", "operations /boot"}));
}

// The daemon's targets: an unmount reaches every operation controller the coordinator holds, a backup's
// and a restore's alike, also with no enumeration registered.
TEST(SystemEventRelayTest, AnUnmountReachesEveryOperationControllerOfTheCoordinator) {
  testsupport::CoordinatorTestRig rig;
  const auto backup = rig.start(rig.request(0, 0));
  const auto restore = rig.start(rig.request(1, 8, 0, "acct2"));
  ASSERT_TRUE(backup && restore);
  UserDS registry{UserDS::Environment{}};
  SystemEventRelay relay(SystemEventRelay::targetsFor(registry, rig.coordinator()));
  relay.volumesChangedMountedNotification("/media/Stick");
  EXPECT_TRUE(backup->unmounts().empty());
  relay.volumesChangedUnMountedNotification("/media/Stick");
  EXPECT_EQ(backup->unmounts(), std::vector<std::string>{"/media/Stick"});
  EXPECT_EQ(restore->unmounts(), std::vector<std::string>{"/media/Stick"});
}

// The older route's jobs hear an unmount as well.
TEST(SystemEventRelayTest, AnUnmountReachesTheOlderRoutesJobs) {
  class Job : public OlderJobController {
   public:
    void volumeUnmountNotificationForVolumeName(const std::string& volume) override { heard.push_back(volume); }
    std::vector<std::string> heard;
  };
  testsupport::CoordinatorTestRig rig;
  UserDS registry{UserDS::Environment{}};
  const auto local = std::make_shared<Job>();
  const auto online = std::make_shared<Job>();
  registry.olderJobs().add("acct", "IntLocalBackup", local);
  registry.olderJobs().add("acct2", "IntBackup", online);
  SystemEventRelay relay(SystemEventRelay::targetsFor(registry, rig.coordinator()));
  relay.volumesChangedMountedNotification("/media/Stick");
  relay.volumesChangedUnMountedNotification("/media/Stick");
  EXPECT_EQ(local->heard, std::vector<std::string>{"/media/Stick"});
  EXPECT_EQ(online->heard, std::vector<std::string>{"/media/Stick"});
}

TEST(SystemEventRelayTest, ATableThatCannotBeWatchedLeavesTheRelayQuiet) {
  boost::asio::io_context io;
  SystemEventRelay relay({});
  auto monitor = std::make_shared<platform::VolumeMonitor>(
      platform::VolumeMonitorOptions{"relative/mountinfo", "/media", [](unsigned, unsigned) { return std::nullopt; }});
  EXPECT_FALSE(relay.monitorVolumes(io, monitor));
}

}  // namespace
}  // namespace velmor::daemon
