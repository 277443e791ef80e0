// A profile home and the daemon's state folder in one temporary folder, with a resource whose path keys
// lead there, for the tests of what an operation reads and writes before and after its manager runs. The
// profile is the user the tests run as; tests that need a second user make a TestProfile.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon::enginetest {

class OperationFilesFixture : public ::testing::Test {
 protected:
  OperationFilesFixture()
      : resource_(platform::PlistDict{
            {"ApplicationName", "Velmor"},
            {"ApplicationRootFolderPath", dir_.file("state")},
            {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
            {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
            {"MultiplePCStateFilePath", dir_.file("state/MultiplePCState.plist")},
            {"DeviceInfoPath", dir_.file("state/users/%@/DeviceInfo.plist")},
            {"DestinationDrivePath", "%@/.local/share/velmor/%@/DestinationDrive.plist"},
            {"PermissionDeniedFolderFilePath", "%@/.local/share/velmor/%@/PermissionDeniedFolders.plist"},
            {"PermissionDeniedLocalFolderFilePath",
             "%@/.local/share/velmor/%@/PermissionDeniedLocalFolders.plist"},
            {"PermissionDeniedNetworkDriveFolderFilePath",
             "%@/.local/share/velmor/%@/PermissionDeniedNetworkDriveFolders.plist"},
            {"RootUserFolder", dir_.file("state/users/%@")},
            {"UserDetailsPath", dir_.file("state/users/%@/UserDetails.plist")},
        }) {
    std::filesystem::create_directories(dir_.file("home"));
    const passwd* self = ::getpwuid(::geteuid());
    profile_.name = self ? self->pw_name : "";
    profile_.home = dir_.file("home");
    profile_.uid = ::geteuid();
    profile_.gid = ::getegid();
  }

  // Writes a property list (parent folders made) and returns its path.
  static std::string writePlist(const std::string& path, const platform::PlistValue& value) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(platform::PropertyList::writeFile(path, value, 0644)) << path;
    return path;
  }
  std::string homeFile(const std::string& relative) const { return profile_.home + "/" + relative; }
  std::string loginDetailsPath(const std::string& account) const {
    return homeFile(".config/velmor/" + account + "/LoginDetails.plist");
  }
  std::string writeLoginDetails(const std::string& account, const platform::PlistDict& details) const {
    return writePlist(loginDetailsPath(account), details);
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  OperationProfile profile_;
};

}  // namespace velmor::daemon::enginetest
