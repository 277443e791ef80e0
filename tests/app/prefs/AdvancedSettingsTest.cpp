// The advanced tab's model with fixture volumes: the rows of the backup folders, the selection file and
// the automatic-sync values it shows.
#include "app/prefs/AdvancedSettings.h"

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "tests/support/RecordingPrefsHost.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// The model reads and writes plist files in a temporary folder, while the account, the plan and
// the dirty marks go through the recording host. Tests write the files first, build the model with
// make() and then load.
class AdvancedSettingsTest : public ::testing::Test {
 protected:
  AdvancedSettingsTest() {
    files_.selection = dir_.file("TimeMachine.plist");
    files_.appDefaultSettings = dir_.file("AppDefaultSettings.plist");
  }
  // The mounted folders are handed over as a callback on mounted_, so a test can change the list
  // after the model is built and load again.
  AdvancedSettings make() {
    return AdvancedSettings(files_, host_, [this] { return mounted_; });
  }
  // Reads the file back from disk, so it shows what a save wrote and not what the model holds.
  PlistValue selection() { return platform::PropertyList::readFile(files_.selection).value_or(PlistValue()); }

  testsupport::TempDir dir_;
  testsupport::RecordingPrefsHost host_;
  AdvancedSettings::Files files_;
  std::vector<std::string> mounted_ = {"/media/Alpha/Backups.backupdb", "/media/Beta/Backups.backupdb"};
};

TEST_F(AdvancedSettingsTest, TheRowsShowEveryMountedFolderOnWhenTheSelectionListsIt) {
  // Beta alone is listed in the file, so row 0 (Alpha) is off and row 1 (Beta) is on.
  platform::PropertyList::writeFile(files_.selection, PlistValue(PlistArray{"/media/Beta/Backups.backupdb"}));
  AdvancedSettings settings = make();
  settings.loadTimeMachineBackupSet();
  ASSERT_EQ(settings.rows().size(), 2u);
  EXPECT_FALSE(settings.rows()[0].checkState());
  EXPECT_TRUE(settings.rows()[1].checkState());
  EXPECT_EQ(settings.rowTitle(0), "Backup drive");
  // The second title takes "Beta" from the volume part of the path; the first row goes without a
  // volume name.
  EXPECT_EQ(settings.rowTitle(1), "Backup drive - Beta");
  EXPECT_EQ(settings.timeMachineBackupSet(), (std::vector<std::string>{"/media/Beta/Backups.backupdb"}));
  EXPECT_EQ(settings.placeholder(), "");
}

TEST_F(AdvancedSettingsTest, ASaveKeepsTheSelectionOfAVolumeNotMounted) {
  // Gone is in the file but not mounted, so it has no row. Switching on row 0 adds Alpha, and the
  // save must still carry Gone over, or unplugging a drive would lose its selection.
  platform::PropertyList::writeFile(files_.selection, PlistValue(PlistArray{"/media/Gone/Backups.backupdb"}));
  AdvancedSettings settings = make();
  settings.loadTimeMachineBackupSet();
  settings.toggleCheckBoxSate(0);
  EXPECT_EQ(host_.dirtyMarks, (std::vector<bool>{true}));
  ASSERT_TRUE(settings.saveTimeMachineBackupSet());
  EXPECT_EQ(selection(), PlistValue(PlistArray{"/media/Alpha/Backups.backupdb", "/media/Gone/Backups.backupdb"}));
}

TEST_F(AdvancedSettingsTest, WithoutFoldersTheListIsEmptyAndASaveWritesAnEmptyList) {
  mounted_.clear();
  AdvancedSettings settings = make();
  settings.loadTimeMachineBackupSet();
  EXPECT_TRUE(settings.rows().empty());
  EXPECT_EQ(settings.placeholder(), "There are no backup drives");
  ASSERT_TRUE(settings.saveTimeMachineBackupSet());
  EXPECT_EQ(selection(), PlistValue(PlistArray{}));

  // On this plan a mounted folder gives no row either, and the placeholder stays empty.
  host_.plan = "Unlimited";
  mounted_ = {"/media/Alpha/Backups.backupdb"};
  settings.loadTimeMachineBackupSet();
  EXPECT_TRUE(settings.rows().empty());
  EXPECT_EQ(settings.placeholder(), "");
}

TEST_F(AdvancedSettingsTest, StoredZerosShowTheDefaultCleanupValues) {
  // A stored 0 counts as not set: 0 days shows as 30, while the 7 percent is kept as stored.
  platform::PropertyList::writeFile(
      files_.appDefaultSettings,
      PlistValue(PlistDict{{"ann@example.com", PlistDict{{"AutomaticSync", true}, {"mNumberOfDays", 0},
                                                         {"mPercentageOfFiles", 7}}}}));
  EXPECT_EQ(make().loadPrefrences(), (AdvancedSettings::AutoSync{true, 30, 7}));
  host_.account.clear();
  EXPECT_FALSE(make().saveTimeMachineBackupSet()) << "nothing without an account";
}

}  // namespace
}  // namespace velmor::app
