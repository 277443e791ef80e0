#include "daemon/remote/WebSockChannel.h"

#include <gtest/gtest.h>

#include <deque>

#include "common/foundation/DKUtilityFormats.h"
#include "tests/daemon/remote/PageTestRig.h"
#include "platform/OperationQueue.h"
#include "tests/support/RecordingClock.h"

namespace velmor::daemon::channel_test {
namespace {

using namespace std::chrono_literals;

// The console as a script whose every answer, posts included, comes from the script.
struct PageConsole {
  std::deque<std::optional<std::string>> answers;
  std::vector<ScriptedConsole::Request> requests;
  std::optional<ConsoleAnswer> call(const std::string& api, const std::string& body) {
    requests.push_back({api, ScriptedConsole::field(body, "cname"),
                        velmor::urlEncode::decodePerRequirement(ScriptedConsole::field(body, "content")), body});
    if (answers.empty()) return std::nullopt;
    auto text = answers.front();
    answers.pop_front();
    return text ? ConsoleAnswer::parse(*text) : std::nullopt;
  }
};

class WebSockChannelTest : public ::testing::Test, public PageRig {
 protected:
  WebSockChannelTest() {
    host.call = [this](const std::string& api, const std::string& body) { return page.call(api, body); };
  }
  std::size_t stops() {
    std::lock_guard lock(mutex);
    return operations.size();
  }
  PageConsole page;
};

const std::string kStop = "<item channel=\"restore\" cmd=\"stop\" prgtype=\"1\"/>";

struct LoopCase {
  const char* name;
  std::vector<std::optional<std::string>> answers;
  std::int64_t sequence;
  std::size_t runs;
};

TEST_F(WebSockChannelTest, ACommandRunsOncePerNewSequenceNumberAndNoAnswerLeavesTheNumber) {
  const std::vector<LoopCase> cases = {
      {"command, failed call, the same command again", {dataAnswer(5, kStop), std::nullopt, dataAnswer(5, kStop)}, 5, 1},
      {"command, unknown status, the same command again",
       {dataAnswer(5, kStop), R"({"type":"busy","seq":0})", dataAnswer(5, kStop)}, 5, 1},
      {"idle answer moves the number; a command of that number is old", {R"({"type":"ok","seq":9})", dataAnswer(9, kStop)}, 9, 0},
      {"noop moves it too", {R"({"type":"noop","seq":4})"}, 4, 0},
      {"the first element of an array counts", {"[" + dataAnswer(3, kStop) + R"(,{"type":"ok"}])"}, 3, 1},
      {"an empty array changes nothing", {"[]"}, 0, 0},
      {"same number with other content is ignored",
       {dataAnswer(2, kStop), dataAnswer(2, "<item channel=\"restore\" cmd=\"stop\" prgtype=\"3\"/>")}, 2, 1},
      {"data without content moves the number only", {R"({"type":"data","seq":6})"}, 6, 0},
      {"a refused token changes nothing", {R"({"type":"user authentication failed","seq":8})"}, 0, 0},
      {"an idle answer without a number does not run the last command again",
       {dataAnswer(5, kStop), R"({"type":"ok"})", dataAnswer(5, kStop)}, 5, 1},
  };
  for (const LoopCase& row : cases) {
    SCOPED_TRACE(row.name);
    operations.clear();
    page.answers.assign(row.answers.begin(), row.answers.end());
    const auto channel = pageChannel();
    for (std::size_t i = 0; i < row.answers.size(); ++i) channel->pollOnce();
    EXPECT_EQ(channel->sequence(), row.sequence);
    EXPECT_EQ(stops(), row.runs);
  }
}

TEST_F(WebSockChannelTest, DataWithoutContentKeepsTheRequestAsItWas) {
  page.answers = {R"({"type":"data","seq":6})", R"({"type":"data","seq":7})"};
  const auto channel = pageChannel();
  channel->pollOnce();
  channel->pollOnce();
  ASSERT_EQ(page.requests.size(), 2u);
  EXPECT_EQ(page.requests[0].api, "sub");
  EXPECT_EQ(page.requests[1].api, "sub");
  EXPECT_EQ(page.requests[1].cname, prefix() + "B1_websock");
  EXPECT_EQ(ScriptedConsole::field(page.requests[1].body, "seq"), "1");
  EXPECT_EQ(ScriptedConsole::field(page.requests[1].body, "st"), session->token.encoded());
}

TEST_F(WebSockChannelTest, AnAnswerIsPostedOnceAndTheConsolesOkReturnsToTheReadBody) {
  page.answers = {dataAnswer(3, "<item channel=\"info\" cmd=\"getsystime\"/>"), std::nullopt, R"({"type":"ok","seq":3})",
                  R"({"type":"noop","seq":3})"};
  const auto channel = pageChannel();
  channel->pollOnce();
  EXPECT_EQ(channel->operationType(), "websock");
  channel->pollOnce();  // the post fails: it goes again
  channel->pollOnce();
  EXPECT_EQ(channel->operationType(), "websockr");
  EXPECT_EQ(channel->httpsMakeUrl().find("content="), std::string::npos);
  channel->pollOnce();
  ASSERT_EQ(page.requests.size(), 4u);
  EXPECT_EQ(page.requests[1].api, "websock");
  EXPECT_EQ(page.requests[2].api, "websock");
  EXPECT_EQ(page.requests[2].content, page.requests[1].content);
  EXPECT_TRUE(velmor::DKUtility::parseDate(page.requests[1].content, "MMM dd, yyyy hh:mm:ss a").has_value())
      << page.requests[1].content;
  EXPECT_EQ(page.requests[3].api, "websockr");
  EXPECT_TRUE(page.requests[3].content.empty());
  EXPECT_EQ(channel->sequence(), 3);
}

TEST_F(WebSockChannelTest, CyclesAreASecondApartAndFailuresBackOffToThirtySeconds) {
  page.answers = {std::nullopt, std::nullopt, R"({"type":"busy"})", std::nullopt, std::nullopt, std::nullopt,
                  R"({"type":"noop"})", dataAnswer(1, kStop)};
  const auto channel = pageChannel();
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(channel->pollOnce());
  const std::vector<std::chrono::milliseconds> expected = {2s, 4s, 8s, 16s, 30s, 30s, 1s, 1s};
  EXPECT_EQ(waits, expected);
  channel->networkReachability(0);
  EXPECT_EQ(channel->pollOnce(), 30s);
  EXPECT_EQ(page.requests.size(), 8u);
}

TEST_F(WebSockChannelTest, TheLoopWaitsAtLeastASecondOnTheClockAndEndsWhenStopped) {
  auto clock = std::make_shared<testsupport::RecordingClock>();
  host.clock = clock;
  std::atomic<int> calls{0};
  // Idle answers and unknown statuses in turn.
  host.call = [&](const std::string&, const std::string&) {
    return ConsoleAnswer::parse(++calls % 2 ? R"({"type":"noop","seq":1})" : R"({"type":"odd"})");
  };
  const auto polled = pageChannel();
  std::thread stopper([&] {
    clock->waitForAsked(6);
    polled->setStopOperation();
  });
  platform::OperationQueue queue("page channel");
  queue.addOperation(polled);
  polled->waitUntilFinished();
  stopper.join();
  const auto waits = clock->waits();
  ASSERT_GE(waits.size(), 6u);
  for (const auto wait : waits) EXPECT_GE(wait, 1000ms);
  EXPECT_EQ(waits[0], 1000ms);
  EXPECT_EQ(waits[1], 2000ms);
}

TEST_F(WebSockChannelTest, ATreeViewNameWithMarkupIsEscapedBeforeTheParse) {
  const std::string folder = home + "/a&b<c";
  std::filesystem::create_directories(folder);
  dir.write("home/alice/a&b<c/inside.txt", "x");
  const std::string command = "<item pname=\"x\" channel=\"treeview\" name=\"" + folder + "\"/>";
  const auto record = ConsoleItemRecord::firstItem(WebSockChannel::escapedTreeViewName(command));
  ASSERT_TRUE(record);
  EXPECT_EQ(ConsoleItemRecord::value(*record, "name"), folder);
  EXPECT_EQ(ConsoleItemRecord::value(*record, "pname"), "x");
  EXPECT_EQ(pageChannel()->parseWebSockData(command), "<item type=\"f\" name=\"inside.txt\"/>\r\n");
  // A name that is followed by another attribute ends at its own quote.
  const auto later = ConsoleItemRecord::firstItem(
      WebSockChannel::escapedTreeViewName("<item channel=\"treeview\" name=\"a\"b&c\" pname=\"y\"/>"));
  ASSERT_TRUE(later);
  EXPECT_EQ(ConsoleItemRecord::value(*later, "name"), "a\"b&c");
  EXPECT_EQ(ConsoleItemRecord::value(*later, "pname"), "y");
}

struct DispatchCase {
  const char* command;
  std::string answerStart;  // "" for no answer
  std::size_t operations, toMonitor, toApplication;
};

TEST_F(WebSockChannelTest, EveryCommandOfTheTableReachesItsHandler) {
  std::filesystem::create_directories(home + "/dest");
  const std::string dest = home + "/dest";
  const std::vector<DispatchCase> cases = {
      {"<item channel=\"restore\"/>", "", 0, 0, 0},
      {"<item channel=\"restore\" cmd=\"getpath\"/>", "<item cmd=\"setpath\" path=", 0, 0, 0},
      {"<item channel=\"restore\" cmd=\"setpath\" path=\"DEST\"/>", "", 0, 0, 1},
      {"<item channel=\"restore\" cmd=\"restore\" path=\"DEST\" content=\"/a/b.txt\"/>", "", 1, 0, 1},
      {"<item channel=\"restore\" cmd=\"lrestore\" path=\"DEST\" content=\"/a/\"/>", "", 1, 0, 1},
      {"<item channel=\"restore\" cmd=\"stop\" prgtype=\"3\"/>", "", 1, 0, 0},
      {"<item channel=\"info\" setting=\"\"/>", "<item ip=\"10.0.0.7\"", 0, 0, 0},
      {"<item channel=\"log\" setting=\"1\" cmd=\"getlsize\"/>", "<item ip=\"10.0.0.7\" version=\"7.1\" bkploc=\"box-folder\" drive=\"\" nxtsch=\"No Event\"/>", 0, 0, 0},
      {"<item channel=\"log\" cmd=\"logdelete\" filename=\"a.log\" optype=\"Backup\"/>", "<item cmd=\"ok\"/>", 0, 1, 0},
      {"<item channel=\"info\" cmd=\"getlsize\"/>", "<item ip=\"10.0.0.7\" version=\"7.1\" bkploc=\"box-folder\" drive=\"\" nxtsch=\"No Event\" lsize=\"0\"/>", 0, 0, 0},
      {"<item channel=\"info\" cmd=\"senderr\" note=\"n\"/>", "", 0, 1, 0},
      {"<item channel=\"info\" cmd=\"setdrive\" drive=\"USB\"/>", "", 0, 0, 0},
      {"<item channel=\"info\" cmd=\"other\" filename=\"a.log\"/>", "", 0, 0, 0},
      {"<item channel=\"info\" filename=\"a.log\" operation=\"Backup\"/>", "\r\n", 0, 0, 0},
      {"<item channel=\"log\" noofdays=\"3\"/>", "\r\n", 0, 0, 0},
      {"<item channel=\"treeview\" type=\"restore\" name=\"root\"/>", "ERROR", 0, 0, 0},
      {"<item channel=\"treeview\" type=\"other\" name=\"root\"/>", "", 0, 0, 0},
      {"<item channel=\"treeview\" name=\"lroot\"/>", "", 0, 0, 0},
      {"<item channel=\"treeview\" name=\"DEST\"/>", "<item type=\"\" name=\"\"/>", 0, 0, 0},
      {"<item channel=\"elsewhere\" cmd=\"getpath\"/>", "", 0, 0, 0},
      {"not a record", "", 0, 0, 0},
  };
  const auto channel = pageChannel();
  for (const DispatchCase& row : cases) {
    std::string command = row.command;
    if (const auto at = command.find("DEST"); at != std::string::npos) command.replace(at, 4, dest);
    SCOPED_TRACE(command);
    operations.clear(), toMonitor.clear(), toApplication.clear();
    const std::string answer = channel->parseWebSockData(command);
    if (row.answerStart.empty()) EXPECT_EQ(answer, "");
    else EXPECT_EQ(answer.substr(0, row.answerStart.size()), row.answerStart);
    EXPECT_EQ(operations.size(), row.operations);
    EXPECT_EQ(toMonitor.size(), row.toMonitor);
    EXPECT_EQ(toApplication.size(), row.toApplication);
  }
}

TEST_F(WebSockChannelTest, SettingsAndDriveUsageShowTheChosenDriveTheUsedSpaceAndTheNextJob) {
  const auto channel = pageChannel();
  writeAccountFile("DestinationDrive.plist", dir.file("media/Backup Disk") + "\n");
  writeAccountFile("LocalDriveUsedSpace.plist", "123456");
  const auto next = velmor::DKUtility::parseDate("03/04/2027 05-06-07", "LL/dd/yyyy HH-mm-ss");
  ASSERT_TRUE(next);
  pages.nextScheduleTime = [&] { return next; };
  const auto scheduled = pageChannel();
  EXPECT_EQ(scheduled->sendSettingForUser(),
            "<item ip=\"10.0.0.7\" version=\"7.1\" bkploc=\"box-folder\" drive=\"Backup Disk\" nxtsch=\"03/04/2027 05-06-07\"/>");
  EXPECT_EQ(scheduled->getLBDriveUsage(),
            "<item ip=\"10.0.0.7\" version=\"7.1\" bkploc=\"box-folder\" drive=\"Backup Disk\" nxtsch=\"03/04/2027 "
            "05-06-07\" lsize=\"123456\"/>");
  std::filesystem::remove_all(accountFolder());
  EXPECT_EQ(channel->getLBDriveUsage(),
            "<item ip=\"10.0.0.7\" version=\"7.1\" bkploc=\"box-folder\" drive=\"\" nxtsch=\"No Event\" lsize=\"0\"/>");
}

TEST_F(WebSockChannelTest, AStopMapsTheProgressTypeToTheOperation) {
  struct Row {
    long prgtype;
    std::optional<std::pair<int, int>> stopped;  // operation type, start type
  };
  const std::vector<Row> rows = {{1, {{0, 0}}}, {2, {{0, 1}}}, {3, {{2, 0}}}, {4, {{0, 1}}}, {0, {}}, {5, {}}};
  const auto channel = pageChannel();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prgtype);
    operations.clear();
    channel->stopOperationForProgressType(row.prgtype);
    if (!row.stopped) {
      EXPECT_TRUE(operations.empty());
      continue;
    }
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0]["actionType"], 3);
    EXPECT_EQ(operations[0]["operationType"], row.stopped->first);
    EXPECT_EQ(operations[0]["operationStartType"], row.stopped->second);
    EXPECT_EQ(operations[0]["userName"], "acct");
    EXPECT_EQ(operations[0]["profileName"], "alice");
  }
}

TEST_F(WebSockChannelTest, AnErrorReportGoesToTheMonitorWithTheCommandAndTheAccount) {
  pageChannel()->parseWebSockData("<item channel=\"info\" cmd=\"senderr\" desc=\"it broke\"/>");
  ASSERT_EQ(toMonitor.size(), 1u);
  const auto& data = toMonitor[0]["message"]["data"];
  EXPECT_EQ(data["ChannelType"], "SendErrorReport");
  EXPECT_EQ(data["profile"], "alice");
  EXPECT_EQ(data["SendErrorReportData"]["desc"], "it broke");
  EXPECT_EQ(data["SendErrorReportData"]["userName"], "acct");
}

}  // namespace
}  // namespace velmor::daemon::channel_test
