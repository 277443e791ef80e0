// A rig for the page-command channel and its handlers: the channel rig's scripted console and recording
// sends, a resource whose per-user keys have their real forms and whose machine-wide files and volumes
// root lie in the test's folder, volumes that count as mounted when the test says so, and, when the test
// process may lend identities, a profile user of its own who owns the home. Header-only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "daemon/remote/WebSockChannel.h"
#include "platform/PropertyList.h"
#include "tests/daemon/remote/ChannelTestRig.h"
#include "tests/support/TestResource.h"
#include "tests/support/ThrowawayIdentity.h"

namespace velmor::daemon::channel_test {

struct PageRig : ChannelRig {
  PageRig()
      : resource(platform::PlistDict{
            {"VolumesRoot", dir.file("media")},
            {"MultiplePCStateFilePath", dir.file("state/MultiplePCState.plist")},
            {"UserFolder", "%@/.local/share/velmor/%@"},
            {"RestoresetPath", "%@/.local/share/velmor/%@/RestoreSet.plist"},
            {"RestoreSetSizePath", "%@/.local/share/velmor/%@/RestoreSetSize.plist"},
            {"RestoresetPathSnapShot", "%@/.local/share/velmor/%@/RestoreSetSnapshot.plist"},
            {"RestoresetSizePathSnapShot", "%@/.local/share/velmor/%@/RestoreSetSizeSnapshot.plist"},
            {"LocalRestoresetPath", "%@/.local/share/velmor/%@/LocalRestoreSet.plist"},
            {"LocalRestoreSetSizePath", "%@/.local/share/velmor/%@/LocalRestoreSetSize.plist"},
            {"DestinationDrivePath", "%@/.local/share/velmor/%@/DestinationDrive.plist"},
            {"DestinationDrivePermissionCheck", "%@/.local/share/velmor/%@/DestinationDrivePermissionCheck"},
            {"LocalDriveUsedSpace", "%@/.local/share/velmor/%@/LocalDriveUsedSpace.plist"},
            {"ApplicationSupportFolderPath", "%@/.local/share/velmor"},
            {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
            {"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
            {"LocalBackupsetPath", "%@/.local/share/velmor/%@/LocalBackupSet.plist"},
            {"ConsoleLocalBackupsetCopyPath", "%@/.local/share/velmor/%@/TempLocalBackupSet.plist"},
            {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"},
            {"LDBLocalFolder", "%@/Velmor/%@/LDB"},
            {"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"},
            {"CFBundleVersion", "7.1"},
        }) {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(dir.file("media"));
    std::filesystem::create_directories(dir.file("state"));
    host.isOnMountedVolume = [this](const std::string& path) {
      for (const auto& volume : mounted)
        if (path == volume || path.starts_with(volume + "/")) return true;
      return false;
    };
    pages.ipAddress = [] { return std::string("10.0.0.7"); };
    pages.mpcName = [](const std::string&) { return std::string("box-folder"); };
    pages.isNetworkDrive = [this](const std::string& folder) { return network.count(folder) > 0; };
    pages.listingPause = [](std::chrono::milliseconds) {};
  }

  // The profile becomes a user of its own (not root), owning the home; false when identities cannot be lent.
  bool useOwnUser() {
    if (!testsupport::ThrowawayIdentity::available()) return false;
    const auto user = testsupport::ThrowawayIdentity::user();
    uid = user.uid;
    gid = user.gid;
    // The test folder must be passable for that user.
    ::chmod(dir.path().c_str(), 0755);
    for (std::string folder = home; folder.size() > dir.path().size(); folder = std::filesystem::path(folder).parent_path())
      ::chmod(folder.c_str(), 0755);
    if (::chown(home.c_str(), uid, gid) != 0) return false;
    host.profileForName = [this](const std::string& name) -> std::optional<OperationProfile> {
      if (name != "alice") return std::nullopt;
      return OperationProfile{"alice", home, uid, gid};
    };
    return true;
  }

  // A folder of the volumes root that counts as a mounted volume.
  std::string mountVolume(const std::string& name) {
    const std::string path = dir.file("media/" + name);
    std::filesystem::create_directories(path);
    mounted.insert(path);
    return path;
  }
  std::string accountFolder() const { return home + "/.local/share/velmor/acct"; }
  void writeAccountFile(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(accountFolder());
    dir.write("home/alice/.local/share/velmor/acct/" + name, text);
  }

  std::shared_ptr<WebSockChannel> pageChannel(const std::string& bid = "B1") {
    auto channel = std::make_shared<WebSockChannel>(params(bid), host, pages);
    channel->initializeDefaultArray();
    return channel;
  }

  testsupport::TestResource resource;
  WebSockChannel::PageHost pages;
  std::set<std::string> mounted, network;
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
};

}  // namespace velmor::daemon::channel_test
