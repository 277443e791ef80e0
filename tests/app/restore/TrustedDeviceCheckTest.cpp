/*
 * Runs the trusted-computer check against scripted replies, so that its requests, results, reasons
 * and traces can be compared without a network. The check is built from four parts that the tests
 * supply: a sender, a shared key, a source of random bytes and a sink for trace lines. An
 * account's fields are sealed with the key and the random bytes and go to the sender, whose reply
 * is then turned into a result and a reason. The fixture opens the sealed fields again with the
 * same key. The countdown runs on a clock moved by hand, and the text rules are static and need no
 * setup.
 */
#include "app/restore/TrustedDeviceCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/restore/TrustedDeviceCountdown.h"
#include "common/apphelpers/FieldCipher.h"
#include "platform/Clock.h"

namespace {

using nlohmann::json;
using velmor::app::TrustedDeviceCheck;
using velmor::app::TrustedDeviceCountdown;
using Reply = TrustedDeviceCheck::Reply;

// Used on both sides: the check seals with it and the tests open the fields with it, so the two
// have to stay the same.
constexpr const char* kKey = "0123456789abcdef";

// Sixteen bytes, 0 to 15, the same on each call. That makes the sealed text repeat, so a test can
// compare it with a literal.
std::vector<std::uint8_t> fixedRandom() {
  std::vector<std::uint8_t> r;
  for (int i = 0; i < 16; ++i) r.push_back(static_cast<std::uint8_t>(i));
  return r;
}

// With a fixed R the request's user name field is known; both fields share that R.
TEST(TrustedDeviceCheckFields, TheRequestCarriesTheKnownSealedFields) {
  json sent;
  TrustedDeviceCheck check(
      [&](const std::string&, const json& body) {
        sent = body;
        return Reply{false, 200, R"({"message":"SUCCESS","desc":{"is_trusted":true}})", ""};
      },
      kKey, [] { return std::optional<std::vector<std::uint8_t>>(fixedRandom()); }, [](const std::string&) {});
  // Long enough to need more than one line: base64 turns 3 bytes into 4 characters, so 100 bytes
  // take at least 136.
  const std::string longPassword(100, 'p');
  EXPECT_EQ(check.checkForTrustedIP({"ann@example.com", longPassword}), TrustedDeviceCheck::kTrusted);
  EXPECT_EQ(sent.value("username", ""), "UU+QStecbvXFRXMv98JdxISDWWAOE9xIoj2WCRBgOys=");
  const std::string password = sent.value("password", "");
  // The position of the first line break is also the length of the first line, so 64 means that it
  // comes right after the 64th character.
  EXPECT_EQ(password.find("\r\n"), 64u);  // 64-character lines
  // The field is opened with its line breaks still in it, so decryptField has to cope with them.
  EXPECT_EQ(velmor::FieldCipher(kKey).decryptField(password), longPassword);
  // No R, no request.
  TrustedDeviceCheck noRandom([&](const std::string&, const json&) { return Reply{}; }, kKey,
                              [] { return std::optional<std::vector<std::uint8_t>>(); }, [](const std::string&) {});
  sent = nullptr;
  // An empty optional from the random source ends the check as a failure, since the fields cannot
  // be sealed without it.
  EXPECT_EQ(noRandom.checkForTrustedIP({"ann@example.com", "x"}), TrustedDeviceCheck::kFailure);
  EXPECT_TRUE(sent.is_null());
}

// A scripted service: decrypts the fields as the service does and answers per path.
class TrustedDeviceCheckTest : public ::testing::Test {
 protected:
  // The sender and the trace sink capture this, so the check must not be used after the fixture is
  // gone.
  TrustedDeviceCheck make() {
    return TrustedDeviceCheck(
        [this](const std::string& path, const json& body) {
          requests.push_back({path, body});
          // Each request has to carry the fixture's account, so a test that lets other credentials
          // through to this sender fails here.
          EXPECT_EQ(velmor::FieldCipher(kKey).decryptField(body.value("username", "")), "ann@example.com");
          EXPECT_EQ(velmor::FieldCipher(kKey).decryptField(body.value("password", "")), "s3cret-pass");
          const auto it = replies.find(path);
          // A path without an answer acts as a refused connection, with neither status nor body.
          // Clearing or erasing a reply is therefore how a test takes the service down.
          return it == replies.end() ? Reply{false, std::nullopt, std::nullopt, "connection refused"} : it->second;
        },
        kKey, [] { return std::optional<std::vector<std::uint8_t>>(fixedRandom()); },
        [this](const std::string& line) { traces.push_back(line); });
  }
  // A later answer for the same path replaces the earlier one, so one check can be led through a
  // table of replies.
  void answer(const char* path, const std::string& body, long status = 200) {
    replies[path] = Reply{false, status, body, ""};
  }

  TrustedDeviceCheck::Account account{"ann@example.com", "s3cret-pass"};
  std::map<std::string, Reply> replies;
  std::vector<std::pair<std::string, json>> requests;
  std::vector<std::string> traces;
};

TEST_F(TrustedDeviceCheckTest, TheCheckAnswersByTheReplyTable) {
  struct Row {
    std::string body;
    int expected;
  };
  // The message and the flag have to agree: SUCCESS with true is trusted (1), ERROR with false is
  // not trusted (2). The two mixed pairs, a reply without desc and a body that is not JSON all
  // give 0, the failure.
  const std::vector<Row> rows = {
      {R"({"message":"SUCCESS","desc":{"is_trusted":true}})", 1},
      {R"({"message":"ERROR","desc":{"is_trusted":false}})", 2},
      {R"({"message":"SUCCESS","desc":{"is_trusted":false}})", 0},
      {R"({"message":"ERROR","desc":{"is_trusted":true}})", 0},
      {R"({"message":"ERROR"})", 0},
      {"not json", 0},
  };
  auto check = make();
  for (const auto& row : rows) {
    answer(TrustedDeviceCheck::kCheckPath, row.body);
    EXPECT_EQ(check.checkForTrustedIP(account), row.expected) << row.body;
  }
  replies.clear();
  EXPECT_EQ(check.checkForTrustedIP(account), 0);  // transport error
  Reply gate;
  gate.gateRefused = true;
  replies[TrustedDeviceCheck::kCheckPath] = gate;
  EXPECT_EQ(check.checkForTrustedIP(account), 0);  // the gate refused
  // The last trace belongs to the refusal just made, as the lines are added in order.
  EXPECT_EQ(traces.back(), "Proxy Failure: Trust IP API failed.");
  EXPECT_EQ(requests.front().first, TrustedDeviceCheck::kCheckPath);
}

// A failed check says why in words, the HTTP status among them; a check that answers clears it.
TEST_F(TrustedDeviceCheckTest, AFailedCheckKeepsItsReason) {
  struct Row {
    Reply reply;
    std::string reason;
  };
  Reply gate;
  gate.gateRefused = true;
  // The status comes before the body: a 401 speaks of the name and password, and a 500 of its
  // number. Without a status the error text is passed on, or "did not answer" if that is empty
  // too. A 200 that cannot be read, or whose message and flag disagree, gets the same reason for
  // both.
  const std::vector<Row> rows = {
      {Reply{false, 401, R"({"message":"ERROR"})", "HTTP status 401"},
       "did not accept the signed-in account's name and password (HTTP status 401)"},
      {Reply{false, 500, std::nullopt, "HTTP status 500"}, "answered with HTTP status 500"},
      {Reply{false, std::nullopt, std::nullopt, "Connection refused"}, "could not be reached: Connection refused"},
      {Reply{false, std::nullopt, std::nullopt, ""}, "did not answer"},
      {gate, "proxy and certificate checks"},
      {Reply{false, 200, "<html>", ""}, "did not say whether this computer is trusted"},
      {Reply{false, 200, R"({"message":"SUCCESS","desc":{"is_trusted":false}})", ""},
       "did not say whether this computer is trusted"},
  };
  auto check = make();
  for (const auto& row : rows) {
    replies[TrustedDeviceCheck::kCheckPath] = row.reply;
    EXPECT_EQ(check.checkForTrustedIP(account), TrustedDeviceCheck::kFailure) << row.reason;
    // Looks for the words inside the reason, so the text around them may change without breaking
    // the test.
    EXPECT_NE(check.failureReason().find(row.reason), std::string::npos) << check.failureReason();
  }
  answer(TrustedDeviceCheck::kCheckPath, R"({"message":"ERROR","desc":{"is_trusted":false}})");
  // "Not trusted" is an answer and not a failure. The reason left by the last row above has to be
  // gone after it.
  EXPECT_EQ(check.checkForTrustedIP(account), TrustedDeviceCheck::kNotTrusted);
  EXPECT_EQ(check.failureReason(), "");

  // Without the account's password or the shared key nothing goes out, and the reason says which.
  const std::size_t sent = requests.size();
  // If this request did go out, the sender would notice it as well, because the password it opens
  // would not be the fixture's.
  EXPECT_EQ(check.checkForTrustedIP({"ann@example.com", ""}), TrustedDeviceCheck::kFailure);
  EXPECT_NE(check.failureReason().find("name and password"), std::string::npos);
  TrustedDeviceCheck keyless([](const std::string&, const json&) { return Reply{}; }, "",
                             [] { return std::optional<std::vector<std::uint8_t>>(fixedRandom()); },
                             [](const std::string&) {});
  EXPECT_EQ(keyless.checkForTrustedIP(account), TrustedDeviceCheck::kFailure);
  EXPECT_NE(keyless.failureReason().find("key"), std::string::npos);
  EXPECT_EQ(requests.size(), sent);
}

TEST_F(TrustedDeviceCheckTest, MailingAndValidatingTheCode) {
  auto check = make();
  std::string error;
  std::optional<std::string> email;
  answer(TrustedDeviceCheck::kSendPath, R"({"message":"SUCCESS","email":"a***@example.com"})");
  EXPECT_TRUE(check.sendTrustedOTPToEmail(account, true, error, email));
  EXPECT_EQ(email, "a***@example.com");
  // The flag travels as the text "true" or "false" and not as a JSON boolean.
  EXPECT_EQ(requests.back().second["resend"], "true");
  answer(TrustedDeviceCheck::kSendPath, R"({"message":"FAIL"})");
  EXPECT_FALSE(check.sendTrustedOTPToEmail(account, false, error, email));
  EXPECT_EQ(error, TrustedDeviceCheck::kNotSent);
  EXPECT_EQ(requests.back().second["resend"], "false");

  struct Row {
    std::string body;
    bool accepted;
    std::string error;
  };
  // Of the refusals, just INVALID_OTP blames the code itself; another desc, here EXPIRED, gives
  // the general message. A body that is not JSON is refused without any text.
  const std::vector<Row> rows = {
      {R"({"message":"SUCCESS"})", true, ""},
      {R"({"message":"ERROR","desc":"INVALID_OTP"})", false, TrustedDeviceCheck::kInvalidCode},
      {R"({"message":"ERROR","desc":"EXPIRED"})", false, TrustedDeviceCheck::kNotValidated},
      {"<html>", false, ""},  // a silent refusal
  };
  for (const auto& row : rows) {
    answer(TrustedDeviceCheck::kVerifyPath, row.body);
    // An error left from the row before would hide the silent refusal: its empty string shows that
    // nothing was written.
    error.clear();
    EXPECT_EQ(check.validateOtpCode(account, "123456", error), row.accepted) << row.body;
    EXPECT_EQ(error, row.error) << row.body;
    EXPECT_EQ(requests.back().second["otp"], "123456");
  }
  replies.erase(TrustedDeviceCheck::kVerifyPath);
  // With the reply erased the sender reports a refused connection. Unlike an unreadable body, this
  // does give the user a message.
  EXPECT_FALSE(check.validateOtpCode(account, "1", error));
  EXPECT_EQ(error, TrustedDeviceCheck::kNotValidated);
  // Traces name the status and the message, never the password, the code or the body.
  for (const auto& line : traces) {
    // The traces of all calls above are still here, so this covers the mailing, each row of the
    // table and the failed connection.
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("123456"), std::string::npos) << line;
    EXPECT_EQ(line.find("a***@example.com"), std::string::npos) << line;
    EXPECT_EQ(line.find("INVALID_OTP"), std::string::npos) << line;
  }
}

TEST(TrustedDeviceCountdown, FiveMinutesThenTheResendBox) {
  auto clock = std::make_shared<platform::ManualClock>();
  TrustedDeviceCountdown countdown(clock);
  EXPECT_EQ(countdown.start(), "Your verification code will expire in 05:00 minutes");
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(countdown.tick().label, "Your verification code will expire in 04:59 minutes");
  // 1 second and then 298 are gone from the 300, which leaves the 1 second shown.
  clock->advance(std::chrono::milliseconds(298000));
  EXPECT_EQ(countdown.tick().label, "Your verification code will expire in 00:01 minutes");
  clock->advance(std::chrono::milliseconds(100));  // 0.9 s left
  // The time left is judged in whole seconds: 0.9 counts as 0, so the code has expired although
  // the full five minutes are not yet over.
  EXPECT_TRUE(countdown.tick().expired);
  // A new start winds the countdown back to five minutes and takes away the expired state, as the
  // next tick shows.
  EXPECT_EQ(countdown.start(), "Your verification code will expire in 05:00 minutes");
  EXPECT_FALSE(countdown.tick().expired);
}

TEST(TrustedDeviceCheckFields, CodeFieldAndRenameGuard) {
  bool beep = false;
  // The letter is dropped and the digits stay, and the flag tells the caller that something was
  // removed.
  EXPECT_EQ(TrustedDeviceCheck::filterCodeText("12a", beep), "12");
  EXPECT_TRUE(beep);
  EXPECT_EQ(TrustedDeviceCheck::filterCodeText("120", beep), "120");
  // The variable is still true from the call before, so the filter has to set it back to false for
  // clean text and not just leave it alone.
  EXPECT_FALSE(beep);
  // The string with the zero byte needs its length given: built from the literal alone it would
  // end at that byte and be the harmless "a". The others cover separators, wildcards, line breaks,
  // a tab and the delete character.
  const std::vector<std::string> refused = {"a/b", "a\\b", "a:b", "a*b", "a<b", "a>b", "a|b", "a\rb", "a\nb",
                                           std::string("a\0b", 3), "a\x7f", "a\tb"};
  for (const auto& bad : refused) {
    EXPECT_FALSE(TrustedDeviceCheck::isAllowedRenameText(bad)) << bad;
    EXPECT_FALSE(TrustedDeviceCheck::isAllowedNewName(bad)) << bad;
  }
  EXPECT_TRUE(TrustedDeviceCheck::isAllowedRenameText("report (1).txt"));
  // "." is typed on the way to ".hidden": only a committed name is refused for it.
  EXPECT_TRUE(TrustedDeviceCheck::isAllowedRenameText("."));
  for (const char* bad : {"", ".", ".."}) EXPECT_FALSE(TrustedDeviceCheck::isAllowedNewName(bad)) << bad;
  // The bytes \xc3\xa9 are an accented e in UTF-8. They are negative where char is signed, so a
  // plain test for values below a space would wrongly refuse them. Three dots are a normal name,
  // unlike one or two.
  for (const char* good : {".hidden", "...", "r\xc3\xa9sum\xc3\xa9.txt"}) {
    EXPECT_TRUE(TrustedDeviceCheck::isAllowedNewName(good)) << good;
  }
}

}  // namespace
