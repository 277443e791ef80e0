/*
 * Checks how ArchiveCleanupRequests keeps controllers per profile and what remains of a rebuild
 * that cannot start. No daemon runs: the UserDS registry gets an environment of plain functions
 * that place each home in a temporary directory.
 */
#include "daemon/core/ArchiveCleanupRequests.h"

#include <gtest/gtest.h>

#include "daemon/core/UserDS.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

class ArchiveCleanupRequestsTest : public ::testing::Test {
 protected:
  UserDS::Environment environment() {
    UserDS::Environment env;
    env.consoleUserName = [] { return std::optional<std::string>("alice"); };
    env.homeDirectoryForUser = [this](std::string_view user) -> std::optional<std::string> {
      return dir_.file("home/" + std::string(user));
    };
    env.machineName = [] { return std::string("thismachine"); };
    env.configValue = [](std::string_view key) { return std::string(key); };
    env.lastLoginDetailsPath = [this](std::string_view profile) {
      return dir_.file("home/" + std::string(profile) + "/.config/velmor/LastLoginDetails.plist");
    };
    env.uidForUser = [](std::string_view) -> std::optional<uid_t> { return ::getuid(); };
    return env;
  }
  testsupport::TempDir dir_;
  // The environment's functions use dir_ and requests_ is built from registry_, so these three
  // members must keep their order.
  UserDS registry_{environment()};
  ArchiveCleanupRequests requests_{registry_};
};

// The same profile and account give the same controller. When alice changes from acct to bob, the
// old controller is told to stop, while carol's controller for bob is a separate one.
TEST_F(ArchiveCleanupRequestsTest, AnotherAccountReplacesTheProfilesController) {
  const auto first = requests_.getArchiveControllerForProfile("alice", "acct");
  EXPECT_EQ(requests_.getArchiveControllerForProfile("alice", "acct"), first);
  const auto second = requests_.getArchiveControllerForProfile("alice", "bob");
  EXPECT_NE(second, first);
  EXPECT_EQ(second->userName(), "bob");
  EXPECT_TRUE(first->shouldStopCleanupOperation());
  EXPECT_FALSE(second->shouldStopCleanupOperation());
  EXPECT_NE(requests_.getArchiveControllerForProfile("carol", "bob"), second);
}

TEST_F(ArchiveCleanupRequestsTest, ARebuildWithoutLoginDetailsReportsAndLeavesNoRegistration) {
  // No login details were written below the temporary home, so the rebuild ends early and its
  // registration must be gone when the call returns.
  requests_.recreateArchiveCleanupDB({{"ProfileName", "alice"}, {"UserName", "acct"}, {"MPCName", "Mac1"}});
  EXPECT_FALSE(requests_.hasRebuildFor("alice", "acct"));
}

}  // namespace
}  // namespace velmor::daemon
