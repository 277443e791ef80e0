#include "common/logging/ApplicationOperationLogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/logging/DailyLogIndexAppender.h"
#include "common/logging/LogParseOperation.h"
#include "common/logging/OnlineLogController.h"
#include "platform/PropertyList.h"
#include "tests/common/logging/LogIndexFixture.h"

namespace {

using velmor::ApplicationOperationLogs;
using velmor::LogParseOperation;

class RecordingHost : public velmor::ApplicationOperationLogsHost {
 public:
  std::string userName() const override { return "ann&<co>"; }
  std::string profileName() const override { return "ann"; }
  bool isSubAccount() const override { return subAccount; }
  bool isSuperAccount() const override { return superAccount; }
  bool isStorageServiceAccount() const override { return storageService; }
  std::string operationType(const std::string& name) const override { return name == "Delete" ? "5" : ""; }
  void sendToDaemon(const nlohmann::json& message, int tag) override { sent.emplace_back(message, tag); }
  std::optional<UploadAccount> uploadAccount() const override { return account; }
  void sendDashboardInfo(const DashboardInfo& info) override { dashboards.push_back(info); }

  bool subAccount = false, superAccount = false, storageService = false;
  std::vector<std::pair<nlohmann::json, int>> sent;
  std::optional<UploadAccount> account;
  std::vector<DashboardInfo> dashboards;
};

class ApplicationOperationLogsTest : public testsupport::LogIndexFixture {
 protected:
  void SetUp() override {
    LogIndexFixture::SetUp();
    velmor::DKUtility::setFormatTimeZone("UTC");
    sessionLog_->SetSessionPath(dir_.file("session"));
    sessionLog_->setOperationStatus("Success");
    sessionLog_->setOperationStartTime("03/05/2024 09:00:00 PM");
    std::filesystem::create_directories(sessionFolder());
    logs_.setLocaleId("en_GB");
  }
  void TearDown() override {
    velmor::DKUtility::setFormatTimeZone(std::nullopt);
    LogIndexFixture::TearDown();
  }
  std::string index() const { return testsupport::TempDir::read(indexFolder() + "/03-05-2024.xml"); }

  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<velmor::OnlineLogController> sessionLog_ = std::make_shared<velmor::OnlineLogController>(clock_);
  ApplicationOperationLogs logs_{sessionFolder(), sessionLog_, host_, clock_};
};

TEST_F(ApplicationOperationLogsTest, TheRecordIsWrittenByteForByteWithItsValuesEscaped) {
  logs_.setOnlineLogSessionFiles("/tmp/SessionUpload/ann/upload & more.txt");
  logs_.sendSessionLogInformationWithOperation("Delete", 4, 1, "/home/ann/logs/del<1>", "00:00:03", false);
  const std::string machine =
      velmor::stringByAddingRFC3875PercentEscapesUsingEncoding(velmor::DKUtility::currentMachineName());
  const std::string record =
      "\n<record>\n    <datetime>Mar 05, 2024 09:04:07 PM</datetime>\n    <uname>ann&amp;&lt;co&gt;</uname>\n"
      "    <status>Success</status>\n    <duration>00:00:03</duration>\n    <files>4</files>\n"
      "    <filesinsync>1</filesinsync>\n    <content>Ref : Username - ann&amp;&lt;co&gt;!!!";
  const std::string text = index();
  ASSERT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?><records>" + record)) << text;
  EXPECT_NE(text.find("!!!Computer Name : " + velmor::DailyLogIndexAppender::escaped(machine) +
                      "!!!Success!!!Delete Start Time : 03/05/2024 09:00:00 PM!!!Delete End Time : 03/05/2024 "
                      "09:04:07 PM!!!Files considered for Delete: 4!!!Files already present in the restore "
                      "location: 1!!!</content>\n    <optype>5</optype>\n<lpath>upload &amp; more.txt</lpath>"
                      "    <logfile>/home/ann/logs/del&lt;1&gt;</logfile>\n    <logname>03-05-2024</logname>\n"
                      "</record>        \n</records>"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("</records>"));

  logs_.sendSessionLogInformationWithOperation("Backup", 0, 0, std::nullopt, std::nullopt, true);
  const std::string both = index();
  EXPECT_TRUE(both.ends_with("</record>        \n</records>\r\n"));
  const LogParseOperation parsed(both);
  ASSERT_TRUE(parsed.parsedData());
  ASSERT_EQ(parsed.parsedData()->size(), 2u);
  EXPECT_EQ(parsed.parsedData()->at(0).uname, "ann&<co>");
  EXPECT_EQ(parsed.parsedData()->at(0).logfile, "/home/ann/logs/del<1>");
  const auto& second = parsed.parsedData()->at(1);
  EXPECT_EQ(second.files, "-");
  EXPECT_EQ(second.filesinsync, "-");
  EXPECT_EQ(second.logfile, "No File");
  EXPECT_EQ(second.optype, "");  // the host knows no code for it
  EXPECT_NE(second.content.find("Files already present in your account: -!!!"), std::string::npos);
}

TEST_F(ApplicationOperationLogsTest, RecordDatesAreEnglishOnATwentyFourHourClockAndTheUsersOtherwise) {
  struct Case {
    std::string locale;
    bool twentyFour;
    std::string datetime;
  };
  const std::vector<Case> cases = {
      {"en_US", false, "Mar 05, 2024 09:04:07 PM"},
      {"de_DE", true, "Mar 05, 2024 09:04:07 PM"},
      {"fr_FR", true, "Mar 05, 2024 09:04:07 PM"},
      {"el_GR", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplicationOperationLogs::getTimeFormat(c.locale), c.twentyFour) << c.locale;
    logs_.setLocaleId(c.locale);
    const LogParseOperation parsed("<records>" + logs_.recordText({}));
    ASSERT_TRUE(parsed.parsedData());
    const std::string datetime = parsed.parsedData()->at(0).datetime;
    if (!c.datetime.empty())
      EXPECT_EQ(datetime, c.datetime) << c.locale;
    else
      EXPECT_TRUE(!datetime.empty() && !datetime.starts_with("Mar")) << c.locale << ": " << datetime;
  }
}

TEST_F(ApplicationOperationLogsTest, LogReportsGoOnlyForSubAndParentAccounts) {
  struct Case {
    bool sub, parent, sent;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
    host_->sent.clear();
    host_->subAccount = c.sub;
    host_->superAccount = c.parent;
    logs_.sendLogReportDetailsToDaemonWithDetails({{"operationType", "Delete"}, {"operationStatus", "Success"}});
    ASSERT_EQ(host_->sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_EQ(host_->sent[0].second, 3);
    EXPECT_EQ(host_->sent[0].first,
              (nlohmann::json{{"type", "LogReports"},
                              {"data",
                               {{"operationType", "Delete"},
                                {"operationStatus", "Success"},
                                {"profileName", "ann"},
                                {"userName", "ann&<co>"}}}}));
  }
}

TEST_F(ApplicationOperationLogsTest, TheReportHeadAndTailAreForStorageServiceAccountsOnly) {
  logs_.updateDesktopBackupReport("Delete");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("session")));
  host_->storageService = true;
  logs_.updateDesktopBackupReport("Delete");
  logs_.updateFinalStatusSummaryInDesktopBackupReport("Delete");
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.file("session")))
    text += testsupport::TempDir::read(entry.path().string());
  EXPECT_NE(text.find("\nStatus Report\n--------------------------------\nRef : Username - ann&<co>\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nOperation type:Delete\n\n--------------------------------------\nComplete Log\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n--------------------------------------------------\nDelete Start Time:03/05/2024 "
                      "09:00:00 PM \nDelete End Time:"),
            std::string::npos)
      << text;
}

TEST_F(ApplicationOperationLogsTest, AnUploadStagesTheRecordWithItsDetailsAndBackupsReachTheDashboard) {
  velmor::ApplicationOperationLogsHost::UploadAccount account;
  account.executerPath = dir_.file("no-such-utility");
  account.rootUserFolder = dir_.file("support");
  account.computerName = "Mac1_MAC";
  host_->account = account;
  host_->storageService = true;
  const ApplicationOperationLogs::UploadDetails backup = {{"opType", "Backup"},     {"FileCount", "3"},
                                                          {"SuccessCount", "2"},    {"SuccessSize", "4 KB"},
                                                          {"AlreadyPresent", "1"},  {"FailureCount", "0"},
                                                          {"totalSize", "4096"}};
  const std::string record = logs_.uploadRecordText(backup);
  EXPECT_TRUE(record.starts_with("<record><DateTime>2024-03-05 21:04:07</DateTime><uname>ann&amp;&lt;co&gt;</uname>"
                                 "<status>Success</status><content>Ref : Username - ann&amp;&lt;co&gt;!!!"))
      << record;
  EXPECT_NE(record.find("!!!Files considered for backup: 3!!!\nFiles backed up now: 2!!! Size: 4 KB\nFiles "
                        "already present in your account: 1!!!\nFiles failed to backup: 0!!!\n</content><optype>"
                        "Backup</optype><lpath>No File</lpath>        \n</record>        \n"),
            std::string::npos)
      << record;

  for (const std::string status : {"Success", "Failure", "Cancelled"}) {
    sessionLog_->setOperationStatus(status);
    logs_.sessionLogsUploadWithOperationsDetails(backup);
  }
  sessionLog_->waitForUploads();
  const std::string staged = dir_.file("support/SessionUpload/Mac1/");
  EXPECT_FALSE(testsupport::TempDir::read(staged + "BackupTime.txt").empty());
  const auto plist = platform::PropertyList::readDictionary(staged + "FileCountInfo.plist");
  ASSERT_TRUE(plist);
  EXPECT_EQ(plist->at("SuccessSize").stringValue(), "4 KB");
  ASSERT_EQ(host_->dashboards.size(), 3u);
  EXPECT_EQ(host_->dashboards[0].status, "S");
  EXPECT_EQ(host_->dashboards[1].status, "F");
  EXPECT_EQ(host_->dashboards[2].status, "C");
  EXPECT_EQ(host_->dashboards[0].deviceName, "Mac1");
  EXPECT_EQ(host_->dashboards[0].existingCount, 1);
  EXPECT_EQ(logs_.onlineLogSessionFiles(), "No File");

  // A local backup stages nothing and sends no dashboard.
  host_->account->rootUserFolder = dir_.file("local-support");
  logs_.sessionLogsUploadWithOperationsDetails({{"opType", "Local Backup"}, {"FileCount", "3"}});
  EXPECT_FALSE(std::filesystem::exists(dir_.file("local-support")));
  EXPECT_EQ(host_->dashboards.size(), 3u);
}

}  // namespace
