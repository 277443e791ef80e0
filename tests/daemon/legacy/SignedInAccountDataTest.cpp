// The signed-in account's record: which password each account form takes (the encoded-key marker, the
// details' older values, the keychain items first), and a record rebuilt whole at every load, so nothing of
// the previous account stays behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/legacy/SignedInAccountData.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;
using testsupport::TempDir;
using Record = SignedInAccountData::Record;

class SignedInAccountDataTest : public ::testing::Test {
 protected:
  SignedInAccountDataTest()
      : resource_(PlistDict{{"ZtsUserDetails", dir_.file("users/%@/ZtsUserDetails.plist")},
                            {"EncKeyPath", dir_.file("users/%@/EncKey")}}) {
    const passwd* self = ::getpwuid(::geteuid());
    user_ = self ? self->pw_name : "root";
    const std::string home = dir_.file("home");
    std::filesystem::create_directories(home);
    keychain_ = std::make_shared<platform::Keychain>([home](std::string_view) { return std::optional<std::string>(home); });
    sources_.consoleUserName = [this] { return user_; };
    sources_.keychain = keychain_;
  }
  void storageService(const std::string& account, bool marker) const {
    dir_.write("users/" + account + "/ZtsUserDetails.plist", "");
    if (marker) dir_.write("users/" + account + "/EncKeyENCL", "");
  }
  PlistDict details(const std::string& account) const {
    return {{"VelmorUsername", account},       {"DunmeerUserName", account + "-old"},
            {"EPassword", encryptedString("ep")}, {"Password", "clear"},
            {"VelmorPassword", encryptedString("vp")}, {"UserAtServer", account + "@srv"},
            {"serverName", "srv"}};
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  std::string user_;
  std::shared_ptr<platform::Keychain> keychain_;
  SignedInAccountData::Sources sources_;
};

TEST_F(SignedInAccountDataTest, TheMarkerTheDetailsAndTheKeychainChooseThePassword) {
  struct Case {
    bool marker;
    std::vector<std::string> dropped;       // keys the details lack
    std::vector<std::string> keychain;      // keys with a keychain item ("k" + key)
    std::string password, script;
  };
  for (const Case& c : std::vector<Case>{
           {true, {}, {}, "ep", "vp"},
           {true, {"EPassword"}, {}, "clear", "vp"},
           {true, {"EPassword", "Password"}, {}, "", "vp"},
           {false, {}, {}, "vp", "vp"},
           {false, {"VelmorPassword"}, {}, "", ""},
           {false, {}, {"VelmorPassword"}, "kVelmorPassword", "kVelmorPassword"},
           {true, {}, {"EPassword"}, "kEPassword", "vp"},
           {true, {"EPassword"}, {"Password"}, "kPassword", "vp"}}) {
    std::filesystem::remove_all(dir_.file("users"));
    std::filesystem::remove_all(dir_.file("home"));
    std::filesystem::create_directories(dir_.file("home"));
    storageService("acct", c.marker);
    for (const std::string& key : c.keychain)
      ASSERT_FALSE(LoginSecrets(keychain_).store(user_, "acct", key, "k" + key));
    PlistDict d = details("acct");
    for (const std::string& key : c.dropped) d.erase(key);
    const Record r = SignedInAccountData::load(d, sources_);
    const std::string label = std::string(c.marker ? "marker" : "no marker") + ", " + std::to_string(c.dropped.size()) +
                              " dropped, " + std::to_string(c.keychain.size()) + " kept";
    EXPECT_EQ(r.mEncoded, c.marker) << label;
    EXPECT_EQ(r.gPasswordString, c.password) << label;
    EXPECT_EQ(r.scriptPassword, c.script) << label;
  }
}

TEST_F(SignedInAccountDataTest, EveryLoadRebuildsTheRecordSoNothingOfTheLastAccountStays) {
  storageService("first", true);
  SignedInAccountData data(sources_);
  data.setUserData(details("first"));
  EXPECT_TRUE(data.record().mEncoded);
  EXPECT_EQ(data.record().gVelmorUserName, "first");
  EXPECT_EQ(data.record().guserName, "first-old");
  EXPECT_EQ(data.record().gUserAtServer, "first@srv");

  // The next account has no marker and no server keys: its own form, and no earlier server.
  PlistDict second = details("second");
  second.erase("UserAtServer");
  second.erase("serverName");
  second.erase("EPassword");
  data.setUserData(second);
  const Record r = data.record();
  EXPECT_FALSE(r.mEncoded);
  EXPECT_EQ(r.gPasswordString, "vp");
  EXPECT_EQ(r.gUserAtServer, "");
  EXPECT_EQ(r.gServerName, "");

  // No details: no account at all.
  data.setUserData(std::nullopt);
  EXPECT_EQ(data.record().gVelmorUserName, "");
  EXPECT_EQ(data.record().gPasswordString, "");

  // A name that is no account name forms no marker path and finds no keychain item.
  PlistDict odd = details("../x");
  EXPECT_FALSE(SignedInAccountData::load(odd, sources_).mEncoded);
}

}  // namespace
}  // namespace velmor::daemon
