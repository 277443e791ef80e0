/*
 * Checks the volume and folder helpers of DKUtility against invented mount tables and temporary
 * files. Volume queries take their input from VolumeMonitorOptions: a mountinfo file, the folder
 * volumes are mounted below, and a probe that turns a device number into a bus name and a flag.
 * The options are installed by a call without an object, so they outlast the caller; the fixture
 * sets them in SetUp and withdraws them in TearDown, and some tests replace them midway. The set
 * of network devices is a second shared state, empty after a reset until it is updated.
 */
#include "common/apphelpers/DKUtilityVolumes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

namespace U = app::DKUtility;

TEST(AppFileTestsTest, ContainsFileLooksPastFolderMetadata) {
  testsupport::TempDir dir;
  const struct {
    std::vector<std::string> files;  // relative paths; a trailing "/" makes a folder
    bool contains;
  } cases[] = {
      {{"tree/"}, false},
      {{"tree/a/b/"}, false},
      {{"tree/.DS_Store", "tree/a/.DS_Store"}, false},
      {{"tree/.DS_Store/inside"}, false},  // below such a name, still metadata
      {{"tree/.DS_Store", "tree/a/b/photo.jpg"}, true},
      {{"tree/x"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a tree of its own, case0/ to case5/, so the files of one cannot make a later
    // one answer true.
    const std::string root = "case" + std::to_string(n++) + "/";
    for (std::string file : c.files) {
      file = root + file;
      if (file.back() == '/') {
        std::filesystem::create_directories(dir.file(file));
      } else {
        std::filesystem::create_directories(platform::Paths::parent(dir.file(file)));
        dir.write(file, "x");
      }
    }
    EXPECT_EQ(U::doesContainsFile(dir.file(root + "tree")), c.contains) << root;
  }
  dir.write("plain.txt", "x");
  EXPECT_TRUE(U::doesContainsFile(dir.file("plain.txt")));
  // A link to a file counts as an item, and the walk never follows a link into another folder.
  std::filesystem::create_directories(dir.file("links/tree"));
  // case4 is the fifth row, the tree with photo.jpg, so inserting or reordering rows changes what
  // this link points to.
  ASSERT_EQ(::symlink(dir.file("case4").c_str(), dir.file("links/tree/elsewhere").c_str()), 0);
  EXPECT_TRUE(U::doesContainsFile(dir.file("links/tree")));
}

// The third field is the major:minor pair the device probe receives: 8:17 arrives as 8 and 17.
// Fast keeps major 8 although its source is an nvme device, because the fixture's probe has facts
// for major 8 alone.
constexpr const char* kMounts =
    "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "30 22 0:50 / /media/NAS rw - nfs4 server:/export rw\n"
    "31 22 8:17 / /media/USB rw,relatime - vfat /dev/sdb1 rw\n"
    "32 22 8:33 / /media/Internal rw,relatime - ext4 /dev/sdc1 rw\n"
    "33 22 8:49 / /media/Card rw,relatime - ext4 /dev/sdd1 rw\n"
    "34 22 8:65 / /media/Unknown rw,relatime - ext4 /dev/sde1 rw\n"
    "35 22 8:81 / /media/Fast rw,relatime - ext4 /dev/nvme0n1p1 rw\n";

// The volumes of kMounts below the volumes root that are not network shares.
const std::vector<std::string> kLocalVolumes{"/media/USB", "/media/Internal", "/media/Card", "/media/Unknown",
                                             "/media/Fast"};

// Installs kMounts and a probe with known answers. The options name the mount table in dir_ by
// path; as a member, dir_ is destroyed after TearDown has withdrawn them.
class AppVolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.write("mountinfo", kMounts);
    options.volumesRoot = "/media";
    options.deviceProbe = [](unsigned major, unsigned minor) -> std::optional<platform::DeviceFacts> {
      // The NAS row has device 0:50, so it gets no facts here and must be recognised as a network
      // mount by other means.
      if (major != 8) return std::nullopt;
      switch (minor) {
        case 17: return platform::DeviceFacts{"USB", true};
        case 33: return platform::DeviceFacts{"SATA", false};
        case 49: return platform::DeviceFacts{"Secure Digital", true};
        case 65: return platform::DeviceFacts{"", false};
        case 81: return platform::DeviceFacts{"NVMe", false};
        default: return platform::DeviceFacts{"SATA", false};
      }
    };
    velmor::DKUtility::setVolumeMonitorOptionsForTesting(options);
  }
  void TearDown() override { velmor::DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt); }
  testsupport::TempDir dir_;
};

// A path is judged by the mount it lies below: /media/NAS/docs by /media/NAS, /home/anna by /.
// Card shows that isConnectedViaNetworkOrUSB is more than the OR of the other two: for a Secure
// Digital volume they are both false, yet it is true.
TEST_F(AppVolumesTest, ConnectionKindOfEachVolume) {
  const struct {
    const char* path;
    bool network, usb, networkOrUsb;
  } cases[] = {
      {"/media/NAS/docs", true, false, true},  // a network mount has no bus
      {"/media/USB", false, true, true},
      {"/media/Internal/a", false, false, false},
      {"/media/Card", false, false, true},
      // Internal disks on other buses, or on none the device layer names (an encrypted or logical volume).
      {"/media/Unknown", false, false, false},
      {"/media/Fast/a", false, false, false},
      {"/home/anna", false, false, false},  // the start-up disk is SATA
      {"relative/path", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U::isNetworkVolume(c.path), c.network) << c.path;
    EXPECT_EQ(U::isConnectedViaUSB(c.path), c.usb) << c.path;
    EXPECT_EQ(U::isConnectedViaNetworkOrUSB(c.path), c.networkOrUsb) << c.path;
  }
  // Neither / nor the NAS share is listed, and the order has to be that of the mount table, since
  // vectors compare element by element.
  EXPECT_EQ(U::getListOfVolume(), kLocalVolumes);
}

TEST_F(AppVolumesTest, LocalDrivesAndTheStartUpDisksPartitions) {
  EXPECT_EQ(U::getLocalDrive(), kLocalVolumes);
  // Disks mounted below the volumes root count as removable: none of them is the start-up disk's.
  EXPECT_EQ(U::systemDiskPartitions(), std::vector<std::string>{"/"});

  platform::VolumeMonitorOptions options;
  // Only / and /boot may remain. The tmpfs, the USB stick, the NFS share and the disk below /media
  // drop out, and / is expected first although the table has /boot before it.
  options.mountInfoPath = dir_.write("mountinfo-disk",
                                     "25 22 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
                                     "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                                     "26 22 0:30 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                                     "27 22 8:17 / /mnt/stick rw - vfat /dev/sdb1 rw\n"
                                     "28 22 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
                                     "29 22 8:33 / /media/Data rw - ext4 /dev/sdc1 rw\n");
  options.volumesRoot = "/media";
  // Minors 30 and 50 would get SATA here too, so the bus name cannot tell the tmpfs and NFS rows
  // from the start-up disk.
  options.deviceProbe = [](unsigned, unsigned minor) -> std::optional<platform::DeviceFacts> {
    return minor == 17 ? platform::DeviceFacts{"USB", true} : platform::DeviceFacts{"SATA", false};
  };
  velmor::DKUtility::setVolumeMonitorOptionsForTesting(options);
  EXPECT_EQ(U::systemDiskPartitions(), (std::vector<std::string>{"/", "/boot"}));

  // The call below takes no path; the output file is named by this key, so the resource has to be
  // in place first.
  testsupport::TestResource resource(platform::PlistDict{{"systemDiskPartitionDetails", dir_.file("partitions.plist")}});
  ASSERT_TRUE(U::writeAppleFileSystemPartionDetails());
  const auto written = platform::PropertyList::readFile(dir_.file("partitions.plist"));
  ASSERT_TRUE(written && written->asArray());
  EXPECT_EQ(*written->asArray(), (platform::PlistArray{"/", "/boot"}));
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("partitions.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppVolumesTest, TheDeviceSetAndItsReport) {
  // The set outlives a test, so it is emptied before the first check and again at the end.
  velmor::DKUtility::resetDeviceListForTesting();
  EXPECT_FALSE(U::AnyNetworkDevices());
  U::updateListOfNetworkDevices();
  EXPECT_TRUE(U::AnyNetworkDevices());
  EXPECT_TRUE(U::IsNetworkDrive("/media/NAS/docs"));
  // The set holds USB volumes as well as network mounts, whatever the method's name suggests.
  EXPECT_TRUE(U::IsNetworkDrive("/media/USB/a"));
  EXPECT_FALSE(U::IsNetworkDrive("/home/anna"));

  // A volume name with a line break stays on its line of the trace.
  platform::VolumeMonitorOptions options;
  // Octal 040 is a space and 012 a line break, so the volume name has two lines, the second
  // reading "Disk: x". Written as it is, it would look like the head of another volume in the
  // report.
  options.mountInfoPath = dir_.write("mountinfo2",
                                     "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                                     "31 22 8:17 / /media/My\\040Disk\\012Disk:\\040x rw - vfat /dev/sdb1 rw\n"
                                     "30 22 0:50 / /media/NAS rw - nfs4 server:/export rw\n");
  options.volumesRoot = "/media";
  options.deviceProbe = [](unsigned, unsigned minor) -> std::optional<platform::DeviceFacts> {
    return minor == 17 ? platform::DeviceFacts{"USB", true} : platform::DeviceFacts{"SATA", false};
  };
  velmor::DKUtility::setVolumeMonitorOptionsForTesting(options);
  // The share is left out, / appears under its encoded name, and the volume whose flag is true
  // counts as removable, ejectable and not internal.
  EXPECT_EQ(U::deviceReport(),
            "Disk: %2F\n- Protocol: SATA\n- Removable: 0\n- Ejectable: 0\n- Internal: 1\n\n"
            "Disk: My%20Disk%0ADisk%3A%20x\n- Protocol: USB\n- Removable: 1\n- Ejectable: 1\n- Internal: 0\n\n");
  velmor::DKUtility::resetDeviceListForTesting();
}

TEST(AppSidebarTest, TheSyncFolderBookmarkGoesAndTheOthersStay) {
  testsupport::TempDir dir;
  // A line is a URL, optionally followed by a space and a label, and either can name the folder.
  // %53 is S, so Velmor%53ync/ goes too. VelmorSync2 is a different name, and the sftp entry stays
  // although its path ends in VelmorSync.
  const std::string file = dir.write("bookmarks",
                                     "file:///home/anna/Documents\n"
                                     "file:///home/anna/VelmorSync\n"
                                     "file:///home/anna/Other%20Sync VelmorSync\n"
                                     "file:///home/anna/VelmorSync2\n"
                                     "sftp://server/VelmorSync/ Remote\n"
                                     "file:///home/anna/Velmor%53ync/\n");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(U::removeFolderFromSideBar(file));
  EXPECT_EQ(testsupport::TempDir::read(file),
            "file:///home/anna/Documents\n"
            "file:///home/anna/VelmorSync2\n"
            "sftp://server/VelmorSync/ Remote\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The rewritten list has to keep the permissions it had, 0640 as set before the call.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Nothing to remove counts as success, and no empty file is left behind.
  EXPECT_TRUE(U::removeFolderFromSideBar(dir.file("missing")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(AppProfileFoldersTest, DefaultExclusionsAndPreferencesAreTheUsersOwn) {
  const std::string home = platform::Paths::homeDirectory();
  EXPECT_EQ(U::getUserProfileSpecificDefaultExclude(),
            (std::vector<std::string>{home + "/.cache", home + "/.local/share/Trash", "/var/cache", "/var/log"}));
  EXPECT_EQ(U::userPreferencePath(), home + "/.config/");
  EXPECT_EQ(U::getConsoleUserPathForUser("root"), platform::Paths::homeDirectoryForUser("root"));
  EXPECT_EQ(U::getConsoleUserPathForUser("no-such-user-here"), std::nullopt);
  EXPECT_FALSE(U::setIcon("/tmp/icon.png", "/tmp"));
}

}  // namespace
}  // namespace velmor::app
