// The older run's reading of utility error text: messages by first matching row in any case, the critical
// table told once and case-sensitive, the line classifier's counting and stop codes, the kept-update test,
// and the outcome each error class gives at the end of a run.
#include <gtest/gtest.h>

#include "daemon/legacy/ZTSErrorState.h"
#include "daemon/legacy/ZTSErrorVocabulary.h"

namespace velmor::daemon {
namespace {

// Every text is matched against an ordered table. The second case holds the phrases of two rows,
// "device is not connected" and "Network is unreachable", and must give the device message, so
// moving rows changes answers. A text that no row knows comes back unchanged.
TEST(ZTSErrorVocabularyTest, DescriptionsByFirstRowInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rsync: open [/a/b] NO SUCH FILE OR DIRECTORY", "Reason : No such file or directory"},
      {"device is not connected; Network is unreachable", "Reason: Device is not connected"},
      {"x: SYNTAX OR USAGE ERROR", "Unable to proceed. Reason : Command compatibility issue with syntax error."},
      {"[skipped-over limit] /a", "Reason: Quota exceeded. For further backups, upgrade your account"},
      {"invalid DEVICE ID", "\nUnable to perform backup operation.\nReason: Failed to get the device information"},
      {"Account Is Under Maintenance", "Account is under maintenance."},
      {"encryption verification failed",
       "\nUnable to perform backup operation. \nReason : encryption verification failed"},
      {"something nobody knows", "something nobody knows"},
      {"", ""},
  };
  for (const auto& [text, message] : cases) {
    ZTSErrorState state;
    ZTSErrorVocabulary vocabulary(state);
    EXPECT_EQ(vocabulary.getErrorDescription(text), message) << text;
    // Holds for the device case too, though its text contains "Network is unreachable": the count
    // rises only when the network row supplies the message.
    EXPECT_EQ(state.networkErrorCount, 0) << text;
  }
  // One state now serves both calls, because the count has to add up across texts: the mixed-case
  // one makes 1, the upper-case one 2.
  ZTSErrorState state;
  ZTSErrorVocabulary vocabulary(state);
  EXPECT_EQ(vocabulary.getErrorDescription("connect: Network is unreachable"), "Error: Network is unreachable");
  vocabulary.getErrorDescription("NETWORK IS UNREACHABLE again");
  EXPECT_EQ(state.networkErrorCount, 2);
}

// A capital letter is enough to miss: "@ERROR: Account has been cancelled" is no critical text,
// while the same line with a small "a" sets 1001. Some rows need the "@ERROR: " start and others,
// such as "password mismatch", match without it.
TEST(ZTSErrorVocabularyTest, CriticalTableIsCaseSensitiveAndToldOnce) {
  // Text, whether it is critical, and the code left in the state. Different texts share a code
  // (cancelled and expired both give 1001), so the code alone does not tell which one arrived.
  const std::vector<std::tuple<std::string, bool, std::int32_t>> cases = {
      {"account has been cancelled", false, 0},
      {"@ERROR: Account has been cancelled", false, 0},
      {"@ERROR: account has been cancelled", true, 1001},
      {"@ERROR: account has been expired", true, 1001},
      {"Invalid device id", true, 1007},
      {"failed to get the device information", false, 0},
      {"@ERROR: failed to get the device information", true, 1007},
      {"password mismatch", true, 1005},
      {"encryption verification failed", true, 1008},
      {"account has been blocked", false, 0},
  };
  for (const auto& [text, critical, code] : cases) {
    // A fresh state per text is needed: once one critical text was told, later texts answer
    // critical with no report, which would spoil the rows after it.
    ZTSErrorState state;
    ZTSErrorVocabulary vocabulary(state);
    const auto answer = vocabulary.handleCritialErrors(text);
    EXPECT_EQ(answer.critical, critical) << text;
    EXPECT_EQ(answer.report.has_value(), critical) << text;
    EXPECT_EQ(state.errorCode, code) << text;
  }
  ZTSErrorState state;
  ZTSErrorVocabulary vocabulary(state);
  EXPECT_EQ(vocabulary.handleCritialErrors("encryption verification failed").report,
            "\nUnable to perform backup operation. \nReason : encryption verification failed");
  // A second critical text, and any text after it, is swallowed: no report, the code kept.
  for (const std::string text : {"@ERROR: account has been expired", "a per-file error", ""}) {
    const auto answer = vocabulary.handleCritialErrors(text);
    EXPECT_TRUE(answer.critical) << text;
    EXPECT_FALSE(answer.report) << text;
  }
  // The expired text alone would have set 1001; the first code, 1008, wins.
  EXPECT_EQ(vocabulary.errorCode(), 1008);
}

// An online backup forgives a vanished file and a name that is too long: the line is found but
// adds no failure, where another run adds 1. An IOERROR line counts in both. A stop code ends the
// scan, so of two IOERROR lines around a blocked account only the first counts.
TEST(ZTSErrorVocabularyTest, LineClassifierCountsAndFindsCriticalLines) {
  // "found" means a line was recognised, not that a file failed: "ERROR: out of memory" is found
  // with 0 failures.
  struct Case {
    std::string text;
    bool online;
    bool found;
    std::int32_t failures;
    std::int32_t code;
  };
  const std::vector<Case> cases = {
      {"mkstemp \"/a/b\" failed: File name too long", true, true, 0, 0},
      {"mkstemp \"/a/b\" failed: File name too long", false, true, 1, 0},
      {"IOERROR [/a/b], : read error", true, true, 1, 0},
      {"rsync: failed: No such file or directory", true, true, 0, 0},
      {"rsync: failed: No such file or directory", false, true, 1, 0},
      {"SFERROR /a\nIOERROR [/b]\n", false, true, 2, 0},
      {"IOERROR [/a]\n@ERROR: account has been blocked\nIOERROR [/c]", false, true, 1, 1006},
      {"x account is under maintenance", false, true, 0, 1004},
      {"@ERROR: protocol version mismatch", true, true, 0, 1003},
      {"write failed on /a : vdzts", true, true, 0, 0},
      {"/x: not a file", true, true, 0, 0},
      {"ERROR: out of memory", true, true, 0, 0},
      {"ERROR: something else", true, false, 0, 0},
      {"plain chatter", false, false, 0, 0},
      {"", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    ZTSErrorState state;
    ZTSErrorVocabulary vocabulary(state);
    const auto result = vocabulary.ParseERROR(c.text, c.online);
    EXPECT_EQ(result.found, c.found) << c.text;
    EXPECT_EQ(result.failures, c.failures) << c.text;
    EXPECT_EQ(state.errorCode, c.code) << c.text;
    EXPECT_EQ(state.maintenance, c.code == 1004) << c.text;
  }
}

// The code is put in the state beforehand, as an earlier text would leave it. With a stopping code
// the IOERROR line adds 0 failures, with the others 1.
TEST(ZTSErrorVocabularyTest, SomeCodesEndTheScanOthersDoNot) {
  for (const std::int32_t code : {1001, 1003, 1004, 1006}) {
    ZTSErrorState state;
    state.errorCode = code;
    ZTSErrorVocabulary vocabulary(state);
    const auto result = vocabulary.ParseERROR("", false);
    EXPECT_TRUE(result.found) << code;
    EXPECT_EQ(vocabulary.ParseERROR("IOERROR [/a]", false).failures, 0) << code;
  }
  for (const std::int32_t code : {1002, 1005, 1007, 1008}) {
    ZTSErrorState state;
    state.errorCode = code;
    ZTSErrorVocabulary vocabulary(state);
    EXPECT_FALSE(vocabulary.ParseERROR("", false).found) << code;
    EXPECT_EQ(vocabulary.ParseERROR("IOERROR [/a]", false).failures, 1) << code;
  }
}

TEST(ZTSErrorVocabularyTest, KeptUpdateLinesAreTrimmedBySet) {
  EXPECT_FALSE(ZTSErrorVocabulary::updateVerificationFailed("failed verification -- update retained"));
  EXPECT_FALSE(ZTSErrorVocabulary::updateVerificationFailed(""));
  // The order of the two trims shows in the result. The sentence has no capital "W", so its trim
  // takes nothing from the left, and the "WARNING:" trim then stops at the space. The other way
  // round, the sentence's set would also eat " doc" and leave "s/x.tx".
  const auto line = ZTSErrorVocabulary::updateVerificationFailed(
      "WARNING: docs/x.txt failed verification -- update retained (will try again).");
  ASSERT_TRUE(line);
  // Both ends lose every character of the sentence, then of "WARNING:": a set, not a prefix, so the
  // trailing "t" goes and the space after the colon stays. Callers only ask whether there is a line.
  EXPECT_EQ(*line, " docs/x.tx");
}

// Flags are asked before the code: quotaExceeded with code 1004 still ends as over quota, not as
// maintenance. Among the flags, blocked goes before maintenance.
TEST(ZTSErrorStateTest, EachClassGivesItsOutcomeInOrder) {
  using Outcome = ZTSErrorState::Outcome;
  EXPECT_FALSE(ZTSErrorState{}.outcome());
  // Designated initializers must follow the order in which the members are declared, so
  // .maintenance standing before .blocked says nothing about which one wins.
  const std::vector<std::pair<ZTSErrorState, Outcome>> cases = {
      {ZTSErrorState{.spaceFull = true}, {false, "No space left on device"}},
      {ZTSErrorState{.blocked = true}, {false, "Account has been blocked"}},
      {ZTSErrorState{.quotaExceeded = true}, {true, "Quota Exceeded"}},
      {ZTSErrorState{.maintenance = true}, {false, "Account is under maintenance"}},
      {ZTSErrorState{.wrongKey = true}, {false, std::string(ZTSErrorState::kWrongKeyMessage)}},
      {ZTSErrorState{.unauthorized = true}, {false, "Unexpected error"}},
      {ZTSErrorState{.maintenance = true, .blocked = true}, {false, "Account has been blocked"}},
      {ZTSErrorState{.quotaExceeded = true, .errorCode = 1004}, {true, "Quota Exceeded"}},
      // A code only a parse set still ends the run with its description.
      {ZTSErrorState{.errorCode = 1003}, {false, "Error: Protocol version mismatch."}},
      {ZTSErrorState{.errorCode = 1002}, {false, "Reason: update retained"}},
  };
  for (const auto& [state, outcome] : cases) {
    // Must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(state.outcome());
    EXPECT_EQ(*state.outcome(), outcome) << outcome.message;
  }
}

}  // namespace
}  // namespace velmor::daemon
