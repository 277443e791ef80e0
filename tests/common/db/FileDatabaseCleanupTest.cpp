#include "common/db/FileDatabaseCleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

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
  using State = velmor::LocalPathPresence::State;
  const std::vector<std::pair<std::string, State>> cases = {
      {p("local/here.txt"), State::present},
      {p("local/nothing.txt"), State::missing},
      {p("local/here.txt/below"), State::missing},  // ENOTDIR
      {p("media/GONE/lost.txt"), State::unknown},
      {p("media/USB/nothing"), State::missing},
      {p("media/USB"), State::present},
      {"relative/path", State::unknown},
      // A link is looked at itself, never followed; a folder's link is followed, as in a look-up by path.
      {p("local/dangling"), State::present},
      {p("local/via/here.txt"), State::present},
      {p("local/via/nothing.txt"), State::missing},
      {p("local/none/x.txt"), State::missing},
      {p("local/sub/a/x.txt"), State::present},
      {p("local/sub/b/x.txt"), State::missing},
      {p("local/sub/c/x.txt"), State::present},
      {p("local/x.txt/.."), State::missing},
  };
  ASSERT_EQ(symlink(p("local/nowhere").c_str(), p("local/dangling").c_str()), 0);
  ASSERT_EQ(symlink(p("local").c_str(), p("local/via").c_str()), 0);
  dir_.write("local/sub/a/x.txt", "x");
  dir_.write("local/sub/b/.keep", "");
  dir_.write("local/sub/c/x.txt", "x");
  // The pass over many paths reads the mount table once per cache, and answers as the single asks do.
  int probes = 0;
  platform::VolumeMonitorOptions options;
  options.mountInfoPath = dir_.path() + "/mountinfo";
  options.volumesRoot = dir_.path() + "/media";
  options.deviceProbe = [&probes](unsigned, unsigned) {
    ++probes;
    return std::optional(platform::DeviceFacts{"USB", true});
  };
  const auto monitor = std::make_shared<const platform::VolumeMonitor>(options);
  monitor->mountedVolumes();
  const int probesPerRead = probes;
  ASSERT_GT(probesPerRead, 0);
  probes = 0;
  velmor::LocalPathPresence single;
  velmor::LocalPathPresence presence(monitor);
  velmor::LocalPathPresence::VolumeCache cache;
  for (const auto& [path, state] : cases) {
    EXPECT_EQ(single.stateOfPath(path), state) << path;
    EXPECT_EQ(presence.stateOfPath(path, cache), state) << path;
  }
  const int folderAsks = probes;
  probes = 0;
  for (const auto& [path, state] : cases) EXPECT_EQ(presence.stateOfPath(path, cache), state) << path;
  // Only the volume's own mount point is asked again, each time with a fresh table.
  EXPECT_EQ(probes, probesPerRead);
  EXPECT_EQ(folderAsks, 2 * probesPerRead);

  // A folder held open since an earlier row and then removed and made again with the file in it: the file
  // is there, never a candidate for deletion.
  ASSERT_EQ(presence.stateOfPath(p("local/sub/b/x.txt"), cache), State::missing);
  std::filesystem::remove_all(p("local/sub/b"));
  dir_.write("local/sub/b/x.txt", "back");
  EXPECT_EQ(presence.stateOfPath(p("local/sub/b/x.txt"), cache), State::present);
  EXPECT_EQ(presence.stateOfPath(p("local/sub/b/other.txt"), cache), State::missing);
  // The same when the held folder is moved away (it lives on elsewhere) and another is made in its place.
  ASSERT_EQ(presence.stateOfPath(p("local/sub/b/moved.txt"), cache), State::missing);
  std::filesystem::rename(p("local/sub/b"), p("local/sub/b-old"));
  dir_.write("local/sub/b/moved.txt", "new");
  EXPECT_EQ(presence.stateOfPath(p("local/sub/b/moved.txt"), cache), State::present);

  // A new cache sees the drive unplugged.
  dir_.write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  velmor::LocalPathPresence::VolumeCache later;
  EXPECT_EQ(presence.stateOfPath(p("media/USB/nothing"), later), State::unknown);
  EXPECT_EQ(presence.stateOfPath(p("local/nothing.txt"), later), State::missing);
}

// Many paths asked at once answer as one by one. A held folder moved away since an earlier ask, with another
// made in its place, never lets a file of the new one read "missing": neither when more folders follow it
// and it is let go, nor when it is still held at the end of the ask.
TEST_F(CleanupTest, PresenceOfManyPathsAtOnceAnswersAsOneByOne) {
  using State = velmor::LocalPathPresence::State;
  dir_.write("local/one/.keep", "");
  dir_.write("local/two/.keep", "");
  for (const char* folder : {"a", "b", "c"}) dir_.write("local/sub/" + std::string(folder) + "/x.txt", "x");
  velmor::LocalPathPresence presence;
  velmor::LocalPathPresence::VolumeCache cache;
  const auto ask = [&](const std::vector<std::string>& paths) {
    const std::vector<std::string_view> views(paths.begin(), paths.end());
    std::vector<State> states(paths.size(), State::unknown);
    presence.statesOfPaths(views, states, cache);
    return states;
  };
  EXPECT_EQ(ask({p("local/one/new.txt"), p("local/two/new.txt"), p("local/here.txt"), p("media/GONE/lost.txt"),
                 p("media/USB/present.txt"), p("local/one/.keep"), "relative"}),
            (std::vector<State>{State::missing, State::missing, State::present, State::unknown, State::present,
                                State::present, State::unknown}));

  for (const char* folder : {"one", "two"}) {
    std::filesystem::rename(p("local/" + std::string(folder)), p("local/" + std::string(folder) + "-old"));
    dir_.write("local/" + std::string(folder) + "/new.txt", "new");
  }
  EXPECT_EQ(ask({p("local/one/new.txt"), p("local/two/new.txt"), p("local/two/none.txt"), p("local/sub/a/x.txt"),
                 p("local/sub/b/x.txt"), p("local/sub/c/x.txt"), p("local/sub/c/y.txt"), p("local/here.txt")}),
            (std::vector<State>{State::present, State::present, State::missing, State::present, State::present,
                                State::present, State::missing, State::present}));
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

// Large batches go in as groups of rows a statement; a row must end up as it does when added alone.
TEST_F(CleanupTest, GroupedRowsAreStoredAsSingleRows) {
  std::vector<std::string> batch;
  for (int i = 0; i < 2 * static_cast<int>(velmor::FileDatabaseCleanup::kRowsPerInsert) + 37; ++i)
    batch.push_back(p("local/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + (i % 5 ? ".txt" : ".jpg")));
  // Repeats inside a group and across groups are stored once.
  batch.push_back(batch[3]);
  batch.insert(batch.begin() + 50, batch[180]);
  const std::string rows =
      "SELECT d.NAME || ' ' || f.NAME || ' ' || f.THUMB || ' ' || f.BKSET_LMD || ' ' || f.SYNC_DATE || ' ' || "
      "f.BACKUP_STATUS || ' ' || f.BKSET_NAME || ' ' || f.FILE_LMD || f.FILE_SIZE || f.HASH_VALUE || f.SEEK_ID || "
      "f.FULLPATHSEEK_ID || f.EXCLUDED FROM dkfile_cleanup f JOIN dkfolder d ON d.DIRID = f.DIRID ORDER BY 1";
  for (const int type : {2, 0}) {
    SCOPED_TRACE(type);
    auto& controller = makeController(type);
    auto& store = controller.store();
    const auto empty = [&] {
      store.inDatabase(velmor::FileDatabaseStore::Side::cleanup,
                       [](velmor::Database& db) { db.executeUpdate("DELETE FROM dkfile_cleanup"); });
    };
    empty();
    ASSERT_TRUE(controller.cleanup().updateCleanupTableWithFilePaths(batch, kProfile, "Online"));
    const auto grouped = column(controller.cleanupDBPath(), rows);
    empty();
    for (const auto& path : batch)
      ASSERT_TRUE(controller.cleanup().updateCleanupTableWithFilePaths({path}, kProfile, "Online"));
    EXPECT_EQ(grouped.size(), batch.size() - 2);
    const std::string image = " 'f0.jpg' 1 " + std::string(type == 0 ? "" : "NA") + " NA 0 " + label() + " ";
    EXPECT_EQ(std::count_if(grouped.begin(), grouped.end(),
                            [&](const std::string& row) { return row.find(image) != std::string::npos; }),
              1)
        << grouped.front();
    EXPECT_EQ(grouped, column(controller.cleanupDBPath(), rows));
  }
}

TEST_F(CleanupTest, ALocalFolderNamedAsTheMachineFolderIsLookedAtWhereItIs) {
  // The table holds local paths; a first folder that bears the machine folder's name is part of the path.
  const std::filesystem::path folder(dir_.path());
  ASSERT_TRUE(folder.is_absolute());
  const std::string first = std::next(folder.begin())->string();
  services_->setMPCName(kUser, first);
  auto& controller = makeController(2);
  ASSERT_TRUE(controller.cleanup().updateCleanupTableWithFilePaths({p("local/here.txt"), p("local/gone.jpg")},
                                                                   kProfile, "Online"));
  EXPECT_TRUE(controller.cleanup().fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", {p("local/")}));
  EXPECT_EQ(lines("deleted"), (std::vector<std::string>{p("local/gone.jpg")}));
  const std::string jpg = first + p("local/gone.jpg");
  EXPECT_EQ(lines("thumbs"), (std::vector<std::string>{jpg + "_THINT", jpg + "_THSML", jpg + "_THTIN"}));
}

TEST_F(CleanupTest, ARunWithoutListLocationsFails) {
  testsupport::writeResource(dir_, {{"LDB_NEW_Folder", dir_.path() + "/new%@/%@"}});
  auto& controller = makeController(2);
  EXPECT_FALSE(controller.cleanup().fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", {p("local/")}));
}

}  // namespace
