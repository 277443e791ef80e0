// Volume events from a mount table to the enumerations and the running operations: which volumes count and
// who hears of a mount and of an unmount.
#include <gtest/gtest.h>

#include "daemon/core/SystemEventRelay.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

TEST(SystemEventRelayTest, RemovableAndNetworkVolumesReachEnumerationsAndUnmountsTheOperations) {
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
  EXPECT_EQ(heard, (std::vector<std::string>{"unmount1 " + media + "/Stick", "unmount2 " + media + "/Stick",
                                             "operations " + media + "/Stick"}));

  // With no enumeration registered the operations still hear of an unmount.
  heard.clear();
  SystemEventRelay bare({{}, [] { return std::vector<std::function<void(const std::string&)>>{}; },
                         listener("operations")});
  bare.volumesChangedUnMountedNotification("/mnt/share");
  EXPECT_EQ(heard, std::vector<std::string>{"operations /mnt/share"});
}

}  // namespace
}  // namespace velmor::daemon
