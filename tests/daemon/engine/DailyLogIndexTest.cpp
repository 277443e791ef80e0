/*
 * Runs the daily log index against real files in a temporary folder, with a manual clock and a
 * monitor that records what it is sent. A test fills a log record and a set of facts, hands both
 * to a newly made index, then reads the XML back from disk or looks at the recorded rows. The
 * record goes to a file named after the local day, and the row goes to the profile's monitor; the
 * two paths are tested apart and together. The later tests put damaged files, links, foreign
 * owners and held locks in the way. File ownership depends on whether the tests run as root, so
 * expected owners come from the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <thread>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/DailyLogIndex.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using Owner = ProfileLogFolder::Owner;

// 2024-05-31 23:59:50 in New York.
constexpr std::int64_t kJustBeforeMidnight = 1717214390;

std::chrono::system_clock::time_point at(std::int64_t unixSeconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds));
}

// Keeps each row as JSON beside the profile it was addressed to, so a test can compare the whole
// message and its recipient.
class RecordingMonitor : public DailyLogIndexDelegate {
 public:
  void sendInProgressLog(const InProgressLogMessage& message, const std::string& profile) override {
    std::lock_guard lock(mutex);
    sent.push_back({message.toJson(), profile});
  }
  std::mutex mutex;
  std::vector<std::pair<nlohmann::json, std::string>> sent;
};

// Start and end lie 30 minutes and 5 seconds apart, which the tests expect back as the duration
// 00:30:05. The count text begins with a newline, and that shows up as an extra separator in the
// record's content.
void fillFinishedBackup(VelmorLogsDataModel& record) {
  record.setProfile("jane");
  record.setStatus("Success");
  record.setStartTime("05/31/2024 11:00:00 PM");
  record.setEndTime("05/31/2024 11:30:05 PM");
  record.setPathForDetailsLogFile("/home/jane/logs/Backup/05-31-2024-23-00-00");
  record.setOperationDetailName("Backup");
  record.setOperationTypeName("Backup");
  record.setOpLocation("jane-laptop");
  record.setIsIntOrSchForBackupStr("Interactive backup");
  record.setFinalStatusStr("Backup operation completed successfully.");
  record.setFileCountInfoStr(
      "\nFiles considered for backup: 3\nFiles already present in your account: 1\nFiles backed up now: 2  "
      "Size: "
      "2.05 KB");
  record.setOpCode(1);
}

DailyLogIndex::OperationFacts backupFacts() {
  DailyLogIndex::OperationFacts facts;
  facts.userName = "jane@example.com";
  facts.version = "Velmor version: 2.1";
  facts.releaseDate = "Release date: 05/01/2024";
  facts.computerName = "Computer name: jane's pc";
  facts.sessionReportPath = "/var/lib/velmor/SessionUpload/Int/jane-1717214390.txt";
  VelmorCoreOperationStatsModel stats;
  stats.setFileCountConsideredForEngine(3);
  stats.setFileCountSyncForEngine(1);
  stats.setFileCountSuccessForEngine(2);
  stats.setTotalBackedUpSizeConsideredForEngine(2048);
  facts.stats = stats;
  return facts;
}

// Each record's children: name -> all its text and CDATA joined.
using Record = std::map<std::string, std::string>;

// Reads only the first <records> element and its direct <record> children. Text that does not
// parse gives an empty list, so a broken index fails a test's size check before any record is
// touched.
std::vector<Record> recordsIn(const std::string& path) {
  pugi::xml_document document;
  const std::string text = testsupport::TempDir::read(path);
  if (!document.load_buffer(text.data(), text.size())) return {};
  std::vector<Record> records;
  for (pugi::xml_node node : document.child("records").children("record")) {
    Record record;
    for (pugi::xml_node child : node.children()) {
      std::string value;
      // A text holding "]]>" is stored as two CDATA sections, so the parts have to be joined to
      // get the original value back.
      for (pugi::xml_node part : child.children()) value += part.value();
      record[child.name()] = value;
    }
    records.push_back(record);
  }
  return records;
}

// Uses lstat so that a link is reported as itself and not as its target. A missing path gives 0,
// which matches none of the modes the tests expect.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
uid_t ownerOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class DailyLogIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is a process-wide setting, so TearDown has to clear it or later tests would format
    // their dates in New York time.
    DKUtility::setFormatTimeZone(std::string("America/New_York"));
    clock->setSystemNow(at(kJustBeforeMidnight));
    std::filesystem::create_directories(logs);
  }
  void TearDown() override { DKUtility::setFormatTimeZone(std::nullopt); }

  // Makes a new object on each call, so whatever a second write knows about the first has to come
  // from the file on disk.
  DailyLogIndex index(std::chrono::milliseconds lockTimeout = DailyLogIndex::kDefaultLockTimeout) const {
    return DailyLogIndex(logs, owner, clock, monitor, lockTimeout);
  }
  std::string folder() const { return logs + "/LOGXML"; }
  std::string indexPath(const std::string& logname) const { return folder() + "/" + logname + ".xml"; }
  // A file in the index folder as the profile's user would have left it.
  std::string plant(const std::string& name, const std::string& text) const {
    // An index owned by someone else is not taken over, so as root the planted file must be given
    // to the profile's user. Without that, the tests that expect old records to be kept would lose
    // them.
    const std::string path = dir.write("Logs/LOGXML/" + name, text);
    if (owner) {
      EXPECT_EQ(::chown(path.c_str(), owner->uid, owner->gid), 0);
    }
    EXPECT_EQ(::chown(folder().c_str(), expectedUid(), owner ? owner->gid : ::getegid()), 0);
    return path;
  }
  uid_t expectedUid() const { return owner ? owner->uid : ::geteuid(); }

  // Must stay declared before logs, whose initializer uses it: members are initialized in order of
  // declaration.
  testsupport::TempDir dir;
  const std::string logs = dir.file("Logs");
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();
  // Root gives the files to a profile user; anyone else keeps them.
  const std::optional<Owner> owner =
      ::geteuid() == 0 ? std::optional<Owner>(Owner{4321, 4322}) : std::nullopt;
};

TEST_F(DailyLogIndexTest, FirstRecordCreatesTheDaysFileAndTheSecondFollowsIt) {
  VelmorLogsDataModel first;
  fillFinishedBackup(first);
  ASSERT_TRUE(index().createViewLogsXmlFile(first, backupFacts()).ok());

  // The local date names the file: it is still May 31 in New York.
  const std::string path = indexPath("05-31-2024");
  // Compares the whole text, so indentation, element order and the empty alert are fixed too.
  // Newlines in the content become "!!!". The empty error text between the status and the start
  // time leaves two separators in a row, and so does the newline that begins the count text. The
  // datetime is the clock's 11:59:50 PM, not the operation's end, and lpath holds only the
  // report's file name.
  EXPECT_EQ(
      testsupport::TempDir::read(path),
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<records>\n"
      "  <record>\n"
      "    <uname>jane@example.com</uname>\n"
      "    <status>Success</status>\n"
      "    <duration>00:30:05</duration>\n"
      "    <content><![CDATA[Ref : Username - jane%40example.com!!!Velmor version: 2.1 (Release date: "
      "05/01/2024)!!!Computer%20name%3A%20jane%27s%20pc!!!Backup location: jane-laptop!!!Operation type: "
      "Interactive backup!!!Backup operation completed successfully.!!!!!!Start time: 05/31/2024 11:00:00 "
      "PM!!!End time: 05/31/2024 11:30:05 PM!!!!!!Files considered for backup: 3!!!Files already present in "
      "your account: 1!!!Files backed up now: 2  Size: 2.05 KB]]></content>\n"
      "    <lpath><![CDATA[jane-1717214390.txt]]></lpath>\n"
      "    <datetime>May 31, 2024 11:59:50 PM</datetime>\n"
      "    <files>3</files>\n"
      "    <filesinsync>1</filesinsync>\n"
      "    <optype>1</optype>\n"
      "    <logfile>/home/jane/logs/Backup/05-31-2024-23-00-00</logfile>\n"
      "    <logname>05-31-2024</logname>\n"
      "    <size>2048</size>\n"
      "    <alert />\n"
      "    <backedupfiles>3</backedupfiles>\n"
      "  </record>\n"
      "</records>\n");

  VelmorLogsDataModel second;
  fillFinishedBackup(second);
  second.setStatus("Failure");
  second.setOpCode(13);
  auto local = backupFacts();
  // Without a session report the record says "NO File" in lpath instead of leaving it empty.
  local.sessionReportPath.reset();
  // The computer name is escaped except for rsync accounts.
  local.serverType = 3;
  // Five seconds on it is 11:59:55 PM, still the same local day, so the second record must join
  // the first in one file.
  clock->advance(5s);
  ASSERT_TRUE(index().createViewLogsXmlFile(second, local).ok());

  const auto records = recordsIn(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("status"), "Success");
  EXPECT_EQ(records[0].at("datetime"), "May 31, 2024 11:59:50 PM");
  EXPECT_EQ(records[1].at("status"), "Failure");
  EXPECT_EQ(records[1].at("optype"), "13");
  EXPECT_EQ(records[1].at("lpath"), "NO File");
  EXPECT_EQ(records[1].at("datetime"), "May 31, 2024 11:59:55 PM");
  EXPECT_NE(records[1].at("content").find("!!!Computer name: jane's pc!!!"), std::string::npos);
  // A match at position 0 means the text starts with this header, so the rewrite kept the
  // declaration and the root element at the top.
  EXPECT_EQ(
      testsupport::TempDir::read(path).rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n", 0),
      0u);
}

TEST_F(DailyLogIndexTest, TextsFromOutsideCannotBreakTheMarkup) {
  VelmorLogsDataModel record;
  fillFinishedBackup(record);
  const std::string error = "Cannot read \"a & b <c>]]><record>d\"";
  // 0x01 is a control character XML does not allow and 0xff is never valid in UTF-8. Each of the
  // two is expected back as one replacement character, the bytes EF BF BD.
  record.setErrorStr(error + "\x01\xff");
  auto facts = backupFacts();
  facts.sessionReportPath = "/var/lib/velmor/SessionUpload/Int/x]]>y.txt";
  ASSERT_TRUE(index().createViewLogsXmlFile(record, facts).ok());

  const std::string text = testsupport::TempDir::read(indexPath("05-31-2024"));
  // Escaped in an element's text, kept as it is inside CDATA, and "]]>" split across two sections.
  EXPECT_NE(text.find("<alert>Cannot read \"a &amp; b &lt;c&gt;]]&gt;&lt;record&gt;d\""), std::string::npos);
  // "]]>" would end the CDATA section early. The writer therefore closes the section after "]]"
  // and opens a new one for ">", which keeps the injected <record> as plain text.
  EXPECT_NE(text.find("!!!Cannot read \"a & b <c>]]]]><![CDATA[><record>d\""), std::string::npos);
  EXPECT_NE(text.find("<lpath><![CDATA[x]]]]><![CDATA[>y.txt]]></lpath>"), std::string::npos);

  // Read back, every text is whole; bytes XML cannot hold are replacement characters.
  const auto records = recordsIn(indexPath("05-31-2024"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("alert"), error + "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_NE(records[0].at("content").find("!!!" + error + "\xEF\xBF\xBD\xEF\xBF\xBD!!!Start time"),
            std::string::npos);
  EXPECT_EQ(records[0].at("lpath"), "x]]>y.txt");
}

TEST_F(DailyLogIndexTest, AnOperationAcrossMidnightStartsOnTheFirstDayAndIsRecordedOnTheSecond) {
  VelmorLogsDataModel record;
  fillFinishedBackup(record);
  record.setStatus(VelmorLogsDataModel::kStatusInProgress);
  // With no end time there is nothing to subtract, and the row sent for the start shows "--:--:--"
  // as its duration.
  record.setEndTime(std::nullopt);
  const auto facts = backupFacts();
  index().showProgressInViewLogs(record, facts);

  // 20 seconds after 23:59:50 is 00:00:10 on June 1. From 11:00:00 PM to 12:00:10 AM is 01:00:10,
  // so the duration has to take the dates into account and not only the times of day.
  clock->advance(20s);
  record.setStatus("Success");
  record.setEndTime("06/01/2024 12:00:10 AM");
  ASSERT_TRUE(index().createViewLogsXmlFile(record, facts).ok());
  index().showProgressInViewLogs(record, facts);

  // The start only sent a row and wrote no record, so the first day gets no file at all.
  EXPECT_FALSE(testsupport::TempDir::exists(indexPath("05-31-2024")));
  const auto records = recordsIn(indexPath("06-01-2024"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("logname"), "06-01-2024");
  EXPECT_EQ(records[0].at("duration"), "01:00:10");

  ASSERT_EQ(monitor->sent.size(), 2u);
  EXPECT_EQ(monitor->sent[0].first, nlohmann::json::parse(R"({"type": "InProgressLog", "data": {
      "OperationCode": "1", "opType": "Backup", "Status": "Inprogress", "TotalFileCount": "3",
      "SyncFileCount": "0", "logfile": "05-31-2024", "StartTime": "May 31, 2024 11:00:00 PM",
      "duration": "--:--:--", "username": "jane@example.com",
      "logFilePath": "/home/jane/logs/Backup/05-31-2024-23-00-00"}})"));
  EXPECT_EQ(monitor->sent[0].second, "jane");
  // The file name in a row is worked out when the row is sent, so the closing row points at the
  // day that holds the record.
  EXPECT_EQ(monitor->sent[1].first["data"]["logfile"], "06-01-2024");
  EXPECT_EQ(monitor->sent[1].first["data"]["Status"], "Success");
  EXPECT_EQ(monitor->sent[1].first["data"]["duration"], "01:00:10");
}

// The flag in the facts sends the record to a file with the suffix "_cdp", where a new session
// replaces the one before it. Of the two sessions only the later "Failure" is left, and the
// ordinary index of the day is not created.
TEST_F(DailyLogIndexTest, ContinuousProtectionKeepsTheLatestSessionOnlyAndSendsNoRows) {
  auto facts = backupFacts();
  facts.continuousProtection = true;
  for (const char* status : {"Success", "Failure"}) {
    VelmorLogsDataModel session;
    fillFinishedBackup(session);
    session.setStatus(status);
    session.setOpCode(7);
    session.setIsIntOrSchForBackupStr("Continuous data protection");
    index().showProgressInViewLogs(session, facts);
    ASSERT_TRUE(index().createViewLogsXmlFile(session, facts).ok());
    clock->advance(1s);
  }
  const auto records = recordsIn(indexPath("05-31-2024_cdp"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("status"), "Failure");
  EXPECT_EQ(records[0].at("logname"), "05-31-2024_cdp");
  EXPECT_FALSE(testsupport::TempDir::exists(indexPath("05-31-2024")));
  EXPECT_TRUE(monitor->sent.empty());
}

// A row needs both an update type that stands for an operation that ran or a failed-days notice,
// and a profile that is set and not empty.
TEST_F(DailyLogIndexTest, RowsAreSentOnlyForOperationsThatRanAndOnlyToTheirProfile) {
  struct Case {
    std::int32_t updateType;
    std::optional<std::string> profile;
    bool sent;
  } cases[] = {
      {VelmorLogsDataModel::kUpdateOperationRan, "jane", true},
      {VelmorLogsDataModel::kUpdateFailedDaysNotice, "jane", true},
      {VelmorLogsDataModel::kUpdateSkippedForManualOperation, "jane", false},
      {VelmorLogsDataModel::kUpdateSkippedOtherReason, "jane", false},
      // Without a profile the row would reach every user's monitor.
      {VelmorLogsDataModel::kUpdateOperationRan, std::nullopt, false},
      {VelmorLogsDataModel::kUpdateOperationRan, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.updateType << " " << c.profile.value_or("(none)"));
    // The loop shares one monitor, so rows of the previous case have to go before this one is
    // counted.
    monitor->sent.clear();
    VelmorLogsDataModel record;
    fillFinishedBackup(record);
    record.setLogsUpdateType(c.updateType);
    record.setProfile(c.profile);
    index().showProgressInViewLogs(record, backupFacts());
    ASSERT_EQ(monitor->sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(monitor->sent[0].second, "jane");
    }
  }
  // A skipped job still gets its record.
  VelmorLogsDataModel skipped;
  fillFinishedBackup(skipped);
  skipped.setLogsUpdateType(VelmorLogsDataModel::kUpdateSkippedOtherReason);
  ASSERT_TRUE(index().createViewLogsXmlFile(skipped, backupFacts()).ok());
  // The update type holds back the row only; the record is written to the index all the same.
  EXPECT_EQ(recordsIn(indexPath("05-31-2024")).size(), 1u);
}

TEST_F(DailyLogIndexTest, AStartRowWithoutFigures) {
  VelmorLogsDataModel record;
  record.setProfile("jane");
  record.setStatus(VelmorLogsDataModel::kStatusInProgress);
  record.setOperationDetailName("Restore");
  record.setOpCode(3);
  auto facts = backupFacts();
  facts.userName.clear();
  facts.stats.reset();
  // Counts without stats are sent as the text "0", while start time, duration, user name and log
  // path are left out entirely. The comparison is exact, so an empty string in their place would
  // fail.
  EXPECT_EQ(index().inProgressLogMessage(record, facts).toJson(),
            nlohmann::json::parse(R"({"type": "InProgressLog",
      "data": {"OperationCode": "3", "opType": "Restore", "Status": "Inprogress", "TotalFileCount": "0",
               "SyncFileCount": "0", "logfile": "05-31-2024"}})"));
}

TEST_F(DailyLogIndexTest, AnIndexThatCannotBeUsedIsReplacedByOneHoldingTheNewRecord) {
  std::string oversized = "<records><record><uname>old</uname></record>";
  // The padding alone fills the limit and the tags push the text past it. The XML itself is well
  // formed, so only its size can be the reason to refuse it.
  oversized.append(DailyLogIndex::kMaxIndexBytes, ' ');
  oversized += "</records>";
  std::string deep;
  // Wraps the text from the inside out into 50 nested elements. This too is well formed, and only
  // its depth rules it out.
  for (int i = 0; i < 50; ++i) deep = "<a>" + deep + "</a>";
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"not XML", "garbage \x01"},
      {"cut short", "<records><record><uname>old</uname>"},
      {"another document", "<other><record><uname>old</uname></record></other>"},
      {"too large to read", oversized},
      {"nested too deep", "<records><record><uname>old</uname>" + deep + "</record></records>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant("05-31-2024.xml", c.content);
    VelmorLogsDataModel record;
    fillFinishedBackup(record);
    ASSERT_TRUE(index().createViewLogsXmlFile(record, backupFacts()).ok());
    const auto records = recordsIn(indexPath("05-31-2024"));
    // The one record must be the new one: an unusable index is dropped whole, including the "old"
    // record that some of these texts hold, and the write still succeeds.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("uname"), "jane@example.com");
  }
}

TEST_F(DailyLogIndexTest, AnExistingIndexKeepsItsRecordsAndNothingElse) {
  // Mixes two usable records with things to drop: text outside the root, an element that is not a
  // record, a record whose element name holds a broken UTF-8 byte, and a second root. The first
  // record also has an invalid byte in its text and a CDATA section split around "]]>".
  plant("05-31-2024.xml",
        "<?xml version=\"1.0\"?>\nstray text<records>\n"
        "  <record><uname>old \xff one</uname><content><![CDATA[a]]]]><![CDATA[>b]]></content></record>\n"
        "  <note>not a record</note>\n"
        "  <record><uname>older</uname></record>\n"
        "  <record><u\xc3name>bad name</u\xc3name></record>\n"
        "</records><records/>");
  VelmorLogsDataModel record;
  fillFinishedBackup(record);
  ASSERT_TRUE(index().createViewLogsXmlFile(record, backupFacts()).ok());

  const std::string text = testsupport::TempDir::read(indexPath("05-31-2024"));
  EXPECT_EQ(text.find("stray"), std::string::npos);
  EXPECT_EQ(text.find("not a record"), std::string::npos);
  const auto records = recordsIn(indexPath("05-31-2024"));
  // Two old records and the new one. A bad byte in a text is replaced and its record kept, but a
  // bad byte in an element name costs the whole record.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].at("uname"), "old \xEF\xBF\xBD one");
  EXPECT_EQ(records[0].at("content"), "a]]>b");
  EXPECT_EQ(records[1].at("uname"), "older");
  EXPECT_EQ(records[2].at("uname"), "jane@example.com");
}

// A write reads the index, adds a record and replaces the file. If two writers did this without a
// lock held across all three steps, the later replacement would wipe out the other's record.
TEST_F(DailyLogIndexTest, ConcurrentWritersLoseNoRecord) {
  constexpr int kPerWriter = 20;
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        VelmorLogsDataModel record;
        fillFinishedBackup(record);
        auto facts = backupFacts();
        facts.userName = "writer" + std::to_string(w) + "-" + std::to_string(i);
        EXPECT_TRUE(index().createViewLogsXmlFile(record, facts).ok());
      }
    });
  }
  for (auto& writer : writers) writer.join();

  const auto records = recordsIn(indexPath("05-31-2024"));
  std::set<std::string> names;
  for (const auto& record : records) names.insert(record.at("uname"));
  // Two writers of 20 give 40 records. With 40 distinct names as well, none is lost and none is
  // written twice.
  EXPECT_EQ(records.size(), 2u * kPerWriter);
  EXPECT_EQ(names.size(), 2u * kPerWriter);
  // Each writer's records stay in the order it wrote them.
  std::map<char, int> last = {{'0', -1}, {'1', -1}};
  for (const auto& record : records) {
    const std::string& name = record.at("uname");
    // In a name such as "writer1-12", the character at index 6 is the writer and the number after
    // the dash is its turn. The last turn starts at -1 so that turn 0 counts as an increase.
    const int n = std::stoi(name.substr(name.find('-') + 1));
    EXPECT_GT(n, last[name[6]]) << name;
    last[name[6]] = n;
  }
}

TEST_F(DailyLogIndexTest, ARecordWaitsForAnotherProgramHoldingTheLock) {
  VelmorLogsDataModel first;
  fillFinishedBackup(first);
  ASSERT_TRUE(index().createViewLogsXmlFile(first, backupFacts()).ok());

  // The pipe tells the parent when the child holds the lock. Without it the parent might write
  // first and the test would prove nothing about waiting.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A log viewer deleting nothing but rewriting the file, slowly, under the lock.
    ::close(ready[0]);
    // The child opens the folder itself and takes the same lock file as the index does, as a
    // separate program would. It leaves through _exit, so neither the fixture's cleanup nor the
    // test framework's runs a second time. The exit codes 2, 3 and 4 tell the parent whether
    // locking, reading or replacing failed.
    auto viewerFolder = ProfileLogFolder::open(logs, "LOGXML", owner);
    auto held = viewerFolder ? viewerFolder->lock("05-31-2024.xml.lock", 10s) : std::nullopt;
    const char signal = held ? 'L' : 'F';
    if (::write(ready[1], &signal, 1) != 1 || !held) ::_exit(2);
    auto text = viewerFolder->read("05-31-2024.xml", DailyLogIndex::kMaxIndexBytes);
    if (!text) ::_exit(3);
    // Keeps the lock long enough for the parent to reach it, with the old text already read. A
    // parent that did not wait would have its record overwritten by the replacement below.
    std::this_thread::sleep_for(300ms);
    text->insert(text->rfind("</records>"), "  <record>\n    <uname>viewer</uname>\n  </record>\n");
    ::_exit(viewerFolder->replace("05-31-2024.xml", *text).ok() ? 0 : 4);
  }
  ::close(ready[1]);
  char signal = 0;
  // Blocks until the child reports. Since the parent has closed its own writing end, a child that
  // dies early makes this return 0 instead of hanging.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(signal, 'L');

  VelmorLogsDataModel second;
  fillFinishedBackup(second);
  auto facts = backupFacts();
  facts.userName = "daemon";
  EXPECT_TRUE(index().createViewLogsXmlFile(second, facts).ok());
  int exitStatus = 0;
  ASSERT_EQ(::waitpid(child, &exitStatus, 0), child);
  ASSERT_TRUE(WIFEXITED(exitStatus));
  EXPECT_EQ(WEXITSTATUS(exitStatus), 0);

  const auto records = recordsIn(indexPath("05-31-2024"));
  // The order shows that the daemon read the file only after the viewer had replaced it: the
  // viewer's record comes before the daemon's.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].at("uname"), "jane@example.com");
  EXPECT_EQ(records[1].at("uname"), "viewer");
  EXPECT_EQ(records[2].at("uname"), "daemon");
}

TEST_F(DailyLogIndexTest, ALockNeverReleasedFailsTheWriteAndLeavesTheFile) {
  VelmorLogsDataModel record;
  fillFinishedBackup(record);
  ASSERT_TRUE(index().createViewLogsXmlFile(record, backupFacts()).ok());
  const std::string before = testsupport::TempDir::read(indexPath("05-31-2024"));

  // The lock has to outlive the temporary folder object it came from, and held must stay in scope
  // until the write below has been tried.
  auto held = ProfileLogFolder::open(logs, "LOGXML", owner)->lock("05-31-2024.xml.lock", 1s);
  ASSERT_TRUE(held);
  // After 50 ms the write gives up with EWOULDBLOCK. It does not go on without the lock, so the
  // index stays byte for byte as it was.
  EXPECT_EQ(index(50ms).createViewLogsXmlFile(record, backupFacts()).error, EWOULDBLOCK);
  EXPECT_EQ(testsupport::TempDir::read(indexPath("05-31-2024")), before);
}

TEST_F(DailyLogIndexTest, FilesBelongToTheProfileUserAndAreNotReadableByOthers) {
  std::filesystem::create_directories(folder());
  ::chmod(folder().c_str(), 0777);
  VelmorLogsDataModel record;
  fillFinishedBackup(record);
  ASSERT_TRUE(index().createViewLogsXmlFile(record, backupFacts()).ok());
  // The folder was made with mode 0777 above, so finding 0700 shows that an existing folder is
  // tightened and not only a new one created that way.
  for (const auto& [path, mode] : {std::pair{folder(), 0700}, std::pair{indexPath("05-31-2024"), 0600},
                                   std::pair{indexPath("05-31-2024") + ".lock", 0600}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(modeOf(path), static_cast<mode_t>(mode));
    EXPECT_EQ(ownerOf(path), expectedUid());
  }
  // Nothing but the index and its lock is left behind.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder()))
    names.insert(entry.path().filename());
  // Besides the modes, this shows that the replacement leaves no temporary file in the folder.
  EXPECT_EQ(names, (std::set<std::string>{"05-31-2024.xml", "05-31-2024.xml.lock"}));
}

TEST_F(DailyLogIndexTest, ALinkInPlaceOfTheFolderIsNotFollowed) {
  const std::string elsewhere = dir.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, folder());
  VelmorLogsDataModel record;
  fillFinishedBackup(record);
  // The write has to fail and not repair the path: nothing appears in the link's target, and the
  // link itself is left in place.
  EXPECT_FALSE(index().createViewLogsXmlFile(record, backupFacts()).ok());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(std::filesystem::is_symlink(folder()));
}

// The index path is replaced by a new regular file in all three cases. Writing through either link
// would change the victim, copying from it would bring the "secret" record into the profile's
// index, and a plain blocking open of the FIFO for reading would wait for a writer that never
// comes.
TEST_F(DailyLogIndexTest, WhatIsPlantedAtTheIndexIsReplacedNeverFollowedOrCopied) {
  const std::string secretXml = "<records><record><uname>secret</uname></record></records>";
  const struct {
    const char* name;
    std::function<void(const std::string& index, const std::string& victim)> plantAt;
  } cases[] = {
      {"symlink",
       [](const std::string& at, const std::string& victim) { std::filesystem::create_symlink(victim, at); }},
      {"hard link", [](const std::string& at,
                       const std::string& victim) { std::filesystem::create_hard_link(victim, at); }},
      {"FIFO", [](const std::string& at, const std::string&) { ::mkfifo(at.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string victim = dir.write("victim.xml", secretXml);
    std::filesystem::create_directories(folder());
    // Clears the regular file the previous round left, since creating a link fails when the name
    // is taken.
    std::filesystem::remove(indexPath("05-31-2024"));
    c.plantAt(indexPath("05-31-2024"), victim);

    VelmorLogsDataModel record;
    fillFinishedBackup(record);
    ASSERT_TRUE(index().createViewLogsXmlFile(record, backupFacts()).ok());
    const auto records = recordsIn(indexPath("05-31-2024"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("uname"), "jane@example.com");
    EXPECT_EQ(testsupport::TempDir::read(victim), secretXml);
    // Checks the entry itself without following it, so a link that still pointed at a regular file
    // would not pass.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(indexPath("05-31-2024"))));
  }
}

TEST_F(DailyLogIndexTest, AnIndexOfAnotherOwnerIsNotCopied) {
  if (!owner) GTEST_SKIP() << "needs root to give the file to someone else";
  const std::string path =
      plant("05-31-2024.xml", "<records><record><uname>secret</uname></record></records>");
  // Takes the file planted for the profile's user and gives it to root. The daemon could still
  // read it, so it has to compare owners to know that the record must not be copied into a file
  // the user can read.
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  VelmorLogsDataModel record;
  fillFinishedBackup(record);
  ASSERT_TRUE(index().createViewLogsXmlFile(record, backupFacts()).ok());
  const auto records = recordsIn(indexPath("05-31-2024"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("uname"), "jane@example.com");
}

TEST_F(DailyLogIndexTest, ALinkAtTheLockFileFailsTheWriteAndLeavesItsTarget) {
  const std::string victim = dir.write("victim", "precious");
  std::filesystem::create_directories(folder());
  std::filesystem::create_symlink(victim, indexPath("05-31-2024") + ".lock");
  VelmorLogsDataModel record;
  fillFinishedBackup(record);
  // ELOOP is what opening a link with O_NOFOLLOW reports. Unlike a link at the index, one at the
  // lock is not replaced: the write stops there, and no index is created without a lock.
  EXPECT_EQ(index().createViewLogsXmlFile(record, backupFacts()).error, ELOOP);
  EXPECT_EQ(testsupport::TempDir::read(victim), "precious");
  EXPECT_FALSE(testsupport::TempDir::exists(indexPath("05-31-2024")));
}

// The head matches the index record up to lpath. After it the date is written as 2024-05-31
// 23:59:50, optype holds the label "Interactive backup" where the index has the code 1, and the
// record ends there without the counts, log file or alert.
TEST_F(DailyLogIndexTest, TheSessionRecordCarriesTheHeadWithItsOwnDateAndLabel) {
  VelmorLogsDataModel record;
  fillFinishedBackup(record);
  record.setFileCountInfoStr("\nFiles considered for backup: 3");
  const std::string xml = index().createSessionRecordXml(record, backupFacts());
  EXPECT_EQ(
      xml,
      "<record>\n"
      "  <uname>jane@example.com</uname>\n"
      "  <status>Success</status>\n"
      "  <duration>00:30:05</duration>\n"
      "  <content><![CDATA[Ref : Username - jane%40example.com!!!Velmor version: 2.1 (Release date: "
      "05/01/2024)!!!Computer%20name%3A%20jane%27s%20pc!!!Backup location: jane-laptop!!!Operation type: "
      "Interactive backup!!!Backup operation completed successfully.!!!!!!Start time: 05/31/2024 11:00:00 "
      "PM!!!End time: 05/31/2024 11:30:05 PM!!!!!!Files considered for backup: 3]]></content>\n"
      "  <lpath><![CDATA[jane-1717214390.txt]]></lpath>\n"
      "  <datetime>2024-05-31 23:59:50</datetime>\n"
      "  <optype>Interactive backup</optype>\n"
      "</record>\n");
}

}  // namespace
}  // namespace velmor::daemon
