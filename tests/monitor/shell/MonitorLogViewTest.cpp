/*
 * Sends status notices to a view that keeps live rows in numbered slots, and deletes log files by
 * name. A running notice fills the slot its operation maps to, its end empties that slot, and
 * clearing the rows remembers which operations were running. Deletion touches both sides, the
 * files in the folder and the live row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "monitor/shell/MonitorLogView.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using velmor::monitor::MonitorLogView;

// The operation's fields are merged last and win over the common ones, so a test can pass its own
// logFilePath.
json notice(const char* status, json operation) {
  json n{{"logfile", "Backup 12-01-2026-10-00-00"},
         {"logFilePath", "/logs/Backup 12-01-2026-10-00-00"},
         {"StartTime", "Dec 01, 2026 10:00:00 AM"},
         {"TotalFileCount", 40},
         {"Status", status}};
  n.update(operation);
  return n;
}

TEST(MonitorLogViewTest, LiveRowsTakeTheirOperationsSlotAndLeaveItWhenTheOperationEnds) {
  MonitorLogView view("/nowhere", nullptr);
  // The code comes as the text "2" here and as the number 2 in the later end notice; both must
  // reach the same slot.
  view.receivelogNotification(notice("Inprogress", {{"OperationCode", "2"}}));
  ASSERT_TRUE(view.slot(2));
  EXPECT_EQ(*view.slot(2), (MonitorLogView::Row{"Backup 12-01-2026-10-00-00", "/logs/Backup 12-01-2026-10-00-00", "2",
                                                "Dec 01, 2026 10:00:00 AM", "40", "In Progress"}));
  // By name when there is no code; an operation outside the table falls into the first slot.
  view.receivelogNotification(notice("Inprogress", {{"opType", "Local Restore"}}));
  // The slot and the code are separate numbers: "Local Restore" sits in slot 5 and carries code
  // 15.
  EXPECT_EQ(view.slot(5)->optype, "15");
  view.receivelogNotification(notice("Inprogress", {{"opType", "Search"}}));
  EXPECT_TRUE(view.slot(0));
  // A clean-up clears all but the schedule slots; an end clears its own slot.
  view.receivelogNotification(platform::PlistDict{{"Status", platform::PlistValue(std::string("Cleanup"))}});
  EXPECT_FALSE(view.slot(0));
  EXPECT_FALSE(view.slot(5));
  ASSERT_TRUE(view.slot(2));
  view.receivelogNotification(notice("Completed", {{"OperationCode", 2}}));
  EXPECT_FALSE(view.slot(2));

  // Clearing the live rows keeps the names of the running ones, once until allowed again.
  view.receivelogNotification(notice("Inprogress", {{"opType", "Restore"}}));
  view.removeInprogressLog();
  EXPECT_EQ(view.inProgressOperations(), (std::vector<std::string>{"Restore"}));
  EXPECT_FALSE(view.slot(1));
  view.receivelogNotification(notice("Inprogress", {{"opType", "Backup"}}));
  // The earlier call has set the called-once mark, so this one does nothing and the Backup row
  // stays in slot 0. Resetting the mark lets the next call clear it, and the remembered names are
  // then replaced, not added to.
  view.removeInprogressLog();
  EXPECT_TRUE(view.slot(0));
  view.setRemovedCalledOnce(false);
  view.removeInprogressLog();
  EXPECT_EQ(view.inProgressOperations(), (std::vector<std::string>{"Backup"}));
}

TEST(MonitorLogViewTest, ADeleteFromTheConsoleTakesOnlyARegularFileDirectlyInTheFolder) {
  testsupport::TempDir dir;
  const std::string logs = dir.file("SessionLogs");
  std::filesystem::create_directories(logs);
  dir.write("SessionLogs/Backup 1", "log");
  dir.write("SessionLogs/Backup 1.summary", "summary");
  dir.write("SessionLogs/Backup 1_info", "info");
  dir.write("outside", "not a log");
  // The link stands in the folder but leads to a file outside, so a delete that followed it would
  // reach that file.
  std::filesystem::create_symlink(dir.file("outside"), logs + "/Link");
  std::filesystem::create_directories(logs + "/Folder");
  std::vector<std::string> traces;
  MonitorLogView view(logs, [&](const std::string& line) { traces.push_back(line); });
  view.receivelogNotification(notice("Inprogress", {{"opType", "Backup"}, {"logFilePath", logs + "/Backup 1"}}));

  // The name is the last component of whatever path is given; the live row of that operation goes too.
  EXPECT_TRUE(view.deleteLogFromRemote("/elsewhere/Backup 1", "Backup"));
  // The log takes its two companions with it, the ".summary" and "_info" files of the same name.
  for (const char* name : {"Backup 1", "Backup 1.summary", "Backup 1_info"})
    EXPECT_FALSE(testsupport::TempDir::exists(logs + "/" + name)) << name;
  EXPECT_FALSE(view.slot(0));

  struct Case {
    json logFile;
  };
  // "../outside" is cut to "outside", which is not in the folder; "dir/" has an empty last
  // component; json() is null and not a name at all.
  const Case refused[] = {{"Link"}, {"Folder"}, {".."}, {"../outside"}, {"dir/"}, {json()}, {"Missing"}};
  for (const Case& c : refused) EXPECT_FALSE(view.deleteLogFromRemote(c.logFile, "Backup")) << c.logFile.dump();
  EXPECT_TRUE(testsupport::TempDir::exists(dir.file("outside")));
  EXPECT_TRUE(std::filesystem::is_symlink(logs + "/Link"));
  EXPECT_TRUE(std::filesystem::is_directory(logs + "/Folder"));
  // One trace for each of the seven refusals and none for the delete that succeeded.
  EXPECT_EQ(traces.size(), std::size(refused));
}

}  // namespace
