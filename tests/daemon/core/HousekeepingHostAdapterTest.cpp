// The housekeeping's own file checks: which account's storage-service details count, and the scheduler's
// pause file, with names from files kept out of paths unless they are plain account names.
#include "daemon/core/HousekeepingHostAdapter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace housekeeping_host_adapter_test {

using velmor::daemon::HousekeepingHostAdapter;

// Checks two static functions of HousekeepingHostAdapter on real files. Both take a path format
// and put an account name in place of %@, so the cases centre on which name is used and which
// names are refused.
TEST(HousekeepingHostAdapterTest, StorageServiceDetailsOfTheAccountOrElseOfTheLastLogin) {
  testsupport::TempDir dir;
  dir.write("users/acct/ZtsUserDetails.plist", "<plist/>");
  // This file lies where the name ".." would lead: users/../ZtsUserDetails.plist. Without a check
  // of the name, that case would find it and give true.
  dir.write("ZtsUserDetails.plist", "<plist/>");
  const std::string format = dir.file("users/%@/ZtsUserDetails.plist");
  struct Case {
    const char* name;
    std::string account;
    std::optional<std::string> lastLogin;
    bool expected;
  };
  // The account's own file is enough by itself; the last login's name counts when the account is
  // empty or has no file, as with "other" and "acct".
  const Case cases[] = {
      {"the account's own file", "acct", std::nullopt, true},
      {"no file for the account, none for the last login", "other", std::string("other2"), false},
      {"the last login's account has one", "other", std::string("acct"), true},
      {"no account yet", "", std::string("acct"), true},
      {"a name that climbs out", "..", std::nullopt, false},
      {"a last-login name that climbs out", "", std::string("../users/acct/.."), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HousekeepingHostAdapter::storageServiceDetailsExist(format, c.account, c.lastLogin), c.expected)
        << c.name;
}

TEST(HousekeepingHostAdapterTest, ThePauseFileIsWrittenOnlyInAnExistingFolderOfAPlainName) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("users/acct"));
  const std::string format = dir.file("users/%@");
  EXPECT_TRUE(HousekeepingHostAdapter::writeSchedulerPauseState(format, "acct"));
  EXPECT_EQ(testsupport::TempDir::read(dir.file("users/acct/pause.txt")), "0");
  // A missing account folder is a failure, and the folder must not be created on the way.
  EXPECT_FALSE(HousekeepingHostAdapter::writeSchedulerPauseState(format, "missing"));
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("users/missing")));
  // Filled in unchecked, ".." would put the file at users/../pause.txt, in the top folder, which
  // is where the next line looks.
  EXPECT_FALSE(HousekeepingHostAdapter::writeSchedulerPauseState(format, ".."));
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("pause.txt")));
  EXPECT_FALSE(HousekeepingHostAdapter::writeSchedulerPauseState("", "acct"));
}

}  // namespace housekeeping_host_adapter_test
