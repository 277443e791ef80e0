// The Local backup tab's hosts (the desktop's and the tab's own default) name the application's files by
// the resource: a key the resource lacks, or gives as a relative name, names no file, so nothing is written
// into the working folder.
#include "app/backup/LocalBackupDesktopHost.h"

#include <gtest/gtest.h>

#include "app/backup/LocalBackupDestinations.h"
#include "app/backup/LocalBackupSetTable.h"
#include "app/backup/LocalBackupViewController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

TEST(LocalBackupDesktopHostTest, AFileIsNamedOnlyByAnAbsolutePath) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    std::optional<std::string> value;
    std::string path;
  };
  for (const Case& c : {Case{"absolute", dir.file("DrivePermissions.plist"), dir.file("DrivePermissions.plist")},
                        Case{"relative", std::string("permissions.plist"), ""},
                        Case{"missing", std::nullopt, ""}}) {
    SCOPED_TRACE(c.what);
    platform::PlistDict values;
    if (c.value) values["DrivePermissions"] = platform::PlistValue(*c.value);
    testsupport::TestResource resource(values);
    LocalBackupViewController tab;
    EXPECT_EQ(tab.tabHost().applicationFilePath(LocalBackupDestinations::kDrivePermissionsId), c.path);
    LocalBackupDesktopHost host(tab, nullptr);
    EXPECT_EQ(host.applicationFilePath(LocalBackupDestinations::kDrivePermissionsId), c.path);
  }
}

// Backup Now's set checks read the set table's rows (members the size file knows) and the set file as
// stored; a missing or damaged set file is no set at all.
TEST(LocalBackupDesktopHostTest, TheSetChecksReadTheTablesRowsAndTheStoredSetFile) {
  testsupport::TempDir dir;
  const std::string docs = dir.file("Documents");
  const std::string music = dir.file("Music");
  dir.write("Documents/a.txt", "a");
  dir.write("Music/b.ogg", "b");
  const auto key = [](int id) { return std::string(velmor::app::VDSupportFileManager::entryForFileId(id)->key); };
  testsupport::TestResource resource(
      platform::PlistDict{{key(LocalBackupSetTable::kLocalBackupsetFileId), dir.file("LocalBackupSet.plist")},
                          {key(LocalBackupSetTable::kLocalBackupsetSizeFileId), dir.file("LocalSizes.plist")},
                          {"StartupVolumeName", "Disk"}});
  LocalBackupViewController tab;
  LocalBackupDesktopHost host(tab, nullptr);
  tab.setTabHost(&host);
  EXPECT_EQ(host.localBackupSetFile(), std::nullopt);
  EXPECT_TRUE(host.localBackupSetList().empty());
  EXPECT_EQ(host.startupVolumeName(), "Disk");

  dir.write("LocalBackupSet.plist", "not a property list");
  EXPECT_EQ(host.localBackupSetFile(), std::nullopt);

  // Music has no size yet: it is in the set file but has no row.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("LocalBackupSet.plist"),
                                                platform::PlistValue(platform::PlistArray{docs, music})));
  ASSERT_FALSE(host.applicationFilePath(LocalBackupSetTable::kLocalBackupsetSizeFileId).empty());
  ASSERT_TRUE(platform::PropertyList::writeFile(host.applicationFilePath(LocalBackupSetTable::kLocalBackupsetSizeFileId),
                                                platform::PlistValue(platform::PlistDict{{docs, "--"}})));
  tab.readBackupSetFromFile({});
  EXPECT_EQ(host.localBackupSetFile(), (std::vector<std::string>{docs, music}));
  EXPECT_EQ(host.localBackupSetList(), (std::vector<std::string>{docs}));
}

}  // namespace
}  // namespace velmor::app
