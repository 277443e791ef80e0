#include <gtest/gtest.h>

#include "daemon/remote/ConsoleLocks.h"
#include "tests/daemon/remote/ConsoleStoreTestRig.h"

namespace velmor::daemon {
namespace locks_test {

using platform::PlistDict;

class ConsoleLocksTest : public ::testing::Test, public ConsoleStoreTestRig {
 protected:
  ConsoleLocks& locks() { return store->locks(); }
  PlistDict table() { return readPlist(state("users/acct/LockDetails.plist")); }
};

TEST(ConsoleLockStrings, PositionsMapToTheirKeysAndUnusedPositionsSetNothing) {
  EXPECT_EQ(ConsoleLocks::getLockState("1"), (PlistDict{{"chk_cdp", 1}}));
  std::string all(40, '0');
  all[26] = '1';
  all[7] = '1';
  all[9] = 'x';  // no digit: not locked
  all[17] = '1';
  all[35] = '1';
  const auto state = ConsoleLocks::getLockState(all);
  EXPECT_EQ(state.size(), 31u);  // 34 positions less the three unused ones; none past the table
  EXPECT_EQ(state.at("freqLB").intValue(), 1);
  EXPECT_EQ(state.at("exclude").intValue(), 0);
  EXPECT_EQ(state.at("show_hidden").intValue(), 0);
  for (const auto& [key, value] : state) {
    if (key != "freqLB") {
      EXPECT_EQ(value.intValue(), 0) << key;
    }
  }

  EXPECT_EQ(ConsoleLocks::fetchLockSettings("0, 26,24,8,99,x,33", true),
            (PlistDict{{"chk_cdp", true}, {"arch_cleanup", true}, {"show_hidden", true}}));
}

TEST_F(ConsoleLocksTest, ALockedSettingRefusesItsPropagatedChanges) {
  // No table: everything passes.
  for (const char* key : {"chk_cdp", "slide_throttle", "lst_partexclude"})
    EXPECT_TRUE(locks().shouldAcceptPropagationChangesforOpForLock(key, "acct", std::nullopt)) << key;

  ASSERT_TRUE(locks().writeLockDetails(
      PlistDict{{"chk_autopause", 1}, {"exclude", 1}, {"freqLB", 1}, {"freqDB", 0}, {"chk_cdp", 0}}, "acct"));
  struct Case {
    const char* key;
    std::optional<std::string> set;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"slide_throttle", std::nullopt, false}, {"slide_pcuse", std::nullopt, false},
      {"slide_pcnotuse", std::nullopt, false}, {"chk_autopause", std::nullopt, false},
      {"lst_partexclude", std::nullopt, false}, {"freq", "LocalBackupSet", false},
      {"freq", "Default BackupSet", true},     {"freq", std::nullopt, true},
      {"cmb_cdp", std::nullopt, true},         {"chk_wake", std::nullopt, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(locks().shouldAcceptPropagationChangesforOpForLock(c.key, "acct", c.set), c.accepted)
        << c.key << " " << c.set.value_or("");
}

TEST_F(ConsoleLocksTest, AdministratorLocksAndUnlocksMergeIntoTheTableAndLockingWins) {
  ASSERT_TRUE(locks().writeLockDetails(PlistDict{{"chk_wake", true}}, "acct"));
  // Listed to lock and to unlock: locked.
  EXPECT_TRUE(locks().applyAdminLocks("acct", "other, acct", "0,9", "acct", "0,3"));
  EXPECT_EQ(table(), (PlistDict{{"chk_wake", true}, {"chk_cdp", true}, {"exclude", true}}));
  // Unlock through "all"; a name that only holds those letters is no wildcard.
  EXPECT_TRUE(locks().applyAdminLocks("acct", "", "", "all", "3"));
  EXPECT_EQ(table().at("chk_wake").boolValue(), false);
  EXPECT_FALSE(locks().applyAdminLocks("acct", "wallace", "0", "", ""));
  EXPECT_EQ(table().at("chk_cdp").boolValue(), true);

  host->clearCalls();
  locks().updateLockChangesInClientWithUsername("acct", "p");
  const auto calls = host->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].details["message"]["data"],
            (nlohmann::json{{"ChannelType", "UpdateLockDetails"}, {"profile", "p"}, {"UserName", "acct"},
                            {"tabType", "AllTabs"}}));
  EXPECT_EQ(calls[0].details["account"], "acct");
  EXPECT_EQ(calls[0].details["profile"], "");
}

TEST_F(ConsoleLocksTest, TheNotificationSwitchSetsItsOneEntryAndAnEmptyValueChangesNothing) {
  const std::string path = state("users/acct/NotificationDetails.plist");
  writePlist(path, PlistDict{{"other", "x"}, {"adminNotificationEnableState", 1}});
  EXPECT_TRUE(ConsoleLocks::writeNotificationSwitch("0", "acct"));
  EXPECT_EQ(readPlist(path), (PlistDict{{"other", "x"}, {"adminNotificationEnableState", 0}}));
  EXPECT_TRUE(ConsoleLocks::writeNotificationSwitch("", "acct"));
  EXPECT_EQ(readPlist(path), (PlistDict{{"other", "x"}, {"adminNotificationEnableState", 0}}));
  EXPECT_FALSE(ConsoleLocks::writeNotificationSwitch("1", "../acct"));
}

}  // namespace locks_test
}  // namespace velmor::daemon
