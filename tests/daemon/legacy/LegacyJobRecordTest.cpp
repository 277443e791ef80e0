// The record an older job leaves for the web console's log list: its status, the text for the user, the
// operation kind, the session file and the counts.
#include "daemon/legacy/LegacyJobRecord.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/LegacySchedulePost.h"

namespace velmor::daemon {
namespace {

using Facts = LegacyJobRecord::Facts;

// A fixed moment keeps the dates in the records the same from run to run.
const auto kNow = std::chrono::system_clock::from_time_t(1'800'000'000);

// Describes a scheduled online backup, the kind a record has unless restore, local or continuous
// is set. The operation status is worked out here from the counts, so a test that changes
// successes or failures afterwards has to set the status again. The status call takes failures
// before successes, the reverse of this helper.
Facts backup(std::optional<std::string> message, std::int64_t total, std::int64_t successes,
             std::int64_t failures = 0) {
  Facts facts;
  facts.finalMessage = std::move(message);
  facts.account = "ann@example.com";
  facts.startTime = "01/02/2027 10:11:12 am";
  facts.machineName = "desk";
  facts.versionText = "Velmor Version: 1.2";
  facts.totalFiles = total;
  facts.successes = successes;
  facts.failures = failures;
  facts.operationStatus = LegacySchedulePost::FindOperationStatus(false, failures, successes,
                                                                  LegacySchedulePost::kDefaultTolerance);
  facts.sessionFileName = "session-1.txt";
  return facts;
}

// Reads the record with a real XML parser, so a record that is not well formed fails here. An
// element that is absent gives empty text, the same as an empty one.
std::string element(const std::string& record, const char* name) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_string(record.c_str())) << record;
  // A section split around a "]]>" reads back as its parts in order.
  std::string text;
  for (const pugi::xml_node part : document.child("record").child(name).children()) text += part.value();
  return text;
}

TEST(LegacyJobRecordTest, TheStatusFollowsTheMessageAndTheCounts) {
  const std::string kLocal(LegacyJobRecord::kLocalVolume);
  // The message is weighed before the counts: "Account has been canceled" is a Failure although 5
  // of 5 files went through, and a low battery is Cancelled even at 10 of 10. With a message of
  // success the counts decide: 3 failures in 100 give Success*, 10 in 100 give Failure. The two
  // results differ in one case only, where nothing was counted: the element shows "--" and the
  // final status is empty.
  const struct {
    const char* name;
    Facts facts;
    const char* element;
    const char* final;
  } cases[] = {
      {"completed", backup("Completed Successfully", 10, 10), "Success", "Success"},
      {"nothing counted", backup("Completed Successfully", 0, 0), "--", ""},
      {"low battery, nothing counted", backup(std::string(LegacyJobRecord::kLowBattery), 0, 0), "Cancelled",
       "Cancelled"},
      {"low battery, files counted", backup(std::string(LegacyJobRecord::kLowBattery), 10, 10), "Cancelled",
       "Cancelled"},
      {"password mismatch, nothing counted", backup("Password mismatch for the account", 0, 0), "Failure",
       "Failure"},
      {"network error", backup("network Error", 10, 0), "Failure", "Failure"},
      {"a few failures", backup("Completed Successfully", 100, 97, 3), "Success*", "Success*"},
      {"too many failures", backup("Completed Successfully", 100, 90, 10), "Failure", "Failure"},
      {"cut-off", backup("Backup stopped due to cut-off time", 5, 2), "Cancelled", "Cancelled"},
      {"cancelled", backup("Backup cancelled by the user", 5, 2), "Cancelled", "Cancelled"},
      {"account cancelled", backup("Account has been canceled", 5, 5), "Failure", "Failure"},
      {"blocked", backup("The scheduled backup has failed. Reason: Your account has been blocked. Contact your "
                         "Administrator.", 5, 0), "Failure", "Failure"},
      {"local volume gone", backup(kLocal, 0, 0), "Failure", "Failure"},
      {"no message", backup(std::nullopt, 4, 4), "Success", "Success"},
  };
  for (const auto& c : cases) {
    const auto record = LegacyJobRecord::build(c.facts, kNow);
    EXPECT_EQ(element(record.text, "status"), c.element) << c.name;
    EXPECT_EQ(record.finalStatus, c.final) << c.name;
  }
  Facts ejected = backup("Completed Successfully", 0, 0);
  // The same counts without the ejected disk gave "--" above, so the disk alone turns the status
  // into a failure.
  ejected.diskEjected = true;
  EXPECT_EQ(element(LegacyJobRecord::build(ejected, kNow).text, "status"), "Failure");
  Facts unauthorized = backup("Completed Successfully", 3, 3);
  unauthorized.unauthorizedUser = true;
  EXPECT_EQ(LegacyJobRecord::build(unauthorized, kNow).finalStatus, "Failure");
}

TEST(LegacyJobRecordTest, TheRecordHoldsItsElementsInOrderAndTheKindOfJob) {
  const auto record = LegacyJobRecord::build(backup("Completed Successfully", 10, 10), kNow);
  const std::string now = DKUtility::formatDate(kNow, "yyyy-MM-dd HH:mm:ss");
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix
  // without scanning the record.
  EXPECT_EQ(record.text.rfind("<record><DateTime>" + now + "</DateTime><uname>ann@example.com</uname>"
                              "<status>Success</status><content><![CDATA[", 0), 0u)
      << record.text;
  const std::string tail = "]]></content><optype>Schedule Backup</optype><lpath><![CDATA[session-1.txt]]></lpath>"
                           "        \n</record>";
  // Sizes are unsigned, so for a record shorter than the tail the subtraction below would wrap
  // round to a huge position.
  ASSERT_GE(record.text.size(), tail.size());
  EXPECT_EQ(record.text.substr(record.text.size() - tail.size()), tail);
  EXPECT_TRUE(record.successTime);

  const struct {
    bool restore, local, continuous;
    const char* kind;
    bool lpath;
  } kinds[] = {{true, false, false, "Schedule Restore", true},
               {false, true, false, "Local Backup", false},
               {false, false, true, "Continuous Backup", true}};
  for (const auto& k : kinds) {
    Facts facts = backup("Completed Successfully", 2, 2);
    facts.restore = k.restore;
    facts.local = k.local;
    facts.continuous = k.continuous;
    // Without a session file an online job still has its lpath element, reading "No File", while a
    // local backup leaves the element out altogether.
    facts.sessionFileName.reset();
    const auto built = LegacyJobRecord::build(facts, kNow);
    EXPECT_EQ(element(built.text, "optype"), k.kind);
    EXPECT_EQ(built.text.find("<lpath>") != std::string::npos, k.lpath) << k.kind;
    if (k.lpath) {
      EXPECT_EQ(element(built.text, "lpath"), "No File") << k.kind;
    }
    // Only an online backup, scheduled or continuous, records its success time.
    EXPECT_EQ(built.successTime, k.continuous) << k.kind;
    EXPECT_EQ(built.completionLog.has_value(), k.continuous) << k.kind;
  }
}

TEST(LegacyJobRecordTest, TheTextForTheUserCountsTheJob) {
  // The counts add up: 8 sent, 3 already present and 1 failed make the 12 considered.
  Facts facts = backup("Completed Successfully", 12, 8, 1);
  facts.inSync = 3;
  facts.backedUpBytes = 2'500'000;
  const auto record = LegacyJobRecord::build(facts, kNow);
  EXPECT_EQ(element(record.text, "content"), record.content);
  const std::string end = DKUtility::formatDate(kNow, "MM/dd/yyyy hh:mm:ss a");
  std::string upperEnd = end;
  // The cast is needed because toupper is undefined for a negative char. Only the am or pm of the
  // date changes, just as the start time given with "am" appears with "AM" in the content.
  for (char& c : upperEnd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(record.content,
            "Ref : Username - ann@example.com!!!Velmor Version: 1.2!!!Computer Name : desk!!!Scheduled job "
            "completed successfully!!!Backup Start Time : 01/02/2027 10:11:12 AM!!!Backup End Time : " +
                upperEnd +
                "!!!Files considered for backup: 12 !!!\nFiles already present in your account: 3 !!!\n"
                "Files backed up now: 8 Size: " +
                DKUtility::formatedFileSizeAsString(2'500'000) + " !!!\nFiles failed to backup: 1 !!!\n");
  // The counts are stored as text, not as numbers.
  EXPECT_EQ(record.counts, (nlohmann::json{{"FileCount", "12"}, {"AlreadyPresent", "3"}, {"SuccessCount", "8"},
                                           {"FailureCount", "1"}}));

  // An account of the type whose trash may count as present is told so; a restore speaks of restoring.
  facts.accountType = 0;
  const auto typed = LegacyJobRecord::build(facts, kNow);
  EXPECT_NE(typed.content.find("Files already present* in your account: 3 !!!\n"), std::string::npos);
  EXPECT_NE(typed.content.find("* If files are in Trash"), std::string::npos);
  // The account type is still 0 here, so the missing Trash note comes from the restore alone. The
  // line of restored files also carries no size, unlike the one for a backup.
  facts.restore = true;
  const auto restore = LegacyJobRecord::build(facts, kNow);
  EXPECT_NE(restore.content.find("Restore Start Time : "), std::string::npos);
  EXPECT_NE(restore.content.find("Files already present in the restore location: 3 !!!\n"), std::string::npos);
  EXPECT_NE(restore.content.find("Files restored now: 8 !!!\nFiles failed to restore: 1 !!!\n"), std::string::npos);
  EXPECT_EQ(restore.content.find("Trash"), std::string::npos);

  // Negative counts are left out; no failures, no failure line or count.
  Facts unknown = backup("Completed Successfully", -1, -1);
  const auto none = LegacyJobRecord::build(unknown, kNow);
  EXPECT_EQ(none.content.find("considered"), std::string::npos);
  EXPECT_EQ(none.content.find("backed up now"), std::string::npos);
  EXPECT_EQ(none.counts, (nlohmann::json{{"AlreadyPresent", "0"}}));
}

TEST(LegacyJobRecordTest, AQuotaEndedJobCountsTheFilesNotSentAsFailed) {
  Facts facts = backup("Quota Exceeded", 100, 40, 2);
  facts.quotaExceeded = true;
  facts.databaseInSync = 10;
  const auto record = LegacyJobRecord::build(facts, kNow);
  // Of 100 files 40 were sent and 10 were already present, so the other 50 count as failed and
  // replace the 2 that were reported. Under maintenance this sum is not made and the reported 2
  // stands.
  EXPECT_EQ(record.failures, 50);
  EXPECT_NE(record.content.find("Files failed to backup: 50 !!!\n"), std::string::npos);
  facts.underMaintenance = true;
  EXPECT_EQ(LegacyJobRecord::build(facts, kNow).failures, 2);
}

TEST(LegacyJobRecordTest, MarkupInTheMessageAndAccountReadsBackUnchanged) {
  // The "]]>" would end a CDATA section early and leave the rest to be read as markup, so the
  // writer has to split the section around it. The account stands outside CDATA, where & and <
  // must be escaped instead.
  Facts facts = backup("Failed: a]]>b & <c>", 3, 0, 3);
  facts.account = "a&b<c>@example.com";
  facts.sessionFileName = "x]]>y.txt";
  const auto record = LegacyJobRecord::build(facts, kNow);
  EXPECT_EQ(element(record.text, "uname"), facts.account);
  EXPECT_EQ(element(record.text, "content"), record.content);
  EXPECT_NE(record.content.find("Failed: a]]>b & <c>"), std::string::npos);
  EXPECT_EQ(element(record.text, "lpath"), "x]]>y.txt");
}

TEST(LegacyJobRecordTest, ASuccessfulJobWithoutASessionFileGetsOne) {
  Facts facts = backup("Completed Successfully", 5, 4);
  facts.inSync = 1;
  facts.sessionFileName.reset();
  std::string given;
  // The callback receives the text for the new session file and returns the file's name, which
  // then becomes the lpath.
  const auto record = LegacyJobRecord::build(facts, kNow, [&](const std::string& message) {
    given = message;
    return std::optional<std::string>("made.txt");
  });
  EXPECT_EQ(given, "Backed up  successfully,\n" + std::string(50, '-') +
                       "\nFiles considered for backup :5\nFiles already present in your account :1\n"
                       "Files backed up now :4");
  EXPECT_EQ(element(record.text, "lpath"), "made.txt");

  // The counts are unchanged, so it is the message of failure that keeps the callback from being
  // called.
  facts.finalMessage = "Connection Failed";
  bool called = false;
  const auto failed = LegacyJobRecord::build(facts, kNow, [&](const std::string&) {
    called = true;
    return std::optional<std::string>("never.txt");
  });
  EXPECT_FALSE(called);
  EXPECT_EQ(element(failed.text, "lpath"), "No File");
}

TEST(LegacyJobRecordTest, AContinuousBackupLeavesItsCompletionLog) {
  Facts facts = backup("Completed Successfully", 7, 6);
  facts.continuous = true;
  const auto record = LegacyJobRecord::build(facts, kNow);
  EXPECT_NE(record.content.find("!!!Continuous backup completed successfully!!!"), std::string::npos);
  // The log keeps the start time as it was given, with a small "am", where the record's content
  // turns it into capitals. With no failures there is no line for them, and a rule of 92
  // underscores closes the entry.
  EXPECT_EQ(*record.completionLog, "Username - ann@example.com\nBackup Start Time : 01/02/2027 10:11:12 am\n"
                                   "Backup End Time : " +
                                       DKUtility::formatDate(kNow, "MM/dd/yyyy hh:mm:ss a") +
                                       "\nFiles considered for Backup: 7\nFiles backed up now: 6\n" +
                                       std::string(92, '_'));
}

TEST(LegacyJobRecordTest, OneRecordPerJob) {
  // The first claim wins and each later one is refused until a reset, so of several ends reported
  // for one job only one can write the record.
  LegacyJobRecord once;
  EXPECT_TRUE(once.claim());
  EXPECT_FALSE(once.claim());
  once.reset();
  EXPECT_TRUE(once.claim());
}

}  // namespace
}  // namespace velmor::daemon
