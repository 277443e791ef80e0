/*
 * Checks how VolumeMonitor reads a mount table, finds the volume a path lies on and classifies it
 * as network, removable or FAT. Most tests write a table in the kernel's mountinfo format to a
 * temporary file and answer device questions from a fixed map, so no real disk matters. The
 * monitor reads that file again when polled, so rewriting it plays the part of a mount or an
 * unmount. The last test alone uses the real table and devices, and asserts only what holds on an
 * ordinary machine.
 */
#include "platform/VolumeMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace platform {
namespace {

// A machine with a root disk, a nested home, a USB stick, a card reader, shares and a bind mount.
constexpr const char* kMountInfo =
    "21 27 0:20 / /proc rw,relatime shared:12 - proc proc rw\n"
    "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "28 27 8:3 / /home rw,relatime shared:2 - ext4 /dev/sda3 rw\n"
    "29 28 8:4 / /home/ann/Projects rw,relatime shared:3 - xfs /dev/sda4 rw\n"
    "40 27 8:17 / /media/USB rw,nosuid,nodev shared:20 - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 27 8:33 / /media/My\\040Photos rw,nosuid - exfat /dev/sdc1 rw\n"
    "42 27 179:1 / /mnt/card rw,nosuid - ext4 /dev/mmcblk0p1 rw\n"
    "43 27 0:50 / /media/Shared rw - cifs //nas/shared rw,vers=3.0\n"
    "44 27 0:51 / /mnt/nfs rw - nfs4 nas:/export rw\n"
    "45 27 0:52 / /home/ann/remote rw - fuse.sshfs ann@host: rw\n"
    "46 27 8:2 /srv/data /data rw - ext4 /dev/sda2 rw\n"
    "47 27 0:53 / /mnt/plain rw - tmpfs tmpfs rw\n"
    "garbage line without fields\n";

// Takes the place of the device lookup: device numbers to the bus name and the removable flag.
// Numbers not in the map, such as 0:50 of the network share, give nullopt, as for a mount without
// a known device.
std::optional<DeviceFacts> fakeProbe(unsigned major, unsigned minor) {
  static const std::map<std::pair<unsigned, unsigned>, DeviceFacts> devices = {
      {{8, 2}, {"SATA", false}},      {{8, 3}, {"SATA", false}},  {{8, 4}, {"NVMe", false}},
      {{8, 17}, {"USB", true}},       {{8, 33}, {"USB", false}},  {{179, 1}, {"Secure Digital", false}},
  };
  const auto it = devices.find({major, minor});
  if (it == devices.end()) return std::nullopt;
  return it->second;
}

class VolumeMonitorTest : public ::testing::Test {
 protected:
  VolumeMonitor monitorFor(const std::string& table) {
    VolumeMonitorOptions options;
    // The table always goes to the same file, so a test can later write "mountinfo" again to
    // change what an existing monitor sees.
    options.mountInfoPath = dir_.write("mountinfo", table);
    options.volumesRoot = "/media";
    options.deviceProbe = fakeProbe;
    return VolumeMonitor(options);
  }
  // Holds the table for the whole test, as a monitor goes on reading it by path.
  testsupport::TempDir dir_;
};

TEST_F(VolumeMonitorTest, VolumeOfAPathIsTheLongestMountByWholeComponents) {
  const auto monitor = monitorFor(kMountInfo);
  struct Case {
    const char* path;
    const char* mountPoint;  // nullptr: no volume
  };
  // The match goes by whole components and not by leading characters: "/media/USB2/DCIM" starts
  // with the text "/media/USB", but no component equals USB, so only "/" is left. Dots are
  // resolved before matching, and a relative or empty path lies on no volume.
  const Case cases[] = {
      {"/", "/"},
      {"/etc/passwd", "/"},
      {"/home", "/home"},
      {"/home/ann/Projects/a.txt", "/home/ann/Projects"},
      {"/home/ann/Projects2/a.txt", "/home"},  // not below /home/ann/Projects
      {"/home/ann/./Projects/../Projects/x", "/home/ann/Projects"},
      {"/media/USB/DCIM", "/media/USB"},
      {"/media/USB2/DCIM", "/"},
      {"/media/My Photos/2024", "/media/My Photos"},
      {"/data/file", "/data"},
      {"relative/path", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto volume = monitor.volumeForPath(c.path);
    if (c.mountPoint == nullptr) {
      EXPECT_FALSE(volume) << c.path;
    } else {
      // ASSERT and not EXPECT, since the next line dereferences the optional.
      ASSERT_TRUE(volume) << c.path;
      EXPECT_EQ(volume->mountPoint, c.mountPoint) << c.path;
    }
  }
}

TEST_F(VolumeMonitorTest, ClassifiesNetworkRemovableAndFAT) {
  const auto monitor = monitorFor(kMountInfo);
  struct Case {
    const char* path;
    bool network, removable, fat;
    const char* protocol;
  };
  // The probe's flag is only one reason for being removable. 8:33 has it false, yet counts by its
  // USB bus below /media; 179:1 has it false and lies outside /media, and still counts. A network
  // share stays not removable even below /media.
  const Case cases[] = {
      {"/home/ann/doc", false, false, false, "SATA"},
      {"/media/USB/x", false, true, true, "USB"},            // FAT stick, udev says removable
      {"/media/My Photos/x", false, true, false, "USB"},     // exFAT, removable by bus and place
      {"/mnt/card/x", false, true, false, "Secure Digital"}, // card reader outside the volumes root
      {"/media/Shared/x", true, false, false, ""},
      {"/mnt/nfs/x", true, false, false, ""},
      {"/home/ann/remote/x", true, false, false, ""},
      {"/mnt/plain/x", false, false, false, ""},             // no device: unknown, not removable
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor.isNetworkPath(c.path), c.network) << c.path;
    EXPECT_EQ(monitor.isRemovablePath(c.path), c.removable) << c.path;
    EXPECT_EQ(monitor.isFATFileSystem(c.path), c.fat) << c.path;
    // Dereferenced without a check because the table mounts "/", so each of these absolute paths
    // has a volume.
    EXPECT_EQ(monitor.volumeForPath(c.path)->protocol, c.protocol) << c.path;
  }
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "davfs", "9p"}) {
    EXPECT_TRUE(VolumeMonitor::isNetworkFileSystemType(type)) << type;
  }
  // "fuse" and "nfsd" look like network types without being ones, which rules out a match by
  // prefix alone.
  for (const char* type : {"ext4", "fuse", "tmpfs", "nfsd"}) {
    EXPECT_FALSE(VolumeMonitor::isNetworkFileSystemType(type)) << type;
  }
  for (const char* type : {"vfat", "msdos", "fat"}) EXPECT_TRUE(VolumeMonitor::isFATFileSystemType(type)) << type;
  // exFAT has no 4 GB limit on a file.
  for (const char* type : {"exfat", "ntfs"}) EXPECT_FALSE(VolumeMonitor::isFATFileSystemType(type)) << type;
}

TEST_F(VolumeMonitorTest, DecodesEscapesAndSkipsBrokenLines) {
  // The kernel writes such characters as a backslash and three octal digits: \040 is 32, a space;
  // \011 a tab; \134 is 92, the backslash itself; \012 a newline.
  EXPECT_EQ(VolumeMonitor::decodeField("/media/My\\040Photos\\011Tab\\134x\\012"), "/media/My Photos\tTab\\x\n");
  EXPECT_EQ(VolumeMonitor::decodeField("/a\\04"), "/a\\04");  // incomplete escape stays as it is
  // Octal 777 is 511 and fits no byte, so it stays as text, while 377 is 255, the highest that
  // decodes.
  EXPECT_EQ(VolumeMonitor::decodeField("/a\\777b\\377"), "/a\\777b\xff");  // no byte above \377
  // A NUL would cut the path short wherever it is handed to the system: no table of the kernel holds one.
  EXPECT_TRUE(monitorFor("40 22 8:17 / /media/usb\\000/../../etc rw - vfat /dev/sdb1 rw\n"
                         "41 22 8:18 /x\\000y /media/other rw - vfat /dev/sdb2 rw\n")
                  .mountedVolumes()
                  .empty());
  const auto volumes = monitorFor(kMountInfo).mountedVolumes();
  // The fixture has 13 lines, and the proc mount is among the 12 volumes kept. They stay in table
  // order, which is why volumes[1] below is "/".
  ASSERT_EQ(volumes.size(), 12u);  // the garbage line is skipped
  const auto photos = std::find_if(volumes.begin(), volumes.end(), [](const Volume& v) { return v.mountId == 41; });
  ASSERT_NE(photos, volumes.end());
  EXPECT_EQ(photos->mountPoint, "/media/My Photos");
  EXPECT_EQ(photos->name(), "My Photos");
  EXPECT_EQ(photos->source, "/dev/sdc1");
  EXPECT_EQ(photos->major, 8u);
  EXPECT_EQ(photos->minor, 33u);
  // The root has no last component to take a name from, so its name is the mount point itself.
  EXPECT_EQ(volumes[1].name(), "/");
  // Mount 46 shares device 8:2 with "/" and differs in the fourth field, the directory within the
  // file system that is mounted.
  const auto bind = std::find_if(volumes.begin(), volumes.end(), [](const Volume& v) { return v.mountId == 46; });
  EXPECT_EQ(bind->root, "/srv/data");
}

// The volume found for the path must itself be mounted below /media. "/media/Gone/file" resolves
// to "/", and "/home/ann" to "/home", both outside it, and the volumes root is no volume of its
// own.
TEST_F(VolumeMonitorTest, MountedMeansMountedNowBelowTheVolumesRoot) {
  const auto monitor = monitorFor(kMountInfo);
  EXPECT_TRUE(monitor.isOnMountedVolume("/media/USB"));
  EXPECT_TRUE(monitor.isOnMountedVolume("/media/USB/file"));
  EXPECT_TRUE(monitor.isOnMountedVolume("/media/Shared/file"));
  EXPECT_FALSE(monitor.isOnMountedVolume("/media/Gone/file"));  // a folder left after an unmount
  EXPECT_FALSE(monitor.isOnMountedVolume("/media"));
  EXPECT_FALSE(monitor.isOnMountedVolume("/home/ann"));
  EXPECT_TRUE(monitor.isMountPoint("/media/USB"));
  EXPECT_TRUE(monitor.isMountPoint("/media/USB/"));
  EXPECT_FALSE(monitor.isMountPoint("/media/USB/DCIM"));
}

TEST_F(VolumeMonitorTest, ALaterMountHidesTheEarlierOneOnTheSamePoint) {
  // The new line has the mount point of mount 40 and names 40 as its parent, as when a second disk
  // is mounted over the stick.
  const auto monitor = monitorFor(std::string(kMountInfo) + "60 40 8:49 / /media/USB rw - ext4 /dev/sdd1 rw\n");
  const auto volume = monitor.volumeForPath("/media/USB/x");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->source, "/dev/sdd1");
  EXPECT_FALSE(volume->isFAT);
  const auto volumes = monitor.mountedVolumes();
  // The hidden mount is gone from the list too, not merely passed over when a path is looked up.
  EXPECT_EQ(std::count_if(volumes.begin(), volumes.end(), [](const Volume& v) { return v.mountPoint == "/media/USB"; }),
            1);
}

TEST_F(VolumeMonitorTest, PollReportsMountsAndUnmounts) {
  auto monitor = monitorFor(kMountInfo);
  // The first poll only records the state to compare with, so the volumes already there are not
  // reported as new.
  EXPECT_TRUE(monitor.poll().empty());  // first look
  EXPECT_TRUE(monitor.poll().empty());  // nothing changed

  std::string changed = kMountInfo;
  const std::string usbLine = "40 27 8:17 / /media/USB rw,nosuid,nodev shared:20 - vfat /dev/sdb1 rw,fmask=0022\n";
  // The line must equal the fixture's byte for byte: otherwise find returns npos and erase throws.
  changed.erase(changed.find(usbLine), usbLine.size());
  changed += "61 27 8:65 / /media/Backup\\040Disk rw - ext4 /dev/sde1 rw\n";
  dir_.write("mountinfo", changed);

  auto events = monitor.poll();
  // Two events exactly, the unmount before the mount; the ASSERT also guards the indexing below.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, VolumeEvent::Kind::Unmounted);
  EXPECT_EQ(events[0].volume.mountPoint, "/media/USB");
  EXPECT_EQ(events[1].kind, VolumeEvent::Kind::Mounted);
  EXPECT_EQ(events[1].volume.mountPoint, "/media/Backup Disk");
  // 8:65 is unknown to fakeProbe, so no device facts back this; the place below /media is enough.
  EXPECT_TRUE(events[1].volume.isRemovable);
  // Each poll makes the table it read the new state to compare with, so a change is reported once.
  EXPECT_TRUE(monitor.poll().empty());
}

TEST_F(VolumeMonitorTest, MissingTableMeansNoVolumes) {
  VolumeMonitorOptions options;
  // A table that can't be opened yields empty answers and no error, even for an absolute path.
  options.mountInfoPath = dir_.file("absent");
  options.volumesRoot = "/media";
  const VolumeMonitor monitor(options);
  EXPECT_TRUE(monitor.mountedVolumes().empty());
  EXPECT_FALSE(monitor.volumeForPath("/x"));
  EXPECT_FALSE(monitor.isOnMountedVolume("/media/USB"));
}

TEST_F(VolumeMonitorTest, TheResourceNamesTheTableAndAGivenPathWins) {
  const std::string fixture = dir_.write("resource-table", "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                                           "40 27 8:17 / /media/Stick rw - vfat /dev/sdb1 rw\n");
  // Sets the table path and the volumes root that the options below leave unset, and stays in
  // scope for all three monitors.
  testsupport::TestResource resource(PlistDict{{"MountTablePath", fixture}, {"VolumesRoot", "/media"}});
  VolumeMonitorOptions options;
  options.deviceProbe = fakeProbe;
  EXPECT_TRUE(VolumeMonitor(options).isOnMountedVolume("/media/Stick/a.txt"));
  EXPECT_TRUE(VolumeMonitor(options).isFATFileSystem("/media/Stick"));
  // This table has no stick, so the path falls to "/" and the answer turns false, which shows that
  // the option's path was read instead of the resource's.
  options.mountInfoPath = dir_.write("given-table", "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
  EXPECT_FALSE(VolumeMonitor(options).isOnMountedVolume("/media/Stick/a.txt"));
}

TEST(VolumeMonitorKindsTest, KernelFileSystemsAreTheKernelsOwnViews) {
  for (const char* type : {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "debugfs", "tracefs",
                           "securityfs", "bpf", "mqueue", "hugetlbfs", "binfmt_misc"}) {
    EXPECT_TRUE(VolumeMonitor::isKernelFileSystemType(type)) << type;
  }
  // The match is exact and minds letter case: "PROC" and the empty string are no kernel types.
  // Neither is tmpfs, which holds files of users.
  for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "vfat", "nfs4", "fuse.sshfs", "overlay", "", "PROC"}) {
    EXPECT_FALSE(VolumeMonitor::isKernelFileSystemType(type)) << type;
  }
}

TEST(VolumeMonitorSystemTest, RealTableHasTheRootAndSpace) {
  // Neither a table path nor a probe is set here, so the monitor uses its defaults.
  VolumeMonitorOptions options;
  options.volumesRoot = "/media";
  const VolumeMonitor monitor(options);  // the real table and libudev
  ASSERT_FALSE(monitor.mountedVolumes().empty());
  // Inside a chroot the table lists only the mounts made inside it, none at this process's "/".
  const auto volumes = monitor.mountedVolumes();
  // Without a mount at "/" the lookup below could not succeed, so the test is skipped rather than
  // failed.
  if (std::none_of(volumes.begin(), volumes.end(), [](const auto& v) { return v.mountPoint == "/"; }))
    GTEST_SKIP() << "no mount at / is visible here (a chroot)";
  const auto root = monitor.volumeForPath("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mountPoint, "/");
  const auto space = VolumeMonitor::space("/");
  ASSERT_TRUE(space);
  EXPECT_GT(space->totalBytes, 0u);
  // Free may equal total, but never exceed it.
  EXPECT_LE(space->freeBytes, space->totalBytes);
  // A path that doesn't exist gives no value, so a caller can tell it from a full disk with 0
  // bytes free.
  EXPECT_FALSE(VolumeMonitor::space("/no/such/folder/velmor"));
}

}  // namespace
}  // namespace platform
