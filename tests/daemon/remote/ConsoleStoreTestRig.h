// The console settings store over temporary files: a resource whose paths lie in a temporary folder, one
// profile ("p", home in that folder, the test's own user) of account "acct", and a fake host.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/foundation/SettingsFiles.h"
#include "daemon/remote/persistentStorageReadWrite.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeConsoleStoreHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {

class ConsoleStoreTestRig {
 public:
  ConsoleStoreTestRig()
      : resource_(platform::PlistDict{
            {"ApplicationSupportFolderPath", "%@/.local/share/velmor"},
            {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
            {"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
            {"LocalBackupsetPath", "%@/.local/share/velmor/%@/LocalBackupSet.plist"},
            {"ConsoleLocalBackupsetCopyPath", "%@/.local/share/velmor/%@/TempLocalBackupSet.plist"},
            {"DedupBackupsetOrder", "%@/.local/share/velmor/%@/DedupBackupsetOrder.plist"},
            {"DedupBackupsetSize", "%@/.local/share/velmor/%@/DedupBackupsetSize.plist"},
            {"ApplicationName", "Velmor"},
            {"CDPFilePath", dir_.file("state/users/%@/CDP.plist")},
            {"DeamonPreferencePath", dir_.file("state/DaemonPreferences.plist")},
            {"MultiplePCStateFilePath", dir_.file("state/MultiplePCState.plist")},
            {"SchedulerSettingsFile", dir_.file("state/SchedulerSettings.plist")},
            {"NotificationDetailsFilePath", "%@/.config/velmor/%@/NotificationDetails.plist"},
            {"NotificationDetailsRootFilePath", dir_.file("state/users/%@/NotificationDetails.plist")},
            {"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"},
            {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
            {"NewOnlineBackupsetSizePath", "%@/.local/share/velmor/%@/BackupSetFolderSizes.plist"},
            {"NewLocalBackupsetSizePath", "%@/.local/share/velmor/%@/LocalBackupSetFolderSizes.plist"},
            {"DeviceInfoPath", dir_.file("state/users/%@/DeviceInfo.plist")},
            {"VolumesRoot", dir_.file("media")},
            {"RootUserFolder", dir_.file("state/users/%@")},
            {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()},
            {"MountTablePath", dir_.file("mountinfo")},
            {"UserProfileDefaultExclusions", platform::PlistArray{"%@/.cache", "/var/cache"}},
            {"PropagationDetails", "%@/.config/velmor/PropagationDetails.plist"},
            {"AdminConsolePropagationDetails", "%@/.config/velmor/AdminConsolePropagationDetails.plist"},
            {"WebsockPropagationDetails", "%@/.config/velmor/WebsockPropagationDetails.plist"},
            {"lockDetailsPath", dir_.file("state/users/%@/LockDetails.plist")},
            {"EnumerationVerifySelectionSettings", "%@/.config/velmor/EnumerationVerifySelection.plist"},
            {"BackupsetSizePath", "%@/.local/share/velmor/%@/BackupSetSize.plist"},
            {"LocalBackupsetSizePath", "%@/.local/share/velmor/%@/LocalBackupSetSize.plist"},
            {"BackupsetSizeFlagPath", "%@/.local/share/velmor/BackupSetSizeFlag.txt"},
            {"LocalBackupsetSizeFlagPath", "%@/.local/share/velmor/LocalBackupSetSizeFlag.txt"},
        }) {
    home = dir_.file("home");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(dir_.file("state/users/acct"));
    host->addProfile("p", {home, ::getuid(), ::getgid()});
    store = std::make_unique<persistentStorageReadWrite>(host, ConsoleStoreTransport::Services{});
  }

  std::string support() const { return home + "/.local/share/velmor"; }
  std::string appSettingsPath() const { return home + "/.config/velmor/Velmor.plist"; }
  std::string state(const std::string& name) const { return dir_.file("state/" + name); }
  std::string tempPath(const std::string& name) const { return dir_.file(name); }

  static void writePlist(const std::string& path, const platform::PlistValue& value) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value, 0600));
  }
  static platform::PlistDict readPlist(const std::string& path) {
    return platform::PropertyList::readDictionary(path).value_or(platform::PlistDict{});
  }
  // The account's entry of the application settings.
  platform::PlistDict appEntry() const {
    const auto all = readPlist(appSettingsPath());
    const auto it = all.find("acct");
    return it != all.end() && it->second.asDict() ? *it->second.asDict() : platform::PlistDict{};
  }
  void writeAppEntry(const platform::PlistDict& entry) const {
    writePlist(appSettingsPath(), platform::PlistDict{{"acct", entry}});
  }
  // The application saves "AutoUpdate" on while apply runs: its writer holds the settings list's lock from
  // its read to its write, and apply starts once the application has read the list.
  void whileTheApplicationSaves(const std::function<void()>& apply) const {
    std::promise<void> reading;
    std::thread application([&] {
      velmor::SettingsFiles::updateEntry(appSettingsPath(), "acct", velmor::SettingsFiles::Kind::user,
                                         [&](platform::PlistDict& entry, platform::PlistDict&) {
                                           reading.set_value();
                                           std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                           entry["AutoUpdate"] = true;
                                         });
    });
    reading.get_future().wait();
    apply();
    application.join();
  }

 private:
  testsupport::TempDir dir_;
  testsupport::TestResource resource_;

 public:
  std::string home;
  std::shared_ptr<testsupport::FakeConsoleStoreHost> host =
      std::make_shared<testsupport::FakeConsoleStoreHost>();
  std::unique_ptr<persistentStorageReadWrite> store;
};

}  // namespace velmor::daemon
