/*
 * Checks which server paths an archive cleanup reports as gone from this computer. The fixture
 * describes two mounts in a made-up mount table and puts a few files below a temporary folder, so
 * the outcome does not depend on the machine's own drives. The server() helper puts /MyMac before
 * a local path, and the tests hand the same machine folder to filesToDelete, which has to map each
 * path back before looking for the file.
 */
#include "app/backup/ArchiveCleanupCandidates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/VolumeMonitor.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

using testsupport::TempDir;
using Paths = std::vector<std::string>;

// /MyMac is cut only where a whole component matches, case included: /MyMacintosh/home/a and
// /MYMAC/home/a come back unchanged. A path equal to the machine folder becomes "/", and home/a
// gains its leading slash.
TEST(ArchiveCleanupLocalPathTest, TheMachineFolderGoesOnlyAsAWholeFirstComponent) {
  struct Case {
    const char* server;
    const char* mpc;
    const char* local;
  };
  for (const Case& c : {Case{"/MyMac/home/a.txt", "/MyMac", "/home/a.txt"}, Case{"MyMac/home/a", "/MyMac", "/home/a"},
                        Case{"/MyMac", "/MyMac", "/"}, Case{"/MYMAC/home/a", "/MyMac", "/MYMAC/home/a"},
                        Case{"/MyMacintosh/home/a", "/MyMac", "/MyMacintosh/home/a"},
                        Case{"/home/a", "", "/home/a"}, Case{"home/a", "/", "/home/a"}}) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(ArchiveCleanupCandidates::localPathOf(c.server, c.mpc), c.local);
  }
}

class ArchiveCleanupCandidatesTest : public ::testing::Test {
 protected:
  ArchiveCleanupCandidatesTest() {
    const std::string d = dir.path();
    // The root file system, and one drive mounted below the volumes root; "Unplugged" is not mounted.
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir.write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 22 8:17 / " + d +
                                                       "/media/Drive rw - ext4 /dev/sdb1 rw\n");
    options.volumesRoot = d + "/media";
    // Answers with no facts for any device number, so the made-up 8:1 and 8:17 are never looked up
    // on the real machine.
    options.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    candidates = std::make_unique<ArchiveCleanupCandidates>(
        LocalPathPresence(std::make_shared<const platform::VolumeMonitor>(options)));
    dir.write("home/kept.txt", "x");
    dir.write("media/Drive/kept.txt", "x");
    ::symlink((d + "/home/nowhere").c_str(), (d + "/home/dangling").c_str());
  }

  std::string server(const std::string& local) const { return "/MyMac" + dir.path() + local; }

  TempDir dir;
  // Must stay below dir, whose path its initializer reads. It names the same volumes root as the
  // monitor's options.
  testsupport::TestResource resource{platform::PlistDict{{"VolumesRoot", dir.path() + "/media"}}};
  std::unique_ptr<ArchiveCleanupCandidates> candidates;
};

// A dangling link still stands where the file was: it is not listed (the link was what was backed up).
TEST_F(ArchiveCleanupCandidatesTest, OnlyFilesGoneFromAMountedVolumeAreListed) {
  // The Unplugged file is missing too, but with its drive not mounted that proves no deletion. The
  // /MYMAC path lies outside the machine folder and is left out as well.
  const Paths listed = {server("/home/kept.txt"),         server("/home/gone.txt"),
                        server("/home/dangling"),         server("/media/Drive/kept.txt"),
                        server("/media/Drive/gone.txt"),  server("/media/Unplugged/file.txt"),
                        "/MYMAC" + dir.path() + "/home/gone.txt"};
  const auto result = candidates->filesToDelete(listed, "/MyMac");
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.candidates,
            (Paths{server("/home/gone.txt"), server("/media/Drive/gone.txt")}));
  // Without a machine folder nothing is listed, not even the files that are gone.
  EXPECT_TRUE(candidates->filesToDelete(listed, "").candidates.empty());
}

TEST_F(ArchiveCleanupCandidatesTest, AnUnreadableFolderListsNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  dir.write("locked/inner/file.txt", "x");
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0), 0);
  // The file exists, but mode 0 on "locked" hides it from the lookup. A failed lookup must not
  // count as a deleted file.
  const auto result = candidates->filesToDelete({server("/locked/inner/file.txt")}, "/MyMac");
  ::chmod(dir.file("locked").c_str(), 0755);
  EXPECT_TRUE(result.candidates.empty());
}

TEST_F(ArchiveCleanupCandidatesTest, CancellingStopsBetweenPaths) {
  int asked = 0;
  // The first question gets false, so /home/a is examined; the second gets true and stops the run
  // before /home/b. What was found until then stays in the result.
  const auto result = candidates->filesToDelete({server("/home/a"), server("/home/b"), server("/home/c")}, "/MyMac",
                                                [&] { return ++asked > 1; });
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.candidates, Paths{server("/home/a")});
}

}  // namespace
}  // namespace velmor::app
