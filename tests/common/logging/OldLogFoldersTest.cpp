#include "common/logging/OldLogFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace {

using testsupport::TempDir;
using velmor::OldLogFolders;

class OldLogFoldersTest : public ::testing::Test {
 protected:
  // A session-log folder under a "Library" folder, so it has a system-wide twin (inside the test's own
  // system root); the temporary folder's path must hold no "/Library" itself.
  void SetUp() override {
    ASSERT_EQ(dir_.path().find("/Library"), std::string::npos);
    folder_ = dir_.file("home/ann/Library/Logs/Velmor");
    std::filesystem::create_directories(folder_);
  }

  TempDir dir_;
  std::string folder_;
};

TEST_F(OldLogFoldersTest, OlderFilesMoveIntoTheirOperationFolderWithoutTheOperationName) {
  struct Case {
    std::string name, movedTo;
  };
  const std::vector<Case> cases = {
      {"Restore12-1-2019-9-5-3", "Restore/12-1-2019-9-5-3"},
      {"Backup03-5-2024-21-4-7", "Backup/03-5-2024-21-4-7"},
      {"Schedule03-5-2024-22-0-0", "Backup/03-5-2024-22-0-0"},
      {"Automatic_Sync01-2-2024-1-1-1", "Archive Cleanup/01-2-2024-1-1-1"},
      {"Delete 1-1-2024", "Delete/ 1-1-2024"},
      {"Sync02-2-2022", "Sync/02-2-2022"},
  };
  for (const Case& c : cases) dir_.write("home/ann/Library/Logs/Velmor/" + c.name, c.name);
  // An existing file of the same name is never replaced, and a link is never moved.
  dir_.write("home/ann/Library/Logs/Velmor/Rename/1-1-2024", "kept");
  dir_.write("home/ann/Library/Logs/Velmor/Rename1-1-2024", "older");
  ::symlink("/etc/passwd", (folder_ + "/Backup-link").c_str());

  OldLogFolders::MoveOldLogsAtPath(folder_);
  for (const Case& c : cases) {
    EXPECT_EQ(TempDir::read(folder_ + "/" + c.movedTo), c.name) << c.name;
    EXPECT_FALSE(TempDir::exists(folder_ + "/" + c.name)) << c.name;
  }
  EXPECT_EQ(TempDir::read(folder_ + "/Rename/1-1-2024"), "kept");
  EXPECT_EQ(TempDir::read(folder_ + "/Rename1-1-2024"), "older");
  struct stat st {};
  EXPECT_EQ(::lstat((folder_ + "/Backup-link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(OldLogFoldersTest, TheSystemWideFoldersAreEmptiedIntoTheUsersOnesAndRemoved) {
  const std::string root = dir_.file("root");
  const std::string systemFolder = root + "/Library/Logs/Velmor";
  EXPECT_EQ(OldLogFolders::systemWideTwin(folder_, root), systemFolder);
  EXPECT_EQ(OldLogFolders::systemWideTwin(dir_.file("home/ann/SessionLogs"), root), "");
  std::filesystem::create_directories(folder_ + "/Backup");
  std::filesystem::create_directories(folder_ + "/Restore");
  std::filesystem::create_directories(folder_ + "/Delete");
  dir_.write("root/Library/Logs/Velmor/Backup/03-05-2024-1-1-1", "old");
  dir_.write("root/Library/Logs/Velmor/Restore/.DS_Store", "");
  // A move that cannot be made keeps its folder.
  dir_.write("root/Library/Logs/Velmor/Delete/1-1-2024", "system");
  dir_.write("home/ann/Library/Logs/Velmor/Delete/1-1-2024", "user's");

  OldLogFolders::MoveOldLogsAtPath(folder_, root);
  EXPECT_EQ(TempDir::read(folder_ + "/Backup/03-05-2024-1-1-1"), "old");
  EXPECT_FALSE(TempDir::exists(systemFolder + "/Backup"));
  EXPECT_EQ(TempDir::read(folder_ + "/Restore/.DS_Store"), "");
  EXPECT_FALSE(TempDir::exists(systemFolder + "/Restore"));
  EXPECT_EQ(TempDir::read(systemFolder + "/Delete/1-1-2024"), "system");
  EXPECT_EQ(TempDir::read(folder_ + "/Delete/1-1-2024"), "user's");
  EXPECT_TRUE(TempDir::exists(systemFolder));
}

TEST_F(OldLogFoldersTest, TheOperationFoldersAreMadeWithTheirParents) {
  const std::string inside = dir_.file("new/SessionLogs");
  ASSERT_TRUE(OldLogFolders::createLogsFolders(inside));
  for (const char* name : {"Backup", "Restore", "Delete", "Archive Cleanup", "Rename", "LOGXML"})
    EXPECT_TRUE(std::filesystem::is_directory(inside + "/" + name)) << name;
  dir_.write("blocked/Backup", "a file in the way");
  EXPECT_FALSE(OldLogFolders::createLogsFolders(dir_.file("blocked")));
}

}  // namespace
