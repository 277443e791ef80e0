// The older job's end report: the desktop notice's text by the job's facts (and at the quota limit), its
// once-per-job run, the second notice of a lost connection, the e-mail decision, subject, addresses and
// escaping, and the administrator's block of the desktop notice.
#include "daemon/legacy/LegacyNotices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/PropertyList.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;

// Facts of an ordinary backup whose counts add up, 8 + 2 + 1 = 11, so that a test names only what
// differs. The change runs last and can override each default.
LegacyNoticeFacts facts(const std::function<void(LegacyNoticeFacts&)>& change = {}) {
  LegacyNoticeFacts f;
  f.account = "acct";
  f.successes = 8;
  f.failures = 2;
  f.inSync = 1;
  f.total = 11;
  f.cutoffText = "09:05:00 PM";
  f.sessionLogPath = "/logs/s";
  // Calling an empty std::function throws, so the default argument has to be skipped here.
  if (change) change(f);
  return f;
}

// Several rows set more than one fact or pair a fact with a telling status, because the order of
// the checks is what is tested. A blocked account's status wins over the cancellation, an ejected
// disk replaces the usual cancel text, and maintenance comes before the cut-off.
TEST(LegacyNoticesTest, TheFirstMatchingFactChoosesTheDesktopText) {
  const struct {
    const char* name;
    // The status counts only where no fact decides first; rows with "x" show that an unknown
    // status does not disturb the choice. Blanks alone stand for an ordinary end.
    std::string status;
    LegacyNoticeFacts f;
    std::string error;  // "" for the counts
  } cases[] = {
      {"cancelled restore", "x", facts([](auto& f) { f.cancelled = f.restore = true; }),
       "Unable to perform the restore operation. Reason: Operation has been cancelled."},
      {"cancelled for low battery, local schedule", "x",
       facts([](auto& f) { f.cancelled = f.lowBatteryStop = true, f.backupType = 1; }),
       "Unable to perform the local backup operation. Reason: Operation has been cancelled due to low battery"},
      {"cancelled, blocked account", std::string(LegacyNotices::kAccountBlocked), facts([](auto& f) { f.cancelled = true; }),
       std::string(LegacyNotices::kAccountBlocked)},
      {"cancelled local backup of an ejected disk", "x",
       facts([](auto& f) { f.cancelled = f.localBackup = f.diskEjected = true; }),
       "Backup failed since the selected disk for local backup was ejected. Kindly load the disk again to continue "
       "backups."},
      {"cancelled online backup", "x", facts([](auto& f) { f.cancelled = true; }),
       "Unable to perform the backup operation. Reason: Operation has been cancelled."},
      {"maintenance over cut-off", "x", facts([](auto& f) { f.underMaintenance = f.cutoff = true; }),
       "Unable to perform the backup operation. Reason: Account is under maintenance."},
      {"cut-off", "x", facts([](auto& f) { f.cutoff = true; }),
       "Backup stopped! Some files selected for backup may not have been backed up as the operation stopped due to "
       "cut-off time (09:05:00 PM) set by you."},
      {"cancelled account", "Unable to connect to the server.\nReason: Account 'acct' has been canceled.", facts(),
       "Unable to connect to the server.\nReason: Account 'acct' has been canceled."},
      {"encryption", "encryption verification failed", facts(),
       "Unable to perform the Backup operation. Reason : Private encryption key verification has failed."},
      {"expired, any case", "Your Account Has Been Expired", facts(),
       "Unable to perform the backup operation. Reason: Account has been expired."},
      {"low-battery skip shown as it is", "Backup has been skipped due to low battery", facts(),
       "Backup has been skipped due to low battery"},
      {"an ordinary end: its counts", "  ", facts(), ""},
  };
  for (const auto& c : cases) {
    const auto notice = LegacyNotices::desktopNotice(c.status, c.f);
    ASSERT_TRUE(notice) << c.name;
    // An ordinary end must leave the error field out altogether, not send it empty.
    if (c.error.empty()) {
      EXPECT_FALSE(notice->fields.contains("ErrorMessage")) << c.name;
      EXPECT_EQ(notice->fields["SuccessCount"], "8") << c.name;
      EXPECT_EQ(notice->fields["FailureCount"], "2") << c.name;
      EXPECT_EQ(notice->fields["SyncFileCount"], "1") << c.name;
      EXPECT_EQ(notice->fields["TotalCount"], "11") << c.name;
      EXPECT_EQ(notice->fields["SessionLogPath"], "/logs/s") << c.name;
    } else {
      // The notice is const, and operator[] on a const Json needs the key to exist. Reading with a
      // default turns a missing field into a plain mismatch that names the row.
      EXPECT_EQ(notice->fields.value("ErrorMessage", ""), c.error) << c.name;
    }
    EXPECT_EQ(notice->fields["ScheduledType"], c.f.restore ? "Restore" : "Backup") << c.name;
  }
  // A password mismatch goes to every monitor; no failures, no failure count.
  const auto mismatch = LegacyNotices::desktopNotice("@ERROR: Password mismatch.", facts());
  ASSERT_TRUE(mismatch);
  EXPECT_TRUE(mismatch->everyMonitor);
  // The count is left out at zero, not sent as "0".
  EXPECT_FALSE(LegacyNotices::desktopNotice("  ", facts([](auto& f) { f.failures = 0; }))->fields.contains("FailureCount"));
}

TEST(LegacyNoticesTest, AtTheQuotaLimitOnlyItsFewRowsSendANotice) {
  // Sets the quota stop first and then the caller's change, so each case below is the quota limit
  // plus at most one more fact.
  const auto limit = [](const std::function<void(LegacyNoticeFacts&)>& change) {
    return facts([&](auto& f) {
      f.quotaLimitStop = true;
      change(f);
    });
  };
  // Neither an ordinary end nor an encryption failure gives a notice here, though both do without
  // the quota stop.
  EXPECT_FALSE(LegacyNotices::desktopNotice("  ", limit([](auto&) {})));
  EXPECT_FALSE(LegacyNotices::desktopNotice("encryption verification failed", limit([](auto&) {})));
  // The text speaks of a restore although the restore flag is not set; the missing destination
  // alone chooses it.
  EXPECT_EQ(LegacyNotices::desktopNotice("x", limit([](auto& f) { f.destinationNotFound = true; }))->fields["ErrorMessage"],
            "Unable to perform the restore operation. Reason: restore location does not exist.");
  // Without the quota stop the cut-off text is the error message. Here it travels as the status
  // message, beside the counts.
  const auto cutoff = LegacyNotices::desktopNotice("x", limit([](auto& f) { f.cutoff = true; }));
  ASSERT_TRUE(cutoff);
  EXPECT_FALSE(cutoff->fields.contains("ErrorMessage"));
  EXPECT_NE(cutoff->fields.value("StatusMessage", "").find("(09:05:00 PM)"), std::string::npos);
  EXPECT_EQ(cutoff->fields["TotalCount"], "11");
}

// Keeps messages meant for all monitors apart from those the base class records for one user, so a
// test can tell which way a notice went.
class NoticesHost : public testsupport::RecordingLegacyHost {
 public:
  // The quota figure is a marker: finding it in a sent message proves that the account's details
  // were merged into the notice's data.
  Json desktopNotificationDetails(std::string_view account) override {
    return Json{{"UserName", std::string(account)}, {"TOTALQUOTASIZE", "100"}};
  }
  void sendToAllMonitors(const Json& message, int tag) override { toAll.push_back({message, tag}); }
  std::vector<std::pair<Json, int>> toAll;
};

// The calls build on each other, since one LegacyNotices object remembers whether the present job
// has reported; jobStarts() makes it ready for the next.
TEST(LegacyNoticesTest, TheReportRunsOncePerJobAndALostConnectionIsToldTwice) {
  NoticesHost host;
  LegacyNotices notices(host);
  EXPECT_TRUE(notices.sendNotificationReports(std::string(LegacyNotices::kNetworkError), facts(), "alice", true));
  // Later calls of the same job do nothing more.
  EXPECT_FALSE(notices.sendNotificationReports("  ", facts(), "alice", true));
  const auto sent = host.sent();
  // The elements are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.to, "monitor:alice");
    EXPECT_EQ(s.message["type"], "ShowDesktopNotification");
    EXPECT_EQ(s.message["data"]["UserName"], "acct");
    EXPECT_EQ(s.message["data"]["TOTALQUOTASIZE"], "100");
  }
  // The order matters: the notice with the counts goes first, the one that names the lost
  // connection second.
  EXPECT_EQ(sent[0].message["data"]["SuccessCount"], "8");
  EXPECT_EQ(sent[1].message["data"]["ErrorMessage"], "Unable to establish connection with the server.");

  // The next job reports again; its first steps alone for these statuses, and nothing with the switch off.
  notices.jobStarts();
  // A false answer here does not use up the job's report: the next call, with no jobStarts()
  // between, still returns true.
  EXPECT_FALSE(notices.sendNotificationReports("Backup failed.", facts(), "alice", true));
  // With the switch off the report counts as run and returns true, but sends nothing; the total
  // stays at the two messages of the first job.
  EXPECT_TRUE(notices.sendNotificationReports("  ", facts(), "alice", false));
  EXPECT_EQ(host.sent().size(), 2u);
  // Needed because the call with the switch off has already spent this job's report.
  notices.jobStarts();
  EXPECT_TRUE(notices.sendNotificationReports("@ERROR: Password mismatch.", facts(), "alice", true));
  // The mismatch takes the path to all monitors, once, under the desktop notification tag.
  ASSERT_EQ(host.toAll.size(), 1u);
  EXPECT_EQ(host.toAll[0].second, LegacyNotices::kTagDesktopNotification);
}

// An administrator who blocks the account's notifications blocks its job-end desktop notice too.
TEST(LegacyNoticesTest, TheAdministratorsBlockKeepsTheDesktopNoticeBack) {
  testsupport::TempDir dir;
  // Points the details path into the temporary directory, where %@ becomes the account, so the
  // file written below for "acct" is the one consulted.
  const testsupport::TestResource resource(
      platform::PlistDict{{"NotificationDetailsRootFilePath", dir.file("%@/NotificationDetails.plist")}});
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked);
    // The second pass finds the directory already there, which create_directories does not treat
    // as an error.
    std::filesystem::create_directories(dir.file("acct"));
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir.file("acct/NotificationDetails.plist"),
        platform::PlistValue(platform::PlistDict{{"adminNotificationEnableState", blocked}})));
    // A fresh host and notices object for each pass: the report runs once per job, and messages of
    // the first pass would spoil the count of the second.
    NoticesHost host;
    LegacyNotices notices(host);
    // The answer is true in both passes, as the report did run; the block shows only in what was
    // sent.
    EXPECT_TRUE(notices.sendNotificationReports("Backup completed successfully.", facts(), "alice", true));
    EXPECT_EQ(host.sent().size(), blocked ? 0u : 1u);
  }
}

TEST(LegacyNoticesTest, EmailDecisionSubjectAddressesAndEscaping) {
  // With a second argument of 1 the answer is no, until the last is 0, the third is 2 or the
  // fourth is true. A first argument of 0 gives no even with a third of 2.
  EXPECT_TRUE(LegacyNotices::emailWanted(1, 0, 0, false, 10));
  EXPECT_FALSE(LegacyNotices::emailWanted(0, 0, 2, false, 10));
  EXPECT_FALSE(LegacyNotices::emailWanted(1, 1, 0, false, 10));
  EXPECT_TRUE(LegacyNotices::emailWanted(1, 1, 0, false, 0));
  EXPECT_TRUE(LegacyNotices::emailWanted(1, 1, 2, false, 10));
  EXPECT_TRUE(LegacyNotices::emailWanted(1, 1, 0, true, 10));

  // Sets only these three counts; the two failures from facts() stay in each job.
  const auto job = [](std::int64_t total, std::int64_t inSync, std::int64_t successes) {
    return facts([=](auto& f) { f.total = total, f.inSync = inSync, f.successes = successes; });
  };
  // The counts appear while successes and files in sync fit the total: 5 + 4 = 9 of 10. The two
  // failures are not added, or the sum would be 11.
  EXPECT_EQ(LegacyNotices::subject(job(10, 4, 5), "acct", 0, ""),
            "Backup Status Report [acct] [Backed up file(s): 5 of 10] [Successful Backup]");
  // Here 7 + 4 = 11 exceeds the total of 10, and both the counts and the result are dropped.
  EXPECT_EQ(LegacyNotices::subject(job(10, 4, 7), "acct", 0, ""), "Backup Status Report [acct]");
  // The third argument picks the closing words: 0 for success, 1 for the text passed in, 2 for
  // failure.
  EXPECT_EQ(LegacyNotices::subject(job(10, 4, 5), "acct", 1, "Cancelled"),
            "Backup Status Report [acct] [Backed up file(s): 5 of 10] [Backup Cancelled]");
  EXPECT_EQ(LegacyNotices::subject(job(10, 0, 3), "acct", 2, ""),
            "Backup Status Report [acct] [Backed up file(s): 3 of 10] [Failed Backup]");
  auto restore = job(10, 0, 3);
  restore.restore = true;
  // A restore gets the bare title, although the same counts would be shown for a backup.
  EXPECT_EQ(LegacyNotices::subject(restore, "acct", 0, ""), "Restore Status Report [acct]");

  // The semicolon and the blank after it each become a comma, which is why two stand in a row.
  EXPECT_EQ(LegacyNotices::emailAddresses("a@x.org; b@y.org"), "a@x.org,,b@y.org");
  // Left as they are, = and & would be read as separators in form-encoded data.
  EXPECT_EQ(LegacyNotices::replcaeSpecialCharacters("a=b&c=d"), "a%3Db%26c%3Dd");
}

}  // namespace
}  // namespace velmor::daemon
