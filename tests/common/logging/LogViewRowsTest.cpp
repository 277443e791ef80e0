#include "common/logging/LogViewRows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/logging/LogIndexFixture.h"

namespace {

using velmor::LogNode;
using velmor::LogViewRows;

class LogViewRowsTest : public testsupport::LogIndexFixture {
 protected:
  static LogNode at(std::string uname, std::string datetime, std::string files = "1") {
    LogNode n = node(std::move(uname));
    n.datetime = std::move(datetime);
    n.files = std::move(files);
    return n;
  }
  static std::map<std::string, std::string> notice(std::string name, std::string status, std::string start) {
    return {{"logfile", "03-05-2024"}, {"logFilePath", "/logs/" + name}, {"opType", name},
            {"StartTime", start},      {"TotalFileCount", "0"},          {"Status", status}};
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> names;
    for (const LogNode& n : rows_.rows()) names.push_back(n.uname.empty() ? n.logfile : n.uname);
    return names;
  }
  void refill() {
    rows_.xmlParsed({at("old", "Mar 03, 2024 10:00:00 AM"), at("new", "Mar 05, 2024 08:00:00 PM")});
    rows_.xmlParsed({at("mid", "Mar 04, 2024 11:59:59 PM")});
    rows_.displayLogsView();
  }

  LogViewRows rows_;
};

TEST_F(LogViewRowsTest, RunningOperationsStandOnTopUntilTheirEndAndCleanupSparesSchedules) {
  ASSERT_TRUE(rows_.receivelogNotification(notice("Schedule Restore", "Inprogress", "Mar 05, 2024 09:00:00 PM")));
  ASSERT_TRUE(rows_.receivelogNotification(notice("Backup", "Inprogress", "Mar 05, 2024 09:01:00 PM")));
  refill();
  EXPECT_EQ(shown(), (std::vector<std::string>{"/logs/Backup", "/logs/Schedule Restore", "new", "mid", "old"}));
  const LogNode& live = rows_.rows()[1];
  EXPECT_EQ(live.status, "In Progress");
  EXPECT_EQ(live.duration, "--:--:--");
  EXPECT_EQ(live.optype, "11");
  EXPECT_EQ(live.logname, "03-05-2024");

  rows_.receivelogNotification(notice("", "Cleanup", ""));
  refill();
  EXPECT_EQ(shown(), (std::vector<std::string>{"/logs/Schedule Restore", "new", "mid", "old"}));
  rows_.receivelogNotification(notice("Schedule Restore", "Success", "Mar 05, 2024 09:00:00 PM"));
  refill();
  EXPECT_EQ(shown(), (std::vector<std::string>{"new", "mid", "old"}));
  EXPECT_FALSE(rows_.receivelogNotification({{"Status", "Inprogress"}}));  // no "logfile"
}

TEST_F(LogViewRowsTest, ClearingTheLiveRowsNotesTheRunningOnesOnlyOnce) {
  rows_.receivelogNotification(notice("Local Restore", "Inprogress", "Mar 05, 2024 09:00:00 PM"));
  rows_.receivelogNotification({{"logfile", "x"}, {"OperationCode", "2"}, {"Status", "Inprogress"}});
  EXPECT_TRUE(rows_.removeInprogressLog());
  EXPECT_EQ(rows_.inProgressOperations(), (std::vector<std::string>{"Schedule Backup", "Local Restore"}));
  rows_.receivelogNotification(notice("Backup", "Inprogress", "Mar 05, 2024 09:00:00 PM"));
  EXPECT_FALSE(rows_.removeInprogressLog());
  EXPECT_EQ(rows_.inProgressOperations(), (std::vector<std::string>{"Schedule Backup", "Local Restore"}));
  rows_.setRemovedCalledOnce(false);
  EXPECT_TRUE(rows_.removeInprogressLog());
  EXPECT_EQ(rows_.inProgressOperations(), std::vector<std::string>{"Backup"});
}

TEST_F(LogViewRowsTest, AColumnSortKeepsTheRunningRowsOnTopAndLiveRowsAreNeverDeleted) {
  rows_.receivelogNotification(notice("Restore", "Inprogress", "Mar 05, 2024 09:00:00 PM"));
  rows_.xmlParsed({at("nine", "Mar 03, 2024 10:00:00 AM", "9"), at("ten", "Mar 04, 2024 10:00:00 AM", "10"),
                   at("two", "Mar 02, 2024 10:00:00 AM", "2")});
  rows_.displayLogsView();
  rows_.sortBy(LogViewRows::Column::files, true);
  EXPECT_EQ(shown(), (std::vector<std::string>{"/logs/Restore", "two", "nine", "ten"}));
  rows_.sortBy(LogViewRows::Column::dateTime, true);
  EXPECT_EQ(shown(), (std::vector<std::string>{"/logs/Restore", "two", "nine", "ten"}));
  rows_.sortBy(LogViewRows::Column::dateTime, false);
  EXPECT_EQ(shown(), (std::vector<std::string>{"/logs/Restore", "ten", "nine", "two"}));

  // By operation, as the names read: the program's own name (code 17) among the others.
  LogViewRows named;
  named.setFullName("Velmor");
  std::vector<LogNode> operations;
  for (const char* code : {"17", "3", "1", "5"}) {
    operations.push_back(at(code, "Mar 03, 2024 10:00:00 AM"));
    operations.back().optype = code;
  }
  named.xmlParsed(operations);
  named.sortBy(LogViewRows::Column::operation, true);
  std::vector<std::string> order;
  for (const LogNode& n : named.rows()) order.push_back(n.uname);
  EXPECT_EQ(order, (std::vector<std::string>{"1", "5", "3", "17"}));  // Backup, Delete, Restore, Velmor

  const auto deletable = rows_.deletableRows({0, 1, 3});
  ASSERT_EQ(deletable.size(), 2u);
  EXPECT_EQ(deletable[0].uname, "two");
  EXPECT_EQ(deletable[1].uname, "ten");
}

TEST_F(LogViewRowsTest, TheOrderIsNewestFirstStableForEqualDatesWithUnreadableDatesLast) {
  const auto on = [](int day) { return "Mar 0" + std::to_string(day) + ", 2024 10:00:00 AM"; };
  rows_.xmlParsed({at("a", on(3)), at("b", on(7)), at("c", on(1)), at("d", on(7)), at("i", on(4))});
  rows_.xmlParsed({at("e", "not a date"), at("f", on(5)), at("g", on(2)), at("h", on(6)), at("j", "")});
  rows_.displayLogsView();
  EXPECT_EQ(shown(), (std::vector<std::string>{"b", "d", "h", "f", "i", "a", "g", "c", "e", "j"}));
  const LogNode& kept = rows_.rows()[2];
  EXPECT_EQ(kept.datetime, on(6));
  EXPECT_EQ(kept.files, "1");
}

TEST_F(LogViewRowsTest, NamesDatesAndShownLogs) {
  EXPECT_EQ(LogViewRows::getOperationName("17", "Velmor Backup"), "Velmor Backup");
  EXPECT_EQ(LogViewRows::getOperationName("18", "Velmor Backup"), "Delete");
  EXPECT_EQ(LogViewRows::getOperationName("7", "Velmor Backup"), "Continuous Data Protection");
  EXPECT_EQ(LogViewRows::getOperationName("99", "Velmor Backup"), "Velmor Backup");

  const auto english = LogViewRows::readDate("Mar 05, 2024 09:04:07 PM", "de_DE");
  ASSERT_TRUE(english);
  EXPECT_EQ(LogViewRows::readDate("März 05, 2024 09:04:07 PM", "de_DE"), english);
  EXPECT_FALSE(LogViewRows::readDate("05/03/2024", "de_DE"));

  const std::string small = dir_.write("small.log", "line one\nline two\n");
  const std::string large = dir_.write("large.log", std::string(10'240, 'a') + "b");
  EXPECT_EQ(LogViewRows::loadTextView(small)->text, "line one\nline two\n");
  const auto clipped = LogViewRows::loadTextView(large);
  ASSERT_TRUE(clipped);
  EXPECT_TRUE(clipped->clipped);
  EXPECT_EQ(clipped->text, std::string(10'240, 'a') + "... \n [Log clipped]  ");
  EXPECT_FALSE(LogViewRows::loadTextView(dir_.file("missing.log")));
}

}  // namespace
