/*
 * Checks, as one table, which sources, buttons, menus and columns the restore tab offers for each
 * kind of account. Every row sets up an account and a tab state, hands both to
 * RestoreTabModes::controls and compares the returned fields, so no widget is built. The checks
 * after the loop cover inputs the table leaves out.
 */
#include "app/restore/RestoreTabModes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmor::app::RestoreTabModes;
using velmor::app::RestoreTabState;

TEST(RestoreTabModes, AccountKindPrivateCloudAndSource) {
  // Rows are filled by position: swapping two of the bool fields here still compiles but changes
  // what each row below expects.
  struct Row {
    const char* name;
    RestoreTabModes::Account account;
    bool local, snapshot;
    std::vector<std::string> sources;
    bool matrix, version, rsyncMenu, computer, snapshotButton, trash, share, schedule, localSearch;
  };
  const std::vector<std::string> both = {"Online Account", "Local Device: [USB]"};
  const std::vector<std::string> online = {"Online Account"};
  // The source list and its switch vary separately: the dedup snapshot row still expects both
  // entries, yet no switch.
  const std::vector<Row> rows = {
      {"storage service", {true, false, false}, false, false, both, true, true, false, false, false, true, true, true, false},
      {"private cloud", {true, false, true}, false, false, online, false, true, false, false, false, true, true, true, false},
      {"dedup", {true, true, false}, false, false, both, true, true, false, true, true, true, true, true, false},
      {"dedup snapshot", {true, true, false}, false, true, both, false, true, false, false, false, false, false, true, false},
      {"rsync", {false, false, false}, false, false, online, false, false, true, false, false, true, false, true, false},
      {"local device", {true, false, false}, true, false, both, true, false, false, false, false, false, false, false, true},
      {"dedup local device", {true, true, false}, true, false, both, true, false, false, true, false, false, false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RestoreTabState state;
    state.mIsLocalDiskRestore = row.local;
    state.isDedup = row.account.isDedupServer;
    state.isSnapShotForDedup = row.snapshot;
    // The drive name is the same for every row, so a missing "Local Device: [USB]" entry, as for
    // private cloud and rsync, comes from the account.
    const auto c = RestoreTabModes::controls(row.account, state, "USB");
    EXPECT_EQ(c.sourceEntries, row.sources);
    EXPECT_EQ(c.sourceSwitchShown, row.matrix);
    EXPECT_EQ(c.versionColumn, row.version);
    EXPECT_EQ(c.rsyncMenu, row.rsyncMenu);
    EXPECT_EQ(c.computerMenu, row.computer);
    EXPECT_EQ(c.snapshotButton, row.snapshotButton);
    EXPECT_EQ(c.trashButton, row.trash);
    EXPECT_EQ(c.shareButton, row.share);
    EXPECT_EQ(c.scheduleButton, row.schedule);
    EXPECT_EQ(c.searchLocalPlaceholder, row.localSearch);
  }
  EXPECT_EQ(RestoreTabModes::controls({}, RestoreTabState{}, "").sourceEntries,
            (std::vector<std::string>{"Online Account"}));  // no drive chosen: no local entry
  EXPECT_FALSE(RestoreTabModes::localSourceAllowed({false, false, false}));
  // Same account flags as the rsync row, which expects the trash button shown: here that button
  // serves as the snapshots switch.
  EXPECT_TRUE(RestoreTabModes::controls({false, false, false}, RestoreTabState{}, "").trashIsSnapshotsSwitch);
}

}  // namespace
