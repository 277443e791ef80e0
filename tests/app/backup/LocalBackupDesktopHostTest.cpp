// The Local backup tab's hosts (the desktop's and the tab's own default) name the application's files by
// the resource: a key the resource lacks, or gives as a relative name, names no file, so nothing is written
// into the working folder.
#include "app/backup/LocalBackupDesktopHost.h"

#include <gtest/gtest.h>

#include "app/backup/LocalBackupDestinations.h"
#include "app/backup/LocalBackupViewController.h"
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

}  // namespace
}  // namespace velmor::app
