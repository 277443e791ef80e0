/*
 * Checks how chosen items become numbered copy folders. backupFolderForItem finds the
 * Backups.backupdb folder an item lies in or a volume holds, and prepareFolders makes one new
 * folder for each item that has one, tracing those it cannot create. Only the volumes and the copy
 * folder are made on disk; the other paths are matched by their names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/engine/TimeMachineCopyStep.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace copy_step_test {

using testsupport::TempDir;

// The volumes folder is passed in, so a temporary folder can play its part. Disk is matched by
// what it contains, the /x paths by walking up their components; a relative path gives nothing
// even when it ends in the right name.
TEST(TimeMachineCopyStepTest, AnItemStandsForTheBackupFolderItNamesOrAVolumeHolds) {
  TempDir dir;
  const std::string volumes = dir.file("media");
  std::filesystem::create_directories(volumes + "/Disk/Backups.backupdb");
  std::filesystem::create_directories(volumes + "/Plain");
  struct Case {
    std::string item;
    std::optional<std::string> folder;
  } cases[] = {
      {volumes + "/Disk", volumes + "/Disk/Backups.backupdb"},
      {volumes + "/Plain", std::nullopt},
      {"/x/Backups.backupdb/Mac/2024", "/x/Backups.backupdb"},
      {"/x/Backups.backupdb", "/x/Backups.backupdb"},
      // The name inside a longer component is no backup folder: the walk stops at the root.
      {"/x/OldBackups.backupdb2/y", std::nullopt},
      {"/home/jdoe/Docs", std::nullopt},
      {"relative/Backups.backupdb", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeMachineCopyStep::backupFolderForItem(c.item, volumes), c.folder) << c.item;
}

TEST(TimeMachineCopyStepTest, EachFoundFolderGetsTheNextNumberedFolderAndFailuresAreTraced) {
  TempDir dir;
  const std::string copy = dir.file("TimeMachine") + "/";
  std::filesystem::create_directories(copy);
  std::vector<std::string> traces;
  const auto entries = TimeMachineCopyStep::prepareFolders(
      {"/a/Backups.backupdb/x", "/home/jdoe/Docs", "/b/Backups.backupdb", "/c/Backups.backupdb/y/z"}, copy,
      "", [&](const std::string& line) { traces.push_back(line); });
  ASSERT_EQ(entries.size(), 3u);
  // Each name appends the next number to the one before, giving 1, 12, 123 and not 1, 2, 3. The
  // Docs item has no backup folder and uses up no number.
  EXPECT_EQ(entries[0].folder, copy + "1");
  EXPECT_EQ(entries[1].folder, copy + "12");
  EXPECT_EQ(entries[2].folder, copy + "123");
  EXPECT_EQ(entries[1].item, "/b/Backups.backupdb");
  for (const auto& e : entries) EXPECT_TRUE(std::filesystem::is_directory(e.folder)) << e.folder;
  EXPECT_TRUE(traces.empty());

  // The parent folder does not exist, so creating "1" in it fails. The entry is still returned,
  // and the failure shows only in the trace.
  const auto failed =
      TimeMachineCopyStep::prepareFolders({"/a/Backups.backupdb"}, dir.file("missing") + "/", "",
                                          [&](const std::string& line) { traces.push_back(line); });
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "Unable to write the file:(" + dir.file("missing") + "/1)");
}

}  // namespace copy_step_test
}  // namespace velmor::daemon
