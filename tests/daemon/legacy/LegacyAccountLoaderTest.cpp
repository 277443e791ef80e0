// The account of an older operation, loaded from the profile's own login details: the storage-service and
// rsync forms, the sub-account rule, the port, the keys, the keychain over the scrambled values, and the
// files and names that refuse the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/engine/MachineAccounts.h"
#include "daemon/legacy/LegacyAccountLoader.h"
#include "platform/Keychain.h"
#include "tests/daemon/legacy/LegacyFixture.h"

namespace velmor::daemon::legacytest {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// Writes login details into a profile's home, loads them through LegacyAccountLoader and compares
// the resulting ClientUser field by field. Secrets go in as encryptedString values, which this
// helper builds, and are expected back as plain text. Whether the account takes the
// storage-service or the rsync form depends on a mark set for it or on the kind of operation, and
// that choice decides the port, the password field and the keys. The last test covers the details
// and names that must make the load fail.
PlistValue scrambled(const char* text) { return PlistValue(encryptedString(text)); }

class LegacyAccountLoaderTest : public LegacyFixture {};

TEST_F(LegacyAccountLoaderTest, LoginDetailsFillTheAccountRecord) {
  const PlistDict base{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"serverName", "store.example.com"}};
  // Copies the base details and lays the row's own over them, so a row lists only what makes it
  // special and the base is never changed.
  const auto with = [&](const PlistDict& extra) {
    PlistDict details = base;
    for (const auto& [key, value] : extra) details[key] = value;
    return details;
  };
  struct Row {
    const char* name;
    PlistDict details;
    bool storageService;
    std::optional<std::string> daemonKey;
    std::string password, encodedPwd, encodedKey, privateKey, port;
    bool defaultKey, subAccount;
  };
  // In the first row the account's own "ekey" wins over the daemon's "daemon-key"; the second row
  // has no encpvtkey and falls back to the daemon's. In the rsync row VelmorPassword wins over
  // Password, and the daemon's key is not used at all. A sub-account needs a ParentAccount, or the
  // plan "Unpaid" together with a planspecial that is not empty.
  const Row rows[] = {
      {"storage service, scrambled secrets",
       with({{"Password", scrambled("pw")}, {"EPassword", scrambled("epw")}, {"encpvtkey", scrambled("ekey")},
             {"pvtkey", "plain-key"}, {"EncType", "DEFAULT"}}),
       true, "daemon-key", "pw", "epw", "ekey", "plain-key", "--port=8443", true, false},
      {"no EncType: not the default key; no encpvtkey: the daemon's key file",
       with({{"Password", scrambled("pw")}}), true, "daemon-key", "pw", "", "daemon-key", "", "--port=8443", false,
       false},
      {"no own key anywhere", with({}), true, std::nullopt, "", "", "", "", "--port=8443", false, false},
      {"rsync account", with({{"VelmorPassword", scrambled("vpw")}, {"Password", scrambled("other")}}), false,
       "daemon-key", "vpw", "", "", "", "--port=65368", true, false},
      {"ParentAccount: a sub-account whatever the plan", with({{"ParentAccount", "boss"}, {"Plan", "Personal"}}), false,
       std::nullopt, "", "", "", "", "--port=65368", true, true},
      {"Unpaid with a planspecial", with({{"Plan", "Unpaid"}, {"planspecial", "x"}}), false, std::nullopt, "", "", "",
       "", "--port=65368", true, true},
      {"Unpaid with an empty planspecial", with({{"Plan", "Unpaid"}, {"planspecial", ""}}), false, std::nullopt, "",
       "", "", "", "--port=65368", true, false},
      {"Unpaid without planspecial", with({{"Plan", "Unpaid"}}), false, std::nullopt, "", "", "", "", "--port=65368",
       true, false},
  };
  // Only the storage-service rows pick this port up; the rsync rows keep 65368 although the same
  // host is asked.
  host_.setPort("8443");
  // The daemon's key file is lent to the profile that holds the account here.
  ASSERT_TRUE(MachineAccounts::shared().verified({profile_.name, profile_.uid}, "acct"));
  for (const Row& row : rows) {
    // Clears what earlier rows left, because the storage-service rows come first and the rsync
    // rows use the same account name.
    std::filesystem::remove_all(dir_.file("state/users"));
    if (row.storageService) markStorageService("acct");
    // An empty optional stands for a daemon without a key, which leaves the encoded key empty even
    // for a storage-service account.
    host_.setDaemonKey(row.daemonKey);
    writeLoginDetails("acct", row.details);
    LegacyAccountLoader::Loaded loaded;
    std::string why;
    // An assertion, not an expectation: after a failed load the fields below would say nothing, so
    // the table stops here and prints the reason.
    ASSERT_TRUE(LegacyAccountLoader::load(loaded, profile_, "acct", LegacyKind::online, host_, &why)) << row.name << why;
    const ClientUser& user = loaded.user;
    EXPECT_EQ(loaded.isZTSUser, row.storageService) << row.name;
    EXPECT_EQ(user.isZTSUser(), row.storageService) << row.name;
    EXPECT_EQ(user.UserName(), "acct") << row.name;
    EXPECT_EQ(user.Password(), row.password) << row.name;
    EXPECT_EQ(user.EncodedPwd(), row.encodedPwd) << row.name;
    EXPECT_EQ(user.EncodedPvtKey(), row.encodedKey) << row.name;
    EXPECT_EQ(user.PrivateKey(), row.privateKey) << row.name;
    EXPECT_EQ(user.Port(), row.port) << row.name;
    EXPECT_EQ(user.ZTSServerIP(), "store.example.com") << row.name;
    // Rsync accounts count as using the default key without any EncType, while the storage-service
    // rows do so only when EncType is "DEFAULT".
    EXPECT_EQ(user.isDefaultKey(), row.defaultKey) << row.name;
    EXPECT_EQ(user.isSubAccount(), row.subAccount) << row.name;
  }
}

TEST_F(LegacyAccountLoaderTest, ALocalBackupAlwaysLoadsAStorageServiceAccountAndTheDefaultPortIs443) {
  // The account is not marked as storage service, so the kind passed to load is the only
  // difference between the two results. The host's port is not set either, which brings out the
  // default.
  writeLoginDetails("acct", {{"VelmorUsername", "acct"}, {"Username", "acct"}, {"Password", scrambled("pw")}});
  LegacyAccountLoader::Loaded online, local;
  ASSERT_TRUE(LegacyAccountLoader::load(online, profile_, "acct", LegacyKind::online, host_));
  ASSERT_TRUE(LegacyAccountLoader::load(local, profile_, "acct", LegacyKind::local, host_));
  EXPECT_FALSE(online.isZTSUser);
  EXPECT_TRUE(local.isZTSUser);
  EXPECT_EQ(local.user.Port(), "--port=443");
  EXPECT_EQ(local.user.Password(), "pw");
}

TEST_F(LegacyAccountLoaderTest, TheProfileUsersKeychainItemsWinOverTheScrambledValues) {
  markStorageService("acct");
  writeLoginDetails("acct", {{"VelmorUsername", "acct"},
                             {"Username", "acct"},
                             {"Password", scrambled("old-pw")},
                             {"EPassword", scrambled("old-epw")},
                             {"encpvtkey", scrambled("old-key")}});
  // The resolver gives the profile's home for whatever user it is asked about, so the items are
  // stored there and the test does not depend on a real login's keychain.
  const LoginSecrets secrets(std::make_shared<const platform::Keychain>(
      [this](std::string_view) { return std::optional<std::string>(profile_.home); }));
  // A false result from store means the item was saved; the values read back below confirm it.
  ASSERT_FALSE(secrets.store(profile_.name, "acct", "EPassword", "new-epw"));
  ASSERT_FALSE(secrets.store(profile_.name, "acct", "encpvtkey", "new-key"));
  ASSERT_FALSE(secrets.store(profile_.name, "acct", "Password", "new-pw"));
  LegacyAccountLoader::Loaded loaded;
  ASSERT_TRUE(LegacyAccountLoader::load(loaded, profile_, "acct", LegacyKind::online, host_));
  // The old values are still in the details file, so reading the new ones shows that the keychain
  // is consulted first and the file is not needed for these three.
  EXPECT_EQ(loaded.user.EncodedPwd(), "new-epw");
  EXPECT_EQ(loaded.user.EncodedPvtKey(), "new-key");
  EXPECT_EQ(loaded.user.Password(), "new-pw");
}

TEST_F(LegacyAccountLoaderTest, MissingLinkedForeignOrMisnamedDetailsRefuseTheAccount) {
  LegacyAccountLoader::Loaded loaded;
  std::string why;
  // No details have been written yet, so this is the plain case of an absent file, and the reason
  // has to say so.
  EXPECT_FALSE(LegacyAccountLoader::load(loaded, profile_, "acct", LegacyKind::online, host_, &why));
  EXPECT_NE(why.find("missing"), std::string::npos) << why;
  EXPECT_FALSE(LegacyAccountLoader::load(loaded, profile_, "../acct", LegacyKind::online, host_));

  // A link to details elsewhere, even the profile's own.
  const std::string real = writeLoginDetails("other", {{"VelmorUsername", "other"}, {"Username", "other"}});
  // The folder is created by hand because no details were written for "acct" so far, and the link
  // needs a place to stand.
  std::filesystem::create_directories(homeFile(".config/velmor/acct"));
  std::filesystem::create_symlink(real, homeFile(".config/velmor/acct/LoginDetails.plist"));
  EXPECT_FALSE(LegacyAccountLoader::load(loaded, profile_, "acct", LegacyKind::online, host_));
  // Takes the link away so that the cases below work on an ordinary file and fail for their names
  // alone.
  std::filesystem::remove(homeFile(".config/velmor/acct/LoginDetails.plist"));

  // Names read from the details become parts of root's paths.
  for (const char* bad : {"../../etc", "a/b", ""}) {
    // One name is bad and the other good, then the reverse, so each of the two fields is shown to
    // be checked by itself. The empty name is refused like those with a path in them.
    writeLoginDetails("acct", {{"VelmorUsername", "acct"}, {"Username", bad}});
    EXPECT_FALSE(LegacyAccountLoader::load(loaded, profile_, "acct", LegacyKind::online, host_)) << bad;
    writeLoginDetails("acct", {{"VelmorUsername", bad}, {"Username", "acct"}});
    EXPECT_FALSE(LegacyAccountLoader::load(loaded, profile_, "acct", LegacyKind::online, host_)) << bad;
  }

  // Details another user owns are not the profile's.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  // Fresh details with good names, so the change of owner is the only thing left that can refuse
  // them. This part stands last because the skip above leaves the test when it is not run as root.
  const std::string path = writeLoginDetails("acct", {{"VelmorUsername", "acct"}, {"Username", "acct"}});
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(LegacyAccountLoader::load(loaded, profile_, "acct", LegacyKind::online, host_));
}

}  // namespace
}  // namespace velmor::daemon::legacytest
