// The files of one older operation in one temporary folder: the engine tests' profile home (the user the tests
// run as) and state folder, the further path keys of the older operations, the machine settings file, and a
// recording host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/Settings.h"
#include "daemon/legacy/LegacyStart.h"
#include "platform/Bundle.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/daemon/engine/OperationFilesFixture.h"
#include "tests/support/RecordingLegacyHost.h"

namespace velmor::daemon::legacytest {

class LegacyFixture : public enginetest::OperationFilesFixture {
 protected:
  LegacyFixture() {
    addResourceValues({
        {"CFBundleVersion", "7.1"},
        {"ZtsUserDetails", dir_.file("state/users/%@/ZtsUserDetails.plist")},
        {"MonitorUserDefaultsFile", "%@/.config/velmor/VelmorMonitor.plist"},
        {"CDPFilePath", dir_.file("state/users/%@/CDP.plist")},
        {"DeamonPreferencePath", dir_.file("state/DaemonPreferences.plist")},
        {"ProxySetting", dir_.file("state/ProxySettings.plist")},
        {"ExecuterPath", "/bin/rsync-utility"},
        {"ExecuterPathZTS", "/bin/storage-utility"},
        {"ExecuterPathDedupZTS", "/bin/dedup-utility"},
        {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"},
        {"BackupFailCountFilePath", dir_.file("state/users/%@/BackupFailCount.plist")},
        {"LastBackupStatus", dir_.file("state/users/%@/LastBackupStatus")},
        {"UserFolder", "%@/.local/share/velmor/%@"},
        {"VelmorSettingsFile", dir_.file("settings.plist")},
    });
  }

  // Sets values over the test's resource.
  void addResourceValues(const platform::PlistDict& values) const {
    const std::string path = resource_.dir().file("bundle/Localizable.plist");
    auto resource = platform::PropertyList::readDictionary(path);
    ASSERT_TRUE(resource) << path;
    for (const auto& [key, value] : values) (*resource)[key] = value;
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(*resource), 0644));
    platform::Bundle::main().reloadForTesting();
    Settings::shared().reloadForTesting();
  }
  // The machine settings file, read again.
  void writeSettings(const platform::PlistDict& values) const {
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("settings.plist"), platform::PlistValue(values), 0600));
    Settings::shared().reloadForTesting();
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

  testsupport::RecordingLegacyHost host_;
};

}  // namespace velmor::daemon::legacytest
