/*
 * Checks where a restored item ends up below the destination and which Backups.backupdb folders
 * are found under it. The search turns each restored path into its location, walks down from there
 * and hands every match to a callback, which here only collects the paths. How deep it goes is
 * measured from the destination.
 */
#include "app/restore/RestoreAttributeRepair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using velmor::app::RestoreAttributeRepair;

TEST(RestoreAttributeRepair, RestoredLocationsByAccountAndSource) {
  // With the third argument true, only the last name is put below the destination, or the whole
  // path if the fourth is true too. With it false, the first name counts. A path without any name
  // gives an empty location.
  EXPECT_EQ(RestoreAttributeRepair::restoredLocation("home/ann/Pics", "/r", true, false), "/r/Pics");
  EXPECT_EQ(RestoreAttributeRepair::restoredLocation("home/ann/Pics", "/r", true, true), "/r/home/ann/Pics");
  EXPECT_EQ(RestoreAttributeRepair::restoredLocation("BackUp_nightly/ann/x", "/r", false, false), "/r/BackUp_nightly");
  EXPECT_EQ(RestoreAttributeRepair::restoredLocation("/", "/r", true, false), "");
}

TEST(RestoreAttributeRepair, FolderDepthCountsFromTheDestinationByPrefix) {
  testsupport::TempDir dir;
  // A destination whose name shares letters with the folders below it: the depth still counts them.
  const std::string destination = dir.file("abc");
  for (const char* folder : {"abc/a/Backups.backupdb", "abc/a/b/c/d/Backups.backupdb", "abc/a/b/c/d/e/f/Backups.backupdb",
                             "abc/a/.hidden/Backups.backupdb"}) {
    std::filesystem::create_directories(dir.file(folder));
  }
  std::vector<std::string> repaired;
  RestoreAttributeRepair repair(destination, [&](const std::string& folder) { repaired.push_back(folder); });
  EXPECT_EQ(repair.depthBelowDestination(destination + "/a/b"), 2u);
  // "abcd" begins with the destination's letters but is a neighbour, so nothing in it counts as
  // below.
  EXPECT_EQ(repair.depthBelowDestination(dir.file("abcd/a")), 0u);
  // "x/y/a" is searched at the destination's "a", by its last name. The folder inside ".hidden" is
  // not reported either.
  repair.searchXattributesIn({"x/y/a"}, true, false);
  // The order in which a directory is read is not fixed, so the result is sorted before comparing.
  std::sort(repaired.begin(), repaired.end());
  EXPECT_EQ(repaired, (std::vector<std::string>{destination + "/a/Backups.backupdb",
                                                destination + "/a/b/c/d/Backups.backupdb"}));  // none six levels down
}

}  // namespace
