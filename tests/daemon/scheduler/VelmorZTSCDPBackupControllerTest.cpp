/*
 * Feeds change records to a continuous-protection controller and checks which paths it hands over
 * for backup, and when. Records enter through updateCDP and gather in the change set; checkCDP,
 * called with a chosen time, then either starts a backup of them or leaves them waiting. A
 * recording host stands on the other side: its fields decide whether a backup is running, which
 * items are scheduled and whether a start is admitted, and tests change them between ticks. Paths
 * leave the change set once a start is admitted, and may wait in a spill file while another backup
 * runs.
 */
#include "daemon/scheduler/VelmorZTSCDPBackupController.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/managers/VelmorOperationFileExcludeController.h"
#include "tests/support/TempDir.h"

using namespace velmor;
using namespace velmor::daemon;

namespace {

struct RecordingCDPHost : CDPBackupHost {
  bool isOnlineBackupRunning(const std::string&, const std::string&) override { return backupRunning; }
  bool startCDPBackupOperationWithDetails(const CoreOperationRequest& request) override {
    // Recorded before the answer is given, so a refused start counts in starts too.
    starts.push_back(request.ztsCDPBackupSet());
    return admit;
  }
  std::vector<VelmorScheduleItem> scheduleItems() override { return items; }
  void enumerationUpdateCDP(const std::string&, const std::string&, const CDPChangeRecord& record) override {
    enumerated.push_back(record.type);
  }
  std::unique_ptr<VelmorOperationFileExcludeController> loadExcludeRules(const std::string&,
                                                                         const std::string&) override {
    return nullptr;
  }
  bool backupRunning = false;
  bool admit = true;
  std::vector<VelmorScheduleItem> items;
  std::vector<std::vector<std::string>> starts;
  std::vector<std::string> enumerated;
};

CDPChangeRecord changeRecord(const std::string& type, const std::string& path, const std::string& newPath = {}) {
  CDPChangeRecord r;
  r.type = type;
  r.filePath = path;
  // newPath stays unset without an argument; only a rename brings one here.
  if (!newPath.empty()) r.newPath = newPath;
  return r;
}

// dir and host are declared before the controller because its constructor takes the spill path and
// the host; they also outlive it on destruction.
struct BackupRig {
  explicit BackupRig(int accountType) : controller("acct", "user", accountType, dir.file("spill"), host) {
    std::filesystem::create_directories(dir.file("set/Doc"));
    std::filesystem::create_directories(dir.file("set/Docs"));
    dir.write("set/Doc/a.txt", "1");
    dir.write("set/Docs/x.txt", "1");
    // Only Doc is in the backup set. Docs begins with the same letters, so comparing bare prefixes
    // would wrongly let its files in.
    controller.setBackupSetArray({dir.file("set/Doc")});
    // Switched on here because a controller with protection off collects no paths.
    controller.setCDPRunning(true);
  }
  testsupport::TempDir dir;
  RecordingCDPHost host;
  VelmorZTSCDPBackupController controller;
};

}  // namespace

TEST(VelmorZTSCDPBackupControllerTest, RecordsGiveTheirPathsAndDedupAccountsTellTheEnumeration) {
  BackupRig dedup(VelmorZTSCDPBackupController::kAccountTypeDedup);
  const std::string a = dedup.dir.file("set/Doc/a.txt");
  dedup.controller.updateCDP(changeRecord("Delete", a));
  EXPECT_TRUE(dedup.controller.changeSet().empty()) << "a deletion has nothing to back up";
  // The new path is the one to back up; the old name no longer exists. It is the single path
  // counted below, as the deletion adds none and the Docs file lies outside the set.
  dedup.controller.updateCDP(changeRecord("Rename", dedup.dir.file("set/Doc/old"), a));
  dedup.controller.updateCDP(changeRecord("Creation", dedup.dir.file("set/Docs/x.txt")));  // a sibling set entry
  EXPECT_EQ(dedup.controller.changeSet().count(), 1u);
  EXPECT_EQ(dedup.host.enumerated, (std::vector<std::string>{"Delete", "Rename", "Creation"}));

  dedup.controller.setCDPRunning(false);
  dedup.controller.updateCDP(changeRecord("Creation", a));
  // The three records from before and this one: for a dedup account the enumeration is told of
  // each change, whatever becomes of its path.
  EXPECT_EQ(dedup.host.enumerated.size(), 4u) << "the enumeration hears changes while protection is off";

  BackupRig storage(0);
  // With account type 0 and protection off, a change reaches neither the change set nor the
  // enumeration.
  storage.controller.setCDPRunning(false);
  storage.controller.updateCDP(changeRecord("Creation", storage.dir.file("set/Doc/a.txt")));
  EXPECT_TRUE(storage.controller.changeSet().empty());
  EXPECT_TRUE(storage.host.enumerated.empty());
}

TEST(VelmorZTSCDPBackupControllerTest, TheTickWaitsForRunningAndNearBackupsAndKeepsARefusedStart) {
  BackupRig rig(0);
  const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
  const std::string a = rig.dir.file("set/Doc/a.txt");
  rig.controller.updateCDP(changeRecord("Content_Modified", a));

  rig.host.backupRunning = true;
  rig.controller.checkCDP(now);
  EXPECT_TRUE(rig.host.starts.empty());
  EXPECT_EQ(rig.controller.changeSet().count(), 1u) << "fewer than 1,000 stay in memory";
  rig.host.backupRunning = false;

  VelmorScheduleItem near;
  near.setScheduleType(0);
  // Three minutes ahead is near enough to hold the start back, although no backup is running yet.
  near.setScheduleTime(now + std::chrono::minutes(3));
  rig.host.items = {near};
  rig.controller.checkCDP(now);
  EXPECT_TRUE(rig.host.starts.empty()) << "a scheduled backup three minutes ahead goes first";
  rig.host.items.clear();

  // The start goes out but is refused. The paths must stay for the next tick, or these changes
  // would be missing from the backup.
  rig.host.admit = false;
  rig.controller.checkCDP(now);
  ASSERT_EQ(rig.host.starts.size(), 1u);
  EXPECT_EQ(rig.host.starts[0], std::vector<std::string>{a});
  EXPECT_EQ(rig.controller.changeSet().count(), 1u) << "a refused start keeps its paths";

  rig.host.admit = true;
  rig.controller.checkCDP(now);
  ASSERT_EQ(rig.host.starts.size(), 2u);
  EXPECT_TRUE(rig.controller.changeSet().empty());
  // The admitted start emptied the set, so this tick has nothing to send and the count stays at
  // two.
  rig.controller.checkCDP(now);
  EXPECT_EQ(rig.host.starts.size(), 2u) << "nothing changed, nothing started";
}

TEST(VelmorZTSCDPBackupControllerTest, ChangesSpilledDuringABackupAreSentAfterIt) {
  BackupRig rig(0);
  const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
  for (int i = 0; i < 1000; ++i) rig.dir.write("set/Doc/f" + std::to_string(i), "");
  rig.host.backupRunning = true;
  // A thousand paths are just enough to be spilled; the single path of the test above stayed in
  // memory.
  for (int i = 0; i < 1000; ++i) {
    rig.controller.updateCDP(changeRecord("Creation", rig.dir.file("set/Doc/f" + std::to_string(i))));
  }
  // With a backup running, the tick writes the paths to the spill file and empties the memory.
  rig.controller.checkCDP(now);
  EXPECT_TRUE(rig.controller.changeSet().empty());
  EXPECT_TRUE(rig.controller.changeSet().spillFileExists());
  rig.host.backupRunning = false;
  // The waiting paths are read back and all go out in one start, after which the spill file is
  // gone.
  rig.controller.checkCDP(now);
  ASSERT_EQ(rig.host.starts.size(), 1u);
  EXPECT_EQ(rig.host.starts[0].size(), 1000u);
  EXPECT_FALSE(rig.controller.changeSet().spillFileExists());
}

TEST(VelmorZTSCDPBackupControllerTest, PastTheBoundTheBackupSetItemsStandForTheirChanges) {
  BackupRig rig(0);
  const std::string folder = rig.dir.file("set/Doc");
  // Fills the set exactly to its limit, where each path is still held by itself.
  for (size_t i = 0; i < CDPChangeSet::kMaxPaths; ++i)
    rig.controller.updateCDP(changeRecord("Creation", folder + "/f" + std::to_string(i)));
  EXPECT_EQ(rig.controller.changeSet().count(), CDPChangeSet::kMaxPaths);
  // One path beyond the limit: the single paths give way to the backup-set folder that contains
  // them, so the start carries one entry.
  rig.controller.updateCDP(changeRecord("Creation", folder + "/one-more"));
  rig.controller.checkCDP(std::chrono::system_clock::from_time_t(1'800'000'000));
  ASSERT_EQ(rig.host.starts.size(), 1u);
  EXPECT_EQ(rig.host.starts[0], std::vector<std::string>{folder}) << "the whole item, so no change is lost";
}
