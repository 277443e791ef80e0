// The sign-in's key work: the storage utility's string encoding through a command file (its prefix and the
// escaped text reach the utility, nothing is left behind, a run that hangs is stopped), the server
// database's kind by the utility's lines, and the account's keys kept as keychain items with their
// checksum files.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "app/shell/AccountKeyStore.h"
#include "app/shell/StorageUtilityCommands.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/urlEncode.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace sign_in_keys_test {

using velmor::app::StorageUtilityCommands;

class SignInKeysTest : public ::testing::Test {
 protected:
  // Each call builds a new command object over the same work folder. Its trace callback writes
  // into this fixture, so the object must not outlive the test. The timeout is a parameter so that
  // the hanging run can be cut short.
  StorageUtilityCommands commands(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    StorageUtilityCommands::Options options;
    options.executable = testsupport::StandInUtility::program();
    options.workFolder = dir.file("work");
    options.encodePrefix = "Pfx0123456";
    options.timeout = timeout;
    options.trace = [this](const std::string& line) { traces.push_back(line); };
    return StorageUtilityCommands(options);
  }
  bool workFolderEmpty() const {
    std::error_code ec;
    // With an error code the call returns false instead of throwing, so a work folder that does
    // not exist counts as not empty and fails the check.
    return std::filesystem::is_empty(dir.file("work"), ec);
  }
  static std::string hexOf(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned: a negative char would index before the digit table. Each
    // byte gives two digits, high half first, so "Pf" becomes "5066".
    for (unsigned char c : text) {
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    return out;
  }

  testsupport::StandInUtility utility;
  testsupport::TempDir dir;
  std::vector<std::string> traces;
};

TEST_F(SignInKeysTest, TheEncodingGoesThroughACommandFileWithThePrefixAndLeavesNothing) {
  for (const bool clu : {true, false}) {
    SCOPED_TRACE(clu ? "storage-service form" : "older form");
    const std::string secret = "pw&= 1";
    const std::string escaped = clu ? velmor::urlEncode::encodePerRequirementForCLUEncoding(secret)
                                    : velmor::urlEncode::encodePerRequirement(secret);
    EXPECT_EQ(commands().executeEncodeCmd(secret, clu), "ENC:" + hexOf("Pfx0123456" + escaped));
    const auto call = utility.call(utility.callCount());
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->hasEvent("prefix Pfx0123456"));
    // With a single argument, which names the command file, there is no second place on the
    // command line where the text could travel.
    ASSERT_EQ(call->arguments.size(), 1u);
    EXPECT_EQ(call->arguments[0].rfind("--utf8-cmd=", 0), 0u);
    EXPECT_EQ(call->arguments[0].find(secret), std::string::npos) << "the secret is not on the command line";
    EXPECT_TRUE(workFolderEmpty());
  }
  // A utility that never ends is stopped: no text, nothing left.
  utility.setScript("hang");
  // 300 milliseconds replace the default 30 seconds, so the hanging run ends quickly. The caller
  // sees the timeout as an empty string.
  EXPECT_EQ(commands(std::chrono::milliseconds(300)).executeEncodeCmd("pw", true), "");
  EXPECT_TRUE(workFolderEmpty());
}

TEST_F(SignInKeysTest, TheServerDatabaseIsNewOnlyWhenTheUtilitySaysSo) {
  struct Case {
    const char* name;
    std::string script;
    bool isNew;
  };
  // The second case shows that SUCCESS alone is not enough: the description has to say "new db" as
  // well. A failed run counts as not new.
  const std::vector<Case> cases = {
      {"new", "output <item message=\"SUCCESS\" desc=\"new db\"/>", true},
      {"success of another kind", "output <item message=\"SUCCESS\" desc=\"old db\"/>", false},
      {"failure", "stderr connection refused\nexit 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    utility.setScript(c.script);
    // Traces pile up over the cases; without this the failure case could pass on a line left by an
    // earlier one.
    traces.clear();
    EXPECT_EQ(commands().fetchServerDBType("Ann@Example.com", "srv.example", "encoded-pw", "encoded-key"),
              c.isNew);
    const auto call = utility.call(utility.callCount());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "db-type-kind");
    EXPECT_EQ(call->arguments.back(), "ann@example.com@srv.example::home/");
    // Both secrets reach the utility as files with mode 600, readable by their owner alone, and
    // not as plain arguments.
    EXPECT_EQ(call->secrets, (std::vector<std::string>{"--password-file=mode:600 content:encoded-pw",
                                                       "--pvt-key=mode:600 content:encoded-key"}));
    EXPECT_TRUE(workFolderEmpty());
    if (std::string(c.name) == "failure") {
      ASSERT_FALSE(traces.empty());
      EXPECT_EQ(traces.back().rfind("Error while fetching DB type", 0), 0u);
    }
  }
}

TEST_F(SignInKeysTest, TheKeysAreKeychainItemsAndTheirChecksumsFilesOfDigests) {
  const std::string home = dir.file("home");
  std::filesystem::create_directories(home);
  // The lookup gives the temporary home for whatever name it is asked, so the test's items stay
  // out of the real user's home.
  auto keychain = std::make_shared<const platform::Keychain>(
      [home](std::string_view) -> std::optional<std::string> { return home; });
  auto secrets = std::make_shared<const velmor::LoginSecrets>(keychain);
  // The items belong to a real user: the one running the test.
  const std::string local = ::getpwuid(::getuid())->pw_name;
  velmor::app::AccountKeyStore store(secrets, local);
  // The marker makes an encoded value easy to tell from a plain one in the checks below.
  auto encode = [](const std::string& text) { return "enc(" + text + ")"; };
  using velmor::LoginSecrets;

  // Without a key of the account's own, only the encoded item is written, made from the fixed text
  // "pvtkey"; the two plain items stay absent.
  store.setEncryptionDetails("bob@example.com", {}, encode);
  EXPECT_EQ(secrets->secret(local, "bob@example.com", LoginSecrets::kEncodedPrivateKeyFile), "enc(pvtkey)");
  EXPECT_EQ(secrets->secret(local, "bob@example.com", LoginSecrets::kPrivateKeyFile), std::nullopt);
  EXPECT_EQ(secrets->secret(local, "bob@example.com", LoginSecrets::kLocalPrivateKeyFile), std::nullopt);

  // An own key is kept plain in two items and encoded in a third.
  store.setEncryptionDetails("ann@example.com", {{"pvtkey", platform::PlistValue("my key")}}, encode);
  EXPECT_EQ(secrets->secret(local, "ann@example.com", LoginSecrets::kPrivateKeyFile), "my key");
  EXPECT_EQ(secrets->secret(local, "ann@example.com", LoginSecrets::kLocalPrivateKeyFile), "my key");
  EXPECT_EQ(secrets->secret(local, "ann@example.com", LoginSecrets::kEncodedPrivateKeyFile), "enc(my key)");

  // No key is passed in, so the keys have to be stored before this call: the first file gets the
  // digest of the encoded item "enc(my key)", the second that of the account name.
  store.createCheckSums("ann@example.com", {dir.file("EncKeyENCL.chk"), dir.file("ann@example.com.chk")});
  EXPECT_EQ(testsupport::TempDir::read(dir.file("EncKeyENCL.chk")),
            velmor::DKUtility::md5HashOfString("enc(my key)"));
  EXPECT_EQ(testsupport::TempDir::read(dir.file("ann@example.com.chk")),
            velmor::DKUtility::md5HashOfString("ann@example.com"));
}

}  // namespace sign_in_keys_test
