#include "common/db/FileDatabaseCleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "common/foundation/DKUtilityFiles.h"
#include "tests/common/db/FileDatabaseFixture.h"

namespace {

class CleanupTest : public testsupport::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    const std::string d = dir_.path();
    testsupport::writeResource(dir_, {{"LDB_NEW_Folder", d + "/new%@/%@"},
                                      {"LDB_PROD_Folder", d + "/prod%@/%@"},
                                      {"VolumesRoot", d + "/media"},
                                      {"ArchiveCleanupFileList", d + "/lists/all-%2$@.txt"},
                                      {"ArchiveCleanupNewDBDeletedFileList", d + "/lists/deleted-%2$@.txt"},
                                      {"ArchiveCleanupNewDbThumbnailList", d + "/lists/thumbs-%2$@.txt"}});
    // The USB drive is mounted; the folder of the drive GONE is still there, but nothing is mounted on it.
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 22 8:17 / " + d +
                                                        "/media/USB rw - vfat /dev/sdb1 rw\n");
    options.volumesRoot = d + "/media";
    options.deviceProbe = [](unsigned, unsigned) { return std::optional(platform::DeviceFacts{"USB", true}); };
    velmor::DKUtility::setVolumeMonitorOptionsForTesting(options);
    dir_.write("media/USB/present.txt", "x");
    dir_.write("media/GONE/.keep", "");
    dir_.write("local/here.txt", "x");
    services_->setMPCName(kUser, "M");
  }
  void TearDown() override {
    velmor::DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt);
    FileDatabaseTest::TearDown();
  }

  std::string p(const std::string& name) { return dir_.path() + "/" + name; }
  std::vector<std::string> lines(const std::string& name) {
    std::istringstream in(testsupport::TempDir::read(p("lists/" + name + "-" + kUser + ".txt")));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  }
  void addBackedUp(velmor::DataBaseController& controller) {
    ASSERT_TRUE(controller.cleanup().updateCleanupTableWithFilePaths(
        {p("media/USB/present.txt"), p("media/USB/missing.jpg"), p("media/GONE/lost.txt"), p("local/here.txt"),
         p("local/deleted.mov"), p("local/here.txt")},
        kProfile, "Online"));
  }
};

TEST_F(CleanupTest, ListingNeverTakesAnAbsentDriveForDeleted) {
  auto& controller = makeController(2);
  addBackedUp(controller);
  EXPECT_EQ(controller.cleanup().fetchTotalFileCountFromDkfiles_cleanupforProfile(kProfile, "Online"), 5u);
  // A link planted where a list goes is replaced, never written through.
  const std::string victim = dir_.write("victim", "keep");
  mkdir(p("lists").c_str(), 0700);
  ASSERT_EQ(symlink(victim.c_str(), p("lists/all-alice.txt").c_str()), 0);

  EXPECT_TRUE(controller.cleanup().fetchAndWriteFilesForCleanupForProfile(
      kProfile, "Online", {p("media/USB/"), p("media/GONE/"), p("local/")}));
  EXPECT_EQ(lines("all"), (std::vector<std::string>{p("local/deleted.mov"), p("local/here.txt"),
                                                    p("media/USB/missing.jpg"), p("media/USB/present.txt")}));
  EXPECT_EQ(lines("deleted"), (std::vector<std::string>{p("local/deleted.mov"), p("media/USB/missing.jpg")}));
  const std::string mov = "M" + p("local/deleted.mov");
  const std::string jpg = "M" + p("media/USB/missing.jpg");
  EXPECT_EQ(lines("thumbs"), (std::vector<std::string>{mov + "_THINT", mov + "_THSML", mov + "_THTIN", mov + "_THVID",
                                                       jpg + "_THINT", jpg + "_THSML", jpg + "_THTIN"}));
  EXPECT_EQ(testsupport::TempDir::read(victim), "keep");
  struct stat info {};
  ASSERT_EQ(lstat(p("lists/all-alice.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(CleanupTest, PresenceTellsMissingFromUnknown) {
  velmor::LocalPathPresence presence;
  using State = velmor::LocalPathPresence::State;
  EXPECT_EQ(presence.stateOfPath(p("local/here.txt")), State::present);
  EXPECT_EQ(presence.stateOfPath(p("local/nothing.txt")), State::missing);
  EXPECT_EQ(presence.stateOfPath(p("local/here.txt/below")), State::missing);  // ENOTDIR
  EXPECT_EQ(presence.stateOfPath(p("media/GONE/lost.txt")), State::unknown);
  EXPECT_EQ(presence.stateOfPath(p("media/USB/nothing")), State::missing);
  EXPECT_EQ(presence.stateOfPath("relative/path"), State::unknown);
}

TEST_F(CleanupTest, PeriodicSelectionSyncDatesAndRemoval) {
  auto& controller = makeController(2);
  addBackedUp(controller);
  auto& cleanup = controller.cleanup();
  auto selected = cleanup.fetchFilesForPeriodicCleanupFromDBWithBackupset(
      {p("media/USB/"), p("media/GONE/"), p("local/here.txt")}, kProfile, "Online", "2024-01-01 00:00:00 +0000");
  std::vector<std::string> paths;
  for (const auto& entry : selected) paths.push_back(entry.filePath);
  EXPECT_EQ(paths, (std::vector<std::string>{p("media/USB/missing.jpg"), p("media/USB/present.txt"),
                                             p("local/here.txt")}));
  EXPECT_EQ(selected[0].syncDate, "NA");

  cleanup.updateSyncDateInDkfilescleanupForFiles({{p("local/here.txt"), "2024-02-02 00:00:00 +0000"}}, kProfile,
                                                 "Online");
  // A listing that names the root removes nothing for it.
  cleanup.removeDeletedFilesFromDkfile_cleanup({"/", p("media/USB/"), p("local/deleted.mov")}, kProfile, "Online");
  controller.store().writeAndWait(velmor::FileDatabaseStore::Side::cleanup, false, [] { return true; });
  EXPECT_EQ(column(controller.cleanupDBPath(), "SELECT NAME || ' ' || SYNC_DATE FROM dkfile_cleanup ORDER BY NAME"),
            (std::vector<std::string>{"'here.txt' 2024-02-02 00:00:00 +0000", "'lost.txt' NA"}));
}

TEST_F(CleanupTest, ARunWithoutListLocationsFails) {
  testsupport::writeResource(dir_, {{"LDB_NEW_Folder", dir_.path() + "/new%@/%@"}});
  auto& controller = makeController(2);
  EXPECT_FALSE(controller.cleanup().fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", {p("local/")}));
}

}  // namespace
