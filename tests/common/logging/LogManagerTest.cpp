#include "common/logging/LogManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/logging/DailyLogIndexAppender.h"
#include "common/logging/LogParseOperation.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "tests/common/logging/LogIndexFixture.h"

namespace {

using velmor::LogManager;
using velmor::LogNode;
using velmor::LogParseOperation;

class LogManagerTest : public testsupport::LogIndexFixture {
 protected:
  void SetUp() override {
    LogIndexFixture::SetUp();
    std::filesystem::create_directories(indexFolder());
    manager_ = std::make_unique<LogManager>(indexFolder(), home(), master_, clock_);
  }
  void TearDown() override {
    manager_.reset();
    LogIndexFixture::TearDown();
  }

  void writeDay(const std::string& name, const std::vector<LogNode>& nodes) {
    ASSERT_TRUE(manager_->writeToXMLFile(name, nodes));
  }
  // Lets the queued parses run and their records arrive, until `count` batches have come in all.
  void deliver(std::size_t count) {
    manager_->waitForParses();
    ASSERT_TRUE(pump_.runUntil([&] { return master_->batches.size() >= count; }));
  }
  std::vector<std::string> unames(std::size_t batch) const {
    std::vector<std::string> names;
    for (const LogNode& n : master_->batches.at(batch)) names.push_back(n.uname);
    return names;
  }

  std::shared_ptr<testsupport::RecordingLogMaster> master_ = std::make_shared<testsupport::RecordingLogMaster>();
  std::unique_ptr<LogManager> manager_;
};

TEST_F(LogManagerTest, AWholeFileIsTheDocumentedTextAndValuesSurviveAWriteAndARead) {
  LogNode odd = node("a&b<c>\"d'");
  odd.content = "line ]]> one!!!<two>";
  odd.optype = "07";
  odd.alert = "disk & full";
  odd.size = "1024";
  odd.backedupfiles = "4";
  EXPECT_EQ(LogManager::getXMLfromNodes({node("ann")}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n<record>\n"
            "\t<datetime>Mar 04, 2024 09:04:07 PM</datetime>\n\t<uname>ann</uname>\n\t<files>3</files>\n"
            "\t<filesinsync>1</filesinsync>\n\t<status>Success</status>\n\t<duration>00:01:02</duration>\n"
            "\t<content>Ref : Username - ann!!!</content>\n\t<optype>1</optype>\n\t<lpath>No File</lpath>\n"
            "\t<logfile>No File</logfile>\n\t<logname>03-04-2024</logname>\n\t<alert></alert>\n"
            "\t<size></size>\n\t<backedupfiles></backedupfiles>\n</record>\n</records>\n");

  writeDay("03-04-2024", {odd, node("bob")});
  const LogParseOperation parsed(testsupport::TempDir::read(indexFolder() + "/03-04-2024.xml"));
  ASSERT_TRUE(parsed.parsedData());
  ASSERT_EQ(parsed.parsedData()->size(), 2u);
  odd.optype = "7";  // written as an integer
  EXPECT_EQ(parsed.parsedData()->front(), odd);
  EXPECT_TRUE(manager_->writeToXMLFile("03-01-2024", {}));
  EXPECT_FALSE(testsupport::TempDir::exists(indexFolder() + "/03-01-2024.xml"));
}

TEST_F(LogManagerTest, EachDayIsReadOnceWithItsContinuousProtectionFileAndSyncFilesAlone) {
  writeDay("03-04-2024", {node("ordinary")});
  writeDay("03-04-2024_cdp", {node("cdp", "No File", "03-04-2024_cdp")});
  writeDay("03-03-2024_sync", {node("sync")});
  writeDay("03-02-2024_cdp", {node("cdp only", "No File", "03-02-2024_cdp")});
  manager_->fetchAllLogs();
  deliver(3);
  manager_->waitForParses();
  pump_.runUntil([] { return true; });
  ASSERT_EQ(master_->batches.size(), 3u);
  EXPECT_EQ(unames(0), std::vector<std::string>{"cdp only"});
  EXPECT_EQ(unames(1), std::vector<std::string>{"cdp"});
  EXPECT_EQ(unames(2), std::vector<std::string>{"ordinary"});
}

TEST_F(LogManagerTest, PastDaysComeFromTheCacheButTodayIsParsedOnEveryRequest) {
  for (const std::string day : {"03-04-2024", "03-05-2024"}) {
    writeDay(day, {node("first")});
    manager_->parseXmlFile(day);
    deliver(master_->batches.size() + 1);
    manager_->addToLogCache(day, master_->batches.back());
    writeDay(day, {node("second")});
  }
  const std::size_t before = master_->batches.size();
  manager_->parseXmlFile("03-04-2024");
  EXPECT_FALSE(manager_->isParsed());
  ASSERT_EQ(master_->batches.size(), before + 1);  // handed on at once
  EXPECT_EQ(unames(before), std::vector<std::string>{"first"});
  manager_->parseXmlFile("03-05-2024");
  EXPECT_TRUE(manager_->isParsed());
  EXPECT_EQ(manager_->currentLog(), "03-05-2024");
  deliver(before + 2);
  EXPECT_EQ(unames(before + 1), std::vector<std::string>{"second"});
}

TEST_F(LogManagerTest, ADamagedDayYieldsNothingAndTheRangeReadsEveryDayBeforeItsEnd) {
  dir_.write("home/ann/SessionLogs/LOGXML/03-02-2024.xml", "<records><record><uname>x</uname></records>");
  writeDay("03-03-2024", {node("third")});
  writeDay("03-04-2024", {node("fourth")});
  writeDay("03-05-2024", {node("fifth")});
  manager_->fetchLogsFrom(when_ - std::chrono::hours(24 * 3 + 21), when_ - std::chrono::hours(21));
  deliver(2);
  manager_->waitForParses();
  ASSERT_EQ(master_->batches.size(), 2u);
  EXPECT_EQ(unames(0), std::vector<std::string>{"third"});
  EXPECT_EQ(unames(1), std::vector<std::string>{"fourth"});
}

// The week after the autumn change of the clock: its Sunday has 25 hours.
TEST_F(LogManagerTest, AWeekAcrossTheClockChangeReadsEachDayOnceTodayIncluded) {
  testsupport::LocalTimeZone berlin("Europe/Berlin");
  const std::chrono::system_clock::time_point monday{std::chrono::seconds(1730106000)};  // 2024-10-28 10:00 CET
  const std::chrono::system_clock::time_point weekAgo{std::chrono::seconds(1729461600)};  // 2024-10-21 00:00 CEST
  clock_->setSystemNow(monday);
  writeDay("10-27-2024", {node("sunday")});
  writeDay("10-28-2024", {node("monday")});
  manager_->fetchLogsFrom(weekAgo, monday);
  manager_->waitForParses();
  bool drained = false;
  platform::DispatchQueue::main()->async([&] { drained = true; });
  ASSERT_TRUE(pump_.runUntil([&] { return drained; }));
  ASSERT_EQ(master_->batches.size(), 2u);
  EXPECT_EQ(unames(0), std::vector<std::string>{"sunday"});
  EXPECT_EQ(unames(1), std::vector<std::string>{"monday"});
}

TEST(LogNodeTest, EachElementNameHasItsOwnFieldAndNoOtherNameHasOne) {
  LogNode n;
  const std::pair<const char*, std::string*> fields[] = {
      {"datetime", &n.datetime},       {"uname", &n.uname},     {"files", &n.files},
      {"filesinsync", &n.filesinsync}, {"status", &n.status},   {"duration", &n.duration},
      {"optype", &n.optype},           {"content", &n.content}, {"lpath", &n.lpath},
      {"logfile", &n.logfile},         {"logname", &n.logname}, {"alert", &n.alert},
      {"size", &n.size},               {"backedupfiles", &n.backedupfiles},
  };
  for (const auto& [name, field] : fields) EXPECT_EQ(n.field(name), field) << name;
  for (const char* other : {"", "Size", "sizes", "siz", "record", "uname ", "backedupfile", "filesinsynd"})
    EXPECT_EQ(n.field(other), nullptr) << other;
}

TEST(LogParseOperationTest, TheDepthCountsOpenElementsOnlyAndTooDeepADayGivesNothing) {
  const struct {
    const char* text;
    int depth;
  } cases[] = {
      {"", 0},
      {"<", 0},
      {"plain text", 0},
      {"<a/><b/>", 0},
      {"<?xml version=\"1.0\"?><!DOCTYPE r><a><b></b><c/></a>", 2},
      {"<a><b><c>x</c></b><d></d></a>", 3},
      {"<a><b", 1},
      // Longer texts, read sixteen bytes at a time: a "<" inside a start tag, a tag across the boundary,
      // a "<" as the last character and a start tag the text ends in.
      {"<records><record><uname>x</uname></record></records>", 3},
      {"<a x=\"<b>\"><c/><d y=\"1\"/></a><e>", 1},
      {"<records>..........<record><", 2},
      {"<records><record><uname a=\"..............", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(LogParseOperation::elementDepth(c.text), c.depth) << c.text;

  // The list, the record and the field are three levels; the deepest accepted day is one below the limit.
  std::string deep = "<uname>x</uname>";
  for (int i = 0; i < LogParseOperation::kMaxIndexDepth - 4; ++i) deep = "<a>" + deep + "</a>";
  EXPECT_TRUE(LogParseOperation("<records><record>" + deep + "</record></records>").parsedData());
  EXPECT_FALSE(LogParseOperation("<records><record><a>" + deep + "</a></record></records>").parsedData());
}

TEST_F(LogManagerTest, LogsOfTheOlderSystemWideFolderAreReadUnderTheHome) {
  const std::string existing = dir_.write("elsewhere/present.log", "x");
  struct Case {
    std::string written, read;
  };
  const std::vector<Case> cases = {
      {"/Library/Logs/Velmor/Backup/ 03-04-2024", home() + "/Library/Logs/Velmor/Backup/ 03-04-2024"},
      {dir_.file("home/bob/SessionLogs/gone"), dir_.file("home/bob/SessionLogs/gone")},
      {existing, existing},
      {"No File", "No File"},
  };
  std::vector<LogNode> nodes;
  for (const Case& c : cases) nodes.push_back(node("ann", c.written));
  const LogParseOperation parsed(LogManager::getXMLfromNodes(nodes), home());
  ASSERT_TRUE(parsed.parsedData());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(parsed.parsedData()->at(i).logfile, cases[i].read) << i;
}

TEST_F(LogManagerTest, DeletingARecordTakesItsSessionFilesAndTheLastRecordTakesTheFile) {
  const std::string log = dir_.write("home/ann/SessionLogs/Backup/ 03-04-2024-21-04-07", "log");
  dir_.write("home/ann/SessionLogs/Backup/ 03-04-2024-21-04-07.summary", "summary");
  dir_.write("home/ann/SessionLogs/Backup/ 03-04-2024-21-04-07_info", "info");
  const LogNode first = node("first", log), second = node("second");
  writeDay("03-04-2024", {first, second});
  manager_->parseXmlFile("03-04-2024");
  deliver(1);
  manager_->addToLogCache("03-04-2024", master_->batches.back());

  manager_->deleteNode(first, "03-04-2024");
  for (const std::string suffix : {"", ".summary", "_info"}) EXPECT_FALSE(testsupport::TempDir::exists(log + suffix));
  const LogParseOperation left(testsupport::TempDir::read(indexFolder() + "/03-04-2024.xml"));
  ASSERT_TRUE(left.parsedData());
  EXPECT_EQ(*left.parsedData(), std::vector<LogNode>{second});
  EXPECT_EQ(manager_->mLogData().at("03-04-2024"), std::vector<LogNode>{second});

  manager_->deleteNode(second, "03-04-2024");
  EXPECT_FALSE(testsupport::TempDir::exists(indexFolder() + "/03-04-2024.xml"));
  EXPECT_EQ(manager_->mLogData().count("03-04-2024"), 0u);
}

TEST_F(LogManagerTest, ADeletionTouchesNoFileOutsideTheSessionFolderNorALiveRowNorALaterRecord) {
  const std::string outside = dir_.write("home/ann/Documents/report.txt", "keep");
  const std::string behind = dir_.write("home/ann/Private/notes", "keep");
  std::filesystem::create_directories(sessionFolder() + "/Backup");
  ::symlink(platform::Paths::parent(behind).c_str(), (sessionFolder() + "/Backup/linked").c_str());
  LogNode live = node("live", dir_.write("home/ann/SessionLogs/Backup/running", "running"));
  live.status = "In Progress";
  const LogNode named = node("outside", outside), linked = node("linked", sessionFolder() + "/Backup/linked/notes");
  writeDay("03-04-2024", {named, linked, live});
  manager_->parseXmlFile("03-04-2024");
  deliver(1);
  manager_->addToLogCache("03-04-2024", master_->batches.back());
  // Another writer adds a record after the parse.
  const LogNode later = node("later");
  ASSERT_TRUE(velmor::DailyLogIndexAppender::append(indexFolder() + "/03-04-2024.xml", later.flattenSelfToXML() + "</records>"));

  manager_->deleteNode(named, "03-04-2024");
  manager_->deleteNode(linked, "03-04-2024");
  manager_->deleteNode(live, "03-04-2024");
  EXPECT_EQ(testsupport::TempDir::read(outside), "keep");
  EXPECT_EQ(testsupport::TempDir::read(behind), "keep");
  EXPECT_TRUE(testsupport::TempDir::exists(live.logfile));
  const LogParseOperation left(testsupport::TempDir::read(indexFolder() + "/03-04-2024.xml"));
  ASSERT_TRUE(left.parsedData());
  EXPECT_EQ(*left.parsedData(), (std::vector<LogNode>{live, later}));
}

TEST_F(LogManagerTest, OperationNamesHaveTheirCodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Backup", "1"},          {"Network drive backup", "1"}, {"Schedule", "2"},         {"Schedule Backup", "2"},
      {"Scheduled Backup", "2"}, {"Restore", "3"},             {"Delete", "5"},           {"Rename", "6"},
      {"Continuous Backup", "7"}, {"Archive Cleanup", "8"},    {"PutBack", "9"},          {"Schedule Restore", "11"},
      {"Local Backup", "13"},   {"Schedule Local Backup", "14"}, {"Local Scheduled Backup", "14"},
      {"Local Restore", "15"},  {"local RESTORE", "15"},       {"Local Delete", "16"},    {"Local delete", "12"},
      {"Sync", "12"},           {"backup", "12"},              {"", "12"}};
  for (const auto& [name, code] : cases) EXPECT_EQ(LogManager::getOptypeForOperationName(name), code) << name;
}

TEST_F(LogManagerTest, SessionLogNamesReadAsDates) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" 03-05-2024-21-04-07", "Mar 05, 2024 09:04:07 PM"},
      {"12-1-2019-9-5-3", "Dec 01, 2019 09:05:03 AM"},
      {"01-01-2024-00-30-00", "Jan 01, 2024 12:30:00 AM"},
      {"13-01-2024-00-30-00", std::nullopt},
      {"03-05-2024-21-04-07.summary", std::nullopt},
      {"03-05-2024", std::nullopt}};
  for (const auto& [name, date] : cases) EXPECT_EQ(LogManager::getLogDate(name), date) << name;
}

class OldLogsTest : public LogManagerTest {
 protected:
  // A session log of an older version in the operation's folder, named by its time.
  std::string oldLog(const std::string& operation, const std::string& time, const std::string& text) {
    return dir_.write("home/ann/SessionLogs/" + operation + "/ " + time, text);
  }
  std::vector<LogNode> day(const std::string& name) const {
    const LogParseOperation parsed(testsupport::TempDir::read(indexFolder() + "/" + name + ".xml"));
    return parsed.parsedData().value_or(std::vector<LogNode>{});
  }
};

TEST_F(OldLogsTest, EachOperationFolderGivesRecordsCountedByItsOwnLines) {
  const std::string backup = oldLog("Backup", "03-05-2024-10-00-00", "File size: 1\nfile SIZE: 2\nDone successfully\n");
  oldLog("Backup", "03-05-2024-11-00-00", "Mode : Scheduled Backup\nFile size: 1\n");
  oldLog("Restore", "03-05-2024-12-00-00", "nothing counted\n");
  oldLog("Delete", "03-05-2024-13-00-00", "Deleted: a\ndeleted: b\n");
  oldLog("Rename", "03-05-2024-14-00-00", "Renamed a\nrenamedb\n");
  oldLog("PutBack", "03-05-2024-15-00-00", "moved FILE a\n");
  oldLog("Backup", "03-05-2024-16-00-00", "File size: 1\n");
  dir_.write("home/ann/SessionLogs/Backup/ 03-05-2024-16-00-00.summary", "already indexed");
  oldLog("Backup", "notadate-03-05-2024", "File size: 1\n");

  EXPECT_TRUE(manager_->needsOldLogs());
  manager_->createOldLogs();
  EXPECT_FALSE(manager_->needsOldLogs());
  const std::vector<LogNode> records = day("03-05-2024");
  ASSERT_EQ(records.size(), 5u);
  struct Expected {
    std::string optype, files, status;
  };
  const std::vector<Expected> expected = {
      {"1", "2", "Success"}, {"2", "1", "-----"}, {"5", "1", "-----"}, {"6", "1", "-----"}, {"9", "1", "-----"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].optype, expected[i].optype) << i;
    EXPECT_EQ(records[i].files, expected[i].files) << i;
    EXPECT_EQ(records[i].status, expected[i].status) << i;
    EXPECT_EQ(records[i].duration, "--:--:--");
    EXPECT_EQ(records[i].logname, "03-05-2024");
  }
  EXPECT_EQ(records[0].logfile, backup);
  EXPECT_EQ(records[0].datetime, "Mar 05, 2024 10:00:00 AM");
  EXPECT_EQ(manager_->logLimit(), 5);
}

TEST_F(OldLogsTest, TheGenerationStopsAfterTheDayItsCountPassesFifty) {
  const auto many = [&](const std::string& date, int count) {
    for (int i = 0; i < count; ++i)
      oldLog("Backup", date + "-10-" + (i < 10 ? "0" : "") + std::to_string(i) + "-00", "File size: 1\n");
  };
  many("03-05-2024", 30);
  many("03-04-2024", 30);
  many("03-03-2024", 5);
  manager_->createOldLogs();
  EXPECT_EQ(day("03-05-2024").size(), 30u);
  EXPECT_EQ(day("03-04-2024").size(), 30u);
  EXPECT_FALSE(testsupport::TempDir::exists(indexFolder() + "/03-03-2024.xml"));
  EXPECT_EQ(manager_->logLimit(), 60);
}

}  // namespace
