#include "daemon/legacy/LegacySyncChecks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace sync_checks_test {

using Job = LegacyAccountFailure::Job;
using Kind = LegacyAccountFailure::Kind;
using Record = LegacySyncChecks::Record;
using testsupport::TempDir;

TEST(LegacySyncChecksCritical, TheTableOfFatalTexts) {
  struct Case {
    const char* text;
    bool continuous;
    std::optional<std::string> message;  // nullopt: not critical
    Kind kind = Kind::cancelled;
    bool maintenance = false;
    bool passwordNotice = false;
    bool joinsLog = false;
  };
  const std::string device = "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information";
  const Case cases[] = {
      {"@ERROR: account has been cancelled", false,
       "Unable to connect to the server.\nReason: Account 'ann' has been canceled."},
      {"account has been expired", false, "Unable to connect to the server.\nReason: Account has been expired.",
       Kind::expired},
      {"@ERROR: account is under maintenance", false,
       "Unable to perform backup operation.\nReason: Account is under maintenance.", Kind::cancelled, true},
      {"@ERROR: account has been blocked", false,
       "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.",
       Kind::blocked},
      {"@ERROR: account has been blocked", true,
       "The Continuous Backup has failed. Reason: Your account has been blocked. Contact your Administrator.",
       Kind::blocked, false, false, true},
      {"@ERROR: password mismatch", false, "Unable to login to account 'ann'.\nReason: Password mismatch.",
       Kind::passwordMismatch, false, true},
      {"password mismatch\nInvalid device id", false, device, Kind::invalidDevice, false, true},
      {"failed to get the device information", false, device, Kind::invalidDevice},
      {"@ERROR: protocol version mismatch", false,
       "Unable to perform backup operation.\nReason: Protocol version mismatch."},
      {"Invalid device id; encryption verification failed", false,
       "Unable to perform backup operation.\nReason: encryption verification failed", Kind::encryptionRejected},
      {"account is under maintenance", true,
       "Unable to perform backup operation.\nReason: Account is under maintenance.", Kind::cancelled, true},
      {"Account Has Been Cancelled", false, std::nullopt},
      {"connection reset by peer", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto critical = LegacySyncChecks::criticalErrorHandling(c.text, "ann", c.continuous, Job::onlineBackup);
    ASSERT_EQ(critical.has_value(), c.message.has_value());
    if (!critical) continue;
    EXPECT_EQ(critical->message, *c.message);
    EXPECT_EQ(critical->notice.kind, c.kind);
    EXPECT_EQ(critical->underMaintenance, c.maintenance);
    EXPECT_EQ(critical->notice.passwordMismatch, c.passwordNotice);
    EXPECT_EQ(critical->joinsContinuousLog, c.joinsLog);
    if (c.passwordNotice) {
      EXPECT_EQ(critical->notice.desktopError, "Unable to perform the backup operation. Reason: Password mismatch.");
      EXPECT_EQ(critical->notice.addedFailures, 1);
    }
  }
}

// An answer line of exactly `length` characters (the name grows to fit).
std::string answerLine(std::size_t length, const std::string& status, const std::string& checksum = "abc") {
  const auto make = [&](const std::string& name) {
    return "<item fname=\"" + name + "\" checksum=\"" + checksum + "\" fileSize=\"12\" status=\"" +
           status + "\"/>";
  };
  const std::size_t base = make("/").size();
  EXPECT_LE(base, length);
  return make("/" + std::string(length > base ? length - base : 0, 'n'));
}

TEST(LegacySyncChecksAnswer, LinesByLengthStatusAndName) {
  const std::string text = answerLine(75, "SUCCESS") + "\n" + answerLine(76, "SUCCESS") + "\n" +
                           answerLine(80, "FAILURE") + "\n" + answerLine(90, "PENDING") + "\n" +
                           answerLine(95, "FAILURE", "") + "\n" +
                           "<item fname=\"\" checksum=\"abc\" mdt=\"1\" fileSize=\"1\" status=\"SUCCESS\" padding=\"xxxxxx\"/>";
  const auto mdt = LegacySyncChecks::parseAnswer(text, false);
  ASSERT_EQ(mdt.held.size(), 1u) << "the 75-character line holds no record";
  EXPECT_EQ(mdt.held[0].fileSize, 12);
  ASSERT_EQ(mdt.toUpload.size(), 2u) << "a date check needs no checksum";
  EXPECT_EQ(LegacySyncChecks::parseAnswer(text, true).toUpload.size(), 1u) << "a dedup check does";

  int asked = 0;
  const auto stopped = LegacySyncChecks::parseAnswer(text, false, [&] { return ++asked > 2; });
  EXPECT_EQ(stopped.held.size() + stopped.toUpload.size(), 1u);
}

Record record(const std::string& path, const std::string& checksum) {
  Record r;
  r.filePath = path;
  r.checksumValue = checksum;
  r.fileLmd = "01-02-2024 03:04:05";
  r.fileSize = 12;
  r.fileSeekId = "11";
  r.folderSeekId = "22";
  r.fullPathSeekId = "33";
  return r;
}

class LegacySyncChecksRun : public ::testing::Test {
 protected:
  LegacySyncChecks::Run run(const std::string& option) const {
    LegacySyncChecks::Run r;
    r.executable = testsupport::StandInUtility::program();
    r.option = option;
    r.xmlOutput = option == "--mdt-check";
    r.port = "--port=443";
    r.inputPath = dir_.file("check-0.txt");
    r.outputPath = dir_.file("check_OutData-0.txt");
    r.errorPath = dir_.file("check_ErrorData-0.txt");
    r.userName = "Ann";
    r.server = "store.example";
    r.passwordFile = dir_.write("P", "pw");
    r.keyFile = dir_.write("K", "key");
    return r;
  }
  TempDir dir_;
  testsupport::StandInUtility utility_;
};

TEST_F(LegacySyncChecksRun, ADedupCheckHoldsKnownContentAndLinksIt) {
  utility_.addStoredContent("ann", "known");
  const auto result = LegacySyncChecks::check(
      run("--dedup-check"), {record("/d/a:b$c.txt", "known"), record("/d/new", "fresh"), record("/bad\nname", "x")},
      true);
  ASSERT_TRUE(result.ran) << result.standardError;
  ASSERT_EQ(result.answer.held.size(), 1u);
  EXPECT_EQ(result.answer.held[0].filePath, "/d/a:b$c.txt");
  EXPECT_EQ(result.answer.held[0].checksumValue, "known");
  EXPECT_EQ(result.answer.held[0].fileSeekId, "11");
  ASSERT_EQ(result.answer.toUpload.size(), 1u);
  EXPECT_EQ(result.answer.toUpload[0].filePath, "/d/new");
  ASSERT_EQ(result.unsendable.size(), 1u);
  EXPECT_EQ(utility_.contentLinks("ann"), "known /d/a:b$c.txt\n");
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->inputList.find("bad"), std::string::npos);
  EXPECT_EQ(call->arguments.size(), 9u);
  EXPECT_EQ(call->arguments[2], "--dedup-check");
  EXPECT_EQ(call->arguments[6], "ann@store.example::home/");
}

TEST_F(LegacySyncChecksRun, ADateCheckGivesTheScriptedStatus) {
  struct Case {
    const char* script;
    std::size_t held, toUpload;
  };
  for (const Case c : {Case{"", 2, 0}, Case{"check-status FAILURE\n", 0, 2}}) {
    SCOPED_TRACE(c.script);
    testsupport::StandInUtility utility;
    utility.setScript(c.script);
    const auto result = LegacySyncChecks::check(run("--mdt-check"), {record("/a", "c1"), record("/b", "c2")}, false);
    ASSERT_TRUE(result.ran) << result.standardError;
    EXPECT_EQ(result.answer.held.size(), c.held);
    EXPECT_EQ(result.answer.toUpload.size(), c.toUpload);
    EXPECT_EQ(utility.call(1)->arguments.size(), 10u);
  }
}

TEST_F(LegacySyncChecksRun, ARunWithStandardErrorTextGivesNoAnswer) {
  utility_.setScript("stderr connection reset by peer\n");
  const auto result = LegacySyncChecks::check(run("--mdt-check"), {record("/a", "c1")}, false);
  EXPECT_FALSE(result.ran);
  EXPECT_NE(result.standardError.find("connection reset"), std::string::npos);
  EXPECT_TRUE(result.answer.held.empty() && result.answer.toUpload.empty());
}

}  // namespace sync_checks_test
}  // namespace velmor::daemon
