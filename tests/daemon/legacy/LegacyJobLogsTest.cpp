// What an older job leaves once its record is made: the day index's record of each kind of end (read back as
// XML), one index that keeps every record of a day, the continuous backup's own index, the machine folder,
// what is staged for the upload (a copy of the session log; the user's file stays), the counts, the summary
// post of a storage-service backup and the notices of the admin console and the monitors.
#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>
#include <set>
#include <thread>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/Settings.h"
#include "common/foundation/urlEncode.h"
#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyJobLogs.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;
using LogJob = LegacyJobLogs::Job;
using testsupport::TempDir;

constexpr const char* kJobSummaryPath = "/cgi-bin/dunmeer_backup_summary.cgi";

// Holds the clock that the tests share with the LegacyJobLogs they build, so moving it moves the
// day name, the record times and the start time of the next job() together.
class LegacyJobLogsTest : public LegacyFixture {
 protected:
  LegacyJobLogsTest() {
    writeSettings({{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(service_.port())},
                   {"ConsolePort", std::to_string(console_.port())}});
    clock_->setSystemNow(*DKUtility::parseDate("2026-03-04 10:00:00", "yyyy-MM-dd HH:mm:ss"));
  }

  LogJob job(std::int64_t files = 3, std::int64_t successes = 3) const {
    LogJob j;
    j.profile = profile_;
    j.account = "acct";
    j.user.setUserName("acct");
    j.user.setPassword("clear pw&");
    j.user.setEncodedPwd("encoded");
    j.user.setZTSUser(true);
    j.user.setZTSServerIP("127.0.0.1");
    j.executable = "/bin/storage-utility";
    j.totalFiles = files;
    j.successes = successes;
    j.backedUpBytes = 2048;
    // Start lies 75 seconds before the clock's present time, so a job ending now lasts 00:01:15.
    // The clock must not be advanced between job() and the making of the record if that duration
    // is to hold.
    j.startText = DKUtility::getSessionLogTime(clock_->systemNow() - std::chrono::seconds(75));
    // The suffix is dropped when the machine folder is named, so staging and the summary's device
    // name both show "Office".
    j.multiplePcFolder = "Office_MAC";
    return j;
  }
  // The job's record, made from its final message (which the job then carries).
  LegacyJobRecord::Record record(LogJob& j, std::optional<std::string> message,
                                 int operationStatus = 0) const {
    // Copied here before the same string is moved into the facts below; with the order reversed
    // the job would carry a moved-from message.
    j.finalMessage = message;
    LegacyJobRecord::Facts facts;
    facts.finalMessage = std::move(message);
    facts.account = j.account;
    facts.restore = j.restore;
    facts.continuous = j.continuous;
    facts.totalFiles = j.totalFiles;
    facts.successes = j.successes;
    // Failures are derived and not passed in: job(4, 3) gives 1. A caller must keep successes at
    // or below files, or the count turns negative.
    facts.failures = j.totalFiles - j.successes;
    facts.operationStatus = operationStatus;
    return LegacyJobRecord::build(facts, clock_->systemNow());
  }
  std::string indexPath(bool continuous = false) const {
    // The name follows the clock's current day, so a path asked for after the clock has passed
    // midnight would point to another index than the one written before.
    return homeFile(".local/share/velmor/SessionLogs/LOGXML/") +
           LegacyJobLogs::dayLogName(clock_->systemNow(), continuous);
  }
  // The records of an index file, parsed.
  static std::vector<pugi::xml_node> records(pugi::xml_document& document, const std::string& path) {
    // The returned nodes are handles into the caller's document, which must outlive them. A
    // missing or malformed file gives an empty list, so callers check the size before they index
    // into it.
    std::vector<pugi::xml_node> out;
    if (!document.load_file(path.c_str())) return out;
    for (pugi::xml_node node : document.child("records").children("record")) out.push_back(node);
    return out;
  }
  std::vector<testsupport::HttpsStandIn::Recorded> summaryPosts() const {
    std::vector<testsupport::HttpsStandIn::Recorded> posts;
    // The service may be sent other requests as well, so posts are picked by exact path.
    for (const auto& request : service_.requests())
      if (request.path == kJobSummaryPath) posts.push_back(request);
    return posts;
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  testsupport::HttpTestContext http_;
  testsupport::HttpsStandIn service_;
  testsupport::HttpsStandIn console_;
};

TEST_F(LegacyJobLogsTest, TheDayRecordShowsEachEndAsTheViewersReadIt) {
  struct Case {
    const char* name;
    std::int64_t files;
    const char* message;
    int operationStatus;
    bool cancelled, cutoff, ejected, continuous;
    const char* status;
    const char* duration;
  };
  // A cancel or a cut-off turns a failure into "Cancelled", except when a disk was ejected or the
  // backup is continuous, where it stays "Failure". With no files counted, a successful message
  // shows dashes for both status and duration.
  const Case cases[] = {
      {"success", 3, "Backup completed successfully.", 0, false, false, false, false, "Success", "00:01:15"},
      {"nothing counted", 0, "Backup completed successfully.", 0, false, false, false, false, "--",
       "--:--:--"},
      {"cancelled failure", 3, "Backup failed.", 2, true, false, false, false, "Cancelled", "00:01:15"},
      {"cut-off failure", 3, "Backup failed.", 2, false, true, false, false, "Cancelled", "00:01:15"},
      {"cancelled, disk ejected", 3, "Backup failed.", 2, true, false, true, false, "Failure", "00:01:15"},
      {"continuous cancelled failure", 3, "Backup failed.", 2, true, false, false, true, "Failure",
       "00:01:15"},
  };
  for (const Case& c : cases) {
    LogJob j = job(c.files, c.files);
    j.cancelled = c.cancelled;
    j.cutoff = c.cutoff;
    j.diskEjected = c.ejected;
    j.continuous = c.continuous;
    j.sessionLogPath = homeFile("logs/Backup/03-04-2026-09-58-45");
    // The cancelled, cut-off and ejected flags are not part of the facts, so the third, fourth and
    // fifth cases yield the same record. Their differing status can therefore come only from the
    // job, which is why dayLogRecord takes both.
    const auto made = record(j, c.message, c.operationStatus);
    const std::string endText = DKUtility::getSessionLogTime(clock_->systemNow());
    const std::string text = LegacyJobLogs::dayLogRecord(made, j, LegacyJobLogs::details(made, j),
                                                         homeFile("logs"), endText, clock_->systemNow());
    // The text closes the root element but does not open it, since it is meant to end an index
    // that already has its opening tag. The exact tail, spaces included, is pinned here, and the
    // opening tag is put in front before parsing.
    ASSERT_TRUE(text.ends_with("</record>        \n</records>")) << c.name << "\n" << text;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(("<records>" + text).c_str())) << c.name << "\n" << text;
    const pugi::xml_node node = document.child("records").child("record");
    EXPECT_STREQ(node.child_value("status"), c.status) << c.name;
    EXPECT_STREQ(node.child_value("duration"), c.duration) << c.name;
    EXPECT_STREQ(node.child_value("datetime"), "Mar 04, 2026 10:00:00 AM") << c.name;
    // XML names are case-sensitive, so the lower-case element checked above would not reveal a
    // second one written in mixed case.
    EXPECT_FALSE(node.child("DateTime")) << c.name;
    EXPECT_STREQ(node.child_value("optype"), c.continuous ? "7" : "2") << c.name;
    EXPECT_EQ(std::string(node.child_value("files")), std::to_string(c.files)) << c.name;
    EXPECT_STREQ(node.child_value("size"), "2048") << c.name;
    // A continuous backup does not use the job's own log path: its entry is built from the logs
    // folder and the day at midnight, with a space before the date that belongs to the expected
    // name.
    EXPECT_EQ(std::string(node.child_value("logfile")),
              c.continuous ? homeFile("logs/Backup/ 03-04-2026-00-00-00") : j.sessionLogPath)
        << c.name;
    EXPECT_STREQ(node.child_value("logname"), c.continuous ? "03-04-2026_cdp" : "03-04-2026") << c.name;
    // Only an end that is neither a success nor a cancel carries its message as the alert.
    EXPECT_EQ(
        std::string(node.child_value("alert")),
        made.finalStatus.starts_with("Success") || made.finalStatus.starts_with("Cancelled") ? "" : c.message)
        << c.name;
  }
}

// The message holds "]]>", which would end a CDATA section early, along with an ampersand, angle
// brackets and quotes that could break plain text or be lost.
TEST_F(LegacyJobLogsTest, AMessageWithMarkupParsesBackWhole) {
  LogJob j = job();
  const std::string message = "Backup failed. Reason: a]]>b & <c> \"d\"";
  const auto made = record(j, message, 2);
  const std::string text = LegacyJobLogs::dayLogRecord(made, j, LegacyJobLogs::details(made, j),
                                                       homeFile("logs"), "x", clock_->systemNow());
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(("<records>" + text).c_str())) << text;
  const pugi::xml_node node = document.child("records").child("record");
  // child_value returns just the first text node, so this passes only if the alert is written as
  // one piece. The content may be split into several sections, so its parts are joined before
  // searching.
  EXPECT_EQ(std::string(node.child_value("alert")), message);
  // The content's sections, joined, hold the message as it was.
  std::string content;
  for (pugi::xml_node part : node.child("content").children()) content += part.value();
  EXPECT_NE(content.find(message), std::string::npos) << content;
}

TEST_F(LegacyJobLogsTest, EveryRecordOfADayIsKeptAndTheContinuousBackupHasItsOwnIndex) {
  LegacyJobLogs logs(host_, clock_);
  // Five minutes pass after each job, so the ordinary records fall at 10:00 and 10:05 and the
  // continuous ones at 10:10 and 10:15, all on the same day.
  for (const bool continuous : {false, false, true, true}) {
    LogJob j = job();
    j.continuous = continuous;
    j.local = true;  // the index only
    const auto made = record(j, "Backup completed successfully.");
    logs.uploadSessionLog(made, j, nullptr);
    clock_->advance(std::chrono::minutes(5));
  }
  for (const bool continuous : {false, true}) {
    pugi::xml_document document;
    const auto found = records(document, indexPath(continuous));
    // Two records show that the second write added to the file and did not replace it; the times
    // below show that they stay in the order written.
    ASSERT_EQ(found.size(), 2u) << TempDir::read(indexPath(continuous));
    EXPECT_STREQ(found[0].child_value("datetime"),
                 continuous ? "Mar 04, 2026 10:10:00 AM" : "Mar 04, 2026 10:00:00 AM");
    EXPECT_STREQ(found[1].child_value("datetime"),
                 continuous ? "Mar 04, 2026 10:15:00 AM" : "Mar 04, 2026 10:05:00 AM");
    const std::string text = TempDir::read(indexPath(continuous));
    // First and last position agree when the closing tag occurs once. Adding a record must
    // therefore take the earlier closing tag away, or the file would stop being well-formed XML.
    EXPECT_EQ(text.find("</records>"), text.rfind("</records>")) << text;
    // Compares the whole permission set, so the index must be readable and writable by its owner
    // and closed to group and others.
    EXPECT_EQ(fs::status(indexPath(continuous)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(LegacyJobLogsTest, TheMachineFolderDropsMacAndMustBeOneFolder) {
  // One suffix is taken off, not every one, and a leading slash is dropped. The second argument
  // serves only when the first is empty. A name is refused if it still holds a slash, climbs to
  // the parent, or has nothing left, as with "_MAC" and "/".
  EXPECT_EQ(LegacyJobLogs::machineFolderName("Office_MAC", "ignored"), "Office");
  EXPECT_EQ(LegacyJobLogs::machineFolderName("/Office", "ignored"), "Office");
  EXPECT_EQ(LegacyJobLogs::machineFolderName("Office_MAC_MAC", "ignored"), "Office_MAC");
  EXPECT_TRUE(LegacyJobLogs::machineFolderName("", "Desk").has_value());
  for (const char* bad : {"a/b", "..", "_MAC", "/"})
    EXPECT_EQ(LegacyJobLogs::machineFolderName(bad, "x"), std::nullopt) << bad;
}

TEST_F(LegacyJobLogsTest, AnOnlineBackupStagesACopyOfItsSessionLogItsCountsAndPostsItsSummary) {
  fs::create_directories(homeFile(".local/share/velmor"));
  LegacyBackupSessionFiles session;
  ASSERT_TRUE(session.create(profile_, homeFile(".local/share/velmor/SessionLogs"), *clock_));
  session.sessionLine("Backed up file: a");
  session.flush();
  // Four files with three successes give one failure, and the one file in sync appears in the
  // summary as existing_file_count=1.
  LogJob j = job(4, 3);
  j.inSync = 1;
  j.sessionLogPath = session.sessionLogPath();
  j.ejectedVolumes = {"/media/disk"};
  // The upload fails for a passing cause, so what it staged stays for the next one.
  testsupport::StandInUtility utility;
  utility.setScript("error rsync: Operation timed out\n");
  j.executable = testsupport::StandInUtility::program();
  j.user.setISDefaultKey(true);
  std::vector<platform::PlistDict> notices;
  // The observer writes into a local vector by reference, so it has to be removed before the test
  // returns; the centre is shared by the whole process.
  const auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "logOperationStatus",
      [&](const platform::NotificationCenter::Notification& n) { notices.push_back(n.userInfo); });
  host_.setProfiles({profile_.name});

  LegacyJobLogs logs(host_, clock_);
  const auto made = record(j, "Backup completed successfully*.", 1);
  logs.uploadSessionLog(made, j, &session);
  // Staging, posts and notices are examined only after this wait, so that the upload is no longer
  // changing them.
  logs.waitForUploads();
  platform::NotificationCenter::defaultCenter().removeObserver(token);

  // The user's session log stays, with the end time and the note on the ejected disk.
  const std::string log = TempDir::read(j.sessionLogPath);
  EXPECT_NE(log.find("Backed up file: a"), std::string::npos) << log;
  EXPECT_NE(log.find(LegacyJobLogs::kEjectedNote), std::string::npos) << log;
  EXPECT_NE(log.find("\nEnd Time: "), std::string::npos) << log;

  const std::string staging = dir_.file("state/users/acct/SessionUpload/Office/");
  EXPECT_TRUE(fs::exists(staging + "BackupTime.txt"));
  const auto counts = platform::PropertyList::readDictionary(staging + "FileCountInfo.plist");
  ASSERT_TRUE(counts);
  // Counts are stored in the property list as strings, and the size as formatted text, not as a
  // number of bytes.
  EXPECT_EQ(counts->at("FileCount").stringValue(), "4");
  EXPECT_EQ(counts->at("SuccessCount").stringValue(), "3");
  EXPECT_EQ(counts->at("FailureCount").stringValue(), "1");
  EXPECT_EQ(counts->at("totalSize").stringValue(), DKUtility::formatedFileSizeAsString(2048));
  // The upload (which timed out) keeps its day log and the copy of the session log for the next.
  bool keptCopy = false, keptDayLog = false;
  // The search goes through the whole tree: the log's copy is recognised by its file name, the day
  // log by the folder that holds it.
  for (const auto& entry : fs::recursive_directory_iterator(staging)) {
    keptCopy = keptCopy || entry.path().filename() == fs::path(j.sessionLogPath).filename();
    keptDayLog = keptDayLog || entry.path().parent_path().filename() == "PendingDayLogs";
  }
  EXPECT_TRUE(keptCopy);
  EXPECT_TRUE(keptDayLog);

  const auto posts = summaryPosts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].body.find("backup_status=S&"), std::string::npos) << posts[0].body;
  // Matched as one run, so the order of these fields is checked along with their values. The
  // ampersand after the status above likewise makes sure the value is exactly S.
  EXPECT_NE(posts[0].body.find("device_name=Office&backup_file_count=4&backup_success_file_count=3"
                               "&backup_failure_file_count=1&existing_file_count=1"),
            std::string::npos)
      << posts[0].body;

  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].at("Type").stringValue(), "BackupStatus");
  EXPECT_EQ(notices[0].at("Data").asDict()->at("Status").stringValue(), "0_0");
  const auto sent = host_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message["type"], "InProgressLog");
  EXPECT_EQ(sent[0].message["data"]["opType"], "Schedule Backup");
  // The starred success keeps its star for the monitors, while the summary reports plain S and the
  // console notice 0_0.
  EXPECT_EQ(sent[0].message["data"]["Status"], "Success*");
}

TEST_F(LegacyJobLogsTest, OtherEndsPostNoSummaryAndTellTheirOwnNotices) {
  std::vector<platform::PlistDict> notices;
  const auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "logOperationStatus",
      [&](const platform::NotificationCenter::Notification& n) { notices.push_back(n.userInfo); });
  ConsoleDashboardLink link;
  link.serverIP = "127.0.0.1";
  link.macID = "MAC7";
  // This time comes back in the time attribute of the pushed items, which the check further down
  // spells out in full.
  link.serverTime = ServerTimeToken::fromSeconds(1700000000);
  host_.setLink(link);
  LegacyJobLogs logs(host_, clock_);
  LogJob cancelled = job();
  cancelled.cancelled = true;
  logs.uploadSessionLog(record(cancelled, " The scheduled backup has been cancelled."), cancelled, nullptr);
  LogJob failed = job(0, 0);
  logs.uploadSessionLog(record(failed, "Password mismatch"), failed, nullptr);
  LogJob restore = job();
  restore.restore = true;
  logs.uploadSessionLog(record(restore, "Restore failed.", 2), restore, nullptr);
  // Has three files, like the cancelled job, yet is expected to post neither a summary nor a
  // logOperationStatus notice; its end shows up only as the status 0 push.
  LogJob continuous = job();
  continuous.continuous = true;
  logs.uploadSessionLog(record(continuous, "Backup completed successfully."), continuous, nullptr);
  logs.waitForUploads();
  platform::NotificationCenter::defaultCenter().removeObserver(token);

  // Four jobs give three notices, in the order of the calls: the cancel as 2_0, the failure as
  // 1_0, and the restore under a type of its own.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].at("Data").asDict()->at("Status").stringValue(), "2_0");
  EXPECT_EQ(notices[0].at("Data").asDict()->at("AlertString").stringValue(),
            " The scheduled backup has been cancelled.");
  EXPECT_EQ(notices[1].at("Data").asDict()->at("Status").stringValue(), "1_0");
  EXPECT_EQ(notices[2].at("Type").stringValue(), "LastActivity");
  EXPECT_EQ(notices[2].at("Data").asDict()->at("AlertString").stringValue(), "Restore failed.");
  // The console's backup-status channel heard each backup's end: cancelled, failed, done.
  std::multiset<std::string> ends;
  // Pushes may still be on their way after the uploads finish, so this polls for up to 20 seconds
  // (800 times 25 ms). If fewer than three arrive, the loop ends and the comparison below fails.
  for (int i = 0; i < 800 && console_.requestCount("/push") < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  for (const auto& request : console_.requests())
    for (const char* status : {"0", "1", "2"}) {
      const std::string item =
          std::string("<item inprogress=\"0\" status=\"") + status + "\" time=\"1700000000\"/>";
      // The item is encoded as it is in the body, and the surrounding "&content=" and "&" make it
      // match a whole parameter. Collecting into a multiset means a status pushed twice fails the
      // test, which a plain set would hide.
      if (request.body.find("&content=" + urlEncode::encodePerRequirement(item) + "&") != std::string::npos)
        ends.insert(status);
    }
  EXPECT_EQ(ends, (std::multiset<std::string>{"0", "1", "2"}));
  // Only the cancelled online backup counted files: it is summed up, as a cancel; the others are not.
  const auto posts = summaryPosts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].body.find("backup_status=C&"), std::string::npos) << posts[0].body;
}

TEST_F(LegacyJobLogsTest, WithTheSupportMarkerNothingIsStagedButTheIndexIsWritten) {
  // The resource supplies the marker's path and the next line creates the file, both before the
  // upload looks for it.
  addResourceValues({{"MagicFile", dir_.file("state/magic")}});
  dir_.write("state/magic", "");
  LegacyJobLogs logs(host_, clock_);
  LogJob j = job();
  logs.uploadSessionLog(record(j, "Backup completed successfully."), j, nullptr);
  logs.waitForUploads();
  // Looks at the parent folder, so even an empty staging folder left behind would fail the test.
  EXPECT_FALSE(fs::exists(dir_.file("state/users/acct/SessionUpload")));
  pugi::xml_document document;
  EXPECT_EQ(records(document, indexPath()).size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
