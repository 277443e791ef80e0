/*
 * Checks how cleanup settings are kept in a property list with one dictionary per account, and how
 * they and the console's lock decide which controls are enabled. The tests write the file directly
 * and load it, or save through the class and read the raw dictionary back, so both the values and
 * the stored form are covered. Saving has to merge into the file, because other accounts and other
 * keys live in it too.
 */
#include "app/backup/ArchiveCleanupSettings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

class ArchiveCleanupSettingsTest : public ::testing::Test {
 protected:
  std::string file() const { return dir.file("AppDefaultSettings.plist"); }
  void writeSettings(const PlistDict& root) const { ASSERT_TRUE(platform::PropertyList::writeFile(file(), PlistValue(root))); }
  // An unreadable file reads as an empty dictionary, so a later at() throws and fails the test.
  PlistDict readSettings() const { return platform::PropertyList::readDictionary(file()).value_or(PlistDict{}); }

  TempDir dir;
};

TEST_F(ArchiveCleanupSettingsTest, MissingOrZeroNumbersTakeTheDefaults) {
  EXPECT_EQ(ArchiveCleanupSettings::load(file(), "ann"), CleanupSettings{});
  writeSettings({{"ann", PlistDict{{"AutomaticSync", true}, {"mNumberOfDays", 0}, {"mPercentageOfFiles", 7}}},
                 {"bob", "not a dictionary"}});
  // The stored 0 days count as missing and become 30, the stored 7 is kept, and the last number,
  // absent from the entry, becomes 25.
  EXPECT_EQ(ArchiveCleanupSettings::load(file(), "ann"), (CleanupSettings{true, 30, 7, 25}));
  // An entry that is not a dictionary is treated like a missing account.
  EXPECT_EQ(ArchiveCleanupSettings::load(file(), "bob"), CleanupSettings{});
}

TEST_F(ArchiveCleanupSettingsTest, SavingKeepsTheOtherKeysAndCreatesAMissingFile) {
  const CleanupSettings changed{true, 14, 3, 40};
  // A missing file is made with the account's entry, the user's own.
  ASSERT_TRUE(ArchiveCleanupSettings::save(file(), "ann", changed));
  EXPECT_EQ(ArchiveCleanupSettings::load(file(), "ann"), changed);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // The space at the end of "ShowHiddenFilesKey " belongs to the key; a save that trimmed it would
  // lose the value.
  writeSettings({{"ann", PlistDict{{"ShowHiddenFilesKey ", true}, {"mNumberOfDays", 9}}},
                 {"bob", PlistDict{{"mNumberOfDays", 2}}}});
  ASSERT_TRUE(ArchiveCleanupSettings::save(file(), "ann", changed));
  const PlistDict root = readSettings();
  const PlistDict& ann = *root.at("ann").asDict();
  EXPECT_TRUE(ann.at("ShowHiddenFilesKey ").boolValue());
  EXPECT_EQ(ann.at("mNumberOfDays").intValue(), 14);
  // The flag has to stay a boolean in the file, not turn into the number 1.
  EXPECT_TRUE(ann.at("AutomaticSync").isBool());
  EXPECT_EQ(root.at("bob").asDict()->at("mNumberOfDays").intValue(), 2);
}

// A file that cannot be parsed makes the save fail with its bytes untouched, since writing a fresh
// one would drop whatever other entries it held. An empty path fails too.
TEST_F(ArchiveCleanupSettingsTest, ADamagedFileIsNotReplaced) {
  const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>ann</key>";
  dir.write("AppDefaultSettings.plist", damaged);
  EXPECT_FALSE(ArchiveCleanupSettings::save(file(), "ann", CleanupSettings{}));
  EXPECT_EQ(TempDir::read(file()), damaged);
  EXPECT_FALSE(ArchiveCleanupSettings::save("", "ann", CleanupSettings{}));
}

TEST_F(ArchiveCleanupSettingsTest, TheConsoleLockDisablesEveryControl) {
  const std::string lock = dir.file("lock.plist");
  // No lock file means not locked.
  EXPECT_FALSE(ArchiveCleanupSettings::consoleLocked(lock));
  ASSERT_TRUE(platform::PropertyList::writeFile(lock, PlistValue(PlistDict{{"arch_cleanup", true}})));
  EXPECT_TRUE(ArchiveCleanupSettings::consoleLocked(lock));

  struct Case {
    bool automatic, locked;
    CleanupControls controls;
  };
  // The details follow the automatic setting while unlocked. The lock wins over it: in the last
  // row automatic is on, yet both controls are disabled and the lock is shown.
  for (const Case& c : {Case{false, false, {true, false, false}}, Case{true, false, {true, true, false}},
                        Case{true, true, {false, false, true}}}) {
    CleanupSettings settings;
    settings.automaticSync = c.automatic;
    const CleanupControls got = ArchiveCleanupSettings::controls(settings, c.locked);
    EXPECT_EQ(got.checkBoxEnabled, c.controls.checkBoxEnabled);
    EXPECT_EQ(got.detailsEnabled, c.controls.detailsEnabled);
    EXPECT_EQ(got.lockShown, c.controls.lockShown);
  }
}

}  // namespace
}  // namespace velmor::app
