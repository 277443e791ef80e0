/*
 * Runs operations through VelmorOperationLogsController against a fake host and a clock moved by
 * hand, then checks what came out. The results are messages to applications and monitors, progress
 * items, dashboard updates, a posted backup summary, and the log, index and record files on disk.
 * Most tests build a model, set its final state and call run(), which takes the controller from
 * start to completion; the tests on log blocks and taken names call the steps themselves. Tests
 * that loop over rows share one host and clock between rows, so they clear or compare against what
 * earlier rows left behind.
 */
#include <gtest/gtest.h>

#include "daemon/engine/ConsoleProgressItem.h"
#include "tests/support/FakeConsoleLink.h"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <pugixml.hpp>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/Settings.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/daemon/engine/OperationLogsFixture.h"
#include "tests/support/HttpsStandIn.h"

namespace velmor::daemon::enginetest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each record of an index file: child name -> text.
std::vector<std::map<std::string, std::string>> indexRecords(const std::string& path) {
  pugi::xml_document document;
  const std::string text = testsupport::TempDir::read(path);
  // Text that does not parse, empty text included, gives an empty list, which the caller's check
  // on the number of records then reports.
  if (!document.load_buffer(text.data(), text.size())) return {};
  std::vector<std::map<std::string, std::string>> records;
  for (pugi::xml_node node : document.child("records").children("record")) {
    std::map<std::string, std::string> record;
    for (pugi::xml_node child : node.children()) {
      std::string value;
      // An element's text can be split over several nodes, such as plain text next to a CDATA
      // section, so the parts are joined before they are compared.
      for (pugi::xml_node part : child.children()) value += part.value();
      record[child.name()] = value;
    }
    records.push_back(record);
  }
  return records;
}

class OperationLogsControllerTest : public OperationLogsFixture {
 protected:
  // Runs an operation from its start to its end with no file lines.
  std::unique_ptr<VelmorOperationLogsController> run(const std::shared_ptr<VelmorOperationDataModel>& m,
                                                     int status, const Counts& counts,
                                                     const std::optional<json>& error = std::nullopt,
                                                     const VelmorUserData& user = account()) {
    // The order matters: the start opens the logs, the clock then moves so that start and end
    // differ, and the completion closes them. With the clock at 10:15:00 the end is stamped
    // 10:15:30, which several tests expect literally.
    auto logs = this->logs(m, user);
    logs->updateTaskStartStatusInLogFiles();
    clock_->advance(30s);
    logs->updateCompleteStatusInInLogFiles(status, completion(*m, status, counts, error, user));
    // Uploads run apart from this call, so they are waited for here; otherwise a test could look
    // at files and requests while the writer is still busy.
    logs->sessionReport().writer().waitForUploads();
    return logs;
  }
  // The sends of one message type, in order.
  std::vector<testsupport::FakeEngineHost::Send> sendsOf(const std::string& type) const {
    // Filters a copy of the host's sends and keeps their order, which WhoHearsOfTheEnd relies on.
    // A message without a type counts as having an empty one and is left out.
    std::vector<testsupport::FakeEngineHost::Send> out;
    for (const auto& send : host_.sends())
      if (send.message.value("type", "") == type) out.push_back(send);
    return out;
  }
};

TEST_F(OperationLogsControllerTest, TheCompletionMessageCarriesWhatTheClientsShow) {
  auto m = model(0, 0, 0);
  m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  run(m, 0, Counts{.considered = 3, .success = 2, .sync = 1, .bytes = 1036});

  const auto sent = sendsOf("operationProgress");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "application:jane/jane.doe");
  EXPECT_EQ(sent[0].message["progressType"], 6);
  // The whole object is compared, so an added or missing key fails too. Counts and sizes travel as
  // strings ("3", "1036"), whereas the status codes are numbers and the mismatch flag is a
  // boolean.
  EXPECT_EQ(sent[0].message["operationData"], (json{{"statsData",
                                                     {{"fileCountConsideredForEngine", "3"},
                                                      {"fileCountSuccessForEngine", "2"},
                                                      {"fileCountSyncForEngine", "1"},
                                                      {"startTime", "03/07/2024 10:15:00 AM"},
                                                      {"endTime", "03/07/2024 10:15:30 AM"},
                                                      {"totalBackedUpFileSizeForEngine", "1036"},
                                                      {"DidFailureCountMismatchOccur", false}}},
                                                    {"completionStatus", 0},
                                                    {"operationResult",
                                                     {{"status", "Success"},
                                                      {"statusCode", 0},
                                                      {"resultText", "Backup operation completed successfully."}}},
                                                    {"shouldShowDisplaySummary", "1"}}));
}

TEST_F(OperationLogsControllerTest, ErrorTextAndSummaryFlagOfTheCompletionMessage) {
  const std::string cancelled =
      "Unable to continue the operation. \nReason: Backup operation cancelled by the user.";
  // The status handed to the controller and the completionStatus sent to clients are numbered
  // differently: in these rows 0 stays 0, 2 (failed) becomes 1 and 3 (cancelled) becomes 2.
  struct Row {
    std::string name;
    int type, detailed, startType, status, state, cancelType;
    bool remote;
    std::optional<json> error;
    std::optional<std::string> errorString;
    std::string showSummary;
    int completionStatus;
  };
  // An error text wins over the cancellation text. A failure gets the line "Unable to perform the
  // backup operation." in front of its reason, while a cancel shows the reason alone. Code 1007
  // has its text replaced entirely. Without an error, a backup with cancel type 0 or 6 gets the
  // cancellation text, and cancel type 1 or a restore gets no errorString at all.
  const std::vector<Row> rows = {
      {"cancelled by the user", 0, 0, 0, 3, 2, 0, false, std::nullopt, cancelled, "1", 2},
      {"stopped for another backup", 1, 8, 0, 3, 2, 6, false, std::nullopt, cancelled, "1", 2},
      {"cut off", 0, 0, 0, 3, 2, 1, false, std::nullopt, std::nullopt, "1", 2},
      {"a restore cancelled", 2, 2, 0, 3, 2, 0, false, std::nullopt, std::nullopt, "1", 2},
      {"failed with an error", 0, 0, 0, 2, 3, 0, false, errorData(1004, "Reason: Quota exceeded."),
       "Unable to perform the backup operation.\nReason: Quota exceeded.", "1", 1},
      {"a cancel with an error text", 0, 0, 0, 3, 2, 0, false, errorData(1004, "Reason: Quota exceeded.", 2),
       "Reason: Quota exceeded.", "1", 2},
      {"the replaced computer", 0, 0, 0, 2, 3, 0, false, errorData(1007, "Invalid device id"),
       "Unable to perform the backup operation.\nThis computer has been replaced by another computer.", "1",
       1},
      {"scheduled", 0, 0, 1, 0, 4, 0, false, std::nullopt, std::nullopt, "0", 0},
      {"from the web console", 0, 0, 0, 0, 4, 0, true, std::nullopt, std::nullopt, "0", 0},
      {"stopped for Verify Now", 0, 0, 0, 3, 2, 3, false, std::nullopt, std::nullopt, "0", 2},
      {"stopped for new exclusions", 0, 0, 0, 3, 2, 4, false, std::nullopt, std::nullopt, "0", 2},
      {"stopped for a changed set", 0, 0, 0, 3, 2, 5, false, std::nullopt, std::nullopt, "0", 2},
  };
  for (const auto& row : rows) {
    // The host collects sends across runs, so without this a row could pass on the message of the
    // row before it.
    host_.clear();
    auto m = model(row.type, row.detailed, row.startType);
    m->setOperationCurrentState(row.state);
    m->setOperationCancellationType(row.cancelType);
    m->setIsOpStartedFromRemote(row.remote);
    run(m, row.status, Counts{.considered = 1, .success = 1, .bytes = 1}, row.error);
    const auto sent = sendsOf("operationProgress");
    // Ends the test if nothing was sent, because back() on an empty vector is undefined.
    ASSERT_FALSE(sent.empty()) << row.name;
    const json& data = sent.back().message["operationData"];
    EXPECT_FALSE(data.contains("errorData")) << row.name;
    if (row.errorString)
      EXPECT_EQ(data["statsData"].value("errorString", "<none>"), *row.errorString) << row.name;
    else
      EXPECT_FALSE(data["statsData"].contains("errorString")) << row.name;
    EXPECT_EQ(data["shouldShowDisplaySummary"], row.showSummary) << row.name;
    EXPECT_EQ(data["completionStatus"], row.completionStatus) << row.name;
  }
}

TEST_F(OperationLogsControllerTest, WhoHearsOfTheEnd) {
  struct Row {
    int startType;
    std::vector<std::string> completionTo;
  };
  // A scheduled operation's end reaches its profile's monitor first, then that profile's application.
  const std::vector<Row> rows = {{0, {"application:jane/jane.doe"}},
                                 {1, {"monitor:jane", "application:jane/jane.doe"}},
                                 {2, {}},
                                 {3, {"application:jane/jane.doe"}}};
  // Comparing the full list of receivers checks their order and also that nobody else was told.
  // For start type 2 that list is empty, though the operation itself completes as usual.
  for (const auto& row : rows) {
    host_.clear();
    auto m = model(0, 0, row.startType);
    m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
    run(m, 0, Counts{.considered = 1, .success = 1, .bytes = 1});
    std::vector<std::string> to;
    for (const auto& send : sendsOf("operationProgress")) to.push_back(send.to);
    EXPECT_EQ(to, row.completionTo) << row.startType;

    // The monitor of the operation's profile shows a row while it runs, and its result.
    std::vector<std::string> rowsSent;
    for (const auto& send : sendsOf("InProgressLog")) {
      EXPECT_EQ(send.to, "monitor:jane");
      rowsSent.push_back(send.message["data"]["Status"]);
    }
    // Start type 3 shares its label with type 2 but does get monitor rows, so the exception holds
    // for type 2 alone.
    if (row.startType == 2)
      EXPECT_TRUE(rowsSent.empty());
    else
      EXPECT_EQ(rowsSent, (std::vector<std::string>{"Inprogress", "Success"})) << row.startType;
  }
  // Nothing this build lacks was asked for.
  EXPECT_TRUE(host_.unavailable().empty());
}

TEST_F(OperationLogsControllerTest, WatchingBrowsersEndWithTheStopItemExceptForContinuousProtection) {
  // The last argument of each stop item is the same number that OperationLogDetails gives as the
  // code of an interactive backup (1) and an interactive restore (3).
  const struct {
    int type;
    int startType;
    std::vector<std::string> items;
  } rows[] = {
      {0, 0, {ConsoleProgressItem::stop("Backup", "jane.doe", "1")}},
      {2, 0, {ConsoleProgressItem::stop("Restore", "jane.doe", "3")}},
      {0, 2, {}},
  };
  for (const auto& row : rows) {
    auto channel = std::make_shared<testsupport::FakeProgressChannel>();
    // A new channel replaces the previous one for each row, so items() holds this run's items only
    // and the comparison also rules out extras.
    host_.progressChannels = {channel};
    auto m = model(row.type, 0, row.startType);
    m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
    run(m, 0, Counts{.considered = 1, .success = 1, .bytes = 1});
    EXPECT_EQ(channel->items(), row.items) << row.type << " " << row.startType;
  }
  host_.progressChannels.clear();
}

TEST_F(OperationLogsControllerTest, TheConsolesDashboardHearsOfABackupsStartAndEndAndOfContinuousProtectionsEnd) {
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> updates;
  ConsoleDashboardLink link;
  // With the polling flow off, the updates are expected through the callback below, which records
  // them.
  link.shouldFollowPollingFlow = false;
  // This runs on another thread, hence the mutex. Only the text from the first underscore on is
  // kept, so the expectations do not depend on what precedes it; a text without an underscore
  // would make substr throw.
  link.updateBackupStatusInDashboard = [&](const std::string& text, int progress, bool) {
    std::lock_guard lock(mutex);
    updates.emplace_back(text.substr(text.find('_')), progress);
  };
  host_.setDashboardLink(link);
  // In the expected texts the first number is 3 at the start, 0 after a success and 1 after a
  // failure, and the second is 0 for online and 1 for local backups. The progress is 1 while
  // running and 0 at the end, so a failed local backup gives {"_3_1", 1} and then {"_1_1", 0}.
  const struct {
    const char* what;
    int type, startType, status, state;
    std::vector<std::pair<std::string, int>> expected;
  } rows[] = {
      {"online backup", 0, 0, 0, 4, {{"_3_0", 1}, {"_0_0", 0}}},
      {"failed local backup", 1, 0, 2, 3, {{"_3_1", 1}, {"_1_1", 0}}},
      {"continuous protection", 0, 2, 0, 4, {{"_0_0", 0}}},
      {"online restore", 2, 0, 0, 4, {}},
  };
  for (const auto& row : rows) {
    {
      std::lock_guard lock(mutex);
      updates.clear();
    }
    // Turns the type into a matching detailed type: 0 stays 0, a local backup gets 8 and a restore
    // stays 2.
    auto m = model(row.type, row.type == 1 ? 8 : row.type, row.startType);
    m->setLocalBackupDrivePath("/media/USB");
    m->setOperationCurrentState(row.state);
    run(m, row.status, Counts{.considered = 1, .success = row.status == 0 ? 1u : 0u, .bytes = 1});
    // The updates are handed to the link on a queue of their own.
    const auto arrived = [&] {
      // The lambda takes the lock itself, so it must not be called while the mutex is held;
      // std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(mutex);
      return updates.size() >= row.expected.size();
    };
    // Polls for up to about ten seconds and stops as soon as enough updates are in. The restore
    // row expects none, so it passes straight through and depends on the pause that follows.
    for (int i = 0; i < 2000 && !arrived(); ++i) std::this_thread::sleep_for(5ms);
    // Room for an update that should not come.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(updates, row.expected) << row.what;
  }
  // The link's callback refers to this test's local mutex and vector, so it is taken off the host
  // while they still exist.
  host_.setDashboardLink(std::nullopt);
}

TEST_F(OperationLogsControllerTest, FailedFilesDecideWhateverTheLastErrorWas) {
  struct Row {
    Counts counts;
    std::string status;
  };
  // Both rows end with status 0 and the same network error, so only the counts differ: 50 failures
  // in 100 files give "Failure", 3 in 100 give "Success*".
  for (const Row& row : {Row{{.considered = 100, .success = 50, .failure = 50, .bytes = 1}, "Failure"},
                         Row{{.considered = 100, .success = 97, .failure = 3, .bytes = 1}, "Success*"}}) {
    auto m = model(0, 0, 0);
    m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
    const auto logs = run(m, 0, row.counts, errorData(1009, "Reason: Network is unreachable.", 2));
    EXPECT_EQ(logs->logsDataModel().status(), row.status) << row.counts.failure;
  }
}

// Two operations on one day go into the same index file, in the order they ran. The online one
// comes first and has a session report, while the local one is marked "NO File".
TEST_F(OperationLogsControllerTest, TheDaysIndexGetsTheOperationsRecord) {
  auto online = model(0, 0, 0);
  online->setOperationCurrentState(VelmorOperationDataModel::kStateFailed);
  // The characters &, < and > have meaning in XML. The alert must come back from the parsed index
  // exactly as given, which shows that they were escaped on writing.
  run(online, 2, Counts{.considered = 2, .success = 1, .sync = 1, .bytes = 10},
      errorData(1004, "Reason: Quota & <limits> exceeded."));
  auto local = model(1, 8, 0);
  local->setLocalBackupDrivePath("/media/USB");
  local->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  const auto localLogs = run(local, 0, Counts{.considered = 1, .success = 1, .bytes = 5});

  const auto records = indexRecords(sessionLogs() + "/LOGXML/03-07-2024.xml");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("status"), "Failure");
  EXPECT_EQ(records[0].at("lpath"), "03-07-2024_03072024101500.txt") << "the session report's file";
  EXPECT_EQ(records[0].at("alert"),
            "Unable to perform the backup operation.\nReason: Quota & <limits> exceeded.");
  EXPECT_EQ(records[0].at("optype"), "1");
  EXPECT_EQ(records[0].at("files"), "2");
  // The number of backed-up files includes those already in sync: 1 success and 1 sync give 2.
  EXPECT_EQ(records[0].at("backedupfiles"), "2");
  EXPECT_EQ(records[1].at("status"), "Success");
  EXPECT_EQ(records[1].at("lpath"), "NO File");
  EXPECT_EQ(records[1].at("optype"), "13");
  // The fallback "?" makes a missing log path fail the comparison instead of throwing.
  EXPECT_EQ(records[1].at("logfile"), localLogs->pathForDetailsLogFile().value_or("?"));
}

TEST_F(OperationLogsControllerTest, TheDashboardHearsOfOnlineBackupsOnly) {
  testsupport::HttpTestContext http;
  testsupport::HttpsStandIn server;
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir_.file("settings.plist"),
      platform::PlistValue(
          platform::PlistDict{{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(server.port())}}),
      0600));
  Settings::shared().reloadForTesting();

  struct Row {
    std::string name;
    int type, detailed, startType, serverType, status, state;
    Counts counts;
    std::optional<std::string> letter;  // nullopt: no summary posted
  };
  // Letter C stands for two outcomes: a cancelled backup and one that completed with a few
  // failures (4 of 100). The last four rows differ from the first in start type, server type or
  // operation type, and each of these alone is enough to keep the summary from being posted.
  const std::vector<Row> rows = {
      {"success", 0, 0, 0, 0, 0, 4, {.considered = 3, .success = 3, .bytes = 30}, "S"},
      {"mostly success",
       0,
       0,
       1,
       0,
       0,
       4,
       {.considered = 100, .success = 96, .failure = 4, .bytes = 30},
       "C"},
      {"failure", 0, 0, 0, 0, 2, 3, {.considered = 3, .success = 1, .bytes = 30}, "F"},
      {"cancelled", 0, 0, 0, 0, 3, 2, {.considered = 3, .success = 1, .bytes = 30}, "C"},
      {"continuous protection", 0, 0, 2, 0, 0, 4, {.considered = 3, .success = 3, .bytes = 30}, std::nullopt},
      {"rsync account", 0, 0, 0, 3, 0, 4, {.considered = 3, .success = 3, .bytes = 30}, std::nullopt},
      {"local backup", 1, 8, 0, 0, 0, 4, {.considered = 3, .success = 3, .bytes = 30}, std::nullopt},
      {"online restore", 2, 2, 0, 0, 0, 4, {.considered = 3, .success = 3, .bytes = 30}, std::nullopt},
  };
  for (const auto& row : rows) {
    // The server's count runs on over all rows, so each row is judged by the difference it makes.
    const int before = server.requestCount("/cgi-bin/dunmeer_backup_summary.cgi");
    auto m = model(row.type, row.detailed, row.startType, row.serverType);
    m->setLocalBackupDrivePath("/media/USB");
    m->setOperationCurrentState(row.state);
    // The server type goes into the account as well as the model, so the two agree for the row.
    run(m, row.status, row.counts, std::nullopt, account(row.serverType));
    const auto requests = server.requests();
    if (!row.letter) {
      EXPECT_EQ(server.requestCount("/cgi-bin/dunmeer_backup_summary.cgi"), before) << row.name;
      continue;
    }
    ASSERT_EQ(server.requestCount("/cgi-bin/dunmeer_backup_summary.cgi"), before + 1) << row.name;
    // Reads the last request on record, so this check needs the summary to be the final request of
    // a run.
    const std::string body = requests.back().body;
    // The ampersands on both sides make the letter match as the complete value of the field, not
    // as part of a longer one.
    EXPECT_NE(body.find("&backup_status=" + *row.letter + "&"), std::string::npos)
        << row.name << ": " << body;
    // The exact body holds the end time 10:15:30, so this row has to stay first: later rows start
    // after the clock has moved on. It also shows the encoding, with & and = in the password as
    // %26 and %3D and spaces as %20.
    if (row.name == "success") {
      EXPECT_EQ(body,
                "username=jane.doe&password=pa%26ss%3Dword&device_type=2&backup_status=S&backup_type=1&"
                "backup_quota=30%20bytes"
                "&backup_date=2024-03-07%2010%3A15%3A30&device_name=Janes%20Laptop&backup_file_count=3"
                "&backup_success_file_count=3&backup_failure_file_count=0&existing_file_count=0");
    }
    clock_->advance(1h);
  }
}

TEST_F(OperationLogsControllerTest, LinesFromManyThreadsReachTheLogWholeAndInBlocks) {
  auto m = model(1, 8, 0);
  m->setLocalBackupDrivePath("/media/USB");
  auto logs = this->logs(m);
  logs->updateTaskStartStatusInLogFiles();
  const std::string path = logs->pathForDetailsLogFile().value_or("");
  ASSERT_FALSE(path.empty());
  // The header is already in the file after the start, so its size is taken now and subtracted
  // from later sizes.
  const std::size_t headerSize = read(path).size();

  // With its newline a line has 83 to 86 characters, so the 6,000 lines come to 511,560
  // characters, close to ten blocks. That is enough for many block writes while the threads
  // compete.
  constexpr int kThreads = 4, kLines = 1500;
  const auto lineText = [](int thread, int n) {
    return " [Copy] [03/07/2024 10:15:05 AM] File: /data/thread" + std::to_string(thread) + "/file-" +
           std::to_string(n) + ".dat File size: 1.02 KB";
  };
  std::vector<std::thread> threads;
  // The thread number is captured by value because the loop goes on changing t while the threads
  // run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < kLines; ++n) logs->updateProgressInLogsFileWithMsg(lineText(t, n), nullptr, false);
    });
  for (auto& thread : threads) thread.join();

  // What is written so far went in blocks of at least 51,200 characters; less than one block waits.
  std::size_t total = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kLines; ++n) total += lineText(t, n).size() + 1;
  const std::size_t written = read(path).size() - headerSize;
  EXPECT_GE(written, OperationDetailsLog::kBlockSize);
  // The extra 100 leaves room for one line, at most 86 characters here. The subtraction is
  // unsigned, so if more had been written than was sent, the result would wrap to a huge number
  // and fail as well.
  EXPECT_LT(total - written, OperationDetailsLog::kBlockSize + 100);

  m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  // Completion writes out the part of a block that was still waiting. Only after it can the file
  // be expected to hold each line.
  logs->updateCompleteStatusInInLogFiles(
      0, completion(*m, 0, Counts{.considered = 1, .success = 1, .bytes = 1}));
  std::istringstream lines(read(path).substr(headerSize));
  std::set<std::string> seen;
  std::string text;
  int fileLines = 0;
  while (std::getline(lines, text)) {
    if (text.find("File: /data/thread") == std::string::npos) continue;
    ++fileLines;
    seen.insert(text);
  }
  // The two checks work together: 6,000 file lines in total, and each of the 6,000 different texts
  // found among them. So no line is lost, doubled, cut or mixed with another.
  EXPECT_EQ(fileLines, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kLines; ++n) EXPECT_TRUE(seen.count(lineText(t, n))) << t << "/" << n;
}

// The names for 10:15:00 and 10:15:01 are taken by a link and an ordinary file, so the log gets
// 10-15-02. Both the link's target and the earlier log must keep their content.
TEST_F(OperationLogsControllerTest, ATakenNameGivesTheLogTheNextSecond) {
  const std::string folder = sessionLogs() + "/Backup";
  std::filesystem::create_directories(folder);
  // A folder made by a test running as root belongs to root, so it is handed to the profile's
  // user, who owns it in normal use.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), profile_.uid, profile_.gid), 0);
  }
  const std::string target = dir_.write("target.txt", "untouched");
  std::filesystem::create_symlink(target, folder + "/03-07-2024-10-15-00");
  dir_.write("home/.local/share/velmor/SessionLogs/Backup/03-07-2024-10-15-01", "an earlier operation");

  auto m = model(0, 0, 0);
  auto logs = this->logs(m);
  logs->updateTaskStartStatusInLogFiles();
  EXPECT_EQ(logs->pathForDetailsLogFile(), folder + "/03-07-2024-10-15-02");
  EXPECT_EQ(read(target), "untouched");
  EXPECT_EQ(read(folder + "/03-07-2024-10-15-01"), "an earlier operation");
}

TEST_F(OperationLogsControllerTest, LinksInPlaceOfTheFoldersAreNotFollowed) {
  const std::string elsewhere = dir_.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  // SessionLogs itself is a real folder; only the two folders inside it are links, so the refusal
  // tested here happens one level down.
  std::filesystem::create_directories(sessionLogs());
  std::filesystem::create_symlink(elsewhere, sessionLogs() + "/LOGXML");
  std::filesystem::create_symlink(elsewhere, sessionLogs() + "/Backup");

  auto m = model(0, 0, 0);
  m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  const auto logs = run(m, 0, Counts{.considered = 1, .success = 1, .bytes = 1});
  // No details log is opened at all, rather than one under another path, and the target folder
  // stays empty although the run went through start and completion.
  EXPECT_FALSE(logs->pathForDetailsLogFile());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  // The end still reaches the clients.
  EXPECT_EQ(sendsOf("operationProgress").size(), 1u);
}

TEST_F(OperationLogsControllerTest, EveryFileHasItsOwnerAndMode) {
  auto m = model(0, 0, 0);
  m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  const auto logs = run(m, 0, Counts{.considered = 1, .success = 1, .bytes = 1});
  const std::string path = logs->pathForDetailsLogFile().value_or("");
  ASSERT_FALSE(path.empty());
  const uid_t user = profile_.uid;
  // Everything under the session logs belongs to the profile's user and is closed to others: 0700
  // for folders and 0600 for files. The two files in the upload folder differ on both counts,
  // being readable by others and owned by the user the process runs as.
  for (const std::string& folder : {sessionLogs(), sessionLogs() + "/Backup", sessionLogs() + "/LOGXML"}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(ownerOf(folder), user) << folder;
  }
  for (const std::string& file :
       {path, path + ".summary", path + "_info", sessionLogs() + "/LOGXML/03-07-2024.xml"}) {
    EXPECT_EQ(modeOf(file), 0600u) << file;
    EXPECT_EQ(ownerOf(file), user) << file;
  }
  // What the daemon keeps for the application lies in the account's own folder, the daemon's.
  for (const std::string name : {"BackupTime.txt", "FileCountInfo.plist"}) {
    EXPECT_EQ(modeOf(uploadFolder() + "/" + name), 0644u) << name;
    EXPECT_EQ(ownerOf(uploadFolder() + "/" + name), ::geteuid()) << name;
  }
}

TEST_F(OperationLogsControllerTest, ScheduledOnlineBackupsKeepTheFailureRecord) {
  const std::string recordPath = dir_.file(std::string("state/users/") + kAccount + "/BackupFailCount.plist");
  std::filesystem::create_directories(std::filesystem::path(recordPath).parent_path());
  // Starts from a record with one earlier failure, so the test can tell counting on from starting
  // again at 1. The keys, including the spelling "BackuoFailCount", have to match the stored ones
  // exactly.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      recordPath,
      platform::PlistValue(platform::PlistDict{
          {"ScheduleTime", platform::PlistValue(platform::PlistDate{logsTestTime() - 48h})},
          {"BackuoFailCount", 1},
          {"BackupFailUser", kAccount}}),
      0644));

  auto failed = model(0, 0, 1);
  failed->setOperationCurrentState(VelmorOperationDataModel::kStateFailed);
  // The error text has a line break inside and gets another after the prefix. The stored message
  // shows both as spaces, so it stays on one line.
  run(failed, 2, Counts{.considered = 1}, errorData(1004, "Reason: Quota exceeded.\nTry later."));
  auto record = platform::PropertyList::readDictionary(recordPath);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("BackuoFailCount"), platform::PlistValue(2));
  EXPECT_EQ(
      record->at("BackupFailureMsg"),
      platform::PlistValue("Unable to perform the backup operation. Reason: Quota exceeded. Try later."));

  // An interactive success only notes its time.
  auto succeeded = model(0, 0, 0);
  succeeded->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  run(succeeded, 0, Counts{.considered = 1, .success = 1, .bytes = 1});
  record = platform::PropertyList::readDictionary(recordPath);
  // The count is still 2, so this success did not reset it. The success time equals the clock's
  // present reading because nothing has moved the clock since the run ended.
  EXPECT_EQ(record->at("BackuoFailCount"), platform::PlistValue(2));
  EXPECT_EQ(record->at("BackupSuccessTime"), platform::PlistValue(platform::PlistDate{clock_->systemNow()}));
}

}  // namespace
}  // namespace velmor::daemon::enginetest
