#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/logging/ClientOnlineLogController.h"
#include "common/logging/OnlineLogController.h"
#include "platform/Clock.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/common/logging/UploadFixture.h"

namespace {

using namespace std::chrono;
using testsupport::StandInUtility;
using velmor::ClientOnlineLogController;
using velmor::OnlineLogController;
using velmor::OperationSessionLog;
using velmor::UploadTunnel;

// 7 March 2024, 10:15:00 UTC.
system_clock::time_point testTime() { return sys_days{year{2024} / March / 7} + hours{10} + minutes{15}; }

const std::string kServerPath = "/backup_restore_logs_do_not_delete/Mac";
const std::string kDayLog = "03-07-2024_03072024101500.xml";
const std::string kSessionLog = "03-07-2024_03072024101500.txt";
const std::string kRecordsPrefix = "<?xml version=\"1.0\" encoding=\"utf-8\"?><records>";

class OperationSessionLogTest : public testsupport::UploadFixture {
 protected:
  OperationSessionLogTest() { clock_->setSystemNow(testTime()); }

  template <typename Controller>
  void configure(Controller& log) {
    log.SetUserName("jdoe");
    log.SetPassword("pw");
    log.SetServerIP("srv");
    log.SetExecuterPath(StandInUtility::program());
    log.SetZTSUser(true);
    log.SetDefaultKeyFlag(true);
    log.setProfileName("jdoe-profile");
    log.SetSessionPath(sessionFolder());
  }
  std::string sessionFolder() const { return path("support/SessionUpload/Int"); }
  std::string logFolder() const { return path("support/SessionUpload/Mac/"); }
  std::string onServer(const std::string& relative) const {
    return utility_.stored("jdoe", "/backup_restore_logs_do_not_delete" + relative);
  }
  static std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

TEST_F(OperationSessionLogTest, RotationKeepsTodaysAndKeptFilesAndNamesANewDayLog) {
  ClientOnlineLogController log(clock_);
  const std::string folder = path("logs");
  for (const char* name : {"03-06-2024_03062024101500.xml", "BackupTime.txt", "FileCountInfo.plist",
                           "03072024_cdplogs.txt", "03062024_cdplogs.txt"})
    write(std::string("logs/") + name, "x");
  std::filesystem::create_directories(folder + "/TEMP03062024101500");

  EXPECT_EQ(log.SessionFile(folder), kDayLog);
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"03072024_cdplogs.txt", "BackupTime.txt",
                                                       "FileCountInfo.plist", "TEMP03062024101500"}));
  write("logs/03-07-2024_03072024080000.xml", "today");
  EXPECT_EQ(log.SessionFile(folder), "03-07-2024_03072024080000.xml");
}

TEST_F(OperationSessionLogTest, MessageLinesEndAsEachWriterWritesThem) {
  OnlineLogController daemonWide(clock_);
  ClientOnlineLogController perOperation(clock_);
  configure(daemonWide);
  configure(perOperation);
  perOperation.SetSessionPath(path("support/SessionUpload/Op"));

  for (auto* log : std::vector<OperationSessionLog*>{&daemonWide, &perOperation}) {
    ASSERT_EQ(log->AppendOperationMessage("one"), 0);
    ASSERT_EQ(log->AppendOperationMessage("two\n"), 0);
  }
  EXPECT_EQ(read(*daemonWide.OperationSessionFile()), "one\r\ntwo\n\r\n");
  EXPECT_EQ(read(*perOperation.OperationSessionFile()), "one\r\ntwo\n\r");
  EXPECT_NE(*daemonWide.OperationSessionFile(), *perOperation.OperationSessionFile());

  ClientOnlineLogController noFolder(clock_);
  EXPECT_EQ(noFolder.AppendOperationMessage("dropped"), -1);
  EXPECT_FALSE(noFolder.OperationSessionFile());
}

TEST_F(OperationSessionLogTest, SessionLogsOfOneSecondGetTheirOwnFilesAndContinuousBackupAppends) {
  ClientOnlineLogController first(clock_), second(clock_), cdp(clock_);
  for (auto* log : {&first, &second, &cdp}) configure(*log);
  first.AppendOperationMessage("first");
  second.AppendOperationMessage("second");
  EXPECT_EQ(read(*first.OperationSessionFile()), "first\r\n");
  EXPECT_EQ(read(*second.OperationSessionFile()), "second\r\n");

  write("support/SessionUpload/Int/03-07-2024_00-00-00.txt", "earlier\r\n");
  cdp.setIsCDP(true);
  cdp.AppendOperationMessage("later");
  EXPECT_EQ(read(sessionFolder() + "/03-07-2024_00-00-00.txt"), "earlier\r\nlater\r\n");
}

TEST_F(OperationSessionLogTest, UploadSendsDayLogAndSessionLogListedByteForByte) {
  ClientOnlineLogController log(clock_);
  configure(log);
  log.AppendOperationMessage("started");
  ASSERT_EQ(log.AppendMessageSessionUpload("<record a=\"1\"/>", logFolder(), kServerPath), 0);
  log.waitForUploads();

  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->inputList, "/Mac/" + kDayLog + "\n/Mac/log/" + kSessionLog + "\n");
  EXPECT_EQ(call->arguments.back(), "jdoe@srv::home/backup_restore_logs_do_not_delete/");
  EXPECT_EQ(read(onServer("/Mac/" + kDayLog)), kRecordsPrefix + "<record a=\"1\"/></records>");
  EXPECT_EQ(read(onServer("/Mac/log/" + kSessionLog)), "started\r\n");
  EXPECT_EQ(log.state(), 1);
  EXPECT_FALSE(log.OperationSessionFile());
  EXPECT_EQ(entries(logFolder()), (std::vector<std::string>{kDayLog})) << "staging must be gone";
}

TEST_F(OperationSessionLogTest, DaemonWideListHasNoFinalLineFeedAndLocalBackupUploadsNothing) {
  OnlineLogController log(clock_);
  configure(log);
  log.AppendOperationMessage("started");
  log.AppendMessageSessionUpload("<r/>", logFolder(), kServerPath);
  log.waitForUploads();
  clock_->advance(seconds(1));
  log.AppendMessageSessionUpload("<s/>", logFolder(), kServerPath);
  log.waitForUploads();
  ASSERT_EQ(utility_.callCount(), 2);
  EXPECT_EQ(utility_.call(1)->inputList, "/Mac/" + kDayLog + "\n/Mac/log/" + kSessionLog);
  EXPECT_EQ(utility_.call(2)->inputList, "/Mac/" + kDayLog);
  EXPECT_EQ(read(onServer("/Mac/" + kDayLog)), kRecordsPrefix + "<r/><s/></records>");

  log.setMIsLocalBackup(true);
  log.AppendMessageSessionUpload("<t/>", logFolder(), kServerPath);
  log.waitForUploads();
  EXPECT_EQ(utility_.callCount(), 2);
  EXPECT_EQ(entries(logFolder()), (std::vector<std::string>{kDayLog}));
}

TEST_F(OperationSessionLogTest, FailedUploadKeepsItsLogsForTheNextUpload) {
  utility_.setScript("1: error rsync: Operation Timed Out\n");
  ClientOnlineLogController log(clock_);
  configure(log);
  log.AppendOperationMessage("first run");
  log.AppendMessageSessionUpload("<r/>", logFolder(), kServerPath);
  log.waitForUploads();

  EXPECT_EQ(log.state(), 0);
  EXPECT_TRUE(log.shouldConsiderFailedUpload());
  EXPECT_EQ(read(logFolder() + "FailedUploads/" + kSessionLog), "first run\r\n");
  EXPECT_TRUE(exists(logFolder() + "PendingDayLogs/" + kDayLog));

  // Next day: the old day log is rotated out of the log folder but its staged copy still goes.
  clock_->advance(hours(24));
  log.AppendMessageSessionUpload("<n/>", logFolder(), kServerPath);
  log.waitForUploads();
  const std::string nextDayLog = "03-08-2024_03082024101500.xml";
  EXPECT_EQ(utility_.call(2)->inputList,
            "/Mac/" + nextDayLog + "\n/Mac/" + kDayLog + "\n/Mac/log/" + kSessionLog + "\n");
  EXPECT_EQ(log.state(), 1);
  EXPECT_EQ(log.errorString(), "");
  EXPECT_EQ(read(onServer("/Mac/log/" + kSessionLog)), "first run\r\n");
  EXPECT_EQ(read(onServer("/Mac/" + kDayLog)), kRecordsPrefix + "<r/></records>");
  EXPECT_FALSE(exists(logFolder() + "FailedUploads"));
  EXPECT_TRUE(entries(logFolder() + "PendingDayLogs").empty());
}

// A lasting cause would fail every later upload too: what it staged, earlier kept logs included, goes, so
// nothing piles up for uploads that cannot succeed. Both writers follow the same rule.
TEST_F(OperationSessionLogTest, AFailedUploadForALastingCauseKeepsNothing) {
  utility_.setScript(
      "1: error rsync: Operation Timed Out\n2: error rsync: quota exceeded\n3: error rsync: quota exceeded\n");
  ClientOnlineLogController log(clock_);
  configure(log);
  log.AppendOperationMessage("first run");
  log.AppendMessageSessionUpload("<r/>", logFolder(), kServerPath);
  log.waitForUploads();
  ASSERT_TRUE(exists(logFolder() + "FailedUploads/" + kSessionLog));

  clock_->advance(seconds(5));
  log.AppendOperationMessage("second run");
  log.AppendMessageSessionUpload("<s/>", logFolder(), kServerPath);
  log.waitForUploads();
  EXPECT_EQ(log.state(), 0);
  EXPECT_FALSE(log.shouldConsiderFailedUpload());
  EXPECT_FALSE(exists(logFolder() + "FailedUploads"));
  EXPECT_TRUE(entries(logFolder() + "PendingDayLogs").empty());

  OnlineLogController shared(clock_);
  configure(shared);
  clock_->advance(seconds(5));
  shared.AppendOperationMessage("daemon-wide run");
  shared.AppendMessageSessionUpload("<d/>", logFolder(), kServerPath);
  shared.waitForUploads();
  EXPECT_EQ(shared.state(), 0);
  EXPECT_FALSE(exists(logFolder() + "FailedUploads"));
  EXPECT_TRUE(entries(logFolder() + "PendingDayLogs").empty());
}

// An account of the older kind uploads only through a tunnel of the upload's own: one that does not come up
// starts no run and keeps the logs for the next upload; the next goes through its tunnel's local port, and
// the tunnel is closed after the run.
TEST_F(OperationSessionLogTest, AnOlderAccountUploadsThroughItsOwnTunnelAndATunnelThatFailsKeepsTheLogs) {
  struct Tunnel : UploadTunnel {
    std::optional<std::uint16_t> open(const std::string& server, const std::string& account,
                                      std::string& error) override {
      opened.push_back(account + "@" + server);
      if (opened.size() == 1) {
        error = "no route to the server";
        return std::nullopt;
      }
      return 43725;
    }
    void close() override { ++closed; }
    std::vector<std::string> opened;
    int closed = 0;
  };
  auto tunnel = std::make_shared<Tunnel>();
  ClientOnlineLogController log(clock_);
  configure(log);
  log.SetZTSUser(false);
  log.setUploadTunnel(tunnel);
  log.AppendOperationMessage("first run");
  log.AppendMessageSessionUpload("<r/>", logFolder(), kServerPath);
  log.waitForUploads();
  EXPECT_EQ(log.state(), 0);
  EXPECT_EQ(utility_.callCount(), 0) << "nothing runs without the tunnel";
  EXPECT_EQ(read(logFolder() + "FailedUploads/" + kSessionLog), "first run\r\n");
  EXPECT_EQ(tunnel->closed, 0);

  clock_->advance(seconds(5));
  log.AppendMessageSessionUpload("<s/>", logFolder(), kServerPath);
  log.waitForUploads();
  EXPECT_EQ(log.state(), 1);
  EXPECT_EQ(tunnel->opened, (std::vector<std::string>{"jdoe@srv", "jdoe@srv"}));
  EXPECT_EQ(tunnel->closed, 1);
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  EXPECT_NE(std::find(call->arguments.begin(), call->arguments.end(), "--port=43725"), call->arguments.end());
  EXPECT_EQ(call->arguments.back(), "jdoe@127.0.0.1::dunmeer/backup_restore_logs_do_not_delete/");
  EXPECT_NE(call->inputList.find("/Mac/log/" + kSessionLog), std::string::npos) << call->inputList;
  EXPECT_FALSE(exists(logFolder() + "FailedUploads"));
}

TEST_F(OperationSessionLogTest, NoDayLogStagesNothing) {
  ClientOnlineLogController log(clock_);
  configure(log);
  EXPECT_EQ(log.AppendMessageSessionUpload(std::nullopt, logFolder(), kServerPath), 0);
  log.waitForUploads();
  EXPECT_EQ(utility_.callCount(), 0);
  EXPECT_TRUE(entries(logFolder()).empty());
}

TEST(OperationType, NamesMapToTheirNumbers) {
  EXPECT_EQ(ClientOnlineLogController::getOperationType("Schedule Backup"), 2);
  EXPECT_EQ(ClientOnlineLogController::getOperationType("Schedule Restore"), 11);
  EXPECT_EQ(ClientOnlineLogController::getOperationType("Local backup"), 0);
}

TEST(PassingUploadError, NamesPassingCauses) {
  EXPECT_TRUE(ClientOnlineLogController::isPassingUploadError("x password mismatch"));
  EXPECT_FALSE(ClientOnlineLogController::isPassingUploadError("Password Mismatch"));
  EXPECT_TRUE(ClientOnlineLogController::isPassingUploadError("the ACCOUNT IS UNDER MAINTENANCE"));
  EXPECT_FALSE(ClientOnlineLogController::isPassingUploadError("quota exceeded"));
  EXPECT_FALSE(ClientOnlineLogController::isPassingUploadError(""));
}

TEST_F(OperationSessionLogTest, SummaryPostCarriesEveryValuePercentEncoded) {
  testsupport::HttpTestContext http;
  testsupport::HttpsStandIn server;
  ASSERT_TRUE(platform::PropertyList::writeFile(
      path("settings.plist"),
      platform::PlistValue(platform::PlistDict{{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(server.port())}}),
      0600));
  velmor::Settings::shared().reloadForTesting();

  ClientOnlineLogController perOperation(clock_);
  EXPECT_TRUE(perOperation.sendDashboardInfoforUser("j doe@x.com", "p&w=1", 2, "S", "Restore", "1.5 MB",
                                                    "2024-03-07 10:15:00", "Mac", 10, 7, 2, 1));
  OnlineLogController daemonWide(clock_);
  EXPECT_TRUE(daemonWide.sendDashboardInfoforUser("u", "p", 2, "F", "Restore", "q", "d", "n", 1, 2, 3, 4));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/cgi-bin/dunmeer_backup_summary.cgi");
  EXPECT_EQ(requests[0].body,
            "username=j%20doe%40x.com&password=p%26w%3D1&device_type=2&backup_status=S&backup_type=3"
            "&backup_quota=1.5%20MB&backup_date=2024-03-07%2010%3A15%3A00&device_name=Mac&backup_file_count=10"
            "&backup_success_file_count=7&backup_failure_file_count=2&existing_file_count=1");
  EXPECT_EQ(requests[1].body,
            "username=u&password=p&device_type=2&backup_status=F&backup_type=2&backup_quota=q&backup_date=d"
            "&device_name=n&backup_file_count=1&backup_success_file_count=2&backup_failure_file_count=3"
            "&existing_file_count=4");

  server.script("/cgi-bin/dunmeer_backup_summary.cgi", {testsupport::HttpsStandIn::Reply(500, "down")});
  EXPECT_FALSE(daemonWide.sendDashboardInfoforUser("u", "p", 2, "F", "Restore", "q", "d", "n", 1, 2, 3, 4));
}

}  // namespace
