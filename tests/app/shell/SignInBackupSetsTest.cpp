// The backup trees at a sign-in: which tree's default selection is marked or cleared, and the network-drive
// split of a dedup server's online set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/SignInBackupSets.h"

namespace signin_backup_sets_test {

using velmor::app::AppScreens;
using velmor::app::SignInBackupSets;

// One type stands in for all three trees and keeps each argument it is given, so a test can tell a
// tree that was cleared (one false in the list) from a tree that was never called (an empty list).
struct RecordingTree : velmor::app::FileSystemController {
  void setDefaultBackupSetCheckStateToOne(bool state) override { defaults.push_back(state); }
  void setMUserName(const std::string& user) override { users.push_back(user); }
  // The answer is preset by the test through splits; the call itself leaves no record.
  bool seprateNetworkDriveBackupSet() override { return splits; }
  std::vector<bool> defaults;
  std::vector<std::string> users;
  bool splits = false;
};

struct RecordingScheduler : velmor::app::SchedulerController {
  void setNetworkDriveScheduleDuringOverInstallation() override { ++copied; }
  int copied = 0;
};

struct RecordingContainer : velmor::app::DedupBackupContainerViewController {
  void setMainUI() override { ++laidOut; }
  int laidOut = 0;
};

struct Screens {
  // The screens are wired by address to members of this same object, so an instance has to stay
  // where it was built: the pointers in a copy would still lead to the original's trees.
  Screens() {
    backup.setFileSystemController(&online);
    backup.setNetWorkystemController(&network);
    local.setTvCtrl(&localTree);
    screens.backup = &backup;
    screens.localBackup = &local;
    screens.scheduler = &scheduler;
    screens.backupContainer = &container;
  }
  RecordingTree online, network, localTree;
  velmor::app::BackupViewController backup;
  velmor::app::LocalBackupViewController local;
  RecordingScheduler scheduler;
  RecordingContainer container;
  AppScreens screens;
};

// The expected lists hold the calls in order: {true} is one call that marks the default selection,
// {false} one call that clears it, and {} no call at all. On a first sign-in without dedup the
// online tree gets true, the local tree gets false and the result is true.
TEST(SignInBackupSets, TheDefaultSelectionsFollowTheSignInAndTheSetFiles) {
  struct Case {
    const char* name;
    SignInBackupSets::Facts facts;
    std::vector<bool> online;
    std::vector<bool> local;
    bool reload;
  };
  const Case cases[] = {
      {"first sign-in", {true, false, false, false, false}, {true}, {false}, true},
      {"first sign-in, dedup, no online set yet", {true, true, false, false, true}, {true}, {false}, true},
      // The dedup account chose its online set before: nothing is marked.
      {"first sign-in, dedup, own online set", {true, true, true, false, false}, {}, {}, false},
      {"later sign-in, both sets kept", {false, false, true, true, false}, {}, {}, false},
      {"later sign-in, local set gone", {false, false, true, false, false}, {}, {false}, false},
      {"later sign-in, both gone", {false, true, false, false, true}, {false}, {false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh screens for each case, since the recorded lists only grow.
    Screens s;
    EXPECT_EQ(SignInBackupSets::chooseDefaultSelections(s.screens, c.facts), c.reload);
    EXPECT_EQ(s.online.defaults, c.online);
    EXPECT_EQ(s.localTree.defaults, c.local);
    // The network tree takes no part in the default selections, whatever the facts are.
    EXPECT_TRUE(s.network.defaults.empty());
  }
  // Screens without trees are skipped.
  EXPECT_TRUE(SignInBackupSets::chooseDefaultSelections(AppScreens{}, {true, false, false, false, false}));
}

TEST(SignInBackupSets, ADedupServersSplitSetGivesTheNetworkDrivesItsScheduleAndTheContainerIsLaidOut) {
  {
    Screens s;
    s.online.splits = true;
    EXPECT_TRUE(SignInBackupSets::separateNetworkDriveData(s.screens, true, "ann"));
    // The list holds exactly one name, so the network tree is told its user once, and only when
    // the split succeeded on a dedup server.
    EXPECT_EQ(s.network.users, (std::vector<std::string>{"ann"}));
    EXPECT_EQ(s.scheduler.copied, 1);
    EXPECT_EQ(s.container.laidOut, 1);
  }
  {
    // Nothing to split: no schedule is copied.
    Screens s;
    EXPECT_FALSE(SignInBackupSets::separateNetworkDriveData(s.screens, true, "ann"));
    EXPECT_EQ(s.scheduler.copied, 0);
    EXPECT_EQ(s.container.laidOut, 1);
  }
  {
    // Other servers only lay the container out, even with network-drive items in the set.
    Screens s;
    // The tree would report a split here, so the false result and the untouched network tree come
    // from the server flag alone.
    s.online.splits = true;
    EXPECT_FALSE(SignInBackupSets::separateNetworkDriveData(s.screens, false, "ann"));
    EXPECT_TRUE(s.network.users.empty());
    EXPECT_EQ(s.scheduler.copied, 0);
    EXPECT_EQ(s.container.laidOut, 1);
  }
}

}  // namespace signin_backup_sets_test
