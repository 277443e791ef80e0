/*
 * Checks where login secrets are kept and which source wins when they are read back. Each test
 * works on a real keychain whose files lie in a temporary home, so store() and secret() run
 * against the disk without touching the user's own items. Older scrambled values are passed in as
 * a dictionary and serve only as a fallback for an absent item. The last test moves a whole set of
 * details into the keychain and compares what remains.
 */
#include "common/foundation/LoginSecrets.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/foundation/AccountNames.h"
#include "common/foundation/StringExtensions.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::LoginSecrets;
using platform::PlistDict;
using platform::PlistValue;

class LoginSecretsTest : public ::testing::Test {
 protected:
  // The uid that runs the tests needs a passwd entry, as the name is read straight from the
  // result.
  std::string user = ::getpwuid(::getuid())->pw_name;
  testsupport::TempDir home;
  // The member order matters: home is built before the keychain that looks it up, and the keychain
  // before the secrets that use it. The lookup ignores the name it is given, so every user's home
  // is the temporary folder.
  std::shared_ptr<const platform::Keychain> keychain = std::make_shared<const platform::Keychain>(
      [this](std::string_view) { return std::optional<std::string>(home.path()); });
  LoginSecrets secrets{keychain};
};

TEST_F(LoginSecretsTest, TheKeychainItemComesFirstAndTheOlderScrambledValueOnlyWhenThereIsNone) {
  const PlistDict older{{"EPassword", PlistValue(velmor::encryptedString("old-encoded"))},
                        {"pvtkey", PlistValue(velmor::encryptedString("old-key"))}};
  EXPECT_EQ(secrets.secret(user, "ann@example.com", "EPassword", &older), "old-encoded");
  // Nothing is stored yet and the dictionary has no "Password", so both sources come up empty. The
  // next line drops the dictionary, which shows that "EPassword" came from there.
  EXPECT_EQ(secrets.secret(user, "ann@example.com", "Password", &older), std::nullopt);
  EXPECT_EQ(secrets.secret(user, "ann@example.com", "EPassword"), std::nullopt);
  // store() returns a value that is false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(secrets.store(user, "ann@example.com", "EPassword", "new-encoded"));
  EXPECT_EQ(secrets.secret(user, "ann@example.com", "EPassword", &older), "new-encoded");
  // Items are per account.
  EXPECT_EQ(secrets.secret(user, "bob@example.com", "EPassword"), std::nullopt);
}

TEST_F(LoginSecretsTest, ARefusedItemGivesNoSecretNotTheFallback) {
  ASSERT_FALSE(secrets.store(user, "ann@example.com", "pvtkey", "key"));
  const std::string item = home.file(".local/share/velmor/keychain/" +
                                     platform::Keychain::itemName(LoginSecrets::serviceFor("pvtkey"), "ann@example.com"));
  // Proves that the path worked out above is the file store() wrote, so the link below really
  // takes the item's place.
  ASSERT_TRUE(std::filesystem::exists(item));
  std::filesystem::remove(item);
  // The link leads to a readable file and the dictionary holds a usable older key. An empty result
  // therefore shows that neither "planted" nor "old-key" was handed out in place of the refused
  // item.
  std::filesystem::create_symlink(home.write("planted", "planted"), item);
  const PlistDict older{{"pvtkey", PlistValue(velmor::encryptedString("old-key"))}};
  EXPECT_EQ(secrets.secret(user, "ann@example.com", "pvtkey", &older), std::nullopt);
}

TEST_F(LoginSecretsTest, SecretsLeaveTheDetailsForTheKeychain) {
  PlistDict details{{"VelmorUsername", PlistValue(std::string("ann@example.com"))},
                    {"VelmorPassword", PlistValue(std::string("pw"))},
                    {"Password", PlistValue(std::string("pw2"))},
                    {"EPassword", PlistValue(std::string("enc"))},
                    {"pvtkey", PlistValue(std::string("key"))},
                    {"encpvtkey", PlistValue(std::string("enckey"))},
                    {"serverName", PlistValue(std::string("s1"))}};
  std::error_code error;
  // The details are read again below, by withoutSecrets() and in the loop, so the call has to
  // leave them whole.
  const PlistDict kept = secrets.storeSecretsOf(user, "ann@example.com", details, &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(kept, (PlistDict{{"VelmorUsername", PlistValue(std::string("ann@example.com"))},
                             {"serverName", PlistValue(std::string("s1"))}}));
  EXPECT_EQ(LoginSecrets::withoutSecrets(details), kept);
  for (const char* key : {"VelmorPassword", "Password", "EPassword", "pvtkey", "encpvtkey"})
    EXPECT_EQ(secrets.secret(user, "ann@example.com", key), details[key].stringValue()) << key;
  // The account's password is the item the daemon's readers share.
  EXPECT_EQ(keychain->password(user, velmor::kAccountPasswordService, "ann@example.com"), "pw");
}

}  // namespace
