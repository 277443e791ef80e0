// The end of an older operation's logs: the summary lines of each case, the server folder, what is staged
// (and that a local run stages nothing), the backup summary at the account service and the runs that post
// none, the first success time, and a post that does not hold up its caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/legacy/LegacySessionUpload.h"
#include "platform/PropertyList.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/HttpsStandIn.h"

namespace velmor::daemon::legacytest {
namespace {

using platform::PlistDict;
using UploadRun = LegacySessionUpload::Run;

// Runs LegacySessionUpload against a temporary state folder and a local HTTPS server standing in
// for the account service, whose address the fixture writes into the settings. A test builds a
// run's details and a log writer with the wanted status, hands both over with the user, and then
// looks at the staged files and the recorded posts. The summary is sent from another thread, so
// waitForDashboard() has to come before a test counts posts. The clock is never advanced, so
// recorded times can be compared exactly.
constexpr const char* kSummaryPath = "/cgi-bin/dunmeer_backup_summary.cgi";

class LegacySessionUploadTest : public LegacyFixture {
 protected:
  // The password holds a blank and an ampersand so that its percent-encoding shows in the form
  // body, and the encoded password differs from it so that the body tells which of the two was
  // sent.
  LegacySessionUploadTest() {
    writeSettings({{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(service_.port())}});
    user_.setUserName("acct");
    user_.setPassword("clear pw&");
    user_.setEncodedPwd("encoded");
    user_.setZTSUser(true);
    user_.setZTSServerIP("127.0.0.1");
  }

  // The name carries both a leading slash and _MAC: serverFolderName() gives /Office for it, while
  // the staging folder and the posted device name are plain Office.
  static UploadRun backupRun(PlistDict details, int accountType = 0) {
    UploadRun run;
    run.details = std::move(details);
    run.accountType = accountType;
    run.mpcName = "/Office_MAC";
    return run;
  }
  // The outcome travels in this writer and not in the run's details; the status letter and the
  // record of the first success both follow from it.
  std::shared_ptr<ClientOnlineLogController> writer(const std::string& status) {
    auto w = std::make_shared<ClientOnlineLogController>(clock_);
    w->setOperationStatus(status);
    w->setOperationStartTime("start");
    return w;
  }
  std::vector<testsupport::HttpsStandIn::Recorded> summaryPosts() const {
    std::vector<testsupport::HttpsStandIn::Recorded> posts;
    for (const auto& request : service_.requests())
      if (request.path == kSummaryPath) posts.push_back(request);
    return posts;
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  testsupport::HttpTestContext http_;
  testsupport::HttpsStandIn service_;
  ClientUser user_;
};

TEST_F(LegacySessionUploadTest, SummaryLinesFollowTheCountsAndTheAccountType) {
  const std::string trash = LegacySessionUpload::kTrashNote;
  struct Row {
    const char* name;
    PlistDict details;
    int type;
    std::string lines;
  };
  // For a backup, a count gets its line only when its key is there, except that a missing
  // AlreadyPresent reads as 0. That 0 has neither star nor note even on account type 0; a present
  // count of 2 has both there and neither on type 2.
  const Row rows[] = {
      {"no AlreadyPresent", {{"opType", "Backup"}, {"FileCount", "5"}}, 0,
       "Files considered for backup: 5!!!\nFiles already present in your account: 0!!!\n"},
      {"type 0: starred and the note", {{"opType", "Backup"}, {"AlreadyPresent", "2"}, {"SuccessCount", "3"}}, 0,
       "Files already present* in your account: 2!!!\nFiles backed up now: 3!!! \n" + trash},
      {"dedup: plain, no note",
       {{"opType", "Backup"}, {"AlreadyPresent", "2"}, {"SuccessCount", "3"}, {"SuccessSize", "1 KB"},
        {"FailureCount", "1"}},
       2, "Files already present in your account: 2!!!\nFiles backed up now: 3 Size: 1 KB!!!\nFiles failed to backup: 1!!!\n"},
      {"a restore: the Ref part alone", {{"opType", "Restore"}, {"FileCount", "5"}}, 0, ""},
  };
  for (const Row& row : rows) {
    UploadRun run = backupRun(row.details, row.type);
    const std::string text = LegacySessionUpload::summaryText(run, "acct", "Success", "start", clock_->systemNow());
    ASSERT_EQ(text.rfind("Ref : Username - acct!!!Velmor Version: 7.1!!!Computer Name : ", 0), 0u) << text;
    // The Ref part holds the computer's name, which differs between machines, so only its start is
    // compared. The cut is made behind the first !!! after the end time, and the rest has to match
    // to the last blank.
    const auto end = text.find(" End Time : ");
    ASSERT_NE(end, std::string::npos);
    const std::string afterRef = text.substr(text.find("!!!", end) + 3);
    EXPECT_EQ(afterRef, row.lines) << row.name;
  }
}

TEST_F(LegacySessionUploadTest, TheServerFolderDropsMacAndMustBeOneFolder) {
  const LegacySessionUpload online({LegacyKind::online}, clock_);
  const LegacySessionUpload restore({LegacyKind::restore}, clock_);
  UploadRun run = backupRun({});
  EXPECT_EQ(online.serverFolderName(run), "/Office");
  run.mpcName = "Office";
  EXPECT_EQ(online.serverFolderName(run), "Office");
  run.nickName = "Phone_MAC";
  run.accountType = 2;
  EXPECT_EQ(restore.serverFolderName(run), "Phone");
  // An online run goes by mpcName even with nickName still set, so it gets no fallback here. The
  // name becomes part of the staging path, where a second level or .. would lead to another
  // folder, and / or an empty name would leave none.
  for (const char* bad : {"/../x", "a/b", "/", "..", ""}) {
    run.mpcName = bad;
    EXPECT_EQ(online.serverFolderName(run), std::nullopt) << bad;
  }
}

TEST_F(LegacySessionUploadTest, AnOnlineBackupStagesItsFilesAndPostsItsSummaryWithTheStatusLetter) {
  const std::pair<const char*, const char*> rows[] = {{"Success", "S"}, {"Failure", "F"}, {"Cancel", "C"}};
  LegacySessionUpload upload({LegacyKind::online}, clock_);
  for (const auto& [status, letter] : rows) {
    // The counts stay the same in all rows, one failed file included, so the letter can come only
    // from the writer's status.
    const UploadRun run = backupRun({{"opType", "Backup"}, {"FileCount", "4"}, {"SuccessCount", "3"},
                               {"FailureCount", "1"}, {"totalSize", "9 KB"}});
    upload.sessionLogsUploadWithOperationsDetails(run, writer(status), user_);
    upload.waitForDashboard();
    const auto posts = summaryPosts();
    ASSERT_FALSE(posts.empty()) << status;
    const std::string& body = posts.back().body;
    EXPECT_NE(body.find(std::string("backup_status=") + letter + "&"), std::string::npos) << body;
    EXPECT_NE(body.find("username=acct&password=clear%20pw%26&device_type=2"), std::string::npos) << body;
    EXPECT_NE(body.find("backup_quota=9%20KB"), std::string::npos) << body;
    EXPECT_NE(body.find("device_name=Office&backup_file_count=4&backup_success_file_count=3"
                        "&backup_failure_file_count=1&existing_file_count=0"),
              std::string::npos)
        << body;
  }
  const std::string staging = dir_.file("state/users/acct/SessionUpload/Office/");
  EXPECT_TRUE(std::filesystem::exists(staging + "BackupTime.txt"));
  const auto counts = platform::PropertyList::readDictionary(staging + "FileCountInfo.plist");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->at("FileCount").stringValue(), "4");
  // Compared against all permission bits, so group and others must have none: 0600 exactly.
  EXPECT_EQ(std::filesystem::status(staging + "FileCountInfo.plist").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LegacySessionUploadTest, NoFilesARestoreOrARsyncAccountPostNoSummaryAndALocalRunStagesNothing) {
  LegacySessionUpload online({LegacyKind::online}, clock_);
  online.sessionLogsUploadWithOperationsDetails(backupRun({{"opType", "Backup"}, {"FileCount", "0"}}),
                                                writer("Success"), user_);
  LegacySessionUpload restore({LegacyKind::restore}, clock_);
  restore.sessionLogsUploadWithOperationsDetails(backupRun({{"opType", "Restore"}, {"FileCount", "4"}}),
                                                 writer("Success"), user_);
  ClientUser rsync = user_;
  rsync.setZTSUser(false);
  online.sessionLogsUploadWithOperationsDetails(backupRun({{"opType", "Backup"}, {"FileCount", "4"}}, 3),
                                                writer("Success"), rsync);
  online.waitForDashboard();
  EXPECT_TRUE(summaryPosts().empty());

  LegacySessionUpload local({LegacyKind::local}, clock_);
  UploadRun run = backupRun({{"opType", "Local Backup"}, {"FileCount", "4"}});
  // A name of its own: the runs above share Office, so a folder found there would say nothing
  // about the local run.
  run.mpcName = "Desk";
  local.sessionLogsUploadWithOperationsDetails(run, writer("Success"), user_);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("state/users/acct/SessionUpload/Desk")));
}

TEST_F(LegacySessionUploadTest, TheFirstSuccessfulBackupRecordsItsTimeInANewRecord) {
  const std::string record = dir_.file("state/users/acct/BackupFailCount.plist");
  // The folder is made beforehand, so a record missing after the failed run is down to the status
  // and not to a missing folder.
  std::filesystem::create_directories(dir_.file("state/users/acct"));
  LegacySessionUpload upload({LegacyKind::online}, clock_);
  upload.sessionLogsUploadWithOperationsDetails(backupRun({{"opType", "Backup"}, {"FileCount", "0"}}),
                                                writer("Failure"), user_);
  EXPECT_FALSE(std::filesystem::exists(record));
  // No files were considered and no summary goes out, yet a successful run still records its time.
  upload.sessionLogsUploadWithOperationsDetails(backupRun({{"opType", "Backup"}, {"FileCount", "0"}}),
                                                writer("Success"), user_);
  const auto written = platform::PropertyList::readDictionary(record);
  ASSERT_TRUE(written);
  ASSERT_TRUE(written->count("BackupSuccessTime"));
  EXPECT_EQ(written->at("BackupSuccessTime").asDate()->time, clock_->systemNow());
}

TEST_F(LegacySessionUploadTest, TheCallerGoesOnWhileTheSummaryPostWaits) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The service holds its answer until the test lets go, so a post made on the calling thread
  // would keep the call below from returning.
  service_.handle(kSummaryPath, [released](const testsupport::HttpsStandIn::Recorded&) {
    released.wait();
    return testsupport::HttpsStandIn::Reply(200, "ok");
  });
  LegacySessionUpload upload({LegacyKind::online}, clock_);
  upload.sessionLogsUploadWithOperationsDetails(backupRun({{"opType", "Backup"}, {"FileCount", "1"}}),
                                                writer("Success"), user_);
  // Reached only because the post did not run on this thread: the service has not answered yet.
  release.set_value();
  // Has to follow the release: waiting first would mean waiting for a post that the service is
  // still holding back.
  upload.waitForDashboard();
  EXPECT_EQ(summaryPosts().size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
