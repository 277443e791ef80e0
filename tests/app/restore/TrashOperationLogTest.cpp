// The records of the trash view's put backs and deletes: the session log's lines, the report's head and
// tail, and the outcome for the console, for each way an operation ends.
#include "app/restore/TrashOperationLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "tests/support/TempDir.h"

namespace trash_log_test {

using velmor::app::TrashOperationLog;
using Outcome = velmor::app::TrashViewWidget::Outcome;
using Operation = Outcome::Operation;
using Kind = Outcome::Kind;

// The hooks of this fixture note what the log hands them, so a test can compare whole vectors and
// see a missing, extra or misplaced call. Each test gets a new fixture, but the rows of a table
// share one, which is why the loops clear the vectors they compare.
class TrashOperationLogTest : public ::testing::Test {
 protected:
  // Returned by value, so a test can set searchView, emptyTrash or a notifier on its own copy
  // before it builds the log. The lambdas capture this, so a log must not be used after its
  // fixture is gone. Both clocks are fixed: the same text comes back at the start and at the end,
  // and the file time serves as the session log's file name.
  TrashOperationLog::Hooks hooks() {
    TrashOperationLog::Hooks h;
    h.sessionLogsFolder = dir.file("logs");
    h.versionLine = "Velmor Version: 1.0";
    h.userName = "ann";
    h.sessionTime = [] { return "01/02/2026 03:04:05 am"; };
    h.fileTime = [] { return "01-02-2026-03-04-05"; };
    h.recordStart = [this](const std::string& name) { records.push_back("start " + name); };
    // The result goes between the name and the total, so a failed delete of two reads "end Delete
    // failure 2". The log's path is kept apart in endLog because it lies in a temporary folder and
    // could not stand in a fixed expected line.
    h.recordEnd = [this](const std::string& name, bool success, long total, const std::string& log) {
      records.push_back("end " + name + (success ? " success " : " failure ") + std::to_string(total));
      endLog = log;
    };
    h.logReport = [this](const nlohmann::json& details) { reports.push_back(details); };
    h.uploadSessionLog = [this](const std::string& name, bool success) {
      uploads.push_back(name + (success ? " ok" : " failed"));
    };
    // The flag becomes a prefix, so one vector keeps both the order and the route of the messages:
    // a bare line is for the operation log, "interactive " for both logs, and "interactive only ",
    // from the next hook, for the interactive log alone.
    h.recordMessage = [this](const std::string& line, bool interactive) {
      messages.push_back((interactive ? "interactive " : "") + line);
    };
    h.interactiveLine = [this](const std::string& line) { messages.push_back("interactive only " + line); };
    return h;
  }

  testsupport::TempDir dir;
  std::vector<std::string> records, uploads, messages;
  std::vector<nlohmann::json> reports;
  std::string endLog;
};

// Each row starts an operation on the same two files and ends it in its own way, then compares the
// complete file, the records, the uploads and the report.
TEST_F(TrashOperationLogTest, EachEndLeavesItsLinesRecordsAndReport) {
  // The list under "Moved Content:" is what was asked for, written before the result is known: the
  // first row moves a.txt alone and still has both paths here. What was really moved is in the
  // tail.
  const std::string head = "Velmor Version: 1.0\nPutBack Operation\nUsername: ann\nStart Time: 01/02/2026 03:04:05 am\n"
                           "\nMoved Content:\n/Docs/a.txt\n/Docs/b.txt\n\n";
  const std::string deleteHead = "Velmor Version: 1.0\nDelete Operation\nUsername: ann\n"
                                 "Start Time: 01/02/2026 03:04:05 am\n\nDelete Content:\n/Docs/a.txt\n/Docs/b.txt\n\n";
  // The parentheses matter: they give fifty dashes, while braces would pick the initializer list
  // and give a string of two characters.
  const std::string rule(50, '-');
  struct Case {
    const char* name;
    Operation operation;
    Kind kind;
    std::vector<std::string> items;
    std::string reason, folder, tail, end, status;  // status empty: no report
    // A row may leave this last member out, and aggregate initialization then makes it an empty
    // string. The row "put back moving nothing" ends after its status and so expects no upload.
    std::string upload;  // empty: nothing staged for the upload
  };
  // The tails are compared byte for byte, down to "End time:" after a put back, "End Time: " after
  // a finished delete and "End Time:" with no space after a failure. A put back's total counts the
  // moved items, 1 of 2 in the first row, while a delete that fails or stops gives the number
  // asked, so failing after one of two still ends with 2. The reason "no route" is written as it
  // came, but the unauthorized user becomes "Unexpected error".
  const std::vector<Case> cases{
      {"put back of one of two", Operation::PutBack, Kind::Done, {"/Docs/a.txt"}, "", "PutBack",
       "Moved file /Docs/a.txt\nEnd time: 01/02/2026 03:04:05 am\nMoved successfully\n" + rule + "\n",
       "end PutBack success 1", "Success", "Move to Original ok"},
      {"put back moving nothing", Operation::PutBack, Kind::NothingDone, {}, "", "PutBack",
       "End time: 01/02/2026 03:04:05 am\nMoved successfully\n" + rule + "\n", "end PutBack failure 0", "Failure"},
      {"put back refused", Operation::PutBack, Kind::Failed, {}, "vdzts: Unauthorized user", "PutBack",
       "Unable to perform putback operation.\nReason: Unexpected error\nEnd Time:01/02/2026 03:04:05 am\n\n",
       "end PutBack failure 0", "Failure"},
      {"delete of both", Operation::Delete, Kind::Done, {"/Docs/a.txt", "/Docs/b.txt"}, "", "Delete",
       "Deleted [01/02/2026 03:04:05 AM] File: /Docs/a.txt\nDeleted [01/02/2026 03:04:05 AM] File: /Docs/b.txt\n"
       "\nEnd Time: 01/02/2026 03:04:05 am\nDeleted successfully\n" + rule + "\n",
       "end Delete success 2", "Success", "Delete ok"},
      {"delete failing after one", Operation::Delete, Kind::Failed, {"/Docs/a.txt"}, "no route", "Delete",
       "Deleted [01/02/2026 03:04:05 AM] File: /Docs/a.txt\nUnable to perform delete operation.\nReason: no route\n"
       "End Time:01/02/2026 03:04:05 am\n\n",
       "end Delete failure 2", "Failure", "Delete failed"},
      {"delete stopped", Operation::Delete, Kind::Cancelled, {}, "", "Delete", "\nEnd Time: 01/02/2026 03:04:05 am\n",
       "end Delete failure 2", ""},
  };
  for (const auto& c : cases) {
    records.clear();
    uploads.clear();
    reports.clear();
    // The fixed file time gives all rows of one operation the same path, so an earlier row's file
    // has to go before the next is read. On the first pass the folder does not exist yet, which
    // remove_all accepts without an error.
    std::filesystem::remove_all(dir.file("logs"));
    TrashOperationLog log(hooks());
    log.started(c.operation, {"/Docs/a.txt", "/Docs/b.txt"});
    // The 2 is the number of items asked for, and c.items holds those really done. The two differ
    // when an operation does part of its work, as in "delete failing after one".
    log.ended({c.operation, c.kind, 2, c.items, c.reason});
    const std::string file = dir.file("logs/" + c.folder + "/01-02-2026-03-04-05");
    EXPECT_EQ(log.sessionLogPath(), file) << c.name;
    EXPECT_EQ(endLog, file) << c.name;
    EXPECT_EQ(testsupport::TempDir::read(file), (c.operation == Operation::PutBack ? head : deleteHead) + c.tail)
        << c.name;
    // Comparing the whole vector also fixes the order and the number of the calls: one start, then
    // one end, with nothing between or after them.
    EXPECT_EQ(records, (std::vector<std::string>{"start " + c.folder, c.end})) << c.name;
    EXPECT_EQ(uploads, c.upload.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.upload}) << c.name;
    if (c.status.empty()) {
      EXPECT_TRUE(reports.empty()) << c.name;
    } else {
      // The outer braces are the vector's and the next pair is one json value. Its two inner pairs
      // each begin with a string, so nlohmann::json reads them as an object with two keys and not
      // as an array.
      EXPECT_EQ(reports, (std::vector<nlohmann::json>{{{"operationType", c.folder}, {"operationStatus", c.status}}}))
          << c.name;
    }
    // The mask keeps the nine permission bits, so the test asks for exactly 0600. The file names a
    // user's documents, and a group or world bit would let other accounts on the computer read it.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << c.name;
  }
}

// The search view's delete keeps the trash view's records with its own end lines, and every end but a stop
// and a failure without its reason is staged for the upload. The operation log the upload carries names the
// items deleted, and the success or the failure; the items and the failure go to the interactive log too.
TEST_F(TrashOperationLogTest, TheSearchViewsDeleteEndsInItsOwnLines) {
  const std::string rule(50, '-');
  const std::string deletedA = "Deleted [01/02/2026 03:04:05 AM] File: /Docs/a.txt";
  const std::string deletedB = "Deleted [01/02/2026 03:04:05 AM] File: /Docs/b.txt";
  struct Case {
    const char* name;
    Kind kind;
    std::vector<std::string> items;
    std::string reason, tail, upload, status;
    std::vector<std::string> operationLog;
  };
  // A finished delete here has an empty line between the end time and "Deleted successfully",
  // which the trash view's does not. The two failures differ in wording: with a.txt gone and "no
  // route" the log says "Delete operation failed with error", while a refusal before any item
  // keeps "Unable to perform delete operation". In both the interactive message carries that same
  // text, with the leading line break in the first case.
  const std::vector<Case> cases{
      {"delete of both", Kind::Done, {"/Docs/a.txt", "/Docs/b.txt"}, "",
       deletedA + "\n" + deletedB + "\n\nEnd Time: 01/02/2026 03:04:05 am\n\nDeleted successfully\n" + rule + "\n",
       "Delete ok", "Success",
       {"interactive " + deletedA, "interactive " + deletedB, "Deleted successfully"}},
      {"delete failing after one", Kind::Failed, {"/Docs/a.txt"}, "no route",
       deletedA + "\n\nDelete operation failed with error: no route\n\nEnd Time: 01/02/2026 03:04:05 am\n",
       "Delete failed", "Failure",
       {"interactive " + deletedA, "interactive \nDelete operation failed with error: no route"}},
      {"delete refused", Kind::Failed, {}, "vdzts: Unauthorized user",
       "Unable to perform delete operation.\nReason: Unexpected error\n\nEnd Time: 01/02/2026 03:04:05 am\n",
       "Delete failed", "Failure", {"interactive Unable to perform delete operation.\nReason: Unexpected error"}},
      {"delete stopped", Kind::Cancelled, {}, "", "End Time: 01/02/2026 03:04:05 am\n", "", "", {}},
  };
  for (const auto& c : cases) {
    records.clear();
    uploads.clear();
    reports.clear();
    // The messages are compared as a whole below, so lines left from the row before would fail the
    // next one.
    messages.clear();
    std::filesystem::remove_all(dir.file("logs"));
    auto h = hooks();
    // Set before the log is built, since the hooks are handed over in the constructor. The
    // operation itself stays a plain Delete, and so does the folder the file goes to.
    h.searchView = true;
    TrashOperationLog log(h);
    log.started(Operation::Delete, {"/Docs/a.txt", "/Docs/b.txt"});
    log.ended({Operation::Delete, c.kind, 2, c.items, c.reason});
    const std::string file = dir.file("logs/Delete/01-02-2026-03-04-05");
    EXPECT_EQ(testsupport::TempDir::read(file),
              "Velmor Version: 1.0\nDelete Operation\nUsername: ann\nStart Time: 01/02/2026 03:04:05 am\n"
              "\nDelete Content:\n/Docs/a.txt\n/Docs/b.txt\n\n" + c.tail)
        << c.name;
    EXPECT_EQ(uploads, c.upload.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.upload}) << c.name;
    if (c.status.empty()) {
      EXPECT_TRUE(reports.empty()) << c.name;
    } else {
      EXPECT_EQ(reports, (std::vector<nlohmann::json>{{{"operationType", "Delete"}, {"operationStatus", c.status}}}))
          << c.name;
    }
    // The count is enough in this test: one start and one end. Their texts are compared in the
    // test of the trash view's ends.
    EXPECT_EQ(records.size(), 2u) << c.name;
    EXPECT_EQ(messages, c.operationLog) << c.name;
  }
}

// The trash views' put backs, deletes and empty trash name in the operation log the upload carries what
// was done, or the failure's reason; a delete's items go there and to the interactive log, a put back's
// moved items to the interactive log alone. A stop or a put back that moved nothing adds no line.
TEST_F(TrashOperationLogTest, TheTrashViewsOperationLogNamesWhatWasDoneOrWhyNot) {
  const std::string deletedA = "Deleted [01/02/2026 03:04:05 AM] File: /Docs/a.txt";
  const std::string deletedB = "Deleted [01/02/2026 03:04:05 AM] File: /Docs/b.txt";
  struct Case {
    const char* name;
    Operation operation;
    Kind kind;
    std::vector<std::string> items;
    std::string reason;
    bool emptyTrash;
    std::vector<std::string> operationLog;
  };
  // The summary counts what was done and fits its noun: "1 item" for the single file moved
  // although two were asked for, "2 items" for both deleted. A delete that fails after a.txt has
  // that item's line first and then the bare reason, with no summary. For an emptied trash the
  // reported item "/" gets no line of its own, just "Emptied Trash".
  const std::vector<Case> cases{
      {"put back of one of two", Operation::PutBack, Kind::Done, {"/Docs/a.txt"}, "", false,
       {"interactive only Moved file /Docs/a.txt", "/Docs/a.txt \n 1 item Moved to original location successfully"}},
      {"put back moving nothing", Operation::PutBack, Kind::NothingDone, {}, "", false, {}},
      {"put back refused", Operation::PutBack, Kind::Failed, {}, "vdzts: Unauthorized user", false,
       {"Unexpected error"}},
      {"delete of both", Operation::Delete, Kind::Done, {"/Docs/a.txt", "/Docs/b.txt"}, "", false,
       {"interactive " + deletedA, "interactive " + deletedB,
        "Deleted items list:\n /Docs/a.txt\n/Docs/b.txt \n 2 items deleted from trash"}},
      {"delete failing after one", Operation::Delete, Kind::Failed, {"/Docs/a.txt"}, "no route", false,
       {"interactive " + deletedA, "no route"}},
      {"delete stopped", Operation::Delete, Kind::Cancelled, {}, "", false, {}},
      {"trash emptied", Operation::Delete, Kind::Done, {"/"}, "", true, {"Emptied Trash"}},
      {"trash not emptied", Operation::Delete, Kind::Failed, {}, "no route", true, {"no route"}},
  };
  // The session log files are left in place between rows, because this test reads nothing but the
  // messages.
  for (const auto& c : cases) {
    messages.clear();
    auto h = hooks();
    h.emptyTrash = c.emptyTrash;
    TrashOperationLog log(h);
    // The same two paths are handed over in the rows that empty the trash, which shows that their
    // message is not made from this list.
    log.started(c.operation, {"/Docs/a.txt", "/Docs/b.txt"});
    log.ended({c.operation, c.kind, 2, c.items, c.reason});
    EXPECT_EQ(messages, c.operationLog) << c.name;
  }
}

// The tree trash's empty trash: its log names the trash, not each item the run reported, and ends with
// "Emptied Trash"; a failure ends as any delete's.
TEST_F(TrashOperationLogTest, AnEmptiedTrashEndsInItsOwnLines) {
  // The list under "Delete Content:" is the single "/" handed to started().
  const std::string head = "Velmor Version: 1.0\nDelete Operation\nUsername: ann\nStart Time: 01/02/2026 03:04:05 am\n"
                           "\nDelete Content:\n/\n\n";
  struct Case {
    const char* name;
    Kind kind;
    std::string reason, tail;
  } cases[] = {
      {"emptied", Kind::Done, "",
       "\nEnd Time: 01/02/2026 03:04:05 am\nEmptied Trash successfully\n" + std::string(50, '-') + "\n"},
      {"failed", Kind::Failed, "no route",
       "Unable to perform delete operation.\nReason: no route\nEnd Time:01/02/2026 03:04:05 am\n\n"},
  };
  // Both rows report "/" as a done item, the failed one too, yet neither tail has a "Deleted" line
  // for it. That is what sets this log apart from a delete of chosen items.
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir.file("logs"));
    auto h = hooks();
    h.emptyTrash = true;
    TrashOperationLog log(h);
    log.started(Operation::Delete, {"/"});
    log.ended({Operation::Delete, c.kind, 1, {"/"}, c.reason});
    EXPECT_EQ(testsupport::TempDir::read(dir.file("logs/Delete/01-02-2026-03-04-05")), head + c.tail) << c.name;
  }
}

// A put back tells the monitor's log view at its start and at its end; a delete does not.
TEST_F(TrashOperationLogTest, APutBackTellsTheMonitorAtItsStartAndEnd) {
  std::vector<nlohmann::json> notices;
  auto h = hooks();
  // The object name is folded into the copied info, so one comparison of json values covers both
  // arguments. The vector is captured by reference and has to outlive each log that uses these
  // hooks.
  h.notifyMonitor = [&](const std::string& object, const nlohmann::json& info) {
    nlohmann::json notice = info;
    notice["object"] = object;
    notices.push_back(notice);
  };
  // The notice clock runs 70 seconds ahead of the session clock, 03:05:15 against 03:04:05, so the
  // duration has something to measure.
  h.noticeTime = [] { return "01/02/2026 03:05:15 am"; };
  const std::string duration =
      velmor::DKUtility::getSessionDurationWithStartDate("01/02/2026 03:04:05 am", "01/02/2026 03:05:15 am");
  // The first and the last notice differ in the status alone. Both clocks stand still, so even the
  // notice at the start has the 70 second duration. The total is the number asked for, sent as
  // text, and the synced count stays "0" also when a file was moved.
  const auto notice = [&](const std::string& status) {
    return nlohmann::json{{"object", "PutbackOperationDidFail"},
                          {"opType", "PutBack"},
                          {"Status", status},
                          {"TotalFileCount", "2"},
                          {"SyncFileCount", "0"},
                          {"StartTime", "01/02/2026 03:04:05 am"},
                          {"duration", duration},
                          {"username", "ann"}};
  };
  // The expected duration comes from the helper and not from a literal, so the notices would also
  // match if both were empty. This check rules that out.
  EXPECT_NE(duration, "");
  // A put back that moved nothing is told to the monitor as "Failed", the same as a real failure.
  for (const auto& [kind, status] : std::vector<std::pair<Kind, std::string>>{
           {Kind::Done, "Success"}, {Kind::NothingDone, "Failed"}, {Kind::Failed, "Failed"}}) {
    notices.clear();
    TrashOperationLog log(h);
    log.started(Operation::PutBack, {"/Docs/a.txt", "/Docs/b.txt"});
    log.ended({Operation::PutBack, kind, 2, kind == Kind::Done ? std::vector<std::string>{"/Docs/a.txt"}
                                                                : std::vector<std::string>{}, ""});
    EXPECT_EQ(notices, (std::vector<nlohmann::json>{notice("Inprogress"), notice(status)})) << status;
  }
  notices.clear();
  // The hooks still have the notifier that has just recorded the put backs, so the silence comes
  // from the operation and not from a notifier left unset.
  TrashOperationLog deletion(h);
  deletion.started(Operation::Delete, {"/Docs/a.txt"});
  deletion.ended({Operation::Delete, Kind::Done, 1, {"/Docs/a.txt"}, ""});
  EXPECT_TRUE(notices.empty());
}

// Without a session-log folder the records still go out and no file is written anywhere.
TEST_F(TrashOperationLogTest, NoFolderWritesNoFile) {
  auto h = hooks();
  // An empty folder is how the session log is switched off. The other hooks stay set, so the
  // start, the end and the report are still expected.
  h.sessionLogsFolder.clear();
  TrashOperationLog log(h);
  log.started(Operation::PutBack, {"/a.txt"});
  log.ended({Operation::PutBack, Kind::Done, 1, {"/a.txt"}, ""});
  EXPECT_EQ(log.sessionLogPath(), "");
  EXPECT_EQ(records, (std::vector<std::string>{"start PutBack", "end PutBack success 1"}));
  EXPECT_EQ(reports.size(), 1u);
  // The relative name is looked up in the working directory, where a file would land if the name
  // were used with no folder before it.
  EXPECT_FALSE(std::filesystem::exists("01-02-2026-03-04-05"));
}

}  // namespace trash_log_test
