#include "common/foundation/DKUtilityFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "tests/support/TempDir.h"

namespace {

using namespace velmor::DKUtility;
using platform::PlistDict;
using platform::PlistValue;

// Root on a SATA disk, an NFS and a CIFS share, a FAT USB stick, an ext4 USB disk whose name extends the
// stick's, an external SATA disk, an internal SATA disk outside the volumes root, and /proc.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /media/NAS rw,relatime - nfs4 server:/export rw\n"
    "31 22 0:41 / /media/Share\\040One rw,relatime - cifs //srv/share rw\n"
    "32 22 8:17 / /media/USB rw,relatime - vfat /dev/sdb1 rw\n"
    "33 22 8:33 / /media/USB2 rw,relatime - ext4 /dev/sdc1 rw\n"
    "34 22 8:49 / /media/Backup rw,relatime - ext4 /dev/sdd1 rw\n"
    "35 22 8:65 / /data rw,relatime - ext4 /dev/sde1 rw\n"
    "36 22 0:5 / /proc rw - proc proc rw\n";

// Both pieces of shared state are reset on the way in and on the way out, so neither an earlier
// test's list nor this test's fake mounts can reach another test.
class VolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.write("mountinfo", kMountInfo);
    options.volumesRoot = "/media";
    // The shares have major number 0 and get no device facts, so they must be recognised by file
    // system type. Among the major 8 disks, minors 17 and 33 are USB, and the flag alone separates
    // the external SATA disk 49 from the internal ones, 1 and 65.
    options.deviceProbe = [](unsigned major, unsigned minor) -> std::optional<platform::DeviceFacts> {
      if (major != 8) return std::nullopt;
      switch (minor) {
        case 17:
        case 33: return platform::DeviceFacts{"USB", true};
        case 49: return platform::DeviceFacts{"SATA", true};
        default: return platform::DeviceFacts{"SATA", false};
      }
    };
    setVolumeMonitorOptionsForTesting(options);
    resetDeviceListForTesting();
  }
  void TearDown() override {
    setVolumeMonitorOptionsForTesting(std::nullopt);
    resetDeviceListForTesting();
  }
  testsupport::TempDir dir_;
};

TEST_F(VolumesTest, MountedVolumesAreTheStartupVolumeAndThoseBelowTheVolumesRoot) {
  // The order is that of the mount table, and its \040 escape comes back as a space in "Share
  // One". /data and /proc are mounted too but lie outside /media, so they are left out.
  EXPECT_EQ(listMountedVolumesPaths(), (std::vector<std::string>{"/", "/media/NAS", "/media/Share One", "/media/USB",
                                                                 "/media/USB2", "/media/Backup"}));
  EXPECT_TRUE(isVolume("/media/USB"));
  EXPECT_TRUE(isVolume("/media/USB/"));
  EXPECT_TRUE(isVolume("/"));
  // A path inside a volume is not itself a volume: the whole path must be a mount point, give or
  // take a trailing slash.
  EXPECT_FALSE(isVolume("/media/USB/Photos"));
  EXPECT_FALSE(isVolume("/media/Gone"));
  EXPECT_TRUE(isFATFileSystem("/media/USB/a.txt"));
  EXPECT_FALSE(isFATFileSystem("/media/USB2/a.txt"));
  EXPECT_FALSE(isFATFileSystem("relative/path"));
}

TEST_F(VolumesTest, DeviceListMatchesWholeComponents) {
  EXPECT_FALSE(IsNetworkDrive("/media/NAS/file"));  // not built yet
  // This one call gathers the shares, the USB disks and the external SATA disk. The internal disks
  // at / and /data stay out, otherwise every path would match through the root.
  updateListOfNetworkDevices();
  struct Case {
    const char* path;
    bool onDevice;
  };
  const Case cases[] = {
      {"/media/NAS/file", true},     {"/media/NAS", true},          {"/media/NASX/file", false},
      {"/media/Share One/a", true},  {"/media/USB/a.txt", true},    {"/media/USB", true},
      {"/media/USB2/a.txt", true},   {"/media/USB3/a.txt", false},  {"/media/Backup/x", true},
      {"/data/x", false},            {"/home/me/a", false},         {"/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNetworkDrive(c.path), c.onDevice) << c.path;

  // A rebuild starts from an empty list.
  setVolumeMonitorOptionsForTesting(platform::VolumeMonitorOptions{dir_.write("mountinfo2", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"),
                                                                   "/media", {}});
  // The second mount table holds the root alone, so a path that still matched could only come from
  // the earlier list.
  updateListOfNetworkDevices();
  EXPECT_FALSE(IsNetworkDrive("/media/NAS/file"));
}

TEST_F(VolumesTest, NetworkAndRemovableListsAddTogether) {
  // Unlike the full update, this collects the shares only; getUsbDeviceList then adds to the same
  // list without clearing it, which is why the NAS path still matches afterwards.
  listOfNetworkDevices();
  EXPECT_TRUE(IsNetworkDrive("/media/NAS/f"));
  EXPECT_FALSE(IsNetworkDrive("/media/USB/f"));
  getUsbDeviceList();
  EXPECT_TRUE(IsNetworkDrive("/media/NAS/f"));
  EXPECT_TRUE(IsNetworkDrive("/media/USB/f"));
}

TEST(FileTestsTest, ExistenceKindAndAutoSyncPresence) {
  testsupport::TempDir dir;
  const std::string file = dir.write("a.txt", "hello");
  const std::string folder = dir.file("sub");
  std::filesystem::create_directory(folder);
  const std::string dangling = dir.file("dangling");
  std::filesystem::create_symlink(dir.file("nowhere"), dangling);

  EXPECT_TRUE(isFileExists(file));
  EXPECT_TRUE(isFileExists(folder));
  // isFileExists follows a link to its target, so a dangling link counts as missing.
  // isFileExistsForAutoSync below looks at the link itself and finds it present.
  EXPECT_FALSE(isFileExists(dangling));
  EXPECT_FALSE(isFileExists(""));
  EXPECT_TRUE(isDirectory(folder));
  EXPECT_FALSE(isDirectory(file));
  // True for an existing plain file and false for a folder; a missing path is false here as well
  // as a folder would be.
  EXPECT_TRUE(isMacDirectory(file));
  EXPECT_FALSE(isMacDirectory(folder));
  EXPECT_FALSE(isMacDirectory(dir.file("missing")));
  EXPECT_TRUE(isEmptyFolder(folder));
  // A missing folder counts as empty, so a true result does not prove that the folder exists.
  EXPECT_TRUE(isEmptyFolder(dir.file("missing")));
  EXPECT_FALSE(isEmptyFolder(dir.path()));
  EXPECT_TRUE(isWritableFileAtPath(file));
  EXPECT_TRUE(hasReadPermissionForFile(file));
  EXPECT_TRUE(hasReadPermissionForFile("/"));

  struct Case {
    std::string path;
    bool present;
  };
  // A path below a plain file can't exist and must give false rather than an error. The length 3
  // keeps the embedded zero byte in the last path, which a plain C string would cut to "a".
  const Case cases[] = {
      {file, true}, {folder, true}, {dangling, true}, {dir.file("missing"), false},
      {file + "/below", false}, {"", false}, {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isFileExistsForAutoSync(c.path), c.present) << c.path;
}

TEST(FileTestsTest, UnreadableFolderOnTheWay) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  testsupport::TempDir dir;
  const std::string file = dir.write("locked/inner/a.txt", "x");
  ::chmod(dir.file("locked").c_str(), 0300);
  // Mode 0300 allows passing through the folder but not listing it. The read test wants every
  // folder on the way readable and fails; the presence test needs only the passage and succeeds.
  // The mode is given back at the end so that the tree can be listed again.
  EXPECT_FALSE(hasReadPermissionForFile(file));
  EXPECT_TRUE(isFileExistsForAutoSync(file));
  ::chmod(dir.file("locked").c_str(), 0700);
}

TEST(RemovalTest, RemovesTreesButNeverDotFoldersOrLinkTargets) {
  testsupport::TempDir dir;
  const std::string kept = dir.write("outside/keep.txt", "keep");
  dir.write("tree/a/b.txt", "x");
  // The link inside the tree leads to a folder outside it. Removal must take away the link and
  // leave keep.txt, which a walk through the link would delete.
  std::filesystem::create_symlink(dir.file("outside"), dir.file("tree/link"));
  removeFile(dir.file("tree"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("tree")));
  EXPECT_TRUE(std::filesystem::exists(kept));
  removeFile(dir.file("missing"));  // nothing to do

  const auto cwd = std::filesystem::current_path();
  // From inside this folder "." and ".." name real folders of the temporary tree, so a removal
  // that accepted them would take keep.txt along. The old working folder is restored before
  // anything is asserted.
  std::filesystem::current_path(dir.file("outside"));
  removeFolder(".");
  removeFolder("..");
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(kept));
  // The same folder goes when named by its full path, so it was the dot names that were refused
  // above, not the folder.
  removeFolder(dir.file("outside"));
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(RemovalTest, FilterUndeletableFiles) {
  // Paths with ";" or "=" and paths with a "." or ".." component are dropped in place. Dots within
  // a name, as in b.tar.gz or .hidden, do no harm.
  std::vector<std::string> paths = {"/a/b.txt", "/a;b", "/a=b", "/a/../etc", "/a/./b", "/a/b.tar.gz", "/x/.hidden"};
  filterUndeletableFiles(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/b.txt", "/a/b.tar.gz", "/x/.hidden"}));
}

TEST(SizesTest, FolderSizesCountFilesAndNeverFollowLinks) {
  testsupport::TempDir dir;
  dir.write("set/a.bin", std::string(100, 'a'));
  dir.write("set/sub/b.bin", std::string(20, 'b'));
  dir.write("set/.hidden/c.bin", std::string(3, 'c'));
  const std::string big = dir.write("big.bin", std::string(5000, 'z'));
  std::filesystem::create_symlink(big, dir.file("set/link"));
  const std::uint64_t linkSize = big.size();

  // 100 + 20 + 3 bytes make 123, hidden folder included. The link adds the length of the path it
  // stores, not the 5000 bytes it points to.
  EXPECT_EQ(fastFolderSizeAtFSRef(dir.file("set")), 123 + linkSize);
  EXPECT_EQ(getFolderSize(dir.file("set")), 123 + linkSize);
  EXPECT_EQ(getFolderSize(dir.file("missing")), std::nullopt);
  EXPECT_EQ(calculateSizeOfFile(dir.file("set/a.bin")), 100u);
  EXPECT_EQ(calculateSizeOfFile(dir.file("set/link")), 5000u);  // a file counts its target
  EXPECT_EQ(calculateSizeOfFile(dir.file("set")), 123 + linkSize);
  // 20 for the subfolder and 5000 for the big file; the missing path adds nothing and does not
  // spoil the sum.
  EXPECT_EQ(calculateTotalSizeInArray({dir.file("set/sub"), big, dir.file("missing")}), 5020u);
  EXPECT_GT(getFolderSize("/").value_or(0), 0u);
}

TEST(SizesTest, ExclusionsForAUser) {
  testsupport::TempDir dir;
  const std::string set = dir.file("set");
  dir.write("set/a.bin", std::string(100, 'a'));
  dir.write("set/skip/b.bin", std::string(20, 'b'));
  dir.write("set/skip2/c.bin", std::string(7, 'c'));
  dir.write("set/.hidden/d.bin", std::string(3, 'd'));
  // The value beside each path switches the exclusion on or off: a.bin is listed as a user
  // exclusion but switched off, so it still counts there, while the default list has it switched
  // on.
  const PlistDict userDict = {
      {"User specified Exclusion", PlistDict{{set + "/skip", true}, {set + "/a.bin", false}}},
      {"Default Exclusion", PlistDict{{set + "/skip2", true}, {set + "/a.bin", true}}},
  };
  const PlistDict excluded = {{"alice", userDict}, {"enableExcludeHiddenFilesKey", true}};

  EXPECT_TRUE(shouldExcludeUserFile(set + "/skip/b.bin", userDict));
  EXPECT_TRUE(shouldExcludeUserFile(set + "/skip", userDict));
  EXPECT_FALSE(shouldExcludeUserFile(set + "/skip2/c.bin", userDict));  // "/skip2" is not inside "/skip"
  EXPECT_FALSE(shouldExcludeUserFile(set + "/a.bin", userDict));
  EXPECT_TRUE(shouldExcludeHiddenFile(set + "/.hidden/d.bin", excluded));
  EXPECT_FALSE(shouldExcludeHiddenFile(set + "/.hidden/d.bin", PlistDict{}));

  // The user list excludes skip with 20 bytes. The default list excludes skip2 and a.bin, 7 + 100
  // = 107. An unknown user or an empty dictionary excludes nothing.
  EXPECT_EQ(totalSizeOfUserExclusionForUser("alice", excluded), 20u);
  EXPECT_EQ(totalSizeOfDefaultExclusionForUser("alice", excluded), 107u);
  EXPECT_EQ(totalSizeOfDefaultExclusionForUser("bob", excluded), 0u);
  EXPECT_EQ(totalSizeOfDefaultExclusionForUser("alice", PlistDict{}), 0u);

  // The set holds 130 bytes. For alice the 20 in skip and the 3 hidden ones are taken off, leaving
  // 107; for bob, who has no lists, only the hidden 3 go, leaving 127. The default exclusions
  // don't lower either figure.
  EXPECT_EQ(calculateSizeOfFile(set, "alice", excluded), formatedFileSizeAsString(107));
  EXPECT_EQ(calculateSizeOfFile(set, "bob", excluded), formatedFileSizeAsString(127));
}

TEST(CommandTest, OutputComesThroughAPipe) {
  // The arguments are passed as a list and the output keeps its final newline. An empty list and a
  // program that can't be started both give empty text, so the caller can't tell them from a
  // command that printed nothing.
  EXPECT_EQ(executCommand({"/bin/echo", "one", "two"}), "one two\n");
  EXPECT_EQ(executCommand({}), "");
  EXPECT_EQ(executCommand({"/nonexistent/program"}), "");
}

}  // namespace
