// The older driver's reading of its engines' error text: the decisions for running engines and finished
// ones of both account kinds, the message table, the bracketed path, the account-level failures with their
// notices, and the cut-off time.
#include <gtest/gtest.h>

#include <ctime>

#include "daemon/legacy/LegacyAccountFailure.h"
#include "daemon/legacy/LegacyCutoff.h"
#include "daemon/legacy/LegacyErrorClassifier.h"
#include "tests/support/RecordingLegacyHost.h"

namespace velmor::daemon {
namespace {

using O = LegacyErrorOutcome;

// The status defaults to 1, so a call that names none describes a failed run, while a row passing
// 0 describes one that ended normally. The fixed executable path reappears in the expected text of
// the name replacement below. Fields not set here keep the defaults of LegacyErrorInput, and a
// test that needs another flag sets it on the returned value.
LegacyErrorInput input(std::string text, bool storage, int status = 1) {
  LegacyErrorInput in;
  in.text = std::move(text);
  in.storageService = storage;
  in.terminationStatus = status;
  in.executablePath = "/opt/engine";
  return in;
}

// Passing false for storage selects the rsync rules. The same text goes through both readings, and
// the table shows where they part: "vdzts error: x" with status 0 is retried from the file but not
// while streaming, and the skipped non-regular file goes the other way. Text made of line breaks
// alone gives none, even with the failed status 23.
TEST(LegacyErrorClassifierTest, RsyncTextIsRetriedOnlyForAFailedRunWithoutPerFileTexts) {
  const struct {
    const char* text;
    int status;
    // The streamed expectation comes first and the error file's second; swapping them would still
    // compile, as both have the same type.
    O streamed, file;
  } cases[] = {
      {"some warning", 0, O::perFile, O::perFile},
      {"rsync error: error in socket IO (code 10)", 0, O::retry, O::retry},
      {"rsync error: timeout", 12, O::retry, O::retry},
      {"vdzts error: x", 0, O::perFile, O::retry},  // the file's test also looks for the utility's own
      {"connection unexpectedly closed", 12, O::retry, O::retry},
      {"rsync: link_stat \"/a\" failed: No such file or directory (2)\nrsync error: some", 23, O::perFile, O::perFile},
      {"rsync: File Name Too Long\nrsync error:", 23, O::perFile, O::perFile},
      {"rsync: mkstemp \"/x\" failed\nrsync error:", 23, O::perFile, O::perFile},
      {"rsync: delete failed: Directory not empty\nrsync error:", 23, O::perFile, O::perFile},
      {"skipping non-regular file \"x\"\nrsync error:", 23, O::retry, O::perFile},
      {"\n\r\n", 23, O::none, O::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LegacyErrorClassifier::classifyStreamed(input(c.text, false, c.status)).outcome, c.streamed) << c.text;
    EXPECT_EQ(LegacyErrorClassifier::classifyErrorFile(input(c.text, false, c.status)).outcome, c.file) << c.text;
  }
  // The engine's own name gives way to the executable's, in any case.
  EXPECT_EQ(LegacyErrorClassifier::classifyStreamed(input("RSYNC: x; rsync error", false)).whole,
            "/opt/engine: x; /opt/engine error");
  // After a cancel nothing is classified.
  LegacyErrorInput cancelled = input("rsync error: x", false);
  // The text and the default status 1 stay as they were, so the flag alone has to turn the result
  // into none.
  cancelled.backupCancelled = true;
  EXPECT_EQ(LegacyErrorClassifier::classifyStreamed(cancelled).outcome, O::none);
}

TEST(LegacyErrorClassifierTest, StorageServiceTextGivesItsDecisionAndFlags) {
  // The flags default to false, so a row lists them only as far as the last one it raises. They
  // are filled by position: {O::stopJob, true, false, false, true} expects maintenance and
  // clean-up, with no unauthorized or account-move flag.
  struct Expect {
    O outcome;
    bool maintenance = false, unauthorized = false, accountMove = false, cleanUp = false;
  };
  // Several texts end a job while it is streaming but are per-file errors when read from the file
  // afterwards. Maintenance, for example, gives stopJob with clean-up in the first column and
  // perFile without clean-up in the second, with the maintenance flag raised in both.
  const struct {
    const char* text;
    int status;
    Expect streamed, file;
  } cases[] = {
      {"@ERROR: account has been cancelled", 1, {O::accountFailure}, {O::accountFailure}},
      {"encryption verification failed", 1, {O::encryptionFailure}, {O::encryptionFailure}},
      {"@ERROR: account is under maintenance", 1, {O::stopJob, true, false, false, true}, {O::perFile, true}},
      {"@ERROR: unauthorized user", 1, {O::stopJob, false, true, true, true}, {O::perFile, false, true, true}},
      {"vdzts: \"/a\" Permission denied failed to stat", 0, {O::perFile}, {O::perFile}},
      {"@ERROR: protocol version mismatch", 0, {O::perFile}, {O::perFile, false, false, false, true}},
      {"ERROR: out of memory", 0, {O::perFile}, {O::perFile}},
      {"Error In File IO", 0, {O::perFile}, {O::perFile}},
      {"vdzts error: failed to connect", 0, {O::retry}, {O::retry}},
      {"Connection refused", 0, {O::retry}, {O::retry}},
      {"nodename nor servname provided, or not known", 0, {O::retry, false, false, true}, {O::retry, false, false, true}},
      {"network is DOWN", 0, {O::perFile}, {O::retry}},
      {"io timeout after 90 seconds", 0, {O::perFile}, {O::retry}},
      {"vdzts error: x failed verification -- update retained", 0, {O::perFile}, {O::perFile}},
      {"something else", 0, {O::perFile}, {O::perFile}},
      {"something else", 3, {O::retry}, {O::retry}},  // a failed run with unknown text: the connection class
      {"vdzts error: x\nfailed: No such file or directory", 3, {O::perFile}, {O::perFile}},
      // A summary of failed files with the run's failed status: per file; a connection text before it retries.
      {"[/a.txt] failed: read error\nvdzts error: some files could not be transferred", 23, {O::perFile}, {O::perFile}},
      {"vdzts error: failed to connect\nvdzts error: some files could not be transferred", 23, {O::retry}, {O::retry}},
  };
  for (const auto& c : cases) {
    // Both readings get an identical input, so a difference in the result can come only from the
    // function called. The flags are compared even where the row leaves them out, which catches
    // one raised by mistake.
    for (const bool file : {false, true}) {
      const auto in = input(c.text, true, c.status);
      const auto d = file ? LegacyErrorClassifier::classifyErrorFile(in) : LegacyErrorClassifier::classifyStreamed(in);
      const Expect& e = file ? c.file : c.streamed;
      EXPECT_EQ(d.outcome, e.outcome) << c.text << (file ? " (file)" : "");
      EXPECT_EQ(d.underMaintenance, e.maintenance) << c.text;
      EXPECT_EQ(d.unauthorized, e.unauthorized) << c.text;
      EXPECT_EQ(d.specialErrorOnAccountMove, e.accountMove) << c.text;
      EXPECT_EQ(d.cleanUp, e.cleanUp) << c.text;
    }
  }
}

TEST(LegacyErrorClassifierTest, TheSummarySplitAndTheQuotaTurnRetriesIntoPerFileReasons) {
  // Only the lines before the summary are classified: here a per-file line, so no retry.
  const std::string text = "[/a.txt] failed: Permission denied vdzts\nvdzts error: some files could not be transferred";
  // The word vdzts also stands at the end of the first line, yet the cut falls at the start of the
  // summary line. The line break before the summary stays in the trimmed text.
  const auto d = LegacyErrorClassifier::classifyStreamed(input(text, true, 23));
  EXPECT_EQ(d.trimmed, "[/a.txt] failed: Permission denied vdzts\n");
  EXPECT_EQ(d.outcome, O::perFile);

  // The quota reported in the text, or already known, stops a connection error's retry of a backup.
  const auto quota = LegacyErrorClassifier::classifyStreamed(input("[skipped-over limit] vdzts error: timeout", true, 1));
  // The flag was not set on the input, so it has to come from the bracketed limit text. The same
  // line also holds a timeout, and the quota must win over it.
  EXPECT_TRUE(quota.quotaExceeded);
  EXPECT_EQ(quota.outcome, O::perFile);
  // Here the text says nothing about a quota; the caller supplies that knowledge through the flag.
  // Both readings then have to give perFile in place of a retry.
  LegacyErrorInput known = input("Operation timed out", true, 1);
  known.quotaExceeded = true;
  EXPECT_EQ(LegacyErrorClassifier::classifyStreamed(known).outcome, O::perFile);
  EXPECT_EQ(LegacyErrorClassifier::classifyErrorFile(known).outcome, O::perFile);
  // The same object is changed last, after the backup checks that need restore to be false. With
  // the quota flag still set, the timeout is retried again, because the quota holds back a
  // backup's uploads and not a restore.
  known.restore = true;
  EXPECT_EQ(LegacyErrorClassifier::classifyErrorFile(known).outcome, O::retry);

  // A restore whose destination cannot be made ends; a kept update goes to the engine's error string.
  LegacyErrorInput restore = input("mkdir \"/dest\" failed: No such file or directory", true, 0);
  // The status is 0, so the missing destination must be recognised from the mkdir text and the
  // restore flag, not from a failed run.
  restore.restore = true;
  const auto missing = LegacyErrorClassifier::classifyStreamed(restore);
  EXPECT_TRUE(missing.destinationNotFound);
  EXPECT_TRUE(missing.cleanUp);
  EXPECT_TRUE(LegacyErrorClassifier::classifyErrorFile(restore).destinationNotFound);
  EXPECT_TRUE(LegacyErrorClassifier::classifyStreamed(input("WARNING: [/a] failed verification -- update retained", true, 0))
                  .keepsFailedVerification);
  // The counterpart to the check above: another per-file text with the same account kind and
  // status must not be marked as a kept update.
  EXPECT_FALSE(LegacyErrorClassifier::classifyStreamed(input("[/a] Permission denied", true, 0)).keepsFailedVerification);
}

TEST(LegacyErrorClassifierTest, MessagesComeFromTheFirstMatchingRowInAnyCase) {
  // The expected messages are compared exactly, including their uneven openings: some begin with a
  // space, some with "Reason:" directly. Texts that contain one another test the order of the
  // rows: the mkdir text also holds "no such file or directory" but must give the restore location
  // message. Text that matches no row comes back unchanged.
  const std::pair<const char*, const char*> rows[] = {
      {"DEVICE IS NOT CONNECTED", " Reason: Device is not connected"},
      {"x FAILED VERIFICATION -- UPDATE RETAINED", " Reason: update retained"},
      {"rsync SYNTAX OR USAGE ERROR", "rsync SYNTAX OR USAGE ERROR"},  // the row needs ": " before it
      {"x: Syntax Or Usage Error", " Unable to proceed. Reason : Command compatibility issue with syntax error."},
      {"MKDIR \"/a\" failed: NO SUCH FILE OR DIRECTORY", " Reason: Restore location does not exist"},
      {"No Such File Or Directory", " Reason: No such file or directory"},
      {"PATH NOT FOUND", " Reason: Path not Found"},
      {"Permission Denied", " Reason: permission denied"},
      {"FILE NAME TOO LONG", " Reason: file name too long"},
      {"[Skipped-Over Limit]", " Reason: Quota exceeded. For further backups, upgrade your account"},
      {"Device Or Resource Busy", " Reason: Read error, file possibly open for access"},
      {"MOUNT DEVICE BUSY", " Reason: Read error, file possibly open for access"},
      {"NOT ENOUGH FREE SPACE ON DEVICE", " Reason: Not enough free space on device"},
      {"No Space Left On Device", " Reason: Not enough free space on device"},
      {"ACCOUNT HAS BEEN BLOCKED", "Error: Account has been blocked"},
      {"Account Has Been Cancelled", " Reason: account has been cancelled"},
      {"PASSWORD MISMATCH", " Reason: Password mismatch"},
      {"Account Is Under Maintenance", " Reason: account is under maintenance"},
      {"ERROR IN FILE WRITE", "Reason: error in file write"},
      {"Directory Not Empty", "Reason: Directory not empty"},
      {"SKIPPING NON-REGULAR", "Reason: Skipping non-regular"},
      {"error in transfer to DEVICE", "Reason: Error in transfer to device"},
      {"permission denied: no space left on device", " Reason: permission denied"},  // first row wins
      {"nothing known", "nothing known"},
  };
  for (const auto& [text, message] : rows) EXPECT_EQ(LegacyErrorClassifier::getErrorDescription(text), message) << text;

  // Without a delimiter the path is taken from square brackets, and an inner pair does not end it:
  // "x [/a [b] c] y" gives "/a [b] c". With a delimiter the path lies between two of those
  // characters. An empty pair gives an empty path, which differs from nullopt, the result when
  // there is no complete pair in the right order.
  const std::tuple<const char*, std::optional<char>, std::optional<std::string>> paths[] = {
      {"x [/a [b] c] y", std::nullopt, "/a [b] c"},
      {"x [/a", std::nullopt, std::nullopt},
      {"] then [", std::nullopt, std::nullopt},
      {"[]", std::nullopt, ""},
      {"mkdir \"/dest/a\" failed", '"', "/dest/a"},
      {"no quotes", '"', std::nullopt},
  };
  for (const auto& [text, delimiter, path] : paths)
    EXPECT_EQ(LegacyErrorClassifier::PathInBack(text, delimiter), path) << text;
}

// A host that also records who got what.
class FailureHost : public testsupport::RecordingLegacyHost {};

TEST(LegacyErrorClassifierTest, AccountFailuresGiveTheirMessageCountAndNotices) {
  using K = LegacyAccountFailure::Kind;
  using J = LegacyAccountFailure::Job;
  const struct {
    const char* text;
    // This changes the wording: for the same blocked account the message speaks of the Continuous
    // Backup when true and of the scheduled backup when false.
    bool continuous;
    J job;
    K kind;
    const char* message;
    // The number the failure adds to the count of failed logins or jobs; here a password mismatch
    // adds 1 and the other kinds add 0.
    int failures;
    // The whole list is compared, so the order counts and an unexpected extra notice fails the
    // row. The desktop notice goes to the monitor under the user name, the others to the app under
    // the account name.
    std::vector<std::string> sent;  // receiver:type
  } cases[] = {
      {"@ERROR: account has been cancelled", false, J::onlineBackup, K::cancelled,
       "Unable to connect to the server.\nReason: Account 'acct' has been canceled.", 0, {}},
      {"@ERROR: account has been expired", false, J::onlineBackup, K::expired,
       "Unable to connect to the server.\nReason: Account 'acct' has been expired.", 0, {}},
      {"@ERROR: account has been blocked", true, J::onlineBackup, K::blocked,
       "The Continuous Backup has failed. Reason: Your account has been blocked. Contact your Administrator.", 0, {}},
      {"@ERROR: account has been blocked", false, J::onlineBackup, K::blocked,
       "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.", 0, {}},
      {"ERROR: password mismatch", false, J::localBackup, K::passwordMismatch,
       "Unable to login to account 'acct'.\nReason: Password mismatch.", 1,
       {"monitor:ann:ShowDesktopNotification"}},
      {"Invalid device id", false, J::onlineBackup, K::invalidDevice,
       "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information", 0,
       {"app:acct:InvalidDeviceId"}},
      {"@ERROR: failed to get the device information", false, J::restore, K::invalidDevice,
       "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information", 0,
       {"app:acct:InvalidDeviceId"}},
      // The key overrides the password, whose count and notice stay.
      {"password mismatch; encryption verification failed", false, J::restore, K::encryptionRejected,
       "Unable to perform backup operation.\nReason: encryption verification failed", 1,
       {"monitor:ann:ShowDesktopNotification", "app:acct:IncorrectEncryptionKey"}},
  };
  for (const auto& c : cases) {
    const auto failure = LegacyAccountFailure::classify(c.text, "acct", c.continuous, c.job);
    // The assertion ends the test when nothing was classified, since the lines below dereference
    // the result.
    ASSERT_TRUE(failure) << c.text;
    EXPECT_TRUE(LegacyErrorClassifier::isAccountFailure(c.text)) << c.text;
    EXPECT_EQ(failure->kind, c.kind) << c.text;
    EXPECT_EQ(failure->message, c.message) << c.text;
    EXPECT_EQ(failure->addedFailures, c.failures) << c.text;
    // A new host for each row keeps the notices of earlier rows out of the comparison.
    FailureHost host;
    LegacyAccountFailure::tell(host, *failure, "acct", "ann", true);
    std::vector<std::string> sent;
    for (const auto& s : host.sent()) sent.push_back(s.to + ":" + s.message["type"].get<std::string>());
    EXPECT_EQ(sent, c.sent) << c.text;
  }
  // The desktop notice names the job; it is not sent while desktop notices are off.
  const auto mismatch = LegacyAccountFailure::classify("password mismatch", "acct", false, J::localBackup);
  // The mismatch carries two wordings: the message speaks of the login to the account, while this
  // desktop text names the job, here the local backup.
  EXPECT_EQ(mismatch->desktopError, "Unable to perform the local backup operation. Reason: Password mismatch.");
  EXPECT_EQ(mismatch->scheduledType, "Backup");
  FailureHost quiet;
  LegacyAccountFailure::tell(quiet, *mismatch, "acct", "ann", false);
  EXPECT_TRUE(quiet.sent().empty());
  // Maintenance also arrives as an "@ERROR: account" line, but it is not an account failure; the
  // classifier handles it through its own flag.
  EXPECT_FALSE(LegacyAccountFailure::classify("@ERROR: account is under maintenance", "acct", false, J::onlineBackup));
}

// The fields are local time, tm_year counts from 1900 and tm_mon from 0. With tm_isdst at -1
// mktime works out daylight saving itself, and it carries a day past the month's end into the next
// month.
LegacyCutoff::Time localTime(int hour, int minute, int second, int dayOffset = 0) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 17 + dayOffset;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(LegacyErrorClassifierTest, TheCutoffStopsABackupOnceAtOrAfterItsTime) {
  const LegacyCutoff::TimeOfDay cutoff{10, 15, 40};
  // The calls on this object depend on their order: the one at the exact second uses up its single
  // stop, so the call three seconds later must return false.
  LegacyCutoff started(localTime(9, 0, 0), cutoff);
  EXPECT_FALSE(started.shouldStop(localTime(10, 14, 59)));
  EXPECT_FALSE(started.shouldStop(localTime(10, 15, 10)));  // not 30 seconds early
  EXPECT_TRUE(started.shouldStop(localTime(10, 15, 40)));
  EXPECT_FALSE(started.shouldStop(localTime(10, 15, 43)));  // once
  // A new object is needed, as the first has already given its stop. This one is first asked 44
  // minutes and 20 seconds after the cut-off.
  LegacyCutoff late(localTime(9, 0, 0), cutoff);
  EXPECT_TRUE(late.shouldStop(localTime(11, 0, 0)));  // a refresh after the time still stops it
  // A job begun after the day's cut-off runs on until the next day's.
  LegacyCutoff after(localTime(10, 20, 0), cutoff);
  // The start at 10:20:00 lies past 10:15:40, so even 23:00 on that day must not stop the job.
  EXPECT_FALSE(after.shouldStop(localTime(23, 0, 0)));
  EXPECT_TRUE(after.shouldStop(localTime(10, 15, 40, 1)));
  // No cut-off set: never.
  LegacyCutoff none(localTime(9, 0, 0), std::nullopt);
  // The time of day equals the cut-off used above and five days have passed, so a leftover default
  // time would show here.
  EXPECT_FALSE(none.shouldStop(localTime(10, 15, 40, 5)));
}

}  // namespace
}  // namespace velmor::daemon
