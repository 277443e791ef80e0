// The files of one older operation in one temporary folder: a profile home (the user the tests run as), the
// daemon's state folder and a resource whose path keys lead there, and a recording host.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "daemon/engine/OperationProfile.h"
#include "daemon/legacy/LegacyStart.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon::legacytest {

class LegacyFixture : public ::testing::Test {
 protected:
  LegacyFixture()
      : resource_(platform::PlistDict{
            {"ApplicationName", "Velmor"},
            {"CFBundleVersion", "7.1"},
            {"ApplicationRootFolderPath", dir_.file("state")},
            {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
            {"ZtsUserDetails", dir_.file("state/users/%@/ZtsUserDetails.plist")},
            {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
            {"MonitorUserDefaultsFile", "%@/.config/velmor/VelmorMonitor.plist"},
            {"CDPFilePath", dir_.file("state/users/%@/CDP.plist")},
            {"MultiplePCStateFilePath", dir_.file("state/MultiplePCState.plist")},
            {"DeamonPreferencePath", dir_.file("state/DaemonPreferences.plist")},
            {"ProxySetting", dir_.file("state/ProxySettings.plist")},
            {"ExecuterPath", "/bin/rsync-utility"},
            {"ExecuterPathZTS", "/bin/storage-utility"},
            {"ExecuterPathDedupZTS", "/bin/dedup-utility"},
            {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"},
            {"RootUserFolder", dir_.file("state/users/%@")},
            {"UserFolder", "%@/.local/share/velmor/%@"},
            {"BackupFailCountFilePath", dir_.file("state/users/%@/BackupFailCount.plist")},
            {"LastBackupStatus", dir_.file("state/users/%@/LastBackupStatus")},
            {"VelmorSettingsFile", dir_.file("settings.plist")},
        }) {
    std::filesystem::create_directories(dir_.file("home"));
    const passwd* self = ::getpwuid(::geteuid());
    profile_.name = self ? self->pw_name : "";
    profile_.home = dir_.file("home");
    profile_.uid = ::geteuid();
    profile_.gid = ::getegid();
  }

  static std::string writePlist(const std::string& path, const platform::PlistValue& value) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(platform::PropertyList::writeFile(path, value, 0600)) << path;
    return path;
  }
  std::string homeFile(const std::string& relative) const { return profile_.home + "/" + relative; }
  std::string writeLoginDetails(const std::string& account, const platform::PlistDict& details) const {
    return writePlist(homeFile(".config/velmor/" + account + "/LoginDetails.plist"), details);
  }
  // The account's storage-service details: the account is then a storage-service one.
  void markStorageService(const std::string& account) const {
    writePlist(dir_.file("state/users/" + account + "/ZtsUserDetails.plist"), platform::PlistDict{});
  }
  LegacyStart startOf(LegacyKind kind, const std::string& account = "acct") const {
    LegacyStart start;
    start.kind.kind = kind;
    start.jobType = LegacyKindFacts{kind}.jobName();
    start.account = account;
    start.profile = profile_;
    start.mpcName = "TestMac";
    return start;
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  OperationProfile profile_;
  testsupport::RecordingLegacyHost host_;
};

}  // namespace velmor::daemon::legacytest
