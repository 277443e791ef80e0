/*
 * Checks the set of changed paths that waits for the next backup, and the file it spills to. Paths
 * gather in memory, move to the file when the set is full, and are merged back without duplicates.
 * A bound covers memory and file together.
 */
#include "daemon/scheduler/CDPChangeSet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TempDir.h"

using namespace velmor::daemon;

TEST(CDPChangeSetTest, AFullSetSpillsAndComesBackWhole) {
  testsupport::TempDir dir;
  CDPChangeSet set(dir.file("state/cdp/spill.txt"));
  // 999 paths are one short of a full set, so the first spill attempt must do nothing.
  for (int i = 0; i < 999; ++i) set.add("/w/a" + std::to_string(i));
  EXPECT_FALSE(set.spillIfFull());
  EXPECT_EQ(set.count(), 999u);
  EXPECT_FALSE(set.spillFileExists());
  set.add("/w/a999");
  EXPECT_TRUE(set.spillIfFull());
  EXPECT_EQ(set.count(), 0u);

  for (int i = 0; i < 1000; ++i) set.add("/w/b" + std::to_string(i));
  EXPECT_TRUE(set.spillIfFull());
  const std::string text = testsupport::TempDir::read(dir.file("state/cdp/spill.txt"));
  // The count starts at one because the last path has no line break after it: 1999 breaks separate
  // 2000 paths.
  size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 2000u) << "two spills leave one path a line";
  EXPECT_NE(text.find("/w/a999\n/w/b0\n"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(dir.file("state/cdp/spill.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  set.add("/w/a5");  // already spilled: the set takes it once
  set.cdpFilesFromTempFileList();
  // 2000 spilled paths and one repeat make 2000, not 2001.
  EXPECT_EQ(set.count(), 2000u);
  EXPECT_FALSE(set.spillFileExists());
}

TEST(CDPChangeSetTest, ABackupTakesFoldersOverTheirFilesAndARefusedStartKeepsItsPaths) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("w/folder/deeper"));
  dir.write("w/folder/in.txt", "1");
  dir.write("w/folder/deeper/two.txt", "1");
  dir.write("w/alone.txt", "1");
  CDPChangeSet set(dir.file("spill"));
  for (const char* name : {"w/folder", "w/folder/in.txt", "w/folder/deeper/two.txt", "w/alone.txt", "w/missing"}) {
    set.add(dir.file(name));
  }
  const std::vector<std::string> sent = set.takeForBackup();
  // The folder stands in for in.txt, which lies directly in it, but not for two.txt one level
  // deeper. The missing path is dropped.
  EXPECT_EQ(sent, (std::vector<std::string>{dir.file("w/alone.txt"), dir.file("w/folder"),
                                            dir.file("w/folder/deeper/two.txt")}));
  EXPECT_TRUE(set.empty());
  set.putBack(sent);
  EXPECT_EQ(set.count(), 3u) << "a refused start loses nothing";
}

TEST(CDPChangeSetTest, TheSetAndItsSpillFileHoldAtMostTheBound) {
  testsupport::TempDir dir;
  CDPChangeSet set(dir.file("spill"), 5);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(set.add("/w/" + std::to_string(i)));
  ASSERT_TRUE(set.writeCDPFilesToTempFileList());
  EXPECT_TRUE(set.add("/w/3"));
  EXPECT_TRUE(set.add("/w/4"));
  EXPECT_FALSE(set.add("/w/5")) << "three spilled and two in memory fill the bound";
  EXPECT_TRUE(set.add("/w/4")) << "a path already held is no new one";

  // Collapsing replaces both the paths in memory and the spilled ones with the single folder.
  set.collapseTo({"/w"});
  EXPECT_FALSE(set.spillFileExists());
  EXPECT_EQ(set.count(), 1u);
  EXPECT_TRUE(set.add("/w/6")) << "the bound counts the spill file no more";

  // A spill file past the bound (left by an earlier run, say) is dropped rather than read into memory.
  std::string many;
  for (int i = 0; i < 6; ++i) many += "/x/" + std::to_string(i) + "\n";
  dir.write("spill", many);
  EXPECT_FALSE(set.cdpFilesFromTempFileList());
  EXPECT_FALSE(set.spillFileExists());
  // "/w" and "/w/6" remain: dropping the six-line file leaves memory untouched.
  EXPECT_EQ(set.count(), 2u);
}
