// The account facts the record database and the cleanups ask before they run: the default-key test (which
// decides whether a private key goes with a run), the internal-support marker and the older-web-host test.
#include "daemon/console/AccountFacts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

class AccountFactsFileTest : public ::testing::Test {
 protected:
  AccountFactsFileTest()
      : resource_(PlistDict{{"DefaultKeyPath", dir_.file("users/%@/DefaultKey")},
                            {"MagicFile", dir_.file("InternalSupport")},
                            {"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"}}) {}

  std::string keyFile(const std::string& account) const { return dir_.file("users/" + account + "/DefaultKey"); }
  void writeKey(const std::string& account, const PlistValue& root) {
    fs::create_directories(fs::path(keyFile(account)).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(keyFile(account), root, 0644));
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
};

TEST_F(AccountFactsFileTest, OnlyTheExactDefaultEntryOfTheAccountMeansTheDefaultKey) {
  struct Case {
    const char* what;
    std::optional<PlistValue> file;  // none: no key file
    bool expected;
  };
  const Case cases[] = {
      {"DEFAULT", PlistValue(PlistDict{{"ann", "DEFAULT"}}), true},
      {"lower case", PlistValue(PlistDict{{"ann", "default"}}), false},
      {"private key", PlistValue(PlistDict{{"ann", "PRIVATE"}}), false},
      {"another account's entry", PlistValue(PlistDict{{"bob", "DEFAULT"}}), false},
      {"an array", PlistValue(PlistArray{"DEFAULT"}), false},
      {"a number", PlistValue(PlistDict{{"ann", 1}}), false},
      {"missing file", std::nullopt, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_.file("users"));
    if (c.file) writeKey("ann", *c.file);
    EXPECT_EQ(AccountFacts::isDefaultKeySetForUser("ann"), c.expected) << c.what;
  }
  // The file is read at every call: a change shows at once.
  writeKey("ann", PlistValue(PlistDict{{"ann", "PRIVATE"}}));
  EXPECT_FALSE(AccountFacts::isDefaultKeySetForUser("ann"));
  writeKey("ann", PlistValue(PlistDict{{"ann", "DEFAULT"}}));
  EXPECT_TRUE(AccountFacts::isDefaultKeySetForUser("ann"));
}

TEST_F(AccountFactsFileTest, AKeyFileThatIsALinkOrPlantedByAnotherOwnerIsNotBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << "owners need root";
  // A "DEFAULT" file elsewhere, reached through a link at the key path.
  dir_.write("elsewhere/DefaultKey", platform::PropertyList::toXml(PlistValue(PlistDict{{"ann", "DEFAULT"}})));
  fs::create_directories(dir_.file("users/ann"));
  fs::create_symlink(dir_.file("elsewhere/DefaultKey"), keyFile("ann"));
  EXPECT_FALSE(AccountFacts::isDefaultKeySetForUser("ann"));

  // A file that another user put into the account's (root's) folder.
  fs::remove(keyFile("ann"));
  writeKey("ann", PlistValue(PlistDict{{"ann", "DEFAULT"}}));
  ASSERT_EQ(::chown(keyFile("ann").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(AccountFacts::isDefaultKeySetForUser("ann"));
  ASSERT_EQ(::chown(keyFile("ann").c_str(), 0, 0), 0);
  EXPECT_TRUE(AccountFacts::isDefaultKeySetForUser("ann"));
}

TEST_F(AccountFactsFileTest, TheInternalSupportMarkerCountsAsAFileOrAFolder) {
  EXPECT_FALSE(AccountFacts::isMagicFileExists());
  dir_.write("InternalSupport", "");
  EXPECT_TRUE(AccountFacts::isMagicFileExists());
  fs::remove(dir_.file("InternalSupport"));
  fs::create_directories(dir_.file("InternalSupport"));
  EXPECT_TRUE(AccountFacts::isMagicFileExists());
}

TEST_F(AccountFactsFileTest, TheOlderWebHostTestReadsTheConsoleUsersLastLoginEntryOfTheAccount) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  const std::string path = profile->home() + "/.config/velmor/LastLoginDetails.plist";
  fs::create_directories(fs::path(path).parent_path());
  const auto own = [&] {
    for (const auto& p : {profile->home() + "/.config", profile->home() + "/.config/velmor", path})
      ASSERT_EQ(::lchown(p.c_str(), profile->uid(), profile->gid()), 0);
  };
  struct Case {
    const char* what;
    std::optional<PlistValue> value;  // the entry under "ann"; none: no entry
    bool expected;
  };
  const Case cases[] = {
      {"exactly www.", PlistValue("www."), true},
      {"www. host", PlistValue("www.x.example"), true},
      {"upper case", PlistValue("WWW.x.example"), false},
      {"another host", PlistValue("web12.x.example"), false},
      {"no text", PlistValue(PlistArray{"www.x"}), false},
      {"no entry", std::nullopt, false},
  };
  for (const auto& c : cases) {
    PlistDict details{{"bob", "www.bob.example"}};
    if (c.value) details.emplace("ann", *c.value);
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(details), 0600));
    own();
    EXPECT_EQ(AccountFacts::isW2Account("ann", profile->name()), c.expected) << c.what;
  }
  EXPECT_FALSE(AccountFacts::isW2Account("", profile->name()));
  EXPECT_TRUE(AccountFacts::isW2Account("bob", profile->name()));
  // A link planted at the details file is not followed by root.
  const std::string elsewhere = dir_.file("LastLoginDetails.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(elsewhere, PlistValue(PlistDict{{"ann", "www.x"}}), 0644));
  fs::remove(path);
  fs::create_symlink(elsewhere, path);
  EXPECT_FALSE(AccountFacts::isW2Account("ann", profile->name()));
  fs::remove(path);
  EXPECT_FALSE(AccountFacts::isW2Account("bob", profile->name())) << "missing file";
}

}  // namespace
}  // namespace velmor::daemon
