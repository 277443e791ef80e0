/*
 * Checks how a folder of session logs becomes rows, and how chosen rows are deleted along with
 * their files. File names carry the date, so empty or dummy files are enough to test parsing and
 * order. Deletion works on the row list in place, which lets a test compare the list and the disk
 * afterwards.
 */
#include "monitor/commands/SessionLogRows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using velmor::monitor::SessionLogRows;

std::vector<std::string> namesOf(const std::vector<SessionLogRows::Row>& rows, const std::string& folder) {
  std::vector<std::string> names;
  // The extra 1 drops the slash, so folder must come without a trailing one and be the start of
  // each path.
  for (const auto& row : rows) names.push_back(row.filepath.substr(folder.size() + 1));
  return names;
}

TEST(SessionLogRows, TheFolderListsNewestFirstWithoutHiddenNamesAndUndatedLast) {
  testsupport::TempDir dir;
  for (const char* name : {".DS_Store", "Backup 12-17-2026-10-30-05", "Restore 12-18-2026-09-00", "Undated",
                           "Backup 12-16-2026-23-59-59", "Odd 13-45-2026-00-00", "Backup 12-17-2026-10-30-05x"})
    dir.write(std::string("logs/") + name, "log");
  const std::string folder = dir.file("logs");
  const auto rows = SessionLogRows::reloadSessionLogs(folder);
  // A trailing x, or month 13 with day 45, makes the stamp unreadable; such rows follow the dated
  // ones, in name order here.
  EXPECT_EQ(namesOf(rows, folder),
            (std::vector<std::string>{"Restore 12-18-2026-09-00", "Backup 12-17-2026-10-30-05", "Backup 12-16-2026-23-59-59",
                                      "Backup 12-17-2026-10-30-05x", "Odd 13-45-2026-00-00", "Undated"}));
  EXPECT_EQ(rows[0].description, "Restore");
  EXPECT_EQ(rows[5].description, "Undated");
  EXPECT_FALSE(rows[5].startTime.has_value());
  // Seconds count: the same minute with seconds reads one second apart.
  EXPECT_EQ(*SessionLogRows::startTimeOf("12-17-2026-10-30-01") - *SessionLogRows::startTimeOf("12-17-2026-10-30"), 1);
  EXPECT_TRUE(SessionLogRows::reloadSessionLogs(dir.file("missing")).empty());
}

TEST(SessionLogRows, DeletingTwoRemovesTheirFilesAndKeepsARowWhoseFileStays) {
  testsupport::TempDir dir;
  for (const char* name : {"A 12-18-2026-09-00", "B 12-17-2026-09-00", "C 12-16-2026-09-00"}) dir.write(std::string("logs/") + name, "");
  const std::string folder = dir.file("logs");
  auto rows = SessionLogRows::reloadSessionLogs(folder);
  // With three rows, 7 and -1 match nothing and must be skipped. 0 and 2 are positions before the
  // deletion, so removing A must not make 2 point past C.
  SessionLogRows::deleteSelected(rows, {0, 2, 7, -1});
  EXPECT_EQ(namesOf(rows, folder), std::vector<std::string>{"B 12-17-2026-09-00"});
  EXPECT_FALSE(std::filesystem::exists(folder + "/A 12-18-2026-09-00"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/C 12-16-2026-09-00"));
  // A file that cannot go keeps its row.
  SessionLogRows::deleteSelected(rows, {0}, [](const std::string&) { return false; });
  EXPECT_EQ(rows.size(), 1u);
}

}  // namespace
