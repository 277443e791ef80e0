#include "daemon/core/ListingUpdaters.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/core/UserDS.h"
#include "tests/support/FakeClientLinkConnection.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

class ListingUpdatersTest : public ::testing::Test {
 protected:
  UserDS::Environment environment() {
    UserDS::Environment env;
    env.consoleUserName = [] { return std::optional<std::string>("alice"); };
    env.homeDirectoryForUser = [this](std::string_view user) -> std::optional<std::string> {
      return dir_.file("home/" + std::string(user));
    };
    env.machineName = [] { return std::string("thismachine"); };
    env.configValue = [this](std::string_view key) -> std::string {
      if (key == "UserInfoPath") return dir_.file("state/users/%@/UserInfo.plist");
      return std::string(key);
    };
    env.lastLoginDetailsPath = [this](std::string_view profile) {
      return dir_.file("home/" + std::string(profile) + "/.config/velmor/LastLoginDetails.plist");
    };
    env.uidForUser = [](std::string_view) -> std::optional<uid_t> { return ::getuid(); };
    return env;
  }
  void signIn(const std::string& profile) {
    registry_.addEntryForUser(std::string("acct"), profile, std::make_shared<testsupport::FakeClientLinkConnection>(),
                              true);
  }
  std::size_t finishedJournals() const {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("ldb"), error))
      if (entry.path().extension() == ".dkt") ++count;
    return count;
  }
  void bindWithPendingFile() {
    auto manager = updaters_.dbManagerForUser("acct");
    ASSERT_TRUE(manager);
    ListingBinding bound;
    bound.userName = "acct";
    bound.profileName = "alice";
    bound.mpcName = "Mac1";
    bound.serverType = 3;
    bound.ldbFolder = dir_.file("ldb");
    manager->setPause([](std::chrono::milliseconds) {});
    manager->setCoreOperationUserObject(bound);
    manager->addBackedUpFile(dir_.write("data/a", "x"));
  }

  testsupport::TempDir dir_;
  UserDS registry_{environment()};
  ListingUpdaters updaters_{registry_};
};

TEST_F(ListingUpdatersTest, OneManagerOfEachKindPerAccount) {
  EXPECT_EQ(updaters_.dbManagerForUser("acct"), updaters_.dbManagerForUser("acct"));
  EXPECT_EQ(updaters_.localDBManagerForUser("acct"), updaters_.localDBManagerForUser("acct"));
  EXPECT_NE(updaters_.dbManagerForUser("acct"), updaters_.dbManagerForUser("bob"));
  EXPECT_EQ(updaters_.dbManagerForUser("../acct"), nullptr);
}

TEST_F(ListingUpdatersTest, LogoutOfTheLastProfileJournalsWhatIsPendingThenDrops) {
  signIn("alice");
  signIn("carol");
  bindWithPendingFile();
  // Still signed in elsewhere: the manager stays, and so do its pending paths.
  updaters_.removeDBManagerForUser("acct", "alice");
  EXPECT_TRUE(updaters_.hasManagersForUser("acct"));
  EXPECT_EQ(finishedJournals(), 0u);

  registry_.addEntryForUser(std::string("other"), "carol", std::make_shared<testsupport::FakeClientLinkConnection>(),
                            true);
  // A logout that names the account from a profile not signed in to it (carol's now, or one never signed in)
  // leaves alice's updaters alone.
  for (const char* stranger : {"carol", "mallory"}) {
    updaters_.removeDBManagerForUser("acct", stranger);
    EXPECT_TRUE(updaters_.hasManagersForUser("acct")) << stranger;
  }
  EXPECT_EQ(finishedJournals(), 0u);
  updaters_.removeDBManagerForUser("acct", "alice");
  EXPECT_FALSE(updaters_.hasManagersForUser("acct"));
  EXPECT_EQ(finishedJournals(), 1u);
}

}  // namespace
}  // namespace velmor::daemon
