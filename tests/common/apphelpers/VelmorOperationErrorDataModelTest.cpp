/*
 * Pins down how error texts are turned into a code, a description and a failure type. Each lookup
 * method is fed sample texts, and the record is then compared field by field. Most checks start
 * from a record that is already filled, so a field the lookup does not touch is seen to keep its
 * old value. The search-failure reading starts from an empty record instead, because its result is
 * judged as a whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"

using velmor::OperationFailureType;
using velmor::VelmorOperationErrorDataModel;

namespace error_model_test {

using Type = OperationFailureType;

// What a fresh record should hold after the search-failure reading; code 0 with type none means
// that no critical text was recognised.
struct Expected {
  std::int64_t code;
  std::string description;
  Type type;
};

// A record that already holds something, to see what a table leaves alone.
VelmorOperationErrorDataModel stale() {
  VelmorOperationErrorDataModel m;
  // No table row tested here yields 77 or the type retryable, so finding them afterwards proves
  // that the lookup left those fields alone.
  m.setErrorCode(77);
  m.setErrorDescription("before");
  m.setErrorFileName("[/kept]");
  m.setFailureType(Type::retryable);
  return m;
}

TEST(VelmorOperationErrorDataModelTest, FreshRecordIsEmpty) {
  const VelmorOperationErrorDataModel m;
  EXPECT_EQ(m.errorCode(), 0);
  EXPECT_EQ(m.errorDescription(), "");
  EXPECT_EQ(m.errorFileName(), "");
  EXPECT_EQ(m.FailureType(), Type::none);
  // The casts fix the numeric values, so reordering the enumerators or inserting one between them
  // fails here even though code using the names would still compile.
  EXPECT_EQ(static_cast<int>(Type::critical), 1);
  EXPECT_EQ(static_cast<int>(Type::retryable), 2);
  EXPECT_EQ(static_cast<int>(Type::skip), 3);
  EXPECT_EQ(static_cast<int>(Type::failure), 4);
}

TEST(VelmorOperationErrorDataModelTest, CriticalTable) {
  // Texts match anywhere in the line and regardless of case: "ACCOUNT HAS BEEN EXPIRED" gives
  // 1001. A code does not identify one cause, as cancelled and expired accounts share 1001 and
  // differ only in the description.
  const struct {
    const char* text;
    std::int64_t code;
    const char* description;
  } cases[] = {
      {"vdzts error: account has been cancelled", 1001, "Reason: Account has been cancelled."},
      {"Invalid device id 42", 1007, "Reason: Failed to get the device information."},
      {"failed to get the device information", 1007, "Reason: Failed to get the device information."},
      {"ACCOUNT HAS BEEN EXPIRED", 1001, "Reason: Account has been expired."},
      {"error: password mismatch", 1005, "Reason: Password mismatch."},
      {"Encryption Verification Failed", 1008, "Reason: Encryption verification failed."},
      {"some files could not be transferred due to quota over limit", 1009,
       "Reason: Quota exceeded. For further backups, upgrade your account."},
      {"file x skipped-over limit", 1009,
       "Reason: Quota exceeded. For further backups, upgrade your account."},
      {"account is under maintenance", 1004, "Reason: Account is under maintenance."},
      {"account has been blocked", 1006, "Reason: Account has been blocked."},
      {"write: No space left on device", 1010, "Reason: Not enough free space on device."},
      {"not enough free space on device", 1010, "Reason: Not enough free space on device."},
      {"unauthorized user", 1011, "Reason: Unexpected error."},
      {"protocol version mismatch", 1003, "Reason: Protocol version mismatch."},
      // The earlier row wins.
      {"account has been blocked: password mismatch", 1005, "Reason: Password mismatch."},
  };
  // Precedence follows the order of the table, not the position in the text. "account has been
  // blocked: password mismatch" names the blocked account first, yet gives 1005 and not 1006.
  for (const auto& c : cases) {
    VelmorOperationErrorDataModel m = stale();
    m.erroCodeAndDescriptionForCriticalError(c.text);
    EXPECT_EQ(m.errorCode(), c.code) << c.text;
    EXPECT_EQ(m.errorDescription(), c.description) << c.text;
    EXPECT_EQ(m.FailureType(), Type::retryable) << c.text << ": the type is the caller's";
    EXPECT_EQ(m.errorFileName(), "[/kept]") << c.text;
  }
  VelmorOperationErrorDataModel m = stale();
  m.erroCodeAndDescriptionForCriticalError("connection refused");
  // Without a match the whole record must equal the old one, so a caller cannot take an unchanged
  // description as a sign of success or failure. The same record can serve for the empty text
  // because the first call changed nothing.
  EXPECT_EQ(m, stale());
  m.erroCodeAndDescriptionForCriticalError("");
  EXPECT_EQ(m, stale());
}

TEST(VelmorOperationErrorDataModelTest, KnownErrorTable) {
  const struct {
    const char* text;
    std::int64_t code;  // -1: left as it was
    const char* description;
    // True for a single row: "update retained (will try again)" sets 1012 and the type failure.
    // The "update discarded" text gets the same description, but neither code nor type.
    bool typeFailure;  // else left as it was
  } cases[] = {
      {"IOERROR [/a]: Path not Found", 3002, "Reason: Path not Found", false},
      {"stat /a: no such file or directory", 3001, "Reason : File / Folder does not exist", false},
      {"File name too long", -1, "Reason: File path too long", false},
      {"read: Device or resource busy", -1, "Reason: Read error, file possibly open for access", false},
      {"mount device busy", -1, "Reason: Read error, file possibly open for access", false},
      {"error in file write [/v/f]", -1, "Reason: error in file write", false},
      {"some files could not be transferred", -1, "Reason: some files could not be transferred", false},
      {"device is not connected", -1, "Reason: Device is not connected", false},
      {"/a failed verification -- update retained (will try again)", 1012, "Reason: update retained", true},
      {"/a failed verification -- update discarded", -1, "Reason: update retained", false},
      {"syntax or usage error", -1, "Reason : Command compatibility issue with syntax error.", false},
      {"open: permission denied", -1, "Reason: permission denied", false},
      {"chown: Operation not permitted", -1, "Reason: Missing permission", false},
  };
  for (const auto& c : cases) {
    VelmorOperationErrorDataModel m = stale();
    m.errorDescriptionForKnownErrors(c.text);
    EXPECT_EQ(m.errorCode(), c.code < 0 ? 77 : c.code) << c.text;
    EXPECT_EQ(m.errorDescription(), c.description) << c.text;
    // Having a code does not imply having a type: the rows for 3001 and 3002 set their code and
    // still leave the type as it was.
    EXPECT_EQ(m.FailureType(), c.typeFailure ? Type::failure : Type::retryable) << c.text;
  }
  // A row without a code leaves a fresh record without a type.
  VelmorOperationErrorDataModel fresh;
  // The description is filled in while code and type stay at their defaults, so a type of none
  // does not mean that no error was recognised.
  fresh.errorDescriptionForKnownErrors("Permission denied");
  EXPECT_EQ(fresh.FailureType(), Type::none);
  EXPECT_EQ(fresh.errorCode(), 0);
  // Nothing matches: unchanged.
  VelmorOperationErrorDataModel m = stale();
  m.errorDescriptionForKnownErrors("connection refused");
  EXPECT_EQ(m, stale());
}

// Unlike the critical table, this check respects case. The phrase must also be complete, since the
// text for a discarded update begins with the same words up to "update".
TEST(VelmorOperationErrorDataModelTest, UpdateVerificationNeedsTheWholePhraseInItsCase) {
  EXPECT_TRUE(VelmorOperationErrorDataModel::updateVerificationFailed(
      "x failed verification -- update retained (will try again)"));
  EXPECT_FALSE(VelmorOperationErrorDataModel::updateVerificationFailed(
      "x FAILED VERIFICATION -- UPDATE RETAINED (WILL TRY AGAIN)"));
  EXPECT_FALSE(VelmorOperationErrorDataModel::updateVerificationFailed("x failed verification -- update"));
}

TEST(VelmorOperationErrorDataModelTest, NetworkAndSearchFailureTables) {
  // Each text goes through both readings, which do not agree everywhere. "Connection Timed Out" is
  // unknown to the network table, so "before" stays, while the search reading reports an
  // unreachable network. If a critical text such as a password mismatch occurs in the same line,
  // its code and description win over the timeout.
  const struct {
    const char* text;
    const char* network;  // description after the network table
    Expected search;      // after the search-failure reading of a fresh record
  } cases[] = {
      {"connect: Network is unreachable",
       "Reason: Network is unreachable",
       {0, "Reason: Network is unreachable", Type::none}},
      {"NETWORK IS DOWN", "Reason: Network is down", {0, "Reason: Network is down", Type::none}},
      {"recv: Operation timed out",
       "Reason: Operation timed out",
       {0, "Reason: Operation timed out", Type::none}},
      {"Connection refused", "Reason: Connection refused", {0, "Reason: Connection refused", Type::none}},
      {"io timeout after 30 seconds", "before", {0, "", Type::none}},
      {"Connection Timed Out", "before", {0, "Reason: Network is unreachable", Type::none}},
      {"invalid device id",
       "before",
       {1007, "Reason: Failed to get the device information.", Type::critical}},
      {"vdzts error: password mismatch, connection timed out",
       "before",
       {1005, "Reason: Password mismatch.", Type::critical}},
      {"account has been blocked", "before", {1006, "Reason: Account has been blocked.", Type::critical}},
      // Critical in the table, but not one of the texts that make a search fail.
      {"account has been expired", "before", {0, "", Type::none}},
  };
  for (const auto& c : cases) {
    // Two separate records are used, so the result of one reading cannot hide what the other did.
    VelmorOperationErrorDataModel network = stale();
    network.errorDescriptionForNetworkErros(c.text);
    EXPECT_EQ(network.errorDescription(), c.network) << c.text;
    // The network table supplies a description only; the old code survives even when a row
    // matches.
    EXPECT_EQ(network.errorCode(), 77) << c.text;

    VelmorOperationErrorDataModel search;
    search.errorDescriptionForSearchFailureErrors(c.text);
    EXPECT_EQ(search.errorCode(), c.search.code) << c.text;
    EXPECT_EQ(search.errorDescription(), c.search.description) << c.text;
    // Here the reading itself sets critical, whereas the critical table leaves the type to its
    // caller. An expired account has code 1001 in that table, yet this reading leaves the record
    // empty for it.
    EXPECT_EQ(search.FailureType(), c.search.type) << c.text;
  }
}

}  // namespace error_model_test
