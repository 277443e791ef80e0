#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "common/db/VDDatabaseWrapper.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

namespace fs = std::filesystem;
using velmor::Database;
using velmor::VDDatabaseWrapper;

// The stored form of a path below the machine folder /Mac.
std::string stored(const std::string& path) {
  std::string form = "\\";
  for (const char c : "/Mac" + path) form += c == '/' ? std::string("\\") : c == '\'' ? std::string("''") : std::string(1, c);
  return form;
}

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(testsupport::TempDir::read(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class VDDatabaseWrapperSelectionsTest : public ::testing::Test {
 protected:
  VDDatabaseWrapperSelectionsTest() {
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 22 8:17 / " + dir_.path() +
                                                        "/media/Drive rw - ext4 /dev/sdb1 rw\n");
    options.volumesRoot = dir_.path() + "/media";
    options.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    presence_ = velmor::LocalPathPresence(std::make_shared<const platform::VolumeMonitor>(options));
  }

  std::string folder() const { return dir_.path() + "/LDB/"; }

  void seedMaster(const std::vector<std::string>& paths) {
    fs::create_directories(folder());
    Database db(VDDatabaseWrapper::masterPath(folder(), "ann"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate(VDDatabaseWrapper::kCreateFileTable));
    db.beginTransaction();
    for (const auto& path : paths)
      ASSERT_TRUE(db.executeUpdate("INSERT INTO FILE_TABLE VALUES (?, 'd', 1, 'NA', 'NA', 0, 'NA', 'NA')", {path}));
    db.commit();
  }

  std::unique_ptr<VDDatabaseWrapper> pass() {
    auto w = std::make_unique<VDDatabaseWrapper>();
    w->setMpcName("/Mac");
    w->setPresence(presence_);
    w->setClock(clock_);
    w->setCleanupTrace([this](const std::string& line) { traces_.push_back(line); });
    w->setCleanupLists({dir_.path() + "/lists/total.txt", dir_.path() + "/lists/deleted.txt",
                        dir_.path() + "/lists/thumbs.txt"});
    fs::create_directories(dir_.path() + "/lists");
    return w;
  }
  std::string list(const char* name) const { return dir_.path() + "/lists/" + name + ".txt"; }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_{platform::PlistDict{{"VolumesRoot", dir_.path() + "/media"}}};
  velmor::LocalPathPresence presence_;
  std::shared_ptr<testsupport::RecordingClock> clock_ = std::make_shared<testsupport::RecordingClock>();
  std::vector<std::string> traces_;
};

TEST_F(VDDatabaseWrapperSelectionsTest, SelectionsGiveMacFormsAndFindsTakeOnlyStarAsWildcard) {
  seedMaster({"\\\\Mac\\Users\\o''k", "\\\\Mac\\Users\\a_b%.txt", "\\\\Mac\\Users\\aXbY.txt", "\\\\Other\\x"});
  VDDatabaseWrapper w;
  EXPECT_EQ(w.SelectAllFiles(folder(), "ann", false),
            (std::vector<std::string>{"Mac/Users/o''k", "Mac/Users/a_b%.txt", "Mac/Users/aXbY.txt", "Other/x"}));
  EXPECT_EQ(w.SelectAllFilesForRsync(folder(), "ann", "\\\\Mac\\Users\\o", false),
            (std::vector<std::string>{"Mac/Users/o'k"}));
  EXPECT_EQ(w.SelectAllFilesForMPC(folder(), "ann", "\\\\Mac", false)->size(), 3u);
  // "_" and "%" are characters, not wildcards; case counts.
  EXPECT_EQ(w.SelectAllFilesForRsync(folder(), "ann", "\\\\Mac\\Users\\a_b%", false),
            (std::vector<std::string>{"Mac/Users/a_b%.txt"}));
  EXPECT_EQ(w.SelectAllFilesForRsync(folder(), "ann", "\\\\mac", false)->size(), 0u);
  EXPECT_FALSE(w.SelectAllFiles(dir_.path() + "/nowhere/", "ann", false));

  w.openDatabaseAtPath(folder(), std::string("ann.dk"));
  VDDatabaseWrapper::FoundItem item;
  std::string error;
  ASSERT_TRUE(w.findFirst("\\\\Mac\\Users\\a_b*", item, &error)) << error;
  EXPECT_EQ(item.path, "\\\\Mac\\Users\\a_b%.txt");
  EXPECT_EQ(item.size, "1");
  EXPECT_FALSE(w.findNext(item, &error));
  EXPECT_EQ(error, "No Records");
  ASSERT_TRUE(w.findFirst("*''*", item));
  EXPECT_EQ(item.path, "\\\\Mac\\Users\\o''k");
  EXPECT_FALSE(w.findFirst("\\\\MAC*", item, &error));
  EXPECT_TRUE(w.vacuum("LDB", dir_.path(), "ann", &error)) << error;
}

TEST_F(VDDatabaseWrapperSelectionsTest, InitializingAnExistingMasterAnswersItsRealResult) {
  seedMaster({});
  VDDatabaseWrapper w;
  w.setPause([](std::chrono::milliseconds) {});
  EXPECT_FALSE(w.initializeDatabaseAtPath(folder(), "ann", true));
  EXPECT_TRUE(w.initializeDatabaseAtPath(folder(), "new", true));
}

TEST_F(VDDatabaseWrapperSelectionsTest, ThePassReadsPagesOf15000AndWaitsAfterEach) {
  std::vector<std::string> paths;
  for (int i = 0; i < 31000; ++i) paths.push_back(stored("/gone/" + std::to_string(i)));
  paths.push_back("\\\\Elsewhere\\x");
  seedMaster(paths);
  ASSERT_TRUE(pass()->SelectAllFilesWithPathLike(folder(), "ann", stored("/gone"), false));
  std::vector<std::string> offsets;
  for (const auto& line : traces_)
    if (line.starts_with("RowOffset") || line.starts_with("Fetch")) offsets.push_back(line);
  EXPECT_EQ(offsets, (std::vector<std::string>{"RowOffset for old DB: 15000", "RowOffset for old DB: 30000",
                                               "RowOffset for old DB: 31000", "Fetch completed from old db"}));
  EXPECT_EQ(clock_->waits(), std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(1)));
  EXPECT_EQ(linesOf(list("total")).size(), 31000u);
  EXPECT_EQ(linesOf(list("deleted")).size(), 31000u);
}

// Only a file the file system says is gone from a mounted volume is listed for deletion.
TEST_F(VDDatabaseWrapperSelectionsTest, ThePassListsOnlyFilesSurelyGoneAndNeverALineBreak) {
  const std::string d = dir_.path();
  dir_.write("home/kept.txt", "x");
  dir_.write("locked/inner/child.txt", "x");
  dir_.write("home/o'k", "x");
  const std::string lockedAway = d + "/locked/inner";
  seedMaster({stored(d + "/home/kept.txt"), stored(d + "/home/o'k"), stored(d + "/home/gone.jpg"),
              stored(d + "/home/gone.mov"), stored(d + "/media/Unplugged/x.txt"), stored(d + "/media/Drive/gone.txt"),
              stored(d + "/locked/inner/missing.txt"), stored(d + "/home/two\nlines.txt"),
              "\\\\Macintosh" + stored(d + "/home/x").substr(5)});
  ::chmod(lockedAway.c_str(), 0);
  ASSERT_TRUE(pass()->SelectAllFilesWithPathLike(folder(), "ann", "\\\\Mac", false));
  ::chmod(lockedAway.c_str(), 0700);

  std::vector<std::string> deleted{d + "/home/gone.jpg", d + "/home/gone.mov", d + "/media/Drive/gone.txt"};
  // Root reads the locked folder and so sees its child is missing.
  if (::geteuid() == 0) deleted.push_back(d + "/locked/inner/missing.txt");
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(linesOf(list("deleted")), deleted);
  std::vector<std::string> thumbs;
  for (const char* end : {"_THINT", "_THSML", "_THTIN"}) {
    thumbs.push_back(d + "/home/gone.jpg" + end);
    thumbs.push_back(d + "/home/gone.mov" + end);
  }
  thumbs.push_back(d + "/home/gone.mov_THVID");
  std::sort(thumbs.begin(), thumbs.end());
  EXPECT_EQ(linesOf(list("thumbs")), thumbs);
  const auto total = linesOf(list("total"));
  EXPECT_EQ(total.size(), 8u);
  EXPECT_TRUE(std::count(total.begin(), total.end(), d + "/home/o'k"));
  EXPECT_TRUE(std::count(total.begin(), total.end(), "/Macintosh" + d + "/home/x"));
  for (const auto& line : total) EXPECT_EQ(line.find("lines.txt"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(list("deleted").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VDDatabaseWrapperSelectionsTest, ThePassNeverWritesThroughALinkAndNeedsItsLists) {
  seedMaster({stored(dir_.path() + "/gone.txt")});
  auto w = pass();
  const std::string target = dir_.write("elsewhere.txt", "");
  ::symlink(target.c_str(), list("deleted").c_str());
  EXPECT_FALSE(w->SelectAllFilesWithPathLike(folder(), "ann", "", false));
  EXPECT_EQ(testsupport::TempDir::read(target), "");
  VDDatabaseWrapper bare;
  EXPECT_FALSE(bare.SelectAllFilesWithPathLike(folder(), "ann", "", false));
}

// A stored path already in standard form is given as it is; any other is standardized.
TEST_F(VDDatabaseWrapperSelectionsTest, MacFormsOfStoredPathsAreStandard) {
  const struct {
    const char* stored;
    const char* mac;
  } cases[] = {{"\\\\Mac\\a\\b.txt", "Mac/a/b.txt"},   {"\\\\Mac\\a\\\\b", "Mac/a/b"},
               {"\\\\Mac\\.\\a", "Mac/a"},           {"\\\\Mac\\a\\", "Mac/a"},
               {"\\\\Mac\\a\\..\\b", "Mac/a/../b"},   {"\\\\\\a\\..\\b", "/b"},
               {"\\\\\\a\\b", "/a/b"},              {"\\\\Mac", "Mac"},
               {"\\\\Mac\\...\\.a", "Mac/.../.a"}};
  for (const auto& c : cases) EXPECT_EQ(VDDatabaseWrapper::ldbMacPathForString(c.stored, false), c.mac) << c.stored;
}

TEST_F(VDDatabaseWrapperSelectionsTest, LocalPathsLoseTheMachineFolderOnlyAsAWholeComponent) {
  const struct {
    const char* mac;
    const char* mpc;
    const char* local;
  } cases[] = {{"Mac/Users/o'k", "/Mac", "/Users/o'k"}, {"Macintosh/x", "/Mac", "/Macintosh/x"},
               {"mac/x", "/Mac", "/mac/x"},             {"Mac", "Mac", "/"},
               {"Mac/x", "", "/Mac/x"}};
  for (const auto& c : cases) EXPECT_EQ(VDDatabaseWrapper::localPathOf(c.mac, c.mpc), c.local) << c.mac;
}

}  // namespace
