/*
 * Drives an AdvanceViewController against a temporary directory, a recording host and a recording
 * view, then checks the rows, the posts and the two property lists. A test sets the mounted
 * folders or the selected row first and calls the tab afterwards. The chosen folders live in a
 * file of their own, so a choice outlasts the row that goes when its drive is unmounted.
 */
#include <gtest/gtest.h>

#include "common/foundation/SettingsFiles.h"
#include "platform/PropertyList.h"
#include "tests/monitor/prefs/RecordingTabs.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::SettingsFiles;
using velmor::monitor::AdvanceViewController;

struct AdvanceRig {
  testsupport::TempDir dir;
  testsupport::RecordingTabHost host;
  testsupport::RecordingAdvanceView view;
  std::vector<std::string> mounted = {"/media/ann/Red/Backups.backupdb", "/media/ann/Blue/Backups.backupdb"};
  // Declared last so it is destroyed first, while the host and view it was given still exist.
  std::unique_ptr<AdvanceViewController> tab;

  AdvanceRig() {
    AdvanceViewController::Options options;
    options.timeMachineSet = dir.file("ann/TimeMachineBackups.plist");
    options.accountSettings = dir.file("Velmor.plist");
    // Reads the rig's list at each call, so a test mounts or unmounts a drive by editing the
    // vector and loading again. The captured pointer means the rig has to stay where it was built.
    options.folders = [this] { return mounted; };
    tab = std::make_unique<AdvanceViewController>(std::move(options), host, view);
  }
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    // A missing file and one that holds no array both come back as an empty list.
    if (auto v = platform::PropertyList::readFile(dir.file("ann/TimeMachineBackups.plist")); v && v->asArray())
      for (const auto& p : *v->asArray()) out.push_back(p.stringValue());
    return out;
  }
};

TEST(AdvanceTabTest, RowsComeFromTheMountedFoldersOrShowWhyThereAreNone) {
  AdvanceRig rig;
  rig.tab->loadPrefrences();
  ASSERT_EQ(rig.tab->rows().size(), 2u);
  EXPECT_EQ(rig.tab->rowName(0), "Backup drive");
  EXPECT_EQ(rig.tab->rowName(1), "Backup drive - Blue");
  EXPECT_EQ(rig.view.message, "");
  rig.mounted.clear();
  rig.tab->loadTimeMachineBackupSet();
  EXPECT_EQ(rig.view.message, "There are no backup drives");
  rig.mounted = {"/media/ann/Red/Backups.backupdb"};
  rig.host.plan = "Unlimited";
  rig.tab->loadTimeMachineBackupSet();
  // The plan outranks the drives: Red is mounted, yet no row appears and the message names the
  // plan instead.
  EXPECT_TRUE(rig.tab->rows().empty());
  EXPECT_EQ(rig.view.message, "Backup drives are not backed up on this plan");
}

TEST(AdvanceTabTest, AMarkPostsAndWritesAndAnUnmountedDrivesFolderStaysChosen) {
  AdvanceRig rig;
  rig.tab->loadPrefrences();
  rig.view.selected = 1;
  rig.tab->toggleCheckBoxState();
  ASSERT_EQ(rig.host.posts.size(), 1u);
  EXPECT_EQ(rig.host.posts[0].name, "TimeMachineFileBackup");
  EXPECT_EQ(rig.host.posts[0].object, "add");
  EXPECT_EQ(rig.host.posts[0].userInfo.at("add").stringValue(), "/media/ann/Blue/Backups.backupdb");
  EXPECT_EQ(rig.stored(), std::vector<std::string>{"/media/ann/Blue/Backups.backupdb"});
  // Blue unplugged: its row goes, and marking Red keeps Blue chosen for when it comes back.
  rig.mounted = {"/media/ann/Red/Backups.backupdb"};
  rig.tab->loadTimeMachineBackupSet();
  ASSERT_EQ(rig.tab->rows().size(), 1u);
  rig.view.selected = 0;
  rig.tab->toggleCheckBoxState();
  // Order counts in this comparison: Red, just marked, precedes Blue, which was stored earlier but
  // has no row at the moment.
  EXPECT_EQ(rig.stored(), (std::vector<std::string>{"/media/ann/Red/Backups.backupdb", "/media/ann/Blue/Backups.backupdb"}));
  rig.mounted.push_back("/media/ann/Blue/Backups.backupdb");
  rig.tab->loadTimeMachineBackupSet();
  EXPECT_TRUE(rig.tab->rows()[1].checkState());
  rig.view.selected = 1;
  rig.tab->toggleCheckBoxState();
  EXPECT_EQ(rig.host.posts.back().object, "Remove");
  EXPECT_EQ(rig.stored(), std::vector<std::string>{"/media/ann/Red/Backups.backupdb"});
}

TEST(AdvanceTabTest, AStoredZeroRuleReadsAsThirtyDaysAndFivePercent) {
  AdvanceRig rig;
  ASSERT_TRUE(platform::PropertyList::writeFile(
      rig.dir.file("Velmor.plist"),
      platform::PlistValue(platform::PlistDict{{"ann@example.com", platform::PlistDict{{"AutomaticSync", true}, {"mNumberOfDays", 0},
                                                                                       {"mPercentageOfFiles", 0}, {"Other", "kept"}}}})));
  rig.tab->loadPrefrences();
  EXPECT_TRUE(rig.view.sync);
  EXPECT_EQ(rig.view.days, 30);
  EXPECT_EQ(rig.view.percentage, 5);
  const auto entry = SettingsFiles::readEntry(rig.dir.file("Velmor.plist"), "ann@example.com");
  // The load itself writes the replacement back, 0 becoming 30 on disk, and keeps keys it does not
  // use.
  EXPECT_EQ(entry.at("mNumberOfDays").intValue(), 30);
  EXPECT_EQ(entry.at("Other").stringValue(), "kept");
}

}  // namespace
